// Runs a piece of work on a thread of its own while the test moves the
// virtual clock, for work that waits on deadlines the layer's clock must be
// moved past (a stalled peer's time-out):
//
//   platform::SetVirtualTimeForTesting(true);
//   platform::testing::RunWhileMovingClock([&] { result = CallTheStalledPeer(); },
//                                          [&] { return peer_log.WaitFor("stalled", 0); });
//
// The clock moves only once `ready` holds (the work has reached the wait
// that the test means), in steps of `step_ms` with a little real time
// between them, until the work has ended.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/base/clock.h"

namespace platform::testing {

inline void RunWhileMovingClock(const std::function<void()>& work, const std::function<bool()>& ready,
                                std::uint64_t step_ms = 500) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    work();
    done = true;
  });
  bool moving = false;
  while (!done) {
    moving = moving || ready();
    if (moving) AdvanceClockForTesting(step_ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  worker.join();
}

}  // namespace platform::testing
