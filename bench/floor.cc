// bench/floor.cc - floor_writer: leaves exactly the bytes of a program run
// (console, log and the twelve result files) without computing anything.
//
// The bytes are those of a run of the program at build time, embedded in the
// executable, so the process does no work the programs do not do: it opens
// each file, writes its bytes in one call, cuts the file after them and
// closes it. Reading them from a folder at start instead would add fourteen
// opens and reads that the programs never make, raising the floor and so
// flattering the programs' ratio to it. The file is not opened with O_TRUNC:
// emptying a file and writing it again makes ext4 start writing it back at
// close, a wait the programs (which overwrite and then cut) do not have.
// Usage: floor_writer fixed_wage|wage_equilibrium   (run where "Output" is)
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifndef FLOOR_DATA_DIR
#error "FLOOR_DATA_DIR must name the folder of the captured runs"
#endif

// Places the file FLOOR_DATA_DIR/path between the symbols sym_begin and sym_end.
#define FLOOR_EMBED(sym, path)                         \
  __asm__(                                             \
      ".pushsection .rodata\n"                         \
      ".global " #sym                                  \
      "_begin\n"                                       \
      ".global " #sym                                  \
      "_end\n"                                         \
      ".hidden " #sym                                  \
      "_begin\n"                                       \
      ".hidden " #sym                                  \
      "_end\n"                                         \
      ".balign 64\n" #sym                              \
      "_begin:\n"                                      \
      ".incbin \"" FLOOR_DATA_DIR "/" path "\"\n" #sym \
      "_end:\n"                                        \
      ".popsection\n");                                \
  extern "C" const char sym##_begin[], sym##_end[]

// One program's files in the order the program opens them: the log at
// start-up, then standard output, then the result files.
#define FLOOR_PROGRAM(p)                                        \
  FLOOR_EMBED(p##_log, #p "/Output/Logfile.txt");               \
  FLOOR_EMBED(p##_stdout, #p "/stdout.txt");                    \
  FLOOR_EMBED(p##_W, #p "/Output/W.txt");                       \
  FLOOR_EMBED(p##_DecN, #p "/Output/DecN.txt");                 \
  FLOOR_EMBED(p##_DecX, #p "/Output/DecX.txt");                 \
  FLOOR_EMBED(p##_Mu, #p "/Output/Mu.txt");                     \
  FLOOR_EMBED(p##_tra, #p "/Output/tra.txt");                   \
  FLOOR_EMBED(p##_sizedist, #p "/Output/sizedist.txt");         \
  FLOOR_EMBED(p##_ellgrid, #p "/Output/ellgrid.txt");           \
  FLOOR_EMBED(p##_agrid, #p "/Output/agrid.txt");               \
  FLOOR_EMBED(p##_Mu1, #p "/Output/Mu1.txt");                   \
  FLOOR_EMBED(p##_NormMuSurv, #p "/Output/NormMuSurv.txt");     \
  FLOOR_EMBED(p##_NormMuSurvN1, #p "/Output/NormMuSurvN1.txt"); \
  FLOOR_EMBED(p##_MuEnt1st, #p "/Output/MuEnt1st.txt")

FLOOR_PROGRAM(fixed_wage);
FLOOR_PROGRAM(wage_equilibrium);

namespace {

struct Blob {
  const char* path;  // nullptr: standard output
  const char* begin;
  const char* end;
};

constexpr int kFiles = 14;

#define FLOOR_TABLE(p)                                                                           \
  {                                                                                              \
    {                                                                                            \
      {"Output/Logfile.txt", p##_log_begin, p##_log_end},                                        \
          {nullptr, p##_stdout_begin, p##_stdout_end}, {"Output/W.txt", p##_W_begin, p##_W_end}, \
          {"Output/DecN.txt", p##_DecN_begin, p##_DecN_end},                                     \
          {"Output/DecX.txt", p##_DecX_begin, p##_DecX_end},                                     \
          {"Output/Mu.txt", p##_Mu_begin, p##_Mu_end},                                           \
          {"Output/tra.txt", p##_tra_begin, p##_tra_end},                                        \
          {"Output/sizedist.txt", p##_sizedist_begin, p##_sizedist_end},                         \
          {"Output/ellgrid.txt", p##_ellgrid_begin, p##_ellgrid_end},                            \
          {"Output/agrid.txt", p##_agrid_begin, p##_agrid_end},                                  \
          {"Output/Mu1.txt", p##_Mu1_begin, p##_Mu1_end},                                        \
          {"Output/NormMuSurv.txt", p##_NormMuSurv_begin, p##_NormMuSurv_end},                   \
          {"Output/NormMuSurvN1.txt", p##_NormMuSurvN1_begin, p##_NormMuSurvN1_end}, {           \
        "Output/MuEnt1st.txt", p##_MuEnt1st_begin, p##_MuEnt1st_end                              \
      }                                                                                          \
    }                                                                                            \
  }

struct Run {
  Blob files[kFiles];
};

const Run kFixedWage = FLOOR_TABLE(fixed_wage);
const Run kWageEquilibrium = FLOOR_TABLE(wage_equilibrium);

bool WriteAll(int fd, const char* p, const char* end) {
  while (p < end) {
    const ssize_t n = ::write(fd, p, static_cast<size_t>(end - p));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
  }
  return true;
}

int Fail(const char* what, const char* path) {
  std::fprintf(stderr, "floor_writer: %s %s: %s\n", what, path ? path : "standard output",
               std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const Run* run = nullptr;
  if (argc == 2 && std::strcmp(argv[1], "fixed_wage") == 0) run = &kFixedWage;
  if (argc == 2 && std::strcmp(argv[1], "wage_equilibrium") == 0) run = &kWageEquilibrium;
  if (run == nullptr) {
    std::fprintf(stderr, "usage: floor_writer fixed_wage|wage_equilibrium\n");
    return 2;
  }
  for (const Blob& b : run->files) {
    if (b.path == nullptr) {
      if (!WriteAll(STDOUT_FILENO, b.begin, b.end)) return Fail("cannot write", nullptr);
      continue;
    }
    const int fd = ::open(b.path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return Fail("cannot open", b.path);
    if (!WriteAll(fd, b.begin, b.end)) return Fail("cannot write", b.path);
    if (::ftruncate(fd, b.end - b.begin) != 0) return Fail("cannot cut", b.path);
    if (::close(fd) != 0) return Fail("cannot close", b.path);
  }
  return 0;
}
