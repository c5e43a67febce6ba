/* cluster/mpi_module.c - firmdyn's MPI module: the transport of
 * cluster/mpi_module.h over MPI's C interface, on MPI_COMM_WORLD.
 *
 * Written in C so that it needs no C++ runtime of its own. Only the main
 * thread of firmdyn calls it (MPI_THREAD_FUNNELED).
 */
#include "cluster/mpi_module.h"

#include <limits.h>
#include <mpi.h>
#include <stddef.h>

/* A count is an int: larger shares go in pieces of 1 GiB. */
#define PIECE ((uint64_t)1 << 30)

static MPI_Request batch = MPI_REQUEST_NULL;

static int Init(int* argc, char*** argv, int* rank, int* size) {
  int provided = 0;
  int rc = MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided);
  if (rc != MPI_SUCCESS) return rc;
  /* A failed send to a rank that is gone is reported, not fatal. */
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
  MPI_Comm_rank(MPI_COMM_WORLD, rank);
  return MPI_Comm_size(MPI_COMM_WORLD, size);
}

static int Probe(int from, int* ready, int* source, int* tag, int64_t* size) {
  MPI_Status st;
  int count = 0;
  *ready = 0;
  int rc = MPI_Iprobe(from < 0 ? MPI_ANY_SOURCE : from, MPI_ANY_TAG, MPI_COMM_WORLD, ready, &st);
  if (rc != MPI_SUCCESS || !*ready) return rc;
  MPI_Get_count(&st, MPI_CHAR, &count);
  *source = st.MPI_SOURCE;
  *tag = st.MPI_TAG;
  *size = count;
  return MPI_SUCCESS;
}

static int Receive(int source, int tag, char* bytes, int64_t size) {
  return MPI_Recv(bytes, (int)size, MPI_CHAR, source, tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
}

static int Send(int to, int tag, const char* bytes, int64_t size) {
  return MPI_Send(bytes, (int)size, MPI_CHAR, to, tag, MPI_COMM_WORLD);
}

static int Post(int to, int tag, const char* bytes, int64_t size) {
  return MPI_Isend(bytes, (int)size, MPI_CHAR, to, tag, MPI_COMM_WORLD, &batch);
}

static int Posted(int* done) {
  *done = 1;
  if (batch == MPI_REQUEST_NULL) return MPI_SUCCESS;
  return MPI_Test(&batch, done, MPI_STATUS_IGNORE);
}

static int ShareSize(uint64_t* size) { return MPI_Bcast(size, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD); }

static int Share(char* bytes, uint64_t size) {
  for (uint64_t at = 0; at < size; at += PIECE) {
    const uint64_t n = size - at < PIECE ? size - at : PIECE;
    int rc = MPI_Bcast(bytes + at, (int)n, MPI_CHAR, 0, MPI_COMM_WORLD);
    if (rc != MPI_SUCCESS) return rc;
  }
  return MPI_SUCCESS;
}

static int GatherSizes(uint64_t size, uint64_t* sizes) {
  return MPI_Gather(&size, 1, MPI_UINT64_T, sizes, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
}

/* The sizes of a gather are small (a status and a digest, or a reason). */
static int Gather(const char* mine, uint64_t size, char* all, const uint64_t* sizes) {
  int rank = 0, ranks = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  const int n = rank == 0 ? ranks : 1;
  int counts[n], at[n];
  if (rank == 0) {
    int offset = 0;
    for (int r = 0; r < ranks; ++r) {
      counts[r] = (int)sizes[r];
      at[r] = offset;
      offset += counts[r];
    }
  }
  return MPI_Gatherv(mine, (int)size, MPI_CHAR, all, counts, at, MPI_CHAR, 0, MPI_COMM_WORLD);
}

/* No rank leaves before every rank is done: a launcher ends the whole job
 * once one rank exits with a failure, and the leader would lose the line
 * that names it (MPI_Finalize need not wait for the others). */
static int Finalize(void) {
  MPI_Barrier(MPI_COMM_WORLD);
  return MPI_Finalize();
}

static const struct firm_mpi_module kModule = {
    FIRM_MPI_MODULE_VERSION,
    Init,
    Probe,
    Receive,
    Send,
    Post,
    Posted,
    ShareSize,
    Share,
    GatherSizes,
    Gather,
    Finalize,
};

__attribute__((visibility("default"))) const struct firm_mpi_module* firm_mpi_open(int version) {
  return version == FIRM_MPI_MODULE_VERSION ? &kModule : NULL;
}
