/* cluster/mpi_module.h - the boundary between firmdyn and its MPI module.
 *
 * The module (firmdyn_mpi.so, cluster/mpi_module.c) is the only code that
 * links MPI. firmdyn opens it with dlopen only when a launcher started the
 * process, so a start without one never loads libmpi. The boundary is C:
 * plain functions over plain values, every one returning 0 on success (an
 * MPI error code otherwise), so that no exception, allocation or other C++
 * runtime state crosses it (firmdyn carries its own C++ runtime, linked in).
 * Buffers are the caller's. The module keeps at most one batch in flight.
 */
#ifndef FIRM_CLUSTER_MPI_MODULE_H
#define FIRM_CLUSTER_MPI_MODULE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Raised whenever a function's meaning or the table's layout changes. */
#define FIRM_MPI_MODULE_VERSION 1
/* The one symbol firmdyn looks up. */
#define FIRM_MPI_MODULE_ENTRY "firm_mpi_open"

struct firm_mpi_module {
  int version;
  /* Joins the launcher's job (MPI_COMM_WORLD, errors returned, not fatal). */
  int (*init)(int* argc, char*** argv, int* rank, int* size);
  /* *ready = 1 when a message from `from` (-1: any rank) waits, with its
   * sender, tag and size in bytes; *ready = 0 otherwise. */
  int (*probe)(int from, int* ready, int* source, int* tag, int64_t* size);
  /* Receives the message probed: `size` bytes into `bytes`. */
  int (*receive)(int source, int tag, char* bytes, int64_t size);
  int (*send)(int to, int tag, const char* bytes, int64_t size);
  /* Starts sending a batch; its bytes stay untouched until *done = 1. */
  int (*post)(int to, int tag, const char* bytes, int64_t size);
  int (*posted)(int* done);
  /* Rank 0's *size, then rank 0's `size` bytes, on every rank. */
  int (*share_size)(uint64_t* size);
  int (*share)(char* bytes, uint64_t size);
  /* Every rank's size into sizes[rank] on rank 0; then the bytes, rank after
   * rank, into `all` (the sum of the sizes) on rank 0. */
  int (*gather_sizes)(uint64_t size, uint64_t* sizes);
  int (*gather)(const char* mine, uint64_t size, char* all, const uint64_t* sizes);
  /* Waits for every rank, then leaves the job. */
  int (*finalize)(void);
};

/* The module's table, or NULL when it was built for another version. */
const struct firm_mpi_module* firm_mpi_open(int version);
typedef const struct firm_mpi_module* (*firm_mpi_open_function)(int version);

#ifdef __cplusplus
}
#endif

#endif /* FIRM_CLUSTER_MPI_MODULE_H */
