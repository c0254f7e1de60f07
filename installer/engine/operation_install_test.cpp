// The install operation against the simulated Windows Installer: the
// command line, what it holds while the installer runs, the attempts after
// "another installation is running" in virtual time, each result, and the
// tidying after the call.
#include "installer/engine/operation_install.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/message_catalogue.h"
#include "installer/engine/engine_error.h"
#include "installer/engine/install_operation_test_support.h"
#include "installer/engine/post_install_tasks.h"
#include "platform/base/fault.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/modules/shell_folders.h"
#include "product_stand_ins/scheduler_service.h"

namespace NorvaleInstaller {
namespace {

namespace fs = std::filesystem;
using platform::ToUtf8;
using testing::StopsAfterLooks;

std::uint32_t CauseValue(const Common::Error& error) {
  Common::Error cause = error.GetCause();
  if (!cause || cause.GetCode() != Common::kErrorSystemCode) return 0;
  return cause.Node()->size;
}

std::u16string Text(const Common::Error& error) {
  std::u16string text;
  error.GetText(text);
  return text;
}

TEST(MsiCommandLineTest, PropertiesInNameOrderWithQuotesDoubled) {
  struct Case {
    MsiProperties properties;
    std::u16string line;
  };
  const Case cases[] = {
      {{}, u""},
      {{{u"TARGETDIR", u""}}, u"TARGETDIR=\"\""},
      {{{u"REMOVE", u"ALL"}, {u"ADDLOCAL", u"Main,Docs"}}, u"ADDLOCAL=\"Main,Docs\" REMOVE=\"ALL\""},
      // Ordinal order: upper case before lower case.
      {{{u"lower", u"1"}, {u"UPPER", u"2"}}, u"UPPER=\"2\" lower=\"1\""},
      {{{u"NOTE", u"say \"hi\""}}, u"NOTE=\"say \"\"hi\"\"\""},
      {{{u"NOTE", u"\""}}, u"NOTE=\"\"\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.line));
    EXPECT_EQ(BuildMsiCommandLine(c.properties), c.line);
  }
}

class OperationInstallTest : public testing::InstallOperationTest {
 protected:
  std::shared_ptr<OperationInstall> Make(MsiProperties properties = {}, bool with_undo = true) {
    return std::make_shared<OperationInstall>(observer_, package_, std::move(properties), log_path_,
                                              with_undo ? Undo() : nullptr, 0);
  }
  // The error Run throws; empty when it returns.
  Common::Error RunFor(const std::shared_ptr<OperationInstall>& operation, const StopedStatePtr& stopped) {
    try {
      operation->Run(stopped);
    } catch (const Common::Error& error) {
      return error;
    }
    return Common::Error();
  }
};

TEST_F(OperationInstallTest, InstallsWithItsPropertiesAsItsOwnHandlerUnderTheMutex) {
  WriteScenario("info a custom action runs\n");
  WatchInstall({u"INSTALLLEVEL", u"NOTE", u"REMOVE"});
  auto install = Make({{u"INSTALLLEVEL", u"3"}, {u"NOTE", u"say \"hi\" REMOVE=ALL"}});
  const Common::Error error = RunFor(install, CreateStopedState());
  ASSERT_FALSE(error) << ToUtf8(Text(error));

  ASSERT_TRUE(during_.ran);
  EXPECT_TRUE(during_.mutex_there);
  EXPECT_EQ(during_.level, INSTALLUILEVEL_NONE);
  EXPECT_EQ(during_.handler_context, static_cast<instmsi::InstallHandler*>(install.get()));
  EXPECT_EQ(during_.properties[u"INSTALLLEVEL"], u"3");
  // A quote inside a value stays inside it: no property is added.
  EXPECT_EQ(during_.properties[u"NOTE"], u"say \"hi\" REMOVE=ALL");
  EXPECT_EQ(during_.properties[u"REMOVE"], u"");
  EXPECT_NE(MsiLog().find("Command Line: INSTALLLEVEL=\"3\" NOTE=\"say \"\"hi\"\" REMOVE=ALL\" TARGETDIR=\"\""),
            std::string::npos);

  EXPECT_TRUE(instmsi::IsProductRegistered(testing::kAgentCode));
  EXPECT_EQ(FileText(std::u16string(platform::testing::kAgentFolder) + u"extra.dat"), "extra data v1");
  EXPECT_TRUE(Committed(install));
  EXPECT_FALSE(MutexThere());
  EXPECT_EQ(MsiSetInternalUI(INSTALLUILEVEL_NOCHANGE, nullptr), INSTALLUILEVEL_DEFAULT);
  EXPECT_EQ(platform::msi::CurrentUiSettings().string_handler, nullptr);

  const auto calls = observer_->Calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "SetProgressPosition:0");
  EXPECT_EQ(calls[1], "OnMessage:");
  EXPECT_EQ(calls.back(), "EnableCancel:1");
  EXPECT_FALSE(observer_->CallsStartingWith("SetProgressRange:0,").empty());
  EXPECT_FALSE(observer_->CallsStartingWith("OnMessage:Copying new files").empty());
  EXPECT_TRUE(observer_->CallsStartingWith("SetRebootRequired").empty());
}

// Results of the call: success, success with a restart, the refused
// version, failures; the online-backup folder moves up only after a
// success, the tasks are replaced after every call.
TEST_F(OperationInstallTest, EachResultOfTheCall) {
  struct Case {
    const char* scenario;
    std::uint32_t code;   // of the error thrown; 0: none
    std::uint32_t cause;  // Win32 cause, as an HRESULT; 0: none
    bool reboot;
    bool committed;
    bool promoted;
  };
  const Case cases[] = {
      {"", 0, 0, false, true, true},
      {"result 3010\n", 0, 0, true, true, true},
      {"result 1603\n", kErrorInstallationFailed, 0x80070000u | 1603, false, false, false},
      {"result 1638\n", kErrorInstallationFailed, 0, false, false, false},
      // An error message of the installer is answered Cancel: it fails.
      {"error Error 1909. Could not create a shortcut.\n", kErrorInstallationFailed, 0x80070000u | 1603, false, false,
       false},
  };
  char16_t common[MAX_PATH] = {};
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common), 0);
  const std::string product_data = HostOf(std::u16string(common) + u"\\Brenmark\\Vaultkeep");
  platform::product::SchedulerService scheduler;
  ASSERT_TRUE(scheduler.listening());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    WriteScenario(c.scenario);
    observer_->Clear();
    fs::remove_all(product_data);
    fs::create_directories(product_data + "/OnlineBackupTemp");
    fs::create_directories(product_data + "/OnlineBackup/old");
    const std::uint64_t task = scheduler.AddTask(kOnlineBackupComponent);

    auto install = Make();
    const Common::Error error = RunFor(install, CreateStopedState());
    EXPECT_EQ(error.GetCode(), c.code) << ToUtf8(Text(error));
    if (c.code != 0) {
      EXPECT_EQ(Text(error), Common::CatalogueText(Common::TextId::InstallationHasFailed));
      if (c.cause != 0) {
        EXPECT_EQ(CauseValue(error), c.cause);
      }
    }
    // The restart is asked for after the cancel button is back.
    const auto calls = observer_->Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.back(), c.reboot ? "SetRebootRequired:1" : "EnableCancel:1");
    if (c.reboot) {
      EXPECT_EQ(calls[calls.size() - 2], "EnableCancel:1");
    }
    EXPECT_EQ(Committed(install), c.committed);
    EXPECT_EQ(fs::exists(product_data + "/OnlineBackup/old"), !c.promoted);
    EXPECT_EQ(fs::exists(product_data + "/OnlineBackupTemp"), !c.promoted);
    EXPECT_TRUE(fs::exists(product_data + "/OnlineBackup"));
    EXPECT_FALSE(scheduler.TaskBody(task).has_value());
    EXPECT_FALSE(MutexThere());
    instmsi::SetCurrentInstallHandler(nullptr);
  }
}

TEST_F(OperationInstallTest, AnotherVersionRefusedNamesItselfAsTheCause) {
  WriteScenario("result 1638\n");
  const Common::Error error = RunFor(Make(), nullptr);
  ASSERT_EQ(error.GetCode(), kErrorInstallationFailed);
  const Common::Error cause = error.GetCause();
  EXPECT_EQ(cause.GetCode(), kErrorAnotherVersionInstalled);
  EXPECT_EQ(Text(cause), Common::CatalogueText(Common::TextId::AnotherVersionInstalled));
}

// Another installation is running: 20 one-second waits after each of at
// most three attempts, no real time spent.
TEST_F(OperationInstallTest, AnotherRunningInstallationIsWaitedOut) {
  struct Case {
    const char* scenario;
    std::uint64_t calls;
    std::uint64_t waited_ms;
    std::uint32_t code;
  };
  const Case cases[] = {
      {"result 1618\n", 3, 60000, kErrorInstallationFailed},
      {"attempt 1\nresult 1618\n", 2, 20000, 0},
      {"attempt 1\nresult 1618\nattempt 2\nresult 1618\nattempt 3\nresult 3010\n", 3, 40000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    WriteScenario(c.scenario);
    fs::remove(root() + "/msi/attempts");
    platform::ClearFaultsForTesting();
    const std::uint64_t start = platform::MonotonicMs();
    const Common::Error error = RunFor(Make(), CreateStopedState());
    EXPECT_EQ(platform::MonotonicMs() - start, c.waited_ms);
    EXPECT_EQ(platform::FaultCallCountForTesting("MsiInstallProductW"), c.calls);
    EXPECT_EQ(error.GetCode(), c.code);
    if (c.code != 0) {
      EXPECT_EQ(CauseValue(error), 0x80070000u | 1618);
    }
  }
}

// The user cancels while the operation waits for the other installation:
// the wait ends at the next step, nothing more is attempted, and the run
// ends as a cancel does.
TEST_F(OperationInstallTest, ACancelDuringTheWaitEndsIt) {
  WriteScenario("result 1618\n");
  auto install = Make();
  const std::uint64_t start = platform::MonotonicMs();
  // One look before the work starts, then two one-second steps.
  const Common::Error error = RunFor(install, std::make_shared<StopsAfterLooks>(3));
  EXPECT_FALSE(error) << ToUtf8(Text(error));
  EXPECT_EQ(platform::MonotonicMs() - start, 2000u);
  EXPECT_EQ(platform::FaultCallCountForTesting("MsiInstallProductW"), 1u);
  EXPECT_FALSE(Committed(install));
}

// A cancel (1602): asked for by a stop, or answered by the user to the
// installer's own question without a stop. What is installed afterwards
// decides the rollback.
TEST_F(OperationInstallTest, ACancelledInstall) {
  struct Case {
    const char* name;
    bool stop;            // the observer's answer sets the stopped state first
    bool installed;       // the product is at the package's version
    const char16_t* installed_version;
    bool user_exit;       // the run raises the user-exit error
    bool committed;
  };
  const Case cases[] = {
      {"stopped, nothing installed", true, false, u"", false, false},
      {"stopped, this version installed", true, true, u"1.0.0", false, true},
      {"stopped, another version installed", true, true, u"0.9.0", false, false},
      {"not stopped, nothing installed", false, false, u"", true, false},
      {"not stopped, this version installed", false, true, u"1.0.0", true, true},
  };
  // Another product of the family, at the version a case gives.
  const std::u16string kOtherCode = u"{B2000000-0000-4000-8000-000000000002}";
  WriteScenario("warning Disk is nearly full.\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.installed) Installed(kOtherCode, platform::ToUtf16(platform::testing::kAgentUpgradeCode), c.installed_version);
    auto stopped = CreateStopedState();
    observer_->hook = [&](const std::string&) {
      if (c.stop) stopped->Stop();
      return static_cast<int>(kAnswerCancel);
    };
    auto install = Make();
    const Common::Error error = RunFor(install, stopped);
    EXPECT_EQ(IsUserExit(error), c.user_exit);
    if (!c.user_exit) {
      EXPECT_FALSE(error);
    }
    EXPECT_EQ(Committed(install), c.committed);
    EXPECT_FALSE(instmsi::IsProductRegistered(testing::kAgentCode));
    platform::msi::UnregisterInstalledProduct(kOtherCode);
  }
}

TEST_F(OperationInstallTest, AStopBeforeTheRunDoesNothing) {
  auto stopped = CreateStopedState();
  stopped->Stop();
  auto install = Make();
  EXPECT_FALSE(RunFor(install, stopped));
  EXPECT_EQ(platform::FaultCallCountForTesting("MsiInstallProductW"), 0u);
  EXPECT_TRUE(observer_->Calls().empty());
  EXPECT_FALSE(MutexThere());
  EXPECT_EQ(platform::msi::CurrentUiSettings().string_handler, nullptr);
  EXPECT_FALSE(Committed(install));
}

TEST_F(OperationInstallTest, AnEmptyPackagePathIsRefusedBeforeTheInstaller) {
  for (auto path : {std::make_shared<std::u16string>(), std::shared_ptr<std::u16string>()}) {
    auto install = std::make_shared<OperationInstall>(observer_, path, MsiProperties{}, log_path_, Undo(), 0);
    const Common::Error error = RunFor(install, CreateStopedState());
    EXPECT_EQ(error.GetCode(), kErrorInvalidParameters);
    EXPECT_EQ(Text(error), Common::CatalogueText(Common::TextId::InstallParametersNotValid));
    EXPECT_EQ(platform::FaultCallCountForTesting("MsiInstallProductW"), 0u);
    EXPECT_EQ(platform::msi::CurrentUiSettings().string_handler, nullptr);
    EXPECT_FALSE(MutexThere());
  }
}

// A shared path filled in after the operation was made is the one run.
TEST_F(OperationInstallTest, ThePackagePathIsReadWhenItRuns) {
  auto path = std::make_shared<std::u16string>();
  auto install = std::make_shared<OperationInstall>(observer_, path, MsiProperties{}, log_path_, nullptr, 0);
  *path = *package_;
  EXPECT_FALSE(RunFor(install, nullptr));
  EXPECT_TRUE(instmsi::IsProductRegistered(testing::kAgentCode));
}

}  // namespace
}  // namespace NorvaleInstaller
