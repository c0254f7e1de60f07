#include "platform/base/clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>

namespace platform {
namespace {

class ClockTest : public ::testing::Test {
 protected:
  void TearDown() override { SetVirtualTimeForTesting(false); }
};

TEST_F(ClockTest, VirtualSleepAdvancesAtOnce) {
  SetVirtualTimeForTesting(true);
  std::uint64_t t0 = MonotonicMs();
  std::uint64_t w0 = WallTimeFileTime();
  auto real0 = std::chrono::steady_clock::now();
  SleepMs(30000);
  EXPECT_EQ(MonotonicMs() - t0, 30000u);
  EXPECT_EQ(WallTimeFileTime() - w0, 30000u * 10000u);
  EXPECT_LT(std::chrono::steady_clock::now() - real0, std::chrono::seconds(5));
  AdvanceClockForTesting(5);
  EXPECT_EQ(MonotonicMs() - t0, 30005u);
}

TEST_F(ClockTest, VirtualClockStandsStillUntilMoved) {
  SetVirtualTimeForTesting(true);
  std::uint64_t t0 = MonotonicMs();
  EXPECT_EQ(MonotonicMs(), t0);
}

TEST_F(ClockTest, AdvanceWakesRegisteredWaiters) {
  SetVirtualTimeForTesting(true);
  std::atomic<int> woken{0};
  std::uint64_t id = RegisterClockWaiter([&] { ++woken; });
  AdvanceClockForTesting(10);
  EXPECT_EQ(woken.load(), 1);
  UnregisterClockWaiter(id);
  AdvanceClockForTesting(10);
  EXPECT_EQ(woken.load(), 1);
}

TEST_F(ClockTest, RealTimeMovesAndWallTimeIsAfter1601) {
  std::uint64_t t0 = MonotonicMs();
  SleepMs(20);
  EXPECT_GE(MonotonicMs() - t0, 20u);
  // 2020-01-01 in FILETIME units.
  EXPECT_GT(WallTimeFileTime(), 132223104000000000ULL);
}

// The wall time moves once a tick, like Windows' system time: never ahead of
// the host's exact time, and never behind the host's own tick-wise clock
// (which, on a loaded machine, may lag the exact time by more than a tick).
TEST_F(ClockTest, WallTimeIsTheHostTimeToATick) {
  const auto file_time = [](const struct timespec& t) {
    return kUnixEpochAsFileTime + static_cast<std::uint64_t>(t.tv_sec) * 10000000u +
           static_cast<std::uint64_t>(t.tv_nsec) / 100u;
  };
  struct timespec coarse_before {}, after {};
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(::clock_gettime(CLOCK_REALTIME_COARSE, &coarse_before), 0);
    const std::uint64_t wall = WallTimeFileTime();
    ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &after), 0);
    EXPECT_LE(wall, file_time(after));
    EXPECT_GE(wall, file_time(coarse_before));
  }
}

}  // namespace
}  // namespace platform
