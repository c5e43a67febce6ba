// cluster/mpi_transport.cc - the transport of a launcher's processes: MPI,
// through the module that links it, opened only here (see
// cluster/mpi_module.h).
//
// The module is found beside the program (the build tree) or where
// `cmake --install` puts it, in FIRM_MPI_MODULE_DIR relative to the
// program's folder.
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "cluster/join.h"
#include "cluster/mpi_job.h"
#include "cluster/mpi_module.h"
#include "cluster/transport.h"

namespace firm::cluster {
namespace {

class ModuleTransport final : public Transport {
 public:
  ModuleTransport(const firm_mpi_module& mpi, int rank, int size)
      : mpi_(mpi), rank_(rank), size_(size) {}

  int Rank() const override { return rank_; }
  int Size() const override { return size_; }

  bool Receive(int from, Message& m) override {
    int ready = 0, source = 0, tag = 0;
    int64_t size = 0;
    if (mpi_.probe(from, &ready, &source, &tag, &size) != 0 || !ready) return false;
    m.source = source;
    m.tag = tag;
    m.bytes.resize(static_cast<size_t>(size));
    mpi_.receive(source, tag, m.bytes.data(), size);
    return true;
  }
  bool Send(int to, int tag, std::string_view bytes) override {
    return mpi_.send(to, tag, bytes.data(), static_cast<int64_t>(bytes.size())) == 0;
  }
  void Post(int to, int tag, std::string_view bytes) override {
    mpi_.post(to, tag, bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  bool Posted() override {
    int done = 1;
    mpi_.posted(&done);
    return done != 0;
  }

  void Share(std::string& bytes) override {
    uint64_t size = bytes.size();
    mpi_.share_size(&size);
    bytes.resize(size);
    mpi_.share(bytes.data(), size);
  }
  std::vector<std::string> Gather(const std::string& mine) override {
    std::vector<uint64_t> sizes(rank_ == 0 ? static_cast<size_t>(size_) : 1);
    mpi_.gather_sizes(mine.size(), sizes.data());
    std::string all;
    if (rank_ == 0) {
      uint64_t total = 0;
      for (const uint64_t n : sizes) total += n;
      all.resize(total);
    }
    mpi_.gather(mine.data(), mine.size(), all.data(), sizes.data());
    std::vector<std::string> out;
    if (rank_ != 0) return out;
    size_t at = 0;
    for (const uint64_t n : sizes) {
      out.push_back(all.substr(at, n));
      at += n;
    }
    return out;
  }

  void Finalize() override { mpi_.finalize(); }
  void Abandon(int status) override { std::_Exit(status); }

 private:
  const firm_mpi_module& mpi_;
  const int rank_, size_;
};

// The folder of this program, with its final '/'.
std::string ProgramFolder() {
  std::string path(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0) return "";
  path.resize(static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1);
}

// The module's table; throws InputError (status 2, as a build without MPI
// does) when no module can be opened.
const firm_mpi_module& OpenModule() {
  const std::string folder = ProgramFolder(), name = "firmdyn_mpi.so";
  std::string why;
  for (const std::string& path : {folder + name, folder + FIRM_MPI_MODULE_DIR "/" + name}) {
    if (access(path.c_str(), F_OK) != 0) continue;
    // Global, as MPI's own plugins may expect of the library that loads them.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (module == nullptr) {
      if (why.empty()) why = dlerror();
      continue;
    }
    const auto open =
        reinterpret_cast<firm_mpi_open_function>(dlsym(module, FIRM_MPI_MODULE_ENTRY));
    const firm_mpi_module* table = open != nullptr ? open(FIRM_MPI_MODULE_VERSION) : nullptr;
    if (table != nullptr) return *table;
    if (why.empty()) why = path + ": a module of another version of firmdyn";
  }
  throw InputError("firmdyn", "started by an MPI launcher, but cannot load its MPI module (" +
                                  name + " beside the program or in " FIRM_MPI_MODULE_DIR "): " +
                                  (why.empty() ? "not found" : why));
}

// The silence (30 s) and the wait for the last results (0.6 s) can be set,
// in seconds, through FIRM_TEST_MPI_SILENCE and FIRM_TEST_MPI_ANSWER_WAIT.
// They are for tests, on a machine so loaded that a sound rank may be held
// back past them; a user has no reason to set them.
Clock::Duration WaitFromEnv(const char* name, Clock::Duration otherwise) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return otherwise;
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  if (*end != '\0' || !(seconds > 0 && seconds < 1e6)) return otherwise;
  return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
}

Timings MpiTimings() {
  Timings t;
  t.silence = WaitFromEnv("FIRM_TEST_MPI_SILENCE", t.silence);
  t.answer_wait = WaitFromEnv("FIRM_TEST_MPI_ANSWER_WAIT", t.answer_wait);
  return t;
}

}  // namespace

std::unique_ptr<JoinedJob> Join(int* argc, char*** argv) {
  if (!StartedByLauncher()) return OneProcess();
  const firm_mpi_module& mpi = OpenModule();
  int rank = 0, size = 1;
  if (mpi.init(argc, argv, &rank, &size) != 0) {
    throw RunError(kExitRankLost, "cannot join the MPI job");
  }
  return MpiJob(std::make_unique<ModuleTransport>(mpi, rank, size), SteadyClock(), MpiTimings());
}

}  // namespace firm::cluster
