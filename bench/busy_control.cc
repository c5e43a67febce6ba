// bench/busy_control.cc - the machine's own slowdown with many cores busy.
//
// N threads, each passing over a buffer of its own for PASSES passes, and
// the CPU time per pass, the mean over the threads. KIND vector: y = y * c +
// x over two arrays that together take BYTES, in vector lanes; scalar: the
// sum of BYTES of integers in four chains, one load at a time, as branchy
// solver code reads; with BYTES = 0 either kind runs over registers only
// (eight independent chains of a product and a sum). The threads share
// nothing but the process, so a CPU time per pass that grows with N is the
// machine's (clock, cores and caches shared with other guests), not a
// program's traffic: a sweep's workers compared with it at the same N and
// the same bytes tell the two apart.
// Usage: busy_control vector|scalar THREADS BYTES PASSES
#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The passes, over registers when the buffers are empty; returns a value
// that depends on every pass, so that none is left out.
double Passes(bool scalar, std::vector<double>& x, std::vector<double>& y,
              std::vector<uint64_t>& words, long passes) {
  if (x.empty() && words.empty()) {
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
  if (scalar) {
    const uint64_t* w = words.data();
    const size_t n = words.size() - words.size() % 4;
    uint64_t total = 0;
    for (long p = 0; p < passes; ++p) {
      uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
      for (size_t i = 0; i < n; i += 4) {
        s0 += w[i];
        s1 += w[i + 1];
        s2 += w[i + 2];
        s3 += w[i + 3];
        asm volatile("" : "+r"(s0), "+r"(s1));  // no vector lanes
      }
      total += s0 + s1 + s2 + s3;
    }
    return static_cast<double>(total);
  }
  const size_t n = x.size();
  double* __restrict yy = y.data();
  const double* __restrict xx = x.data();
  for (long p = 0; p < passes; ++p) {
    for (size_t i = 0; i < n; ++i) yy[i] = yy[i] * 0.999 + xx[i];
  }
  return yy[n / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc == 5 ? argv[1] : "";
  if (kind != "vector" && kind != "scalar") {
    std::fprintf(stderr, "usage: busy_control vector|scalar THREADS BYTES PASSES\n");
    return 2;
  }
  const bool scalar = kind == "scalar";
  const int threads = std::atoi(argv[2]);
  const long bytes = std::atol(argv[3]);
  const long passes = std::atol(argv[4]);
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
      const size_t n = scalar ? 0 : static_cast<size_t>(bytes) / 16;
      std::vector<double> x(n, 1.0), y(n, 0.5);
      std::vector<uint64_t> words(scalar ? static_cast<size_t>(bytes) / 8 : 0, 1);
      // Every thread starts once all buffers are made.
      ready.fetch_add(1);
      while (ready.load() < threads) std::this_thread::yield();
      const double start = ThreadSeconds();
      results[static_cast<size_t>(t)] = Passes(scalar, x, y, words, passes);
      seconds[static_cast<size_t>(t)] = ThreadSeconds() - start;
    });
  }
  for (std::thread& t : pool) t.join();
  double total = 0, check = 0;
  for (int t = 0; t < threads; ++t) {
    total += seconds[static_cast<size_t>(t)];
    check += results[static_cast<size_t>(t)];
  }
  std::printf("%s, threads %d, bytes %ld: %.3f us of CPU per pass (check %g)\n", kind.c_str(),
              threads, bytes, 1e6 * total / threads / static_cast<double>(passes), check);
  return 0;
}
