// The monitor launch: the autorun command read from the registry stand-in
// and started for real through the shell, program apart from arguments, and
// the error chains of a missing, mistyped or unstartable command.
#include "installer/engine/operation_launch_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "foundation/registry_error.h"
#include "installer/engine/packaged_rules_test_support.h"
#include "installer/engine/product_constants.h"
#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/win32/registry/registry.h"

namespace NorvaleInstaller {
namespace {
namespace monitor_test {

// The Windows form of the folder that SetUp creates under drive_c; the two must stay in step, or
// the quoted command finds no program.
constexpr const char16_t* kMonitorFolder = u"C:\\Program Files (x86)\\Brenmark\\Vaultkeep";

class LaunchMonitorTest : public testing::PackagedRulesTest {
 protected:
  // The base class goes first because the lines after it build inside its root().
  void SetUp() override {
    PackagedRulesTest::SetUp();
    PackResources({});
    std::filesystem::create_directories(root() + "/drive_c/Program Files (x86)/Brenmark/Vaultkeep");
    // The monitor is a link to the probe program, so a launch runs a real process that reports its
    // arguments. The blank in the file name, as in the folder, makes the quotes in the command
    // matter.
    std::filesystem::create_symlink(PROCESS_PROBE_PATH,
                                    root() + "/drive_c/Program Files (x86)/Brenmark/Vaultkeep/Corlith Monitor.exe");
  }

  // RegCreateKeyExW opens the key when it already exists, so a test may call this several times. A
  // failed ASSERT leaves only this helper, not the test that called it.
  static void SetRunValue(const char16_t* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  static void SetRunText(const char16_t* name, const std::u16string& text) {
    // The size is in bytes and counts the terminating null: x.exe has 5 characters and is stored
    // as 12 bytes.
    SetRunValue(name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
  }

  // What the probe wrote, once it has (the shell does not wait for it).
  std::string MonitorReport() {
    // The host's view of C:\monitor.txt, the path the test commands hand to the probe.
    const std::string path = root() + "/drive_c/monitor.txt";
    // Polls for at most 1000 steps of 10 ms, about ten seconds, so a probe that never writes ends
    // in a failed expectation and not in a hang.
    for (int i = 0; i < 1000 && !std::filesystem::exists(path); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The file can exist before its text is complete; the short pause gives the probe time to
    // finish writing.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return platform::testing::ReadHostFile(path);
  }

  static std::u16string Text(const Common::Error& error) {
    std::u16string text;
    error.GetText(text);
    return text;
  }
  // The error must not be empty, as its node is read unchecked. "(none)" keeps an absent field
  // apart from an empty one, which is what monitor type 2 is expected to give.
  static std::u16string MonitorType(const Common::Error& error) {
    const Common::ErrorNode* node = error.Node();
    const char16_t* type = node->kind->GetWideText(node, "MonitorType");
    return type == nullptr ? u"(none)" : type;
  }

  // Turns the exception back into a value so that tests can walk its causes; an empty error means
  // Run returned normally.
  static Common::Error Raised(std::int32_t type, const StopedStatePtr& stopped = nullptr) {
    try {
      OperationLaunchMonitor(type).Run(stopped);
    } catch (const Common::Error& error) {
      return error;
    }
    return Common::Error();
  }
};

// Covers both branches of the split: a quoted path with blanks in it followed by two blanks, and
// an unquoted path after a leading blank.
TEST_F(LaunchMonitorTest, TheTrayMonitorsCommandStartsWithItsArguments) {
  std::filesystem::create_directories(root() + "/drive_c/Tools");
  std::filesystem::create_symlink(PROCESS_PROBE_PATH, root() + "/drive_c/Tools/Monitor.exe");
  for (const std::u16string& command :
       {u"\"" + std::u16string(kMonitorFolder) + u"\\Corlith Monitor.exe\"  report C:\\monitor.txt /tray",
        std::u16string(u" C:\\Tools\\Monitor.exe report C:\\monitor.txt /tray")}) {
    SCOPED_TRACE(platform::ToUtf8(command));
    // The report of the first command would otherwise end the second wait at once and be checked
    // in place of the new one.
    std::filesystem::remove(root() + "/drive_c/monitor.txt");
    SetRunText(u"QuillonCorlithMonitor", command);
    OperationLaunchMonitor monitor(1);
    monitor.Run(nullptr);
    const std::string report = MonitorReport();
    // The three arguments must stand in this order with the cwd line right after /tray, so an
    // extra argument at the end would fail too.
    EXPECT_NE(report.find("\narg:report\narg:C:\\monitor.txt\narg:/tray\ncwd:"), std::string::npos) << report;
    EXPECT_FALSE(monitor.GetRollback());
  }
}

// 2 and -1 lie on either side of the known types and both take the default branch.
TEST_F(LaunchMonitorTest, TheValueNameFollowsTheMonitorType) {
  EXPECT_EQ(GetMonitorRunName(0), u"VaultkeepMonitor.exe");
  EXPECT_EQ(GetMonitorRunName(1), u"QuillonCorlithMonitor");
  EXPECT_EQ(GetMonitorRunName(2), u"");
  EXPECT_EQ(GetMonitorRunName(-1), u"");
}

TEST_F(LaunchMonitorTest, AFailureIsRaisedAsTheInstallationsOverTheMonitorsOverItsCause) {
  // A REG_DWORD is read without error but is no text, so the failure comes from GetAutorunCommand
  // and not from the registry.
  const DWORD number = 5;
  SetRunValue(u"QuillonCorlithMonitor", REG_DWORD, &number, sizeof number);
  SetRunText(u"VaultkeepMonitor.exe", u"\"C:\\Program Files (x86)\\Brenmark\\Vaultkeep\\Gone.exe\" /tray");
  struct Case {
    const char* name;
    std::int32_t type;
    const char16_t* value_name;
    std::uint32_t cause;  // the code under the monitor error
    std::uint32_t system;  // its system value, when it is a Win32 cause
  };
  // The cases fail at different points: the type check, the shell call, and the lookup under the
  // empty name. 0x80070002 is Win32 error 2, file not found, in HRESULT form.
  const Case cases[] = {
      {"a number", 1, u"QuillonCorlithMonitor", kErrorAutorunValueType, 0},
      {"a program that is not there", 0, u"VaultkeepMonitor.exe", Common::kErrorSystemCode, 0x80070002u},
      {"no value name", 2, u"", Common::kRegValueNotFound, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Common::Error error = Raised(c.type);
    ASSERT_TRUE(error);
    EXPECT_EQ(error.GetCode(), kErrorInstallationFailed);
    EXPECT_EQ(Text(error), u"Installation has failed.");
    Common::Error monitor = error.GetCause();
    ASSERT_EQ(monitor.GetCode(), kErrorMonitorStart);
    EXPECT_EQ(Text(monitor), u"Monitor operation has failed to start. Try to restart your computer.");
    EXPECT_EQ(MonitorType(monitor), c.value_name);
    Common::Error cause = monitor.GetCause();
    EXPECT_EQ(cause.GetCode(), c.cause);
    if (c.cause == kErrorAutorunValueType) {
      EXPECT_EQ(Text(cause), u"Error retrieving value from registry. You may not have the required privileges.");
    }
    if (c.system != 0) {
      EXPECT_EQ(cause.Node()->size, c.system);
    }
    // The chain ends here: installation error, monitor error, then a single cause.
    EXPECT_FALSE(cause.GetCause());
  }
}

TEST_F(LaunchMonitorTest, WithoutTheRunKeyOrItsValueTheRegistrysErrorIsTheCause) {
  Common::Error error = Raised(1);
  ASSERT_EQ(error.GetCause().GetCode(), kErrorMonitorStart);
  EXPECT_EQ(error.GetCause().GetCause().GetCode(), Common::kRegSubKeyNotFound);
  // Storing an unrelated value creates the key, so the second run gets past OpenSubKey and fails
  // one step later, in OpenValue.
  SetRunText(u"Other", u"x.exe");
  error = Raised(1);
  EXPECT_EQ(MonitorType(error.GetCause()), u"QuillonCorlithMonitor");
  EXPECT_EQ(error.GetCause().GetCause().GetCode(), Common::kRegValueNotFound);
}

// A startable command is stored first, so that only the stop can account for nothing being
// started.
TEST_F(LaunchMonitorTest, AStoppedRunReadsAndStartsNothing) {
  SetRunText(u"QuillonCorlithMonitor",
             u"\"" + std::u16string(kMonitorFolder) + u"\\Corlith Monitor.exe\" report C:\\monitor.txt");
  // Resets the call counts after the setup, so that the zeros below speak for Run alone.
  platform::ClearFaultsForTesting();
  auto stopped = CreateStopedState();
  stopped->Stop();
  EXPECT_FALSE(Raised(1, stopped));
  EXPECT_EQ(platform::FaultCallCountForTesting("RegQueryValueExW"), 0u);
  EXPECT_EQ(platform::FaultCallCountForTesting("ShellExecuteW"), 0u);
}

}  // namespace monitor_test
}  // namespace
}  // namespace NorvaleInstaller
