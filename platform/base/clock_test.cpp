#include "platform/base/clock.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace platform
