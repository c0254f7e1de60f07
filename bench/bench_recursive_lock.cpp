// Compares the recursive lock with a critical section and a std::mutex,
// uncontended and with four threads contending.
//
//   bench_recursive_lock            full run
//   bench_recursive_lock --smoke    a short run (CI)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/bench_args.h"
#include "foundation/critical_section.h"
#include "foundation/recursive_lock.h"

namespace {

template <typename Lock, typename Unlock>
double NanosecondsPerPair(int threads, long rounds, Lock lock, Unlock unlock) {
  long counter = 0;
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (long r = 0; r < rounds; ++r) {
        lock();
        ++counter;
        unlock();
      }
    });
  }
  for (auto& w : workers) w.join();
  auto elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  if (counter != threads * rounds) std::fprintf(stderr, "lost updates\n");
  return elapsed / static_cast<double>(threads * rounds);
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = bench::ParseArgs(argc, argv, "usage: bench_recursive_lock [--smoke | --help]\n");
  long rounds = smoke ? 2000 : 2000000;
  for (int threads : {1, 4}) {
    Common::RecursiveLock recursive;
    Common::CriticalSection section;
    std::mutex mutex;
    double r = NanosecondsPerPair(threads, rounds, [&] { recursive.Lock(); }, [&] { recursive.Unlock(); });
    double c = NanosecondsPerPair(threads, rounds, [&] { section.Enter(); }, [&] { section.Leave(); });
    double m = NanosecondsPerPair(threads, rounds, [&] { mutex.lock(); }, [&] { mutex.unlock(); });
    std::printf("%d thread(s): RecursiveLock %.1f ns, CriticalSection %.1f ns, std::mutex %.1f ns per lock+unlock\n",
                threads, r, c, m);
  }
  return 0;
}
