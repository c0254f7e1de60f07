// The stand-in of the product's programs: its scripted behaviours and the
// starts it records.
#include "product_stand_ins/product_tool_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/timing.h"
#include "platform/win32/kernel/waitable.h"
#include "platform/win32/processes/process.h"

namespace platform::product {
namespace {

class ProductToolTest : public testing::PlatformTest {
 protected:
  // Starts the command line; the process handle, or null.
  static HANDLE Start(std::u16string line) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
      return nullptr;
    }
    CloseHandle(started.hThread);
    return started.hProcess;
  }
  static DWORD ExitCode(HANDLE process) {
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code;
  }
};

TEST_F(ProductToolTest, ExitsAsScriptedForItsImageNameAndRecordsEachStart) {
  const std::u16string helper = u"C:\\Program Files\\Vaultkeep\\Helper.exe";
  const std::u16string monitor = u"C:\\Program Files\\Vaultkeep\\Monitor.exe";
  ASSERT_EQ(InstallProductToolForTesting(helper), 0u);
  ASSERT_EQ(InstallProductToolForTesting(monitor), 0u);

  EXPECT_EQ(ExitCode(Start(u"\"" + helper + u"\" /check")), 0u);  // nothing scripted
  ScriptProductToolForTesting(u"helper.EXE", "exit 1");
  EXPECT_EQ(ExitCode(Start(u"\"" + helper + u"\" /check")), 1u);
  ScriptProductToolForTesting(u"Helper.exe", "exit 7");  // replaces the line before
  EXPECT_EQ(ExitCode(Start(u"\"" + helper + u"\" /again")), 7u);

  ScriptProductToolForTesting(u"Monitor.exe", "stay");
  HANDLE staying = Start(u"\"" + monitor + u"\"");
  ASSERT_NE(staying, nullptr);
  EXPECT_EQ(WaitForSingleObject(staying, 200), static_cast<DWORD>(WAIT_TIMEOUT));
  // The program records its start itself: on a loaded machine it may not
  // have got that far yet, and ending it first would lose the record.
  for (int i = 0; i < 1000 && ProductToolStartsForTesting().size() < 4; ++i) Sleep(10);
  ASSERT_TRUE(TerminateProcess(staying, 0));
  CloseHandle(staying);

  EXPECT_EQ(ProductToolStartsForTesting(),
            (std::vector<std::string>{
                "C:\\Program Files\\Vaultkeep\\Helper.exe\t\"C:\\Program Files\\Vaultkeep\\Helper.exe\" /check",
                "C:\\Program Files\\Vaultkeep\\Helper.exe\t\"C:\\Program Files\\Vaultkeep\\Helper.exe\" /check",
                "C:\\Program Files\\Vaultkeep\\Helper.exe\t\"C:\\Program Files\\Vaultkeep\\Helper.exe\" /again",
                "C:\\Program Files\\Vaultkeep\\Monitor.exe\t\"C:\\Program Files\\Vaultkeep\\Monitor.exe\""}));
}

// A test scripts one program while another is starting: the starting one
// reads its script whole.
TEST_F(ProductToolTest, AProgramStartingWhileTheScriptIsRewrittenReadsItWhole) {
  const std::u16string helper = u"C:\\Program Files\\Vaultkeep\\Helper.exe";
  ASSERT_EQ(InstallProductToolForTesting(helper), 0u);
  ScriptProductToolForTesting(u"Helper.exe", "exit 5");
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; !done; ++i) ScriptProductToolForTesting(u"Other" + std::u16string(1, u'0' + i % 10) + u".exe", "stay");
  });
  for (int i = 0; i < 40; ++i) {
    HANDLE started = Start(u"\"" + helper + u"\"");
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(ExitCode(started), 5u) << "start " << i;
  }
  done = true;
  writer.join();
}

}  // namespace
}  // namespace platform::product
