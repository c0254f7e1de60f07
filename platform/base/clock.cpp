// Real and virtual time for the stand-in layer.
#include "platform/base/clock.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
namespace {

struct ClockState {
  std::mutex mutex;
  bool virtual_time = false;
  // A copy of virtual_time read without the lock, so that a reading of the
  // real wall clock, as frequent as a trace line, takes none.
  std::atomic<bool> virtual_wall_on{false};
  std::uint64_t virtual_ms = 0;      // monotonic reading in virtual time
  std::uint64_t virtual_wall = 0;    // wall reading in virtual time (FILETIME units)
  std::uint64_t next_waiter = 1;
  std::map<std::uint64_t, std::function<void()>> waiters;
};

std::uint64_t RealMonotonicMs();
std::uint64_t RealWallFileTime();

// A program a test or a benchmark starts runs in virtual time from its first
// reading of the clock when PLATFORM_VIRTUAL_TIME is "1".
ClockState& State() {
  static ClockState* state = [] {
    auto* s = new ClockState;
    const char* setting = std::getenv("PLATFORM_VIRTUAL_TIME");
    if (setting != nullptr && std::string(setting) == "1") {
      s->virtual_time = true;
      s->virtual_wall_on.store(true, std::memory_order_release);
      s->virtual_ms = RealMonotonicMs();
      s->virtual_wall = RealWallFileTime();
    }
    return s;
  }();
  return *state;
}

std::uint64_t RealMonotonicMs() {
  using namespace std::chrono;
  // Windows' tick count starts well above zero on a machine that has been up;
  // an offset keeps code honest about not assuming small values.
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count()) +
         3600000ULL;
}

// Windows' system time moves once a timer tick, not at every instant; the
// host's coarse clock, which moves once its own tick, is its counterpart and
// is read without the time counter.
std::uint64_t RealWallFileTime() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return kUnixEpochAsFileTime + static_cast<std::uint64_t>(now.tv_sec) * 10000000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 100u;
}

void WakeWaiters() {
  std::vector<std::function<void()>> wakes;
  {
    ClockState& s = State();
    std::lock_guard lock(s.mutex);
    for (auto& [id, fn] : s.waiters) wakes.push_back(fn);
  }
  for (auto& fn : wakes) fn();
}

}  // namespace

std::uint64_t MonotonicMs() {
  ClockState& s = State();
  std::lock_guard lock(s.mutex);
  return s.virtual_time ? s.virtual_ms : RealMonotonicMs();
}

std::uint64_t WallTimeFileTime() {
  ClockState& s = State();
  if (!s.virtual_wall_on.load(std::memory_order_acquire)) return RealWallFileTime();
  std::lock_guard lock(s.mutex);
  return s.virtual_time ? s.virtual_wall : RealWallFileTime();
}

bool IsVirtualTime() {
  ClockState& s = State();
  std::lock_guard lock(s.mutex);
  return s.virtual_time;
}

void SleepMs(std::uint32_t ms) {
  if (IsVirtualTime()) {
    AdvanceClockForTesting(ms);
    return;
  }
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SetVirtualTimeForTesting(bool on) {
  {
    ClockState& s = State();
    std::lock_guard lock(s.mutex);
    if (on && !s.virtual_time) {
      s.virtual_ms = RealMonotonicMs();
      s.virtual_wall = RealWallFileTime();
    }
    s.virtual_time = on;
    s.virtual_wall_on.store(on, std::memory_order_release);
  }
  WakeWaiters();
}

void AdvanceClockForTesting(std::uint64_t ms) {
  {
    ClockState& s = State();
    std::lock_guard lock(s.mutex);
    if (!s.virtual_time) return;
    s.virtual_ms += ms;
    s.virtual_wall += ms * 10000ULL;
  }
  WakeWaiters();
}

std::uint64_t RegisterClockWaiter(std::function<void()> wake) {
  ClockState& s = State();
  std::lock_guard lock(s.mutex);
  std::uint64_t id = s.next_waiter++;
  s.waiters.emplace(id, std::move(wake));
  return id;
}

void UnregisterClockWaiter(std::uint64_t id) {
  ClockState& s = State();
  std::lock_guard lock(s.mutex);
  s.waiters.erase(id);
}

}  // namespace platform
