// Waitable timers in real and virtual time, alone and beside other objects
// that another thread signals.
#include "platform/win32/kernel/waitable_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/base/clock.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/sync_objects.h"
#include "platform/win32/kernel/timing.h"

namespace platform {
namespace {

class WaitableTimerTest : public testing::PlatformTest {
 protected:
  // Virtual time is switched off before the base class cleans up, so a test that turned it on does
  // not leave a stopped clock to the next one. It also runs when an ASSERT has ended the test body
  // early.
  void TearDown() override {
    SetVirtualTimeForTesting(false);
    PlatformTest::TearDown();
  }
  // The minus sign marks the time as relative, and one millisecond is 10000 units of 100 ns: 80
  // becomes -800000, which DueMs turns back into now + 80. Zero would not be negative, so it would
  // be read as an absolute time.
  static LARGE_INTEGER RelativeMs(LONGLONG ms) {
    LARGE_INTEGER due;
    due.QuadPart = -ms * 10000;
    return due;
  }
};

TEST_F(WaitableTimerTest, FiresAtItsDueTimeInRealTime) {
  HANDLE timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
  ASSERT_NE(timer, nullptr);
  LARGE_INTEGER due = RelativeMs(80);
  ULONGLONG start = GetTickCount64();
  ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT);
  // No notification comes when the due time arrives, so this wait ends only because NeedsPolling
  // makes it look again.
  EXPECT_EQ(WaitForSingleObject(timer, INFINITE), WAIT_OBJECT_0);
  // The start was read before the timer was set, so this lower bound holds however late the wait
  // wakes.
  EXPECT_GE(GetTickCount64() - start, 80u);
  CloseHandle(timer);
}

TEST_F(WaitableTimerTest, InVirtualTimeOnlyTheClocksMovesMakeItDue) {
  SetVirtualTimeForTesting(true);
  HANDLE timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
  HANDLE work = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  LARGE_INTEGER due = RelativeMs(30000);
  ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));

  // Work done in real time is heard; the wait does not move the clock.
  ULONGLONG before = GetTickCount64();
  std::thread worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    SetEvent(work);
  });
  HANDLE both[2] = {work, timer};
  // The event stands at index 0; the timer would have answered WAIT_OBJECT_0 + 1.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0);
  worker.join();
  EXPECT_EQ(GetTickCount64(), before);

  // A blocked wait for the timer alone ends when the clock reaches it.
  std::atomic<DWORD> result{WAIT_FAILED};
  // WAIT_FAILED in result means that the wait has not returned yet.
  std::thread waiter([&] { result = WaitForSingleObject(timer, INFINITE); });
  // One millisecond short of the 30000. The sleep after it is real time, in which a waiter
  // released too early would show itself.
  AdvanceClockForTesting(29999);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(result.load(), WAIT_FAILED);
  AdvanceClockForTesting(1);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  CloseHandle(work);
  CloseHandle(timer);
}

TEST_F(WaitableTimerTest, ManualTimersStaySignalledAutomaticOnesReleaseOneWait) {
  SetVirtualTimeForTesting(true);
  struct Case {
    BOOL manual;
    DWORD second_wait;
  } cases[] = {{TRUE, WAIT_OBJECT_0}, {FALSE, WAIT_TIMEOUT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manual);
    HANDLE timer = CreateWaitableTimerW(nullptr, c.manual, nullptr);
    LARGE_INTEGER due = RelativeMs(1000);
    ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
    // The wait's own time-out moves the clock past the due time.
    EXPECT_EQ(WaitForSingleObject(timer, 2000), WAIT_OBJECT_0);
    // The first wait turned the due time into a signal. Acquire leaves that signal on a manual
    // timer and clears it on an automatic one, whose second wait then times out.
    EXPECT_EQ(WaitForSingleObject(timer, 0), c.second_wait);
    // Setting it again makes it non-signalled until its new due time.
    ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT);
    CloseHandle(timer);
  }
}

TEST_F(WaitableTimerTest, CancelledPastAndRefusedTimers) {
  SetVirtualTimeForTesting(true);
  HANDLE timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
  LARGE_INTEGER due = RelativeMs(1000);
  ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
  ASSERT_TRUE(CancelWaitableTimer(timer));
  // Cancelling before the due time dropped it without signalling, so passing the old due time at
  // 1000 changes nothing.
  AdvanceClockForTesting(5000);
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT);

  // An absolute due time that has passed already fires at once.
  LARGE_INTEGER past;
  // One second ago in 100 ns units. DueMs answers with the present reading, and Ready accepts a
  // due time equal to now.
  past.QuadPart = static_cast<LONGLONG>(WallTimeFileTime() - 10000000);
  ASSERT_TRUE(SetWaitableTimer(timer, &past, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_OBJECT_0);

  EXPECT_FALSE(SetWaitableTimer(timer, nullptr, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A period of 100 is in range but not served; a negative one would give ERROR_INVALID_PARAMETER
  // instead.
  EXPECT_FALSE(SetWaitableTimer(timer, &due, 100, nullptr, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The handle is valid but belongs to an event, so the lookup for a timer object finds nothing.
  EXPECT_FALSE(SetWaitableTimer(event, &due, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(CreateWaitableTimerW(nullptr, TRUE, u"Named"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  CloseHandle(event);
  CloseHandle(timer);
}

}  // namespace
}  // namespace platform
