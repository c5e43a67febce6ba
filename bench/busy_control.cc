// bench/busy_control.cc - the machine's own slowdown with many cores busy.
//
// N threads, each passing over a buffer of its own (y = y * c + x over two
// arrays that together take BYTES), or with BYTES = 0 over registers only (eight
// independent chains of a product and a sum), for PASSES passes. Prints the
// CPU time per pass, the mean over the threads. The threads share nothing
// but the process, so a CPU time per pass that grows with N is the machine's
// (clock, caches and memory shared with other guests), not a program's
// traffic: a sweep's workers compared with it at the same N and the same
// bytes tell the two apart.
// Usage: busy_control THREADS BYTES PASSES
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The passes over the buffer, or over registers when it is empty; returns a
// value that depends on every pass, so that none is left out.
double Passes(std::vector<double>& x, std::vector<double>& y, long passes) {
  const size_t n = x.size();
  if (n == 0) {
    double acc[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    for (long p = 0; p < passes; ++p) {
      for (int i = 0; i < 4096; ++i) {
        for (double& a : acc) a = a * 0.9999999 + 1e-9;
      }
    }
    double sum = 0;
    for (double a : acc) sum += a;
    return sum;
  }
  double* __restrict yy = y.data();
  const double* __restrict xx = x.data();
  for (long p = 0; p < passes; ++p) {
    for (size_t i = 0; i < n; ++i) yy[i] = yy[i] * 0.999 + xx[i];
  }
  return yy[n / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: busy_control THREADS BYTES PASSES\n");
    return 2;
  }
  const int threads = std::atoi(argv[1]);
  const long bytes = std::atol(argv[2]);
  const long passes = std::atol(argv[3]);
  if (threads < 1 || bytes < 0 || passes < 1) {
    std::fprintf(stderr, "busy_control: THREADS and PASSES at least 1, BYTES at least 0\n");
    return 2;
  }
  std::vector<double> seconds(static_cast<size_t>(threads));
  std::vector<double> results(static_cast<size_t>(threads));
  std::atomic<int> ready{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      const size_t n = static_cast<size_t>(bytes) / 16;
      std::vector<double> x(n, 1.0), y(n, 0.5);
      // Every thread starts once all buffers are made.
      ready.fetch_add(1);
      while (ready.load() < threads) std::this_thread::yield();
      const double start = ThreadSeconds();
      results[static_cast<size_t>(t)] = Passes(x, y, passes);
      seconds[static_cast<size_t>(t)] = ThreadSeconds() - start;
    });
  }
  for (std::thread& t : pool) t.join();
  double total = 0, check = 0;
  for (int t = 0; t < threads; ++t) {
    total += seconds[static_cast<size_t>(t)];
    check += results[static_cast<size_t>(t)];
  }
  std::printf("threads %d bytes %ld: %.3f us of CPU per pass (check %g)\n", threads, bytes,
              1e6 * total / threads / static_cast<double>(passes), check);
  return 0;
}
