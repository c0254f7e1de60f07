// Stress of events, semaphores and mutexes shared by many threads.
#include "platform/win32/kernel/sync_objects.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/thread.h"

namespace platform {
namespace {

// Runs several threads against unnamed mutexes, semaphores and events and judges them by plain,
// non-atomic variables, so broken exclusion shows as a wrong total. Each test creates its handles,
// shares locals with its threads by reference, joins the threads before reading the totals, and
// closes the handles last. The waits are INFINITE, so a lost wake-up shows as a hang and not as a
// failed check.
class SyncStressTest : public testing::PlatformTest {};

TEST_F(SyncStressTest, MutexGuardsAPlainCounter) {
  HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
  constexpr int kThreads = 8, kRounds = 2000;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        ASSERT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
        ASSERT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);  // recursive
        ++counter;
        ReleaseMutex(m);
        // The second release matches the second wait. With only one, this thread would still own
        // the mutex and keep the others blocked.
        ReleaseMutex(m);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, kThreads * kRounds);
  CloseHandle(m);
}

TEST_F(SyncStressTest, SemaphoresCarryARingBuffer) {
  constexpr int kSlots = 4, kItems = 5000, kConsumers = 3;
  HANDLE free_slots = CreateSemaphoreW(nullptr, kSlots, kSlots, nullptr);
  // The two counts start at 4 and 0, and each release follows a wait on the other semaphore, so
  // neither can pass its maximum of kSlots.
  HANDLE filled = CreateSemaphoreW(nullptr, 0, kSlots, nullptr);
  HANDLE lock = CreateMutexW(nullptr, FALSE, nullptr);
  int ring[kSlots] = {};
  int head = 0, tail = 0;
  long long sum = 0;
  std::thread producer([&] {
    for (int i = 1; i <= kItems; ++i) {
      WaitForSingleObject(free_slots, INFINITE);
      // The slot is claimed before the lock. In the other order a producer facing a full ring
      // would hold the lock that consumers need to empty it.
      WaitForSingleObject(lock, INFINITE);
      ring[head] = i;
      head = (head + 1) % kSlots;
      ReleaseMutex(lock);
      ReleaseSemaphore(filled, 1, nullptr);
    }
    // One end marker per consumer.
    for (int c = 0; c < kConsumers; ++c) {
      WaitForSingleObject(free_slots, INFINITE);
      WaitForSingleObject(lock, INFINITE);
      // Real items start at 1, so 0 can only be an end marker, and it adds nothing to the sum.
      ring[head] = 0;
      head = (head + 1) % kSlots;
      ReleaseMutex(lock);
      ReleaseSemaphore(filled, 1, nullptr);
    }
  });
  std::vector<std::thread> consumers;
  for (int c = 0; c < kConsumers; ++c) {
    consumers.emplace_back([&] {
      for (;;) {
        WaitForSingleObject(filled, INFINITE);
        WaitForSingleObject(lock, INFINITE);
        int item = ring[tail];
        tail = (tail + 1) % kSlots;
        sum += item;
        ReleaseMutex(lock);
        ReleaseSemaphore(free_slots, 1, nullptr);
        // Markers are queued behind the last item and each consumer leaves after taking one, so
        // three markers stop three consumers with no item left over.
        if (item == 0) return;
      }
    });
  }
  producer.join();
  for (auto& t : consumers) t.join();
  EXPECT_EQ(sum, static_cast<long long>(kItems) * (kItems + 1) / 2);
  for (HANDLE h : {free_slots, filled, lock}) CloseHandle(h);
}

TEST_F(SyncStressTest, WaitingForAllOfTwoMutexesNeverDeadlocks) {
  constexpr int kSeats = 5, kMeals = 400;
  HANDLE forks[kSeats];
  int uses[kSeats] = {};
  for (HANDLE& f : forks) f = CreateMutexW(nullptr, FALSE, nullptr);
  std::vector<std::thread> diners;
  for (int seat = 0; seat < kSeats; ++seat) {
    diners.emplace_back([&, seat] {
      // Seat 4 asks for forks 4 and 0, closing the circle. Taking forks one at a time could leave
      // each diner holding one and waiting for the next.
      HANDLE mine[2] = {forks[seat], forks[(seat + 1) % kSeats]};
      for (int meal = 0; meal < kMeals; ++meal) {
        ASSERT_EQ(WaitForMultipleObjects(2, mine, TRUE, INFINITE), WAIT_OBJECT_0);
        ++uses[seat];
        ++uses[(seat + 1) % kSeats];
        ReleaseMutex(mine[0]);
        ReleaseMutex(mine[1]);
      }
    });
  }
  for (auto& t : diners) t.join();
  // Two neighbours use each fork, so each count is 2 * 400 = 800.
  for (int u : uses) EXPECT_EQ(u, 2 * kMeals);
  for (HANDLE f : forks) CloseHandle(f);
}

TEST_F(SyncStressTest, AutoResetEventsPlayPingPong) {
  HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  constexpr int kRounds = 2000;
  int ball = 0;
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      WaitForSingleObject(ping, INFINITE);
      // No lock guards the ball: the two events alternate the threads, so only one touches it at a
      // time. An auto-reset event stays set until a wait consumes it, so a SetEvent that comes
      // before the wait is not lost.
      ++ball;
      SetEvent(pong);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    ++ball;
    SetEvent(ping);
    WaitForSingleObject(pong, INFINITE);
  }
  other.join();
  EXPECT_EQ(ball, 2 * kRounds);
  CloseHandle(ping);
  CloseHandle(pong);
}

}  // namespace
}  // namespace platform
