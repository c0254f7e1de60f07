// The service operations against the layer's service manager and process
// table, in virtual time: a service that stops in time, one that refuses and
// has its process ended (with the debug privilege when the plain open is
// denied), the stopped state read between the steps, restarts, and the sync
// agent's start type.
#include "installer/engine/operation_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "foundation/service_control.h"
#include "foundation/token_security.h"
#include "platform/base/clock.h"
#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/files/program_table.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/token.h"
#include "platform/win32/kernel/waitable.h"
#include "platform/win32/processes/process.h"
#include "platform/win32/processes/process_table.h"
#include "platform/win32/services/service.h"
#include "platform/win32/services/service_store.h"

namespace NorvaleInstaller {
namespace {
namespace service_test {

using platform::ServiceRecord;

// The fixture registers this path, and both the service and the decoy run from it, so their
// processes carry the image name "larkspansrv.exe" that a shutdown of set 1 looks for.
constexpr const char16_t* kLarkspanProgram = u"C:\\Program Files\\Brenmark\\Larkspan\\larkspansrv.exe";

// Answers "not stopped" to the first `not_before` questions and "stopped"
// from then on.
class StopsAfter : public Mivo::Interface<StopsAfter, StopedStateProvider> {
 public:
  explicit StopsAfter(int not_before) : left_(not_before) {}
  // The count drops with each question: starting from 2, the answers are false, false, then true,
  // and they stay true as the count goes below zero.
  bool IsStopped() override { return left_-- <= 0; }

 private:
  int left_;
};

// Gives each test a fresh platform with virtual time, so the ten-second waits can be measured by
// the clock without being sat through. It tracks a single process in `process_`; a test that
// starts several must close the handle and null the field before starting the next.
class OperationServiceTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    platform::SetVirtualTimeForTesting(true);
    Common::ResetServiceFunctionsForTesting();
    WriteHostFile(root() + "/drive_c/Program Files/Brenmark/Larkspan/larkspansrv.exe", "the installed copy");
    ASSERT_EQ(platform::RecordInstalledProgram(kLarkspanProgram, PROCESS_PROBE_PATH), 0u);
  }
  void TearDown() override {
    // Checked first, while the state the test left is still in place: an operation that kept a
    // service handle open fails here.
    EXPECT_EQ(platform::OpenServiceHandleCountForTesting(), 0u);
    if (process_ != nullptr) {
      // Ended before its handle is closed, so the sleeping program does not outlive the test.
      TerminateProcess(process_, 0);
      CloseHandle(process_);
    }
    platform::ResetTokensForTesting();
    Common::ResetServiceFunctionsForTesting();
    PlatformTest::TearDown();
  }

  // A simulated service (no program of its own) in `state`.
  static void Simulated(const char16_t* name, DWORD state, DWORD stop_time, DWORD start_type = SERVICE_DEMAND_START) {
    ServiceRecord s;
    s.name = name;
    s.display_name = name;
    s.binary_path = u"\"C:\\Program Files\\Brenmark\\" + std::u16string(name) + u"\\missing.exe\"";
    s.state = state;
    s.stop_time = stop_time;
    // The service stays in SERVICE_START_PENDING for this long after a start, which lets the
    // restart test tell a start that was waited for from one that was not.
    s.start_time = 1000;
    s.start_type = start_type;
    platform::SetServiceForTesting(s);
  }

  // The continuous-protection service running in its own process, which
  // refuses the stop control when `refuses`. Returns the process id.
  DWORD RunningLarkspan(bool refuses) {
    ServiceRecord s;
    s.name = u"larkspansrv";
    s.display_name = u"Larkspan";
    s.binary_path = std::u16string(u"\"") + kLarkspanProgram + u"\" sleep 60000";
    // Recorded as stopped and then really started below, so that the record gets the id of a live
    // process.
    s.state = SERVICE_STOPPED;
    if (refuses) s.stop_refusal = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    platform::SetServiceForTesting(s);
    // With false the call waits until the service runs; the process id read afterwards depends on
    // that.
    EXPECT_EQ(Common::StartServiceAndWait(u"larkspansrv", false, nullptr, 0, nullptr), 0u);
    auto record = platform::ServiceForTesting(u"larkspansrv");
    EXPECT_EQ(record->state, SERVICE_RUNNING);
    // Held open so that the exit code can still be read after the process has ended.
    process_ = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE, record->process_id);
    return record->process_id;
  }

  // A process named like the service's program that no service owns.
  DWORD Decoy() {
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write to its command line, so it gets a string of its own rather than a
    // literal.
    std::u16string line = std::u16string(u"\"") + kLarkspanProgram + u"\" sleep 60000";
    EXPECT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    return pi.dwProcessId;
  }

  // The service must exist in the store, since the record is used without a check.
  static DWORD State(const char16_t* name) { return platform::ServiceForTesting(name)->state; }
  static bool Alive(DWORD pid) { return platform::FindProcess(pid).has_value(); }

  // Runs the operation and answers the virtual time it took.
  static std::uint64_t TimeOf(Operation& operation, const StopedStatePtr& stopped = nullptr) {
    // Reads the virtual clock, so the difference counts the simulated pauses and waits rather than
    // the speed of the machine.
    const std::uint64_t start = platform::MonotonicMs();
    operation.Run(stopped);
    return platform::MonotonicMs() - start;
  }

  // A privilege the token does not hold gives false, just like one that is held but disabled. Both
  // halves of the LUID must match.
  static bool DebugEnabled(HANDLE token) {
    LUID luid = {};
    EXPECT_TRUE(LookupPrivilegeValueW(nullptr, u"SeDebugPrivilege", &luid));
    auto block = Common::GetTokenInformationAlloc(TokenPrivileges, token);
    if (!block) return false;
    const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(block.get());
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
      const LUID_AND_ATTRIBUTES& p = privileges->Privileges[i];
      if (p.Luid.LowPart == luid.LowPart && p.Luid.HighPart == luid.HighPart) {
        return (p.Attributes & SE_PRIVILEGE_ENABLED) != 0;
      }
    }
    return false;
  }

  HANDLE process_ = nullptr;
};

TEST_F(OperationServiceTest, AServiceThatStopsInTimeIsNotKilled) {
  Simulated(u"larkspansrv", SERVICE_RUNNING, 2000);
  // Carries the image name a kill would search for, so a shutdown that wrongly went on to the kill
  // would end it.
  const DWORD decoy = Decoy();
  auto shutdown = MakeServiceShutdown(1);
  const std::uint64_t took = TimeOf(*shutdown);
  EXPECT_EQ(State(u"larkspansrv"), SERVICE_STOPPED);
  // The service needs 2,000 ms to stop. With a poll every 100 ms the shutdown sees it soon after,
  // well short of the ten-second limit.
  EXPECT_GE(took, 2000u);
  EXPECT_LT(took, 3000u);
  EXPECT_TRUE(Alive(decoy));
  EXPECT_EQ(platform::FaultCallCountForTesting("TerminateProcess"), 0u);
  EXPECT_FALSE(shutdown->GetRollback());
}

TEST_F(OperationServiceTest, AServiceThatDoesNotStopHasItsProcessEndedAfterTenSeconds) {
  const DWORD pid = RunningLarkspan(true);
  const std::uint64_t took = TimeOf(*MakeServiceShutdown(1));
  EXPECT_FALSE(Alive(pid));
  // Starts at 1 so that the 0 expected below can only come from the process.
  DWORD code = 1;
  ASSERT_TRUE(GetExitCodeProcess(process_, &code));
  EXPECT_EQ(code, 0u);
  // Ended from outside, the service is stopped; the second wait saw it at once.
  EXPECT_EQ(State(u"larkspansrv"), SERVICE_STOPPED);
  // The refused stop leaves 100 polls of 100 ms, so 10,000 ms pass before the kill. The upper
  // limit leaves less than a second for the second wait.
  EXPECT_GE(took, 10000u);
  EXPECT_LT(took, 11000u);
}

// Denies the first open and checks that the second one, made with the debug privilege, ends the
// process. The privilege is normally off again afterwards, so failing the disabling step is what
// makes it visible which token was adjusted.
TEST_F(OperationServiceTest, ADeniedOpenIsRetriedWithTheDebugPrivilegeHeldOnlyForIt) {
  struct Case {
    const char* name;
    bool impersonating;
    bool disable_fails;  // the second adjustment fails, so the first one shows
  };
  const Case cases[] = {
      {"process token", false, false},
      {"process token, enable seen", false, true},
      {"thread token, enable seen", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ResetTokensForTesting();
    HANDLE own = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own));
    HANDLE thread_token = nullptr;
    if (c.impersonating) {
      thread_token = platform::CreateTokenForTesting(platform::TokenSpec::ElevatedAdministrator(), TokenImpersonation);
      ASSERT_TRUE(SetThreadToken(nullptr, thread_token));
    }
    Decoy();
    // The call counts checked below are per case, so those of the case before must be gone.
    platform::ClearFaultsForTesting();
    // Only the first open is denied; the retry goes through.
    platform::InjectFaultForTesting("OpenProcess", ERROR_ACCESS_DENIED);
    // Of the two adjustments the first enables and the second disables. Failing the second leaves
    // the privilege on for DebugEnabled to find.
    if (c.disable_fails) platform::InjectFaultForTesting("AdjustTokenPrivileges", ERROR_ACCESS_DENIED, {.nth = 2});
    KillProcessByImageName(u"larkspansrv.exe");
    EXPECT_EQ(WaitForSingleObject(process_, 0), WAIT_OBJECT_0);
    // One denied open and one that succeeds; the adjustments likewise come as one pair.
    EXPECT_EQ(platform::FaultCallCountForTesting("OpenProcess"), 2u);
    EXPECT_EQ(platform::FaultCallCountForTesting("AdjustTokenPrivileges"), 2u);
    EXPECT_EQ(DebugEnabled(c.impersonating ? thread_token : own), c.disable_fails);
    if (c.impersonating) {
      // While the thread impersonates, its token is the one adjusted and the process token stays
      // untouched.
      EXPECT_FALSE(DebugEnabled(own));
    }
    // Ends the impersonation before the next case, which may expect the process token to be used.
    RevertToSelf();
    CloseHandle(own);
    if (thread_token != nullptr) CloseHandle(thread_token);
    CloseHandle(process_);
    process_ = nullptr;
  }
  platform::ClearFaultsForTesting();
}

TEST_F(OperationServiceTest, AnOpenFailingOtherwiseLeavesTheProcessAlone) {
  const DWORD decoy = Decoy();
  // Any error other than ERROR_ACCESS_DENIED will do: the kill then returns before it opens a
  // token, hence no adjustment at all.
  platform::ScopedFault failed("OpenProcess", ERROR_INVALID_PARAMETER);
  KillProcessByImageName(u"larkspansrv.exe");
  EXPECT_TRUE(Alive(decoy));
  EXPECT_EQ(platform::FaultCallCountForTesting("AdjustTokenPrivileges"), 0u);
}

TEST_F(OperationServiceTest, TheImageNameMustMatchExactly) {
  const DWORD decoy = Decoy();
  // A different case, a missing extension, a trailing space and an empty name: each differs from
  // the real name and must find nothing.
  for (const char16_t* name : {u"Larkspansrv.exe", u"larkspansrv", u"larkspansrv.exe ", u""}) {
    DWORD found = 0;
    EXPECT_FALSE(FindProcessByImageName(name, &found));
    KillProcessByImageName(name);
  }
  EXPECT_TRUE(Alive(decoy));
  DWORD found = 0;
  EXPECT_TRUE(FindProcessByImageName(u"larkspansrv.exe", &found));
  EXPECT_EQ(found, decoy);
  // The process is still there, so false can only come from the failed snapshot.
  platform::ScopedFault no_list("CreateToolhelp32Snapshot", ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_FALSE(FindProcessByImageName(u"larkspansrv.exe", &found));
}

// The stopped state is asked before the stop, before the wait and before the
// kill; a stop between them skips the rest.
TEST_F(OperationServiceTest, AStoppedRunSkipsTheStepsStillToCome) {
  struct Case {
    int not_before;  // questions answered "not stopped"
    DWORD state;     // of the service afterwards
    bool alive;
    std::uint64_t min_time, max_time;
  };
  // With 1, the first question lets the stop be sent and the second returns before the wait. With
  // 2, the whole wait of 10,000 ms passes and the third question prevents the kill. With 3, all
  // the questions are answered "not stopped" and the process is ended.
  const Case cases[] = {
      {0, SERVICE_RUNNING, true, 0, 0},        // nothing at all
      {1, SERVICE_RUNNING, true, 0, 0},        // stop refused, no wait
      {2, SERVICE_RUNNING, true, 10000, 10100},  // waited, stopped before the kill
      {3, SERVICE_STOPPED, false, 10000, 11000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.not_before);
    // The service refuses the stop, so it can only end up stopped by the kill.
    const DWORD pid = RunningLarkspan(true);
    const std::uint64_t took = TimeOf(*MakeServiceShutdown(1), std::make_shared<StopsAfter>(c.not_before));
    EXPECT_EQ(State(u"larkspansrv"), c.state);
    EXPECT_EQ(Alive(pid), c.alive);
    EXPECT_GE(took, c.min_time);
    EXPECT_LE(took, c.max_time);
    // Cases that skip the kill leave the process alive. It must go before the next case, because
    // the search by image name takes the first match.
    TerminateProcess(process_, 0);
    CloseHandle(process_);
    process_ = nullptr;
  }
}

TEST_F(OperationServiceTest, ARestartStopsAndStartsWithoutWaitingForTheStart) {
  struct Case {
    const char* name;
    DWORD before;
    int not_before;  // -1: no stopped state
    DWORD after;
  };
  // In the last case the shutdown asks twice, before the stop and before the wait. The wait
  // succeeds, so its third question is skipped, and the restart's own question gets the first
  // "stopped": the service is down and is not started again.
  const Case cases[] = {
      {"running", SERVICE_RUNNING, -1, SERVICE_START_PENDING},
      {"stopped", SERVICE_STOPPED, -1, SERVICE_START_PENDING},
      {"stopped run", SERVICE_RUNNING, 0, SERVICE_RUNNING},
      {"stopped before the start", SERVICE_RUNNING, 2, SERVICE_STOPPED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stopping takes 500 ms and starting 1,000 ms, so a restart that waited for the start could
    // not stay below the 1,000 ms allowed.
    Simulated(u"mossbridgesrv", c.before, 500);
    StopedStatePtr stopped;
    if (c.not_before >= 0) stopped = std::make_shared<StopsAfter>(c.not_before);
    auto restart = MakeServiceRestart(2);
    const std::uint64_t took = TimeOf(*restart, stopped);
    EXPECT_EQ(State(u"mossbridgesrv"), c.after);
    EXPECT_LT(took, 1000u);
    EXPECT_FALSE(restart->GetRollback());
  }
}

TEST_F(OperationServiceTest, ASetWithoutAServiceDoesNothing) {
  const DWORD decoy = Decoy();
  Simulated(u"larkspansrv", SERVICE_RUNNING, 500);
  for (std::int32_t set : {0, 3, -1}) {
    SCOPED_TRACE(set);
    const std::uint64_t took = TimeOf(*MakeServiceRestart(set));
    // Less than a single 100 ms pause: the query for the service fails at once and ends the wait
    // before it pauses.
    EXPECT_LT(took, 100u);
  }
  EXPECT_EQ(State(u"larkspansrv"), SERVICE_RUNNING);
  EXPECT_TRUE(Alive(decoy));
}

TEST_F(OperationServiceTest, TheSyncAgentIsMadeAutomaticOnlyWhenDisabled) {
  struct Case {
    DWORD before, after;
  };
  for (Case c : {Case{SERVICE_DISABLED, SERVICE_AUTO_START}, Case{SERVICE_DEMAND_START, SERVICE_DEMAND_START},
                 Case{SERVICE_AUTO_START, SERVICE_AUTO_START}}) {
    SCOPED_TRACE(c.before);
    Simulated(u"mossbridgesrv", SERVICE_STOPPED, 0, c.before);
    // The stopped state is not asked.
    OperationSetSyncAgentAutoStart().Run(std::make_shared<StopsAfter>(0));
    EXPECT_EQ(platform::ServiceForTesting(u"mossbridgesrv")->start_type, c.after);
    // Only the start type changes; the operation does not start the service.
    EXPECT_EQ(State(u"mossbridgesrv"), SERVICE_STOPPED);
  }
  // Without the service the query fails, quietly.
  platform::ServiceStore::Update([](std::vector<ServiceRecord>& services, std::uint64_t, bool* changed) {
    // Empties the whole store, so the service is missing rather than merely stopped.
    services.clear();
    *changed = true;
    return DWORD{0};
  });
  OperationSetSyncAgentAutoStart fix;
  fix.Run(nullptr);
  EXPECT_FALSE(fix.GetRollback());
}

}  // namespace service_test
}  // namespace
}  // namespace NorvaleInstaller
