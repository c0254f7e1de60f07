// Common::Thread: identity carried from the creator, results, failures, and
// thread-local clean-up at thread end.
#include "foundation/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <vector>

#include "foundation/error.h"
#include "foundation/event.h"
#include "foundation/tls_slot.h"
#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/testing/thread_identity.h"
#include "platform/win32/modules/win32.h"

namespace Common {
namespace {

using platform::testing::CurrentUser;
using platform::testing::Impersonating;

// Gives the tests a second identity to impersonate. Tests may end while still impersonating,
// because the token state is reset both before and after them.
class ThreadTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    platform::ResetTokensForTesting();
    user_a_ = platform::TokenSpec::StandardUser();
    user_a_token_ = platform::CreateTokenForTesting(user_a_, TokenImpersonation);
  }
  void TearDown() override {
    platform::ResetTokensForTesting();
    CloseHandle(user_a_token_);
    PlatformTest::TearDown();
  }
  // A failed ASSERT leaves this helper but not the calling test, which would go on under the
  // process identity.
  void ImpersonateA() { ASSERT_TRUE(ImpersonateLoggedOnUser(user_a_token_)); }

  platform::TokenSpec user_a_;
  HANDLE user_a_token_ = nullptr;
};

// Filled by the new thread and read by the test after Join, which is why it needs no lock.
struct Seen {
  std::vector<BYTE> user;
  bool impersonating = false;
  bool change_notify_disabled = false;
};

// Runs on the new thread. The 7 tells a finished routine apart from the initial result 0xFFFFFFFF.
std::uint32_t RecordIdentity(void* argument) {
  auto* seen = static_cast<Seen*>(argument);
  seen->user = CurrentUser();
  seen->impersonating = Impersonating();
  return 7;
}

TEST_F(ThreadTest, RunsUnderTheProcessIdentityWhenTheCreatorDoesNotImpersonate) {
  Seen seen;
  Thread thread(RecordIdentity, &seen);
  thread.Join();
  EXPECT_EQ(thread.GetResult(), 7u);
  EXPECT_FALSE(seen.impersonating);
  EXPECT_EQ(seen.user, CurrentUser());
  EXPECT_FALSE(Impersonating());
  EXPECT_TRUE(thread.IsFinished(0));
}

TEST_F(ThreadTest, RunsAsTheUserItsCreatorImpersonates) {
  std::vector<BYTE> process_user = CurrentUser();
  ImpersonateA();
  Seen seen;
  {
    Thread thread(RecordIdentity, &seen);
    // The creator is back under user A as soon as the constructor returns.
    EXPECT_EQ(CurrentUser(), user_a_.user);
    thread.Join();
    EXPECT_EQ(thread.GetResult(), 7u);
  }
  EXPECT_TRUE(seen.impersonating);
  EXPECT_EQ(seen.user, user_a_.user);
  // Without this check the test would prove nothing if user A happened to be the process user.
  EXPECT_NE(seen.user, process_user);
  EXPECT_EQ(CurrentUser(), user_a_.user);
}

// The TRUE passed to AdjustTokenPrivileges disables all privileges of the token at once. A thread
// without a token fails at OpenThreadToken and returns 1, which the test tells apart from success.
std::uint32_t DisableEveryPrivilege(void* argument) {
  auto* seen = static_cast<Seen*>(argument);
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, TRUE, &token)) return 1;
  AdjustTokenPrivileges(token, TRUE, nullptr, 0, nullptr, nullptr);
  CloseHandle(token);
  seen->change_notify_disabled = !platform::CurrentTokenHasPrivilegeEnabled(u"SeChangeNotifyPrivilege");
  return 0;
}

TEST_F(ThreadTest, TheNewThreadWorksOnItsOwnDuplicateOfTheToken) {
  ImpersonateA();
  // The privilege has to be on beforehand. The final check then shows that the worker's change did
  // not reach the creator's token, as it would if both threads shared one.
  ASSERT_TRUE(platform::CurrentTokenHasPrivilegeEnabled(u"SeChangeNotifyPrivilege"));
  Seen seen;
  Thread thread(DisableEveryPrivilege, &seen);
  thread.Join();
  EXPECT_EQ(thread.GetResult(), 0u);
  EXPECT_TRUE(seen.change_notify_disabled);
  EXPECT_TRUE(platform::CurrentTokenHasPrivilegeEnabled(u"SeChangeNotifyPrivilege"));
}

std::atomic<int> g_runs{0};
std::uint32_t CountRun(void*) {
  ++g_runs;
  return 0;
}

// The constructor succeeds here, because the failure happens later on the new thread. The creator
// can see it just by the result, which stays at 0xFFFFFFFF.
TEST_F(ThreadTest, ARoutineThatCannotTakeItsCreatorsIdentityDoesNotRun) {
  ImpersonateLoggedOnUser(user_a_token_);
  g_runs = 0;
  // Only the new thread impersonates through ImpersonateLoggedOnUser; the
  // creator puts its own token back directly.
  platform::ScopedFault fault("ImpersonateLoggedOnUser", ERROR_ACCESS_DENIED);
  Thread thread(CountRun, nullptr);
  thread.Join();
  EXPECT_EQ(g_runs.load(), 0);
  EXPECT_EQ(thread.GetResult(), 0xFFFFFFFFu);
  EXPECT_EQ(CurrentUser(), user_a_.user);
}

// The code is 64 bits wide so that a value such as 0x80070005 stays positive, and 0 is free to
// mean that no cause is expected.
void ExpectThreadStartError(const Error& error, std::int64_t cause_code) {
  EXPECT_EQ(error.GetCode(), kErrorThreadStartFailed);
  Error cause = error.GetCause();
  if (cause_code == 0) {
    EXPECT_FALSE(cause);
    return;
  }
  ASSERT_TRUE(cause);
  EXPECT_EQ(cause.GetCode(), kErrorSystemCode);
  EXPECT_EQ(cause.Node()->kind->GetNumber(cause.Node(), "code"), static_cast<std::uint32_t>(cause_code));
}

// The expected causes are Win32 errors in HRESULT form: access denied is 5, giving 0x80070005, and
// not enough memory is 8, giving 0x80070008. The RevertToSelf failure is thrown without a cause.
// The second case shows that a failing OpenThreadToken is an error even without impersonation,
// unless it reports ERROR_NO_TOKEN.
TEST_F(ThreadTest, StartFailuresRaiseCodeSevenAndKeepTheCreatorsIdentity) {
  struct Case {
    const char* function;
    DWORD error;
    bool impersonate;
    std::int64_t cause;  // the system value of the cause, 0 for none
  } cases[] = {
      {"OpenThreadToken", ERROR_ACCESS_DENIED, true, 0x80070005},
      {"OpenThreadToken", ERROR_ACCESS_DENIED, false, 0x80070005},
      {"DuplicateTokenEx", ERROR_NOT_ENOUGH_MEMORY, true, 0x80070008},
      {"RevertToSelf", ERROR_ACCESS_DENIED, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.function << (c.impersonate ? " impersonating" : ""));
    platform::ResetTokensForTesting();
    if (c.impersonate) ImpersonateA();
    g_runs = 0;
    {
      // The fault lives in this inner block so that it is gone before the identity checks below,
      // which may need the same functions.
      platform::ScopedFault fault(c.function, c.error);
      try {
        Thread thread(CountRun, nullptr);
        ADD_FAILURE() << "no error";
      } catch (const Error& error) {
        ExpectThreadStartError(error, c.cause);
      }
    }
    EXPECT_EQ(Impersonating(), c.impersonate);
    if (c.impersonate) {
      EXPECT_EQ(CurrentUser(), user_a_.user);
    }
  }
  EXPECT_EQ(g_runs.load(), 0);
}

// By the time _beginthreadex fails, the constructor has already reverted to the process identity.
// The last check therefore proves that the failure path puts the creator's token back before
// throwing.
TEST_F(ThreadTest, RuntimeStartFailureCarriesTheErrno) {
  ImpersonateA();
  platform::ScopedFault fault("_beginthreadex", EAGAIN);
  try {
    Thread thread(CountRun, nullptr);
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(error.GetCode(), kErrorThreadStartFailed);
    Error cause = error.GetCause();
    ASSERT_TRUE(cause);
    EXPECT_STREQ(cause.Node()->kind->PropertyNames(cause.Node()), "Errno,$module");
    EXPECT_EQ(cause.Node()->kind->GetNumber(cause.Node(), "Errno"), static_cast<std::uint64_t>(EAGAIN));
    // Starts non-empty so that an empty result shows GetText really cleared it.
    std::u16string text = u"x";
    cause.GetText(text);
    EXPECT_TRUE(text.empty());
  }
  EXPECT_EQ(CurrentUser(), user_a_.user);
}

TEST_F(ThreadTest, CreatorThatCannotResumeItsIdentityEndsTheProcess) {
  // The statement runs in a child process, so ending it does not end the test run. Exit code 3
  // comes from the constructor's own failure path; getting past the constructor would reach
  // _Exit(0) and fail the test.
  EXPECT_EXIT(
      {
        ImpersonateLoggedOnUser(user_a_token_);
        platform::ScopedFault fault("SetThreadToken", ERROR_ACCESS_DENIED);
        Thread thread(CountRun, nullptr);
        thread.Join();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(3), "could not resume the identity");
}

// Keeps the thread alive until the test sets the event, so the checks before that see a running
// thread.
std::uint32_t WaitOnEvent(void* argument) {
  static_cast<Event*>(argument)->Wait();
  return 5;
}

TEST_F(ThreadTest, AccessorReportsProgressPriorityAndRefusesToTerminate) {
  Event go;
  Thread thread(WaitOnEvent, &go);
  EXPECT_NE(thread.GetId(), 0u);
  EXPECT_NE(thread.GetId(), GetCurrentThreadId());
  EXPECT_FALSE(thread.IsFinished(0));
  EXPECT_EQ(thread.GetResult(), 0xFFFFFFFFu);
  EXPECT_FALSE(thread.Terminate());
  struct Level {
    int level;
    int os_priority;
    int read_back;
  } levels[] = {{0, THREAD_PRIORITY_IDLE, 0},         {1, THREAD_PRIORITY_BELOW_NORMAL, 1},
                {2, THREAD_PRIORITY_NORMAL, 2},       {3, THREAD_PRIORITY_ABOVE_NORMAL, 3},
                {9, THREAD_PRIORITY_NORMAL, 2}};
  // Level 9 is unknown and falls to normal, so it reads back as 2. Idle is -15, below the -14
  // limit in GetPriority, and reads back as 0.
  for (const Level& l : levels) {
    SCOPED_TRACE(l.level);
    thread.SetPriority(l.level);
    EXPECT_EQ(GetThreadPriority(thread.GetHandle()), l.os_priority);
    EXPECT_EQ(thread.GetPriority(), l.read_back);
  }
  // Priorities the accessor cannot set are still read into levels.
  for (auto [os, level] : {std::pair{THREAD_PRIORITY_LOWEST, 1}, std::pair{THREAD_PRIORITY_TIME_CRITICAL, 3}}) {
    // Lowest is -2, which lies between -14 and 0 and reads as level 1. Time critical is 15, and
    // anything above 0 reads as level 3.
    SetThreadPriority(thread.GetHandle(), os);
    EXPECT_EQ(thread.GetPriority(), level);
  }
  // Must come before Join, which waits without limit for a thread that is itself waiting on this
  // event.
  go.Set();
  thread.Join();
  EXPECT_TRUE(thread.IsFinished(0));
  EXPECT_EQ(thread.GetResult(), 5u);
}

struct Relay {
  Event go;
  Event done;
};
std::uint32_t RelayEvents(void* argument) {
  auto* relay = static_cast<Relay*>(argument);
  relay->go.Wait();
  relay->done.Set();
  return 0;
}

// Destroying the object drops one of the two references to the state block, and the thread's own
// exit drops the other. With the object gone there is nothing left to join, so the `done` event is
// the sign that the routine ran on.
TEST_F(ThreadTest, ObjectMayGoBeforeTheThreadEnds) {
  Relay relay;
  auto thread = std::make_unique<Thread>(RelayEvents, &relay);
  thread.reset();  // the running thread keeps the shared state alive
  relay.go.Set();
  EXPECT_TRUE(relay.done.WaitFor(INFINITE));
}

// Adds up the cleaned values instead of counting calls, so one clean-up of g_value shows as 10.
std::atomic<int> g_cleaned{0};
void CountCleanup(void* value) {
  g_cleaned += *static_cast<int*>(value);
}
DWORD g_slot = 0;
int g_value = 10;
std::uint32_t SetSlot(void*) {
  TlsSlotSet(g_slot, &g_value);
  return TlsSlotGet(g_slot) == &g_value ? 0 : 1;
}

// Join waits for the end of the thread, not just of the routine, so the clean-up has run by then.
// The total is 10 and not 20 because the thread set one of the two slots.
TEST_F(ThreadTest, SlotCleanupRunsWhenTheThreadEnds) {
  g_cleaned = 0;
  g_slot = TlsSlotAlloc(CountCleanup);
  ASSERT_NE(g_slot, TLS_OUT_OF_INDEXES);
  DWORD other = TlsSlotAlloc(CountCleanup);  // a second slot keeps the first one's routine
  ASSERT_NE(other, TLS_OUT_OF_INDEXES);
  Thread thread(SetSlot, nullptr);
  thread.Join();
  EXPECT_EQ(thread.GetResult(), 0u);
  EXPECT_EQ(g_cleaned.load(), 10);
  EXPECT_EQ(TlsSlotGet(g_slot), nullptr);  // never set on this thread
  // Once freed, the slot's routine is forgotten.
  EXPECT_TRUE(TlsSlotFree(g_slot));
  // SetSlot reads g_slot, so it is switched while no worker runs. The second thread brings the
  // total from 10 to 20, which shows that the remaining slot still has its routine after the first
  // was freed.
  g_slot = other;
  Thread second(SetSlot, nullptr);
  second.Join();
  EXPECT_EQ(g_cleaned.load(), 20);
  EXPECT_TRUE(TlsSlotFree(other));
  // Freeing a slot a second time is reported as a failure.
  EXPECT_FALSE(TlsSlotFree(other));
}

}  // namespace
}  // namespace Common
