// The recursive lock and critical sections under contention.
#include "foundation/recursive_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/critical_section.h"
#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/modules/win32.h"

namespace Common {
namespace {

class RecursiveLockTest : public platform::testing::PlatformTest {};

TEST_F(RecursiveLockTest, UncontendedUseMakesNoEvent) {
  RecursiveLock lock;
  for (int i = 0; i < 3; ++i) lock.Lock();
  for (int i = 0; i < 3; ++i) lock.Unlock();
  EXPECT_EQ(lock.EventForTesting(), nullptr);
}

TEST_F(RecursiveLockTest, SecondThreadWaitsUntilTheLastOfThreeUnlocks) {
  RecursiveLock lock;
  std::atomic<bool> entered{false};
  for (int i = 0; i < 3; ++i) lock.Lock();
  std::thread other([&] {
    lock.Lock();
    entered = true;
    lock.Unlock();
  });
  // Once the other thread has made the wake-up event it counts as waiting;
  // only a signal of that event lets it in, so while any hold remains no
  // Unlock may signal it.
  while (lock.EventForTesting() == nullptr) std::this_thread::yield();
  const std::uint64_t wakes = platform::FaultCallCountForTesting("SetEvent");
  lock.Unlock();
  lock.Unlock();
  EXPECT_EQ(platform::FaultCallCountForTesting("SetEvent"), wakes);
  EXPECT_FALSE(entered.load());
  lock.Unlock();
  other.join();
  EXPECT_TRUE(entered.load());
  EXPECT_EQ(platform::FaultCallCountForTesting("SetEvent"), wakes + 1);
  // Free again: this thread takes it without waiting.
  lock.Lock();
  lock.Unlock();
}

TEST_F(RecursiveLockTest, StressKeepsOneOwnerAtATime) {
  RecursiveLock lock;
  constexpr int kThreads = 8, kRounds = 3000;
  long counter = 0;
  std::atomic<int> inside{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        lock.Lock();
        if (r % 3 == 0) lock.Lock();
        EXPECT_EQ(++inside, 1);
        ++counter;
        --inside;
        if (r % 3 == 0) lock.Unlock();
        lock.Unlock();
        if (t == 0 && r == kRounds / 2) lock.CloseEventWhenIdle();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
  // Idle release: the next uncontended acquisition gives the event back.
  lock.Lock();
  lock.Unlock();
  EXPECT_EQ(lock.EventForTesting(), nullptr);
}

TEST_F(RecursiveLockTest, CloseEventWhenIdleDropsAnEventNobodyWaitsOn) {
  RecursiveLock lock;
  lock.Lock();
  std::thread other([&] {
    lock.Lock();
    lock.Unlock();
  });
  while (lock.EventForTesting() == nullptr) std::this_thread::yield();
  lock.Unlock();
  other.join();
  HANDLE event = lock.EventForTesting();
  ASSERT_NE(event, nullptr);
  lock.CloseEventWhenIdle();
  EXPECT_EQ(lock.EventForTesting(), nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);  // closed
}

TEST_F(RecursiveLockTest, CriticalSectionGuardsAndNests) {
  CriticalSection section;
  constexpr int kThreads = 6, kRounds = 3000;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        CriticalSectionGuard outer(&section);
        CriticalSectionGuard inner(&section);  // Win32 sections are recursive
        CriticalSectionGuard none(nullptr);
        ++counter;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
}

}  // namespace
}  // namespace Common
