// Service control helpers against the layer's service manager, in virtual
// time: stop order, bounded waits, the program-file wait, start, start type.
#include "foundation/service_control.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/base/clock.h"
#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"

namespace {

using platform::ServiceRecord;

// Runs the service control helpers against the platform layer's simulated service manager. The
// tests install service records, call a helper, and compare the returned code, the resulting
// states and the virtual time that passed. Since sleeping advances a virtual clock, waits of many
// seconds can be checked to the millisecond. The fixture resets the cached export lookup around
// each test and checks at the end that no service handle was left open.
class ServiceControlTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    platform::SetVirtualTimeForTesting(true);
    // The cached lookup outlives a single test, so one that hid the export would otherwise affect
    // the next.
    Common::ResetServiceFunctionsForTesting();
  }
  void TearDown() override {
    // The callback may hold state of the finished test, so it is removed before the platform is
    // torn down.
    if (waiter_ != 0) platform::UnregisterClockWaiter(waiter_);
    // Whoever opens a manager or service handle closes it, on every path.
    EXPECT_EQ(platform::OpenServiceHandleCountForTesting(), 0u);
    Common::ResetServiceFunctionsForTesting();
    PlatformTest::TearDown();
  }

  // A service that takes 2 seconds to start or stop. Its hint of 3000 ms leads to polls 1 second
  // apart, and its quoted program path contains a blank, so the path parser is exercised as well.
  static ServiceRecord Service(const char16_t* name, DWORD state) {
    ServiceRecord s;
    s.name = name;
    s.display_name = name;
    s.binary_path = u"\"C:\\Program Files\\Backup\\" + std::u16string(name) + u".exe\" -service";
    s.state = state;
    s.stop_time = 2000;
    s.start_time = 2000;
    s.wait_hint = 3000;
    s.checkpoint_step = 1000;
    return s;
  }

  // The service must have been installed before, because the result is dereferenced unchecked.
  static DWORD State(const char16_t* name) { return platform::ServiceForTesting(name)->state; }

  // Runs `change` once, when the virtual clock first passes `at` ticks from now.
  void AtTime(std::uint64_t at, std::function<void()> change) {
    // Turned into an absolute time once, so the callback only has to compare.
    std::uint64_t when = platform::MonotonicMs() + at;
    // Shared through a pointer, so copies of the callback see the same flag. It is set before the
    // change runs, which keeps a nested clock notification from running the change twice.
    auto done = std::make_shared<bool>(false);
    // Only one id is kept for removal, so a test should schedule one change at a time.
    waiter_ = platform::RegisterClockWaiter([when, done, change] {
      if (!*done && platform::MonotonicMs() >= when) {
        *done = true;
        change();
      }
    });
  }

  // Zero means that no callback is registered.
  std::uint64_t waiter_ = 0;
};

// Covers quoted and plain lines, a missing closing quote, and both sides of the length limit: 259
// characters fit in MAX_PATH with the terminator, 260 do not.
TEST_F(ServiceControlTest, ProgramPathComesFromTheCommandLine) {
  struct Case {
    std::u16string line;
    DWORD error;
    std::u16string path;
  } cases[] = {
      {u"\"C:\\Program Files\\Backup\\svc.exe\" -service", 0, u"C:\\Program Files\\Backup\\svc.exe"},
      {u"C:\\Windows\\svc.exe -k netsvcs", 0, u"C:\\Windows\\svc.exe"},
      {u"C:\\Windows\\svc.exe", 0, u"C:\\Windows\\svc.exe"},
      {u"\"C:\\Program Files\\unterminated.exe -service", ERROR_INVALID_PARAMETER, u""},
      {std::u16string(259, u'a'), 0, std::u16string(259, u'a')},
      {std::u16string(260, u'a') + u" arg", ERROR_INVALID_PARAMETER, u""},
      {u"\"" + std::u16string(260, u'a') + u"\"", ERROR_INVALID_PARAMETER, u""},
  };
  for (const auto& c : cases) {
    // Shortened so that the lines of 260 characters do not flood a failure message.
    SCOPED_TRACE(platform::ToUtf8(c.line.substr(0, 60)));
    WCHAR path[MAX_PATH] = {};
    EXPECT_EQ(Common::GetServiceProgramPath(c.line.c_str(), path), c.error);
    // The buffer is compared only on success, since the helper promises nothing about it after an
    // error.
    if (c.error == 0) {
      EXPECT_EQ(std::u16string(path), c.path);
    }
  }
}

TEST_F(ServiceControlTest, StateQueriesAnswerAndFailWithTheLookupsCode) {
  platform::SetServiceForTesting(Service(u"Starting", SERVICE_START_PENDING));
  ServiceRecord off = Service(u"Off", SERVICE_STOPPED);
  off.start_type = SERVICE_DISABLED;
  platform::SetServiceForTesting(off);

  bool flag = false;
  EXPECT_EQ(Common::IsServiceRunning(u"Starting", flag, nullptr), 0u);
  EXPECT_TRUE(flag);
  EXPECT_EQ(Common::IsServiceStopped(u"Starting", flag, nullptr), 0u);
  EXPECT_FALSE(flag);
  EXPECT_EQ(Common::IsServiceStopped(u"Off", flag, nullptr), 0u);
  EXPECT_TRUE(flag);
  EXPECT_EQ(Common::IsServiceDisabled(u"Off", flag, nullptr), 0u);
  EXPECT_TRUE(flag);
  EXPECT_EQ(Common::IsServiceDisabled(u"Starting", flag, nullptr), 0u);
  EXPECT_FALSE(flag);

  // Set to true beforehand, so the false below must come from the helper.
  flag = true;
  EXPECT_EQ(Common::IsServiceRunning(u"Missing", flag, nullptr), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_FALSE(flag);
  // A value that is not 0, to show that the failing query resets it.
  DWORD state = 9;
  EXPECT_EQ(Common::QueryServiceState(u"Starting", state, u"\\\\remote"), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
  EXPECT_EQ(state, 0u);
  // A failing call that leaves no last error still fails.
  platform::ScopedFault quiet("OpenServiceW", 0);
  // The injected fault fails the call with last error 0, which has to be reported as
  // ERROR_GEN_FAILURE and not as success.
  EXPECT_EQ(Common::QueryServiceState(u"Starting", state, nullptr), static_cast<DWORD>(ERROR_GEN_FAILURE));
}

TEST_F(ServiceControlTest, StoppingStopsTheDependentsFirst) {
  platform::SetServiceForTesting(Service(u"Stopped", SERVICE_STOPPED));
  EXPECT_EQ(Common::StopServiceAndDependents(u"Stopped", 1, nullptr), 0u);
  // No stop request is sent to a service that is already stopped.
  EXPECT_EQ(platform::FaultCallCountForTesting("ControlService"), 0u);

  ServiceRecord helper = Service(u"Helper", SERVICE_RUNNING);
  helper.dependencies = {u"Core"};
  ServiceRecord agent = Service(u"Agent", SERVICE_RUNNING);
  agent.dependencies = {u"Helper"};
  ServiceRecord idle = Service(u"Idle", SERVICE_STOPPED);
  idle.dependencies = {u"Core"};
  for (const auto& s : {Service(u"Core", SERVICE_RUNNING), helper, agent, idle}) platform::SetServiceForTesting(s);
  std::vector<std::u16string> names;
  EXPECT_EQ(Common::EnumDependentServices(u"Core", names, SERVICE_ACTIVE, nullptr), 0u);
  // Agent depends on Core only through Helper and is still listed, ahead of Helper. Idle is
  // missing because it is not active.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Agent", u"Helper"}));

  std::uint64_t start = platform::MonotonicMs();
  // Agent comes first in the list and is stopped, then Helper, whose own list of active dependents
  // is empty by then, and Core last.
  EXPECT_EQ(Common::StopServiceAndDependents(u"Core", 1, nullptr), 0u);
  for (const char16_t* name : {u"Core", u"Helper", u"Agent", u"Idle"}) EXPECT_EQ(State(name), SERVICE_STOPPED);
  // Three stops of 2000 ms each, one after the other, polled each second.
  EXPECT_EQ(platform::MonotonicMs() - start, 6000u);
  EXPECT_EQ(names.size(), 2u);
  // The vector still holds the two earlier names, so an empty result shows that the helper clears
  // it.
  EXPECT_EQ(Common::EnumDependentServices(u"Core", names, SERVICE_ACTIVE, nullptr), 0u);
  EXPECT_TRUE(names.empty());
}

TEST_F(ServiceControlTest, ADependentThatCannotStopLeavesItsServiceRunning) {
  ServiceRecord first = Service(u"First", SERVICE_RUNNING);
  first.dependencies = {u"Core"};
  ServiceRecord stubborn = Service(u"Stubborn", SERVICE_RUNNING);
  stubborn.dependencies = {u"Core"};
  // Makes the simulated manager refuse the stop request with this code.
  stubborn.stop_refusal = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  for (const auto& s : {Service(u"Core", SERVICE_RUNNING), first, stubborn}) platform::SetServiceForTesting(s);

  EXPECT_EQ(Common::StopServiceAndDependents(u"Core", 1, nullptr), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  // First was handled before the refusal and stays stopped; nothing restarts it. Core was never
  // asked to stop.
  EXPECT_EQ(State(u"First"), SERVICE_STOPPED);
  EXPECT_EQ(State(u"Stubborn"), SERVICE_RUNNING);
  EXPECT_EQ(State(u"Core"), SERVICE_RUNNING);
}

// With Core already in SERVICE_STOP_PENDING, the helper skips both the dependents and the stop
// request, so Dependent keeps running and ControlService is never called.
TEST_F(ServiceControlTest, AServiceAlreadyStoppingIsOnlyWaitedFor) {
  ServiceRecord dependent = Service(u"Dependent", SERVICE_RUNNING);
  dependent.dependencies = {u"Core"};
  platform::SetServiceForTesting(dependent);
  platform::SetServiceForTesting(Service(u"Core", SERVICE_STOP_PENDING));

  EXPECT_EQ(Common::StopServiceAndDependents(u"Core", 1, nullptr), 0u);
  EXPECT_EQ(State(u"Core"), SERVICE_STOPPED);
  EXPECT_EQ(State(u"Dependent"), SERVICE_RUNNING);
  EXPECT_EQ(platform::FaultCallCountForTesting("ControlService"), 0u);

  // Mode 2 asks and returns.
  platform::SetServiceForTesting(Service(u"Quick", SERVICE_RUNNING));
  EXPECT_EQ(Common::StopServiceAndDependents(u"Quick", 2, nullptr), 0u);
  // Still pending, because this mode returns right after the request without polling.
  EXPECT_EQ(State(u"Quick"), SERVICE_STOP_PENDING);
}

TEST_F(ServiceControlTest, AStuckServiceTimesOutAfterItsWaitHint) {
  struct Case {
    DWORD wait_hint;
    std::uint64_t elapsed;  // until the time-out is seen
    std::uint64_t polls;    // status queries of the wait
  } cases[] = {
      {0, 31000, 32},        // no hint: 30 s, polled each second
      {200000, 210000, 22},  // a long hint: polled every 10 s
      {20000, 22000, 12},    // a tenth of the hint between polls
  };
  // The elapsed time must exceed the hint, which costs one more pause. With a hint of 20000 the
  // polls are 2000 apart: the one at 20000 is not over the limit, the one at 22000 is, and
  // counting the poll at 0 that makes 12.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wait_hint);
    ServiceRecord stuck = Service(u"Stuck", SERVICE_STOP_PENDING);
    stuck.stop_time = platform::kServiceNever;
    // The checkpoint never grows, so the timeout runs from the first poll.
    stuck.checkpoint_step = 0;
    stuck.wait_hint = c.wait_hint;
    platform::SetServiceForTesting(stuck);
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, u"Stuck", SERVICE_QUERY_STATUS);
    ASSERT_NE(service, nullptr);
    // Resets the call counts, so that only the status queries of the wait are counted below.
    platform::ClearFaultsForTesting();
    std::uint64_t start = platform::MonotonicMs();
    EXPECT_EQ(Common::WaitForServiceState(service, SERVICE_STOP_PENDING, SERVICE_STOPPED),
              ERROR_SERVICE_REQUEST_TIMEOUT);
    EXPECT_EQ(platform::MonotonicMs() - start, c.elapsed);
    EXPECT_EQ(platform::FaultCallCountForTesting("QueryServiceStatus"), c.polls);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
  }
  // A checkpoint that keeps growing keeps the wait going past the hint.
  ServiceRecord slow = Service(u"Slow", SERVICE_RUNNING);
  // The stop takes twenty times the hint, so it succeeds only because growing checkpoints restart
  // the timeout.
  slow.stop_time = 60000;
  slow.wait_hint = 3000;
  slow.checkpoint_step = 1000;
  platform::SetServiceForTesting(slow);
  EXPECT_EQ(Common::StopServiceAndDependents(u"Slow", 1, nullptr), 0u);
}

TEST_F(ServiceControlTest, AWaitEndingInAnotherStateFails) {
  // The service falls back to stopped during a start, without an exit code.
  ServiceRecord flaky = Service(u"Flaky", SERVICE_STOPPED);
  // Left alone, the start would stay pending for good; the scheduled change below is what ends it.
  flaky.start_time = platform::kServiceNever;
  platform::SetServiceForTesting(flaky);
  // Puts the stopped record back 2500 ms into the start. The polls are 1 second apart, so the wait
  // sees it at 3000 and finds neither the pending nor the desired state.
  AtTime(2500, [flaky] { platform::SetServiceForTesting(flaky); });
  EXPECT_EQ(Common::StartServiceAndWait(u"Flaky", false, nullptr, 0, nullptr), ERROR_SERVICE_NOT_ACTIVE);

  // A start that fails reports the service's exit code.
  ServiceRecord broken = Service(u"Broken", SERVICE_STOPPED);
  // The simulated start ends with this exit code, which the wait passes on in place of its general
  // failure code.
  broken.start_failure = ERROR_SERVICE_SPECIFIC_ERROR;
  platform::SetServiceForTesting(broken);
  EXPECT_EQ(Common::StartServiceAndWait(u"Broken", false, nullptr, 0, nullptr), ERROR_SERVICE_SPECIFIC_ERROR);
}

TEST_F(ServiceControlTest, ModeZeroWaitsForTheProgramFileToBeFree) {
  // The host file behind the C: path that Service() puts into the record for Core.
  std::string program = root() + "/drive_c/Program Files/Backup/Core.exe";
  WriteHostFile(program, "program");
  platform::SetServiceForTesting(Service(u"Core", SERVICE_RUNNING));
  EXPECT_EQ(Common::StopServiceAndDependents(u"Core", 0, nullptr), 0u);

  // Installing the record again brings Core back to running for the next round.
  platform::SetServiceForTesting(Service(u"Core", SERVICE_RUNNING));
  // This handle stays open and conflicts with the helper's attempt to open the file without
  // sharing.
  HANDLE held = CreateFileW(u"C:\\Program Files\\Backup\\Core.exe", GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::uint64_t start = platform::MonotonicMs();
  EXPECT_EQ(Common::StopServiceAndDependents(u"Core", 0, nullptr), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // 2 s of stopping, then the file polled each second for a little over 20 s.
  EXPECT_EQ(platform::MonotonicMs() - start, 2000u + 21000u);

  // Released while polled: the stop succeeds then.
  platform::SetServiceForTesting(Service(u"Core", SERVICE_RUNNING));
  // The stop ends at 2000 and the file is tried each second from then on. The handle closes at
  // 6500, so the attempt at 6000 fails and the one at 7000 succeeds.
  AtTime(6500, [held] { CloseHandle(held); });
  start = platform::MonotonicMs();
  EXPECT_EQ(Common::StopServiceAndDependents(u"Core", 0, nullptr), 0u);
  EXPECT_EQ(platform::MonotonicMs() - start, 7000u);

  // A missing program file is an error too, after the same wait.
  std::filesystem::remove(program);
  platform::SetServiceForTesting(Service(u"Core", SERVICE_RUNNING));
  EXPECT_EQ(Common::StopServiceAndDependents(u"Core", 0, nullptr), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(ServiceControlTest, StartingWaitsUntilRunning) {
  platform::SetServiceForTesting(Service(u"Svc", SERVICE_STOPPED));
  const WCHAR* args[] = {u"/fast"};
  std::uint64_t start = platform::MonotonicMs();
  EXPECT_EQ(Common::StartServiceAndWait(u"Svc", false, nullptr, 1, args), 0u);
  EXPECT_EQ(State(u"Svc"), SERVICE_RUNNING);
  // Polls at 0 and 1000 find the start pending; the one at 2000 finds it running.
  EXPECT_EQ(platform::MonotonicMs() - start, 2000u);
  EXPECT_EQ(platform::ServiceForTesting(u"Svc")->start_arguments, std::vector<std::u16string>{u"/fast"});
  // Starting a running service succeeds.
  EXPECT_EQ(Common::StartServiceAndWait(u"Svc", false, nullptr, 0, nullptr), 0u);

  platform::SetServiceForTesting(Service(u"Svc", SERVICE_STOPPED));
  EXPECT_EQ(Common::StartServiceAndWait(u"Svc", true, nullptr, 0, nullptr), 0u);
  // With no_wait set the helper returns while the service is still starting.
  EXPECT_EQ(State(u"Svc"), SERVICE_START_PENDING);

  EXPECT_EQ(Common::StartServiceAndWait(u"Missing", false, nullptr, 0, nullptr), ERROR_SERVICE_DOES_NOT_EXIST);
  ServiceRecord off = Service(u"Off", SERVICE_STOPPED);
  off.start_type = SERVICE_DISABLED;
  platform::SetServiceForTesting(off);
  // The start request itself is refused here, so the code comes from StartServiceW and no wait
  // takes place.
  EXPECT_EQ(Common::StartServiceAndWait(u"Off", false, nullptr, 0, nullptr), ERROR_SERVICE_DISABLED);
}

TEST_F(ServiceControlTest, StartTypeChangesOnlyTheStartType) {
  platform::SetServiceForTesting(Service(u"Svc", SERVICE_STOPPED));
  // A null name is a request to do nothing, and succeeds before a manager is opened.
  EXPECT_EQ(Common::SetServiceStartType(nullptr, SERVICE_DISABLED, nullptr), 0u);
  EXPECT_EQ(Common::SetServiceStartType(u"Svc", SERVICE_DISABLED, nullptr), 0u);
  Common::ServiceConfigHolder holder;
  ASSERT_EQ(Common::QueryServiceConfigByName(u"Svc", holder, nullptr), 0u);
  EXPECT_EQ(holder.Get()->dwStartType, SERVICE_DISABLED);
  EXPECT_EQ(holder.Get()->dwServiceType, SERVICE_WIN32_OWN_PROCESS);
  // The state passed here does not matter, as only the path of the record is compared.
  EXPECT_EQ(std::u16string(holder.Get()->lpBinaryPathName), Service(u"Svc", 1).binary_path);
  EXPECT_EQ(Common::SetServiceStartType(u"Missing", SERVICE_AUTO_START, nullptr), ERROR_SERVICE_DOES_NOT_EXIST);

  // The calls above have cached the function pointer, so hiding the export has an effect only
  // after the cache is cleared.
  Common::ResetServiceFunctionsForTesting();
  platform::ScopedHiddenExport gone("advapi32", "ChangeServiceConfigW");
  EXPECT_EQ(Common::SetServiceStartType(u"Svc", SERVICE_AUTO_START, nullptr), ERROR_NOT_SUPPORTED);
}

// Fails the two configuration queries in turn, then lets both succeed, and checks the returned
// code each time.
TEST_F(ServiceControlTest, ConfigurationBlocksAreReleasedOnFailure) {
  platform::SetServiceForTesting(Service(u"Svc", SERVICE_STOPPED));
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceW(manager, u"Svc", SERVICE_QUERY_CONFIG);
  EXPECT_EQ(Common::QueryServiceConfigAlloc(service, nullptr), ERROR_INVALID_PARAMETER);
  // Any pointer that is not null will do; it shows that the helper sets the output to null on
  // failure. It is never dereferenced.
  QUERY_SERVICE_CONFIGW* block = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(&manager);
  {
    // The first query, for the size, goes through and the second fails, which takes the path that
    // frees the allocated block.
    platform::ScopedFault second("QueryServiceConfigW", ERROR_ACCESS_DENIED, {.nth = 2});
    EXPECT_EQ(Common::QueryServiceConfigAlloc(service, &block), ERROR_ACCESS_DENIED);
    EXPECT_EQ(block, nullptr);
  }
  {
    // An error other than ERROR_INSUFFICIENT_BUFFER from the size query is returned as it is,
    // before anything is allocated.
    platform::ScopedFault first("QueryServiceConfigW", ERROR_INVALID_HANDLE);
    EXPECT_EQ(Common::QueryServiceConfigAlloc(service, &block), ERROR_INVALID_HANDLE);
  }
  ASSERT_EQ(Common::QueryServiceConfigAlloc(service, &block), 0u);
  Common::ServiceConfigHolder holder;
  // The holder frees the block at the end of the test.
  holder.Assign(block);
  // Closed by hand because the fixture's teardown expects no open service handles.
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

}  // namespace
