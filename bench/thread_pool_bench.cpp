// Starting short tasks on the worker pool against making a thread for each.
//
//   thread_pool_bench [--smoke]
//
// Each round starts one short task and waits for it, once through
// Common::StartThread (pooled workers) and once through a new Common::Thread;
// the pool should win by the cost of making and ending a thread.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "bench/bench_args.h"
#include "foundation/thread.h"
#include "runtime/pool_impl.h"

namespace {

std::uint32_t Work(void* argument) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(argument)); }

template <class Start>
double MicrosecondsPerTask(int rounds, Start start) {
  auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) start(i);
  auto elapsed = std::chrono::steady_clock::now() - begin;
  return std::chrono::duration<double, std::micro>(elapsed).count() / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = bench::ParseArgs(argc, argv, "usage: thread_pool_bench [--smoke | --help]\n");
  const int rounds = smoke ? 50 : 20000;
  std::uint64_t check = 0;
  double pooled = MicrosecondsPerTask(rounds, [&](int i) {
    std::unique_ptr<Common::ThreadAccessor> task =
        Common::StartThread(Work, reinterpret_cast<void*>(static_cast<std::uintptr_t>(i)));
    task->Join();
    check += task->GetResult();
  });
  double fresh = MicrosecondsPerTask(rounds, [&](int i) {
    Common::Thread thread(Work, reinterpret_cast<void*>(static_cast<std::uintptr_t>(i)));
    thread.Join();
    check += thread.GetResult();
  });
  std::uint64_t expected = 2 * (static_cast<std::uint64_t>(rounds) * (rounds - 1) / 2);
  std::printf("tasks: %d\npool: %.1f us per task\nnew thread: %.1f us per task\nratio: %.2f\n", rounds, pooled,
              fresh, fresh / pooled);
  if (check != expected) {
    std::printf("wrong results\n");
    return 1;
  }
  return 0;
}
