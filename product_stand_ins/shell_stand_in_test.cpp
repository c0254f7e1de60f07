// The shell stand-in as the machine's explorer.exe: in the process list by
// that name, owning the desktop and task bar windows, and ending when those
// are told to, or only when terminated.
#include "product_stand_ins/shell_stand_in_process.h"

#include <gtest/gtest.h>

#include "platform/testing/platform_test.h"
#include "platform/win32/modules/win32.h"
#include "platform/win32/processes/process_table.h"
#include "platform/win32/window/window.h"

namespace platform::product {
namespace {

constexpr UINT kTrayExit = 0x5B4;

class ShellStandInTest : public testing::PlatformTest {};

TEST_F(ShellStandInTest, TheShellEndsWhenItsDesktopOrTaskBarIsToldTo) {
  struct Case {
    LPCWSTR window_class;
    UINT message;
    const char* logged;
  } cases[] = {{u"Progman", WM_QUIT, "quit"}, {u"Shell_TrayWnd", kTrayExit, "tray-exit"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    // A fresh shell for each case; its destructor runs at the end of the loop body, so the second
    // case doesn't meet the first one's windows.
    ShellStandIn shell;
    ASSERT_TRUE(shell.ready());
    std::optional<ProcessRecord> record = FindProcess(shell.pid());
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->image_name, u"explorer.exe");
    HWND desktop = FindWindowW(u"Progman", u"Program Manager");
    ASSERT_NE(desktop, nullptr);
    DWORD owner = 0;
    GetWindowThreadProcessId(desktop, &owner);
    EXPECT_EQ(owner, shell.pid());

    ASSERT_TRUE(PostMessageW(FindWindowW(c.window_class, nullptr), c.message, 0, 0));
    ASSERT_EQ(WaitForSingleObject(shell.process(), 10000), WAIT_OBJECT_0);
    DWORD code = 1;
    ASSERT_TRUE(GetExitCodeProcess(shell.process(), &code));
    // Zero shows that the shell ended by itself, as the helper's destructor terminates with 1.
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(shell.log().Lines(), std::vector<std::string>{c.logged});
    EXPECT_EQ(FindWindowW(u"Shell_TrayWnd", nullptr), nullptr);
    EXPECT_EQ(FindWindowW(u"Progman", nullptr), nullptr);
  }
}

TEST_F(ShellStandInTest, AShellThatIgnoresTheRequestsEndsOnlyWhenTerminated) {
  ShellStandIn shell(true);
  ASSERT_TRUE(shell.ready());
  ASSERT_TRUE(PostMessageW(FindWindowW(u"Progman", nullptr), WM_QUIT, 0, 0));
  ASSERT_TRUE(PostMessageW(FindWindowW(u"Shell_TrayWnd", nullptr), kTrayExit, 0, 0));
  // Posting returns before the message is handled. Both log lines must be there first, or the
  // zero-length wait below could time out merely because the shell had not yet read the requests.
  ASSERT_TRUE(shell.log().WaitFor("quit ignored"));
  ASSERT_TRUE(shell.log().WaitFor("tray-exit ignored"));
  EXPECT_EQ(WaitForSingleObject(shell.process(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_NE(FindWindowW(u"Shell_TrayWnd", nullptr), nullptr);

  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, shell.pid());
  ASSERT_NE(process, nullptr);
  // The destructor of `shell` later finds its process already signaled and only closes its handle.
  ASSERT_TRUE(TerminateProcess(process, 0));
  EXPECT_EQ(WaitForSingleObject(process, 3000), WAIT_OBJECT_0);
  CloseHandle(process);
  EXPECT_EQ(FindWindowW(u"Shell_TrayWnd", nullptr), nullptr);
}

TEST_F(ShellStandInTest, StartingTheInstalledShellRunsTheStandIn) {
  ASSERT_EQ(InstallShellForTesting(), 0u);
  // As the installer starts the shell: the Windows folder's explorer.exe.
  WCHAR windows[MAX_PATH];
  ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
  std::u16string path = std::u16string(windows) + u"\\explorer.exe";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION information{};
  // No command line is given, so this shell gets neither a log path nor --ignore-exit and obeys
  // the tray request below.
  ASSERT_TRUE(CreateProcessW(path.c_str(), nullptr, nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                             &startup, &information));
  EXPECT_NE(WaitForWindowForTesting(u"Shell_TrayWnd", nullptr, 30000), nullptr);
  ASSERT_TRUE(PostMessageW(FindWindowW(u"Shell_TrayWnd", nullptr), kTrayExit, 0, 0));
  EXPECT_EQ(WaitForSingleObject(information.hProcess, 10000), WAIT_OBJECT_0);
  CloseHandle(information.hThread);
  CloseHandle(information.hProcess);
}

}  // namespace
}  // namespace platform::product
