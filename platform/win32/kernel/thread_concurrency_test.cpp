// Threads of the layer: exit codes, ids, priorities, abandoned mutexes and
// waits that other threads end.
#include "platform/win32/kernel/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/sync_objects.h"
#include "platform/win32/kernel/tls.h"

namespace platform {
namespace {

// Exercises threads through the exported functions: start and exit codes, suspension, priorities,
// abandoned mutexes, blocked waits and TLS. Most routines are steered by a Gate or a kernel
// object, so a test decides when a thread may go on instead of relying on sleeps. Objects handed
// to a thread live on the test's stack, so each test waits for or joins the thread before they go
// out of scope. The timing tests first wait until a call is seen to be blocked, then signal or
// move the clock.
class ThreadTest : public testing::PlatformTest {};

// The event is manual-reset and starts unset, so once opened the gate stays open for later waits.
// A seen_id of 0 means the routine has not begun.
struct Gate {
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<DWORD> seen_id{0};
  ~Gate() { CloseHandle(go); }
};

DWORD WINAPI WaitForGateThenReturn(LPVOID arg) {
  auto* gate = static_cast<Gate*>(arg);
  // Stored before the wait, so a test can tell a thread held at the gate from one that has not
  // started.
  gate->seen_id = GetCurrentThreadId();
  WaitForSingleObject(gate->go, INFINITE);
  return 42;
}

TEST_F(ThreadTest, RunsTheRoutineAndKeepsItsExitCode) {
  Gate gate;
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, WaitForGateThenReturn, &gate, 0, &id);
  ASSERT_NE(t, nullptr);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  // The closed gate keeps the thread alive, so this check cannot race with its end.
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
  SetEvent(gate.go);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(gate.seen_id.load(), id);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_EQ(id % 4, 0u);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);  // stays signalled
  EXPECT_TRUE(CloseHandle(t));
}

TEST_F(ThreadTest, RuntimeStartReportsErrno) {
  Gate gate;
  SetEvent(gate.go);
  unsigned id = 0;
  // A lambda without captures converts to the function pointer _beginthreadex expects.
  auto routine = [](void* arg) -> unsigned { return WaitForGateThenReturn(arg); };
  std::uintptr_t h = _beginthreadex(nullptr, 0, routine, &gate, 0, &id);
  ASSERT_NE(h, 0u);
  HANDLE t = reinterpret_cast<HANDLE>(h);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(gate.seen_id.load(), id);
  CloseHandle(t);

  // Cleared before each call so that a value left by an earlier one cannot satisfy the check.
  errno = 0;
  EXPECT_EQ(_beginthreadex(nullptr, 0, nullptr, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(errno, EINVAL);
  {
    // The fault's code reaches errno unchanged, whereas CreateThread below reports its own through
    // the last error.
    ScopedFault fault("_beginthreadex", EAGAIN);
    errno = 0;
    EXPECT_EQ(_beginthreadex(nullptr, 0, routine, &gate, 0, nullptr), 0u);
    EXPECT_EQ(errno, EAGAIN);
  }
  {
    ScopedFault fault("CreateThread", ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(CreateThread(nullptr, 0, WaitForGateThenReturn, &gate, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  }
}

TEST_F(ThreadTest, ASuspendedThreadRunsOnlyOnceResumed) {
  Gate gate;
  SetEvent(gate.go);
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, WaitForGateThenReturn, &gate, CREATE_SUSPENDED, &id);
  ASSERT_NE(t, nullptr);
  // Its routine would return at once; held, it has not even begun.
  EXPECT_EQ(WaitForSingleObject(t, 50), WAIT_TIMEOUT);
  EXPECT_EQ(gate.seen_id.load(), 0u);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // The count goes from 1 to 0, which releases the thread; the answer is the count before the
  // call.
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(gate.seen_id.load(), id);
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  // Resuming an ended thread still succeeds: its count is already 0 and stays there.
  EXPECT_EQ(ResumeThread(t), 0u);
  CloseHandle(t);

  // The run-time library's start holds it the same way.
  Gate second;
  SetEvent(second.go);
  unsigned runtime_id = 0;
  auto routine = [](void* arg) -> unsigned { return WaitForGateThenReturn(arg); };
  HANDLE r = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, routine, &second, CREATE_SUSPENDED, &runtime_id));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(WaitForSingleObject(r, 50), WAIT_TIMEOUT);
  EXPECT_EQ(ResumeThread(r), 1u);
  EXPECT_EQ(WaitForSingleObject(r, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(second.seen_id.load(), runtime_id);
  CloseHandle(r);
}

TEST_F(ThreadTest, PrioritiesAreKeptPerThread) {
  HANDLE self = GetCurrentThread();
  EXPECT_EQ(GetThreadPriority(self), THREAD_PRIORITY_NORMAL);
  for (int p : {THREAD_PRIORITY_IDLE, THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_TIME_CRITICAL}) {
    SCOPED_TRACE(p);
    ASSERT_TRUE(SetThreadPriority(self, p));
    EXPECT_EQ(GetThreadPriority(self), p);
  }
  // 7 lies between HIGHEST (2) and TIME_CRITICAL (15) but is none of the named levels, so being
  // within the range is not enough.
  EXPECT_FALSE(SetThreadPriority(self, 7));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  int other = 0;
  // This thread still has TIME_CRITICAL at this point, so NORMAL on the other shows that each
  // thread has its own object.
  std::thread([&] { other = GetThreadPriority(GetCurrentThread()); }).join();
  EXPECT_EQ(other, THREAD_PRIORITY_NORMAL);
  // The thread's object outlives the test, so the default is put back for whatever runs next on
  // it.
  SetThreadPriority(self, THREAD_PRIORITY_NORMAL);
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // An open handle of another kind: the lookup must fail on the type, not on the handle being
  // unknown.
  EXPECT_EQ(GetThreadPriority(e), THREAD_PRIORITY_ERROR_RETURN);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(e);
}

struct MutexTaker {
  HANDLE mutex;
};

DWORD WINAPI TakeMutexAndEnd(LPVOID arg) {
  auto* taker = static_cast<MutexTaker*>(arg);
  // Ends while still owning the mutex, and passes the wait's result on as the exit code.
  return WaitForSingleObject(taker->mutex, INFINITE);
}

TEST_F(ThreadTest, MutexOfAnEndedOwnerIsAbandoned) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
  MutexTaker taker{m};
  HANDLE t = CreateThread(nullptr, 0, TakeMutexAndEnd, &taker, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, WAIT_OBJECT_0);
  // The owner ended before its thread handle was signalled, so the abandoned
  // state is there to see; it goes to the first waiter only.
  HANDLE both[2] = {event, m};
  // The event is unset, so the mutex at index 1 satisfies the wait, giving WAIT_ABANDONED_0 + 1.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_ABANDONED_0 + 1);
  // An abandoned result still grants ownership, so a release is due; the next wait then reports a
  // plain WAIT_OBJECT_0.
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(m));

  // Waiting for all: abandoned as well, at the mutex's index.
  HANDLE t2 = CreateThread(nullptr, 0, TakeMutexAndEnd, &taker, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(t2, INFINITE), WAIT_OBJECT_0);
  // A wait for all needs every object signalled, so the event must be set this time.
  SetEvent(event);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_ABANDONED_0 + 1);
  EXPECT_TRUE(ReleaseMutex(m));
  for (HANDLE h : {t, t2, m, event}) CloseHandle(h);
}

TEST_F(ThreadTest, ForeignThreadsAbandonMutexesToo) {
  HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
  // The std::thread ends without releasing; its thread-local clean-up has abandoned the mutex by
  // the time join returns.
  std::thread([&] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); }).join();
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(m);
}

TEST_F(ThreadTest, SignalWakesABlockedWaitAtOnce) {
  // Auto-reset, so the first round's wait uses up the signal and the second round blocks again.
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  for (DWORD timeout : {INFINITE, DWORD{60000}}) {
    SCOPED_TRACE(timeout);
    auto start = std::chrono::steady_clock::now();
    std::thread setter([&] {
      // A signal set before the wait began would prove nothing.
      while (BlockedCallCountForTesting("WaitForSingleObject") == 0) std::this_thread::yield();
      SetEvent(e);
    });
    EXPECT_EQ(WaitForSingleObject(e, timeout), WAIT_OBJECT_0);
    setter.join();
    // Half the finite timeout of 60 seconds, so a wake that came only at the deadline would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  }
  CloseHandle(e);
}

TEST_F(ThreadTest, AdvancingTheClockWakesABlockedWait) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A starting value that is no wait result, so a match can come only from the waiter.
  std::atomic<DWORD> result{0xDEAD};
  auto start = std::chrono::steady_clock::now();
  std::thread waiter([&] { result = WaitForSingleObject(e, 120000); });
  // The wait must be blocked on its real-time deadline before the clock
  // turns virtual, or it would only show a virtual wait passing at once.
  while (BlockedCallCountForTesting("WaitForSingleObject") == 0) std::this_thread::yield();
  SetVirtualTimeForTesting(true);
  // Advances by exactly the timeout, just enough to reach the deadline.
  AdvanceClockForTesting(120000);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_TIMEOUT);
  // Far below the 120 seconds the wait would take in real time.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  CloseHandle(e);
}

DWORD WINAPI SetTlsAndReturnIt(LPVOID arg) {
  DWORD index = *static_cast<DWORD*>(arg);
  // 1 means the new thread saw a value it had not set, 2 that its own value did not read back, 0
  // success.
  if (TlsGetValue(index) != nullptr) return 1;
  static int mine;
  TlsSetValue(index, &mine);
  return TlsGetValue(index) == &mine ? 0 : 2;
}

TEST_F(ThreadTest, TlsValuesArePerThread) {
  DWORD index = TlsAlloc();
  ASSERT_NE(index, TLS_OUT_OF_INDEXES);
  int main_value = 0;
  ASSERT_TRUE(TlsSetValue(index, &main_value));
  HANDLE t = CreateThread(nullptr, 0, SetTlsAndReturnIt, &index, 0, nullptr);
  WaitForSingleObject(t, INFINITE);
  // Not one of the routine's results, so a failed GetExitCodeThread would not pass as success.
  DWORD code = 99;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 0u);
  // The other thread stored a different address in the same slot, which must not show here.
  EXPECT_EQ(TlsGetValue(index), &main_value);
  CloseHandle(t);
  TlsFree(index);
}

}  // namespace
}  // namespace platform
