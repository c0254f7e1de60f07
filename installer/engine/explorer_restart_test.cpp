// The shell's restart against the explorer.exe stand-in: asked to exit the
// way each Windows asks it, ended when it stays, started again, and only in
// the installer's own session.
#include "installer/engine/explorer_restart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/engine/operations_test_support.h"
#include "installer/engine/process_utilities.h"
#include "platform/base/clock.h"
#include "platform/base/fault.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/sync_objects.h"
#include "platform/win32/kernel/system_info.h"
#include "platform/win32/kernel/token.h"
#include "platform/win32/processes/process.h"
#include "platform/win32/services/service.h"
#include "platform/win32/services/service_store.h"
#include "platform/win32/window/window.h"
#include "product_stand_ins/shell_stand_in_process.h"

namespace NorvaleInstaller {
namespace {

using platform::product::ShellStandIn;

class ExplorerRestartTest : public testing::OperationsTest {
 protected:
  void SetUp() override {
    OperationsTest::SetUp();
    // Held open, so that the installer's signal can be seen afterwards.
    restarted_ = CreateEventW(nullptr, FALSE, FALSE, kRestartExplorerEventName);
    ASSERT_NE(restarted_, nullptr);
  }
  void TearDown() override {
    platform::SetVirtualTimeForTesting(false);
    // A successful restart leaves a new shell that no test object holds, so it is ended by name.
    // Left running, it would be counted by OurShells in the next test.
    TerminateProcessesByImageName(u"explorer.exe");
    CloseHandle(restarted_);
    platform::ResetSystemInfoForTesting();
    platform::ResetTokensForTesting();
    OperationsTest::TearDown();
  }

  // The shells of this process's session.
  static std::vector<DWORD> OurShells() {
    DWORD ours = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &ours);
    std::vector<DWORD> shells;
    for (DWORD id : FindProcessIdsByImageName(u"explorer.exe")) {
      DWORD session = 0;
      // A process can end between the listing and this call. The result is checked because a
      // failed call leaves the session at 0, which would pass for a real match if the test itself
      // ran in session 0.
      if (ProcessIdToSessionId(id, &session) && session == ours) shells.push_back(id);
    }
    return shells;
  }
  // The event resets itself, so a successful wait uses the signal up and a second call would
  // answer false. The zero time-out makes this a plain question that does not block.
  bool Signalled() const { return WaitForSingleObject(restarted_, 0) == WAIT_OBJECT_0; }

  HANDLE restarted_ = nullptr;
};

TEST_F(ExplorerRestartTest, TheShellIsToldToExitTheWayItsWindowsAsks) {
  platform::VersionRecord xp;
  xp.major = 5;
  xp.minor = 1;
  xp.build = 2600;
  struct Case {
    const char* name;
    platform::VersionRecord version;
    const char* request;
  } cases[] = {{"Windows 7", platform::VersionRecord::Windows7Sp1(), "tray-exit ignored"},
               {"Windows XP", xp, "quit ignored"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::SetVersionRecordForTesting(c.version);
    ShellStandIn shell(true);
    ASSERT_TRUE(shell.ready());
    EXPECT_TRUE(IsShellTrayPresent());
    PostShellExit();
    EXPECT_TRUE(shell.log().WaitFor(c.request));
    // The whole log is compared, so sending both kinds of request would fail: version 6.1 must get
    // the tray request alone, and 5.1 the quit request alone.
    EXPECT_EQ(shell.log().Lines(), std::vector<std::string>{c.request});
  }
}

TEST_F(ExplorerRestartTest, ACooperativeShellEndsAndIsStartedAgain) {
  {
    ShellStandIn shell;
    ASSERT_TRUE(shell.ready());
    RestartExplorer();
    EXPECT_EQ(WaitForSingleObject(shell.process(), 0), WAIT_OBJECT_0);
    std::vector<DWORD> shells = OurShells();
    ASSERT_EQ(shells.size(), 1u);
    EXPECT_NE(shells[0], shell.pid());
  }
  // StartExplorer does not wait for the program it starts, so the new task bar window may appear
  // some time after the restart has returned.
  EXPECT_NE(platform::WaitForWindowForTesting(u"Shell_TrayWnd", nullptr, 30000), nullptr);
  EXPECT_TRUE(Signalled());
}

TEST_F(ExplorerRestartTest, AShellThatStaysIsEndedBeforeTheNewOneStarts) {
  ShellStandIn shell(true);
  ASSERT_TRUE(shell.ready());
  // A shell that stays costs the restart four sleeps of a second: three polls that still find it,
  // and one after the termination.
  platform::SetVirtualTimeForTesting(true);
  RestartExplorer();
  EXPECT_EQ(WaitForSingleObject(shell.process(), 0), WAIT_OBJECT_0);
  EXPECT_TRUE(shell.log().WaitFor("tray-exit ignored"));
  std::vector<DWORD> shells = OurShells();
  ASSERT_EQ(shells.size(), 1u);
  EXPECT_NE(shells[0], shell.pid());
  EXPECT_TRUE(Signalled());
  // Its termination alone held the debug privilege.
  EXPECT_FALSE(platform::CurrentTokenHasPrivilegeEnabled(u"SeDebugPrivilege"));
}

TEST_F(ExplorerRestartTest, AShellThatCannotBeEndedIsNotJoinedByASecondOne) {
  ShellStandIn shell(true);
  ASSERT_TRUE(shell.ready());
  platform::SetVirtualTimeForTesting(true);
  {
    // OpenProcess fails for the whole block, which keeps the shell from being ended.
    // RestartExplorer then still finds it in the session and returns before it starts another
    // shell or signals.
    platform::ScopedFault no_open("OpenProcess", ERROR_ACCESS_DENIED, {.persistent = true});
    RestartExplorer();
  }
  EXPECT_EQ(WaitForSingleObject(shell.process(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(OurShells(), std::vector<DWORD>{shell.pid()});
  EXPECT_FALSE(Signalled());
}

TEST_F(ExplorerRestartTest, OtherSessionsShellsStayAndOnlyAnAdministratorSignalsTheRestart) {
  // A shell in session 0: the stand-in run by the service manager.
  const std::u16string other = u"C:\\Other\\explorer.exe";
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Other", nullptr));
  ASSERT_EQ(platform::product::InstallShellForTesting(other), 0u);
  ASSERT_EQ(platform::product::InstallShellForTesting(), 0u);
  platform::ServiceRecord record;
  record.name = u"OtherShell";
  record.display_name = u"Other Shell";
  record.binary_path = u"\"" + other + u"\"";
  platform::SetServiceForTesting(record);
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceW(manager, u"OtherShell", SERVICE_START | SERVICE_QUERY_STATUS);
  ASSERT_TRUE(StartServiceW(service, 0, nullptr));
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  ASSERT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                                   &needed));
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  const DWORD other_shell = status.dwProcessId;
  ASSERT_NE(other_shell, 0u);

  // The token changes only after the service has been set up and started. With a standard user's
  // token IsAdministrator(0) is false, so the new shell is started but the event stays
  // unsignalled.
  platform::SetProcessTokenForTesting(platform::TokenSpec::StandardUser());
  platform::SetVirtualTimeForTesting(true);
  RestartExplorer();
  HANDLE kept = OpenProcess(SYNCHRONIZE, FALSE, other_shell);
  ASSERT_NE(kept, nullptr);
  // A time-out means the process is still running; an ended process would satisfy the wait at
  // once.
  EXPECT_EQ(WaitForSingleObject(kept, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(kept);
  // No shell was in this session: one is started, without the signal.
  EXPECT_EQ(OurShells().size(), 1u);
  EXPECT_FALSE(Signalled());
}

}  // namespace
}  // namespace NorvaleInstaller
