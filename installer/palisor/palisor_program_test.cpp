// Palisor.exe run for real on a fresh simulated machine, as a user would run
// it beside the product's package: the silent road's results and what it
// leaves on the machine (the product and its features registered, its
// files, the logs), the refusal of an old Windows Installer, the graphical
// road, and the external tracking id.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "installer/palisor/sample_package_test_support.h"
#include "platform/base/utf.h"
#include "platform/msi/install.h"
#include "platform/msi/installed_product.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/registry/registry.h"
#include "platform/win32/window/window.h"

namespace {

namespace fs = std::filesystem;

constexpr const char16_t* kNewCode = u"{7B000000-0000-4000-8000-000000006036}";
constexpr const char16_t* kOldCode = u"{7B000000-0000-4000-8000-000000005000}";
constexpr const char* kAlreadyInstalled =
    "Cannot automatically install the following products since their newer versions are already installed.";

std::string Quote(const std::string& text) { return "'" + text + "'"; }

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

class PalisorProgramTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    work_ = root() + "/work";
    fs::create_directories(work_);
    fs::copy_file(SAMPLE_PACKAGE_PATH, work_ + "/QuillonHarborlineOEM.msi");
  }

  // Runs Palisor.exe in `folder` (the work folder by default) with these
  // arguments and environment assignments (env's options and NAME=VALUE);
  // a run longer than `limit_s` seconds is killed (when not 0).
  RunResult Run(const std::string& arguments, const std::string& environment = "", std::string folder = "",
                int limit_s = 0) {
    if (folder.empty()) folder = work_;
    const std::string err_path = root() + "/stderr.txt";
    const std::string bound = limit_s > 0 ? "timeout -k 5 " + std::to_string(limit_s) + " " : "";
    // Started as a Windows program starts it, so the whole exit code is seen.
    const std::string command = "cd " + Quote(folder) + " && " + bound + "env " + environment + " " +
                                Quote(START_PROGRAM_PATH) + " " + Quote(PALISOR_PATH) + " " + arguments + " 2>" +
                                Quote(err_path);
    RunResult result;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    const int status = ::pclose(pipe);
    result.err = platform::testing::ReadHostFile(err_path);
    const std::size_t at = result.err.rfind("exit code ");
    if (WIFEXITED(status) && at != std::string::npos) {
      result.exit_code = std::atoi(result.err.c_str() + at + 10);
      EXPECT_EQ(result.exit_code & 0xFF, WEXITSTATUS(status));
    }
    return result;
  }

  // A package of another version in a folder of its own.
  std::string OtherPackage(const std::string& version, const std::string& code) {
    const std::string folder = root() + "/work-" + version;
    NorvaleInstaller::testing::BuildSamplePackage(folder, version, code);
    return folder;
  }

  static std::string Version(const std::u16string& code) { return NorvaleInstaller::testing::InstalledVersion(code); }
  static std::vector<std::string> Features(const std::u16string& code) {
    return NorvaleInstaller::testing::InstalledLocalFeatures(code);
  }
  std::string Drive(const std::string& path) const {
    std::ifstream in(root() + "/drive_c/" + path, std::ios::binary);
    if (!in) return "<none>";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The user-interface logs of every run so far, joined.
  std::string UiLogs() const {
    std::string all;
    const fs::path temp = root() + "/drive_c/Users/User/AppData/Local/Temp";
    if (!fs::exists(temp)) return all;
    for (const auto& entry : fs::directory_iterator(temp)) {
      if (entry.path().filename().string().rfind("installerui-", 0) == 0) {
        all += platform::testing::ReadHostFile(entry.path().string());
      }
    }
    return all;
  }
  int Summaries() const {
    const fs::path logs = root() + "/drive_c/ProgramData/Brenmark/Vaultkeep/Logs";
    int count = 0;
    if (!fs::exists(logs)) return 0;
    for (const auto& entry : fs::directory_iterator(logs)) {
      if (entry.path().filename().string().rfind("installer-", 0) == 0) ++count;
    }
    return count;
  }
  void Scenario(const std::string& text) { WriteHostFile(root() + "/msi/scenario", text); }

  std::string work_;
};

constexpr const char* kMainExe = "Program Files (x86)/Brenmark/Vaultkeep/Vaultkeep.exe";
constexpr const char* kMediaExe = "Program Files (x86)/Brenmark/Vaultkeep/Vestrun.exe";

TEST_F(PalisorProgramTest, SilentInstallShowsItsStepsAndLeavesTheProductInstalled) {
  RunResult run = Run("/silent_installation -verbose");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Checking...\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Copying new files\n"), std::string::npos) << run.out;
  EXPECT_EQ(Version(kNewCode), "18.0.6036");
  EXPECT_EQ(Features(kNewCode), (std::vector<std::string>{"HarborlineClient", "Vestrun"}));
  EXPECT_EQ(Drive(kMainExe), "Vaultkeep main program 18.0.6036\n");
  EXPECT_EQ(Drive(kMediaExe), "Vestrun boot media tool 18.0.6036\n");
  const std::string logs = UiLogs();
  EXPECT_NE(logs.find("Brenmark Installer started"), std::string::npos);
  EXPECT_NE(logs.find("Brenmark Installer exited"), std::string::npos);
  EXPECT_EQ(Summaries(), 1);

  SCOPED_TRACE("the same version again, both features installed");
  run = Run("/silent_installation -verbose");
  EXPECT_EQ(run.exit_code, 1602);
  EXPECT_NE(UiLogs().find(kAlreadyInstalled), std::string::npos);
  EXPECT_EQ(run.out.find("Copying new files"), std::string::npos) << run.out;
}

TEST_F(PalisorProgramTest, SilentRunWithoutVerboseShowsNoSteps) {
  RunResult run = Run("/silent_installation");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out.find("Checking..."), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Copying new files"), std::string::npos) << run.out;
  EXPECT_EQ(Version(kNewCode), "18.0.6036");
}

TEST_F(PalisorProgramTest, SilentRunOverAnOlderVersionUpgradesIt) {
  const std::string old_folder = OtherPackage("18.0.5000", "{7B000000-0000-4000-8000-000000005000}");
  ASSERT_EQ(Run("/silent_installation", "", old_folder).exit_code, 0);
  ASSERT_EQ(Version(kOldCode), "18.0.5000");
  ASSERT_EQ(Drive(kMainExe), "Vaultkeep main program 18.0.5000\n");

  RunResult run = Run("/silent_installation -verbose");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(Version(kOldCode), "<none>");
  EXPECT_EQ(Version(kNewCode), "18.0.6036");
  EXPECT_EQ(Drive(kMainExe), "Vaultkeep main program 18.0.6036\n");
}

TEST_F(PalisorProgramTest, ScriptedWindowsInstallerResultsGiveTheSilentExitCodes) {
  struct Case {
    const char* scenario;
    int exit_code;
    bool installed;
  };
  const Case cases[] = {
      {"fail The disk cannot be written.\n", 1603, false},
      {"result 3010\n", 3010, true},
      {"warning The disk is nearly full.\n", 1602, false},
      {"result 1603\n", 1603, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    platform::msi::UnregisterInstalledProduct(kNewCode);
    fs::remove_all(root() + "/msi/attempts");
    Scenario(c.scenario);
    RunResult run = Run("/silent_installation -verbose");
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
    EXPECT_EQ(Version(kNewCode) != "<none>", c.installed);
  }
}

TEST_F(PalisorProgramTest, WindowsInstallerOlderThan31IsRefusedWithAMessageBox) {
  for (const char* version : {"3.0.3790", "3.1.4000"}) {
    SCOPED_TRACE(version);
    WriteHostFile(root() + "/msi/version", version);
    RunResult run = Run("/silent_installation -verbose");
    const bool old = std::string(version) == "3.0.3790";
    EXPECT_EQ(run.exit_code, old ? 1603 : 0) << run.err;
    EXPECT_EQ(run.err.find("Windows Installer 3.1 or later must be installed first.") != std::string::npos, old)
        << run.err;
    if (old) {
      EXPECT_NE(run.err.find("Brenmark Vaultkeep"), std::string::npos);
      EXPECT_EQ(Version(kNewCode), "<none>");
      EXPECT_EQ(UiLogs().find("Brenmark Installer exited"), std::string::npos);
    }
  }
}

// Without the silent flag (matched exactly) Palisor shows its dialog; closed
// before anything ran, it leaves 1604, which the program reports as 1603.
TEST_F(PalisorProgramTest, OtherRoadsAreTheDialogsAndItsCodeIsMapped) {
  for (const char* arguments : {"", "/SILENT_INSTALLATION"}) {
    SCOPED_TRACE(arguments);
    std::thread closer([] {
      // The title comes when the dialog first shows: looked for until then.
      HWND dialog = nullptr;
      for (int i = 0; i < 600 && dialog == nullptr; ++i) {
        dialog = FindWindowW(nullptr, u"Brenmark Vaultkeep Setup");
        if (dialog == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      ASSERT_NE(dialog, nullptr);
      PostMessageW(dialog, WM_CLOSE, 0, 0);
    });
    RunResult run = Run(arguments, "PLATFORM_TEST_DESKTOP=1");
    closer.join();
    EXPECT_EQ(run.exit_code, 1603) << run.err;
    EXPECT_EQ(Version(kNewCode), "<none>");
  }
}

// The update over an older version on Palisor's graphical road, started at
// once (/start_installation) from a setup folder whose name has blanks and
// non-ASCII letters, and closed as Alt+F4 or a lost display closes it
// (WM_CLOSE) at one moment of the run. What the dialog showed last (its
// log's record of the result page), the exit code and the machine (the
// product record, the product's files, Windows Installer's log) must tell
// one story.
class PalisorUpdateCloseTest : public PalisorProgramTest {
 protected:
  void SetUp() override {
    PalisorProgramTest::SetUp();
    setup_ = root() + "/drive_c/Users/User/Downloads/Vaultkeep Setup \xC3\xA9t\xC3\xA9 2015";
    fs::create_directories(setup_);
    fs::copy_file(SAMPLE_PACKAGE_PATH, setup_ + "/QuillonHarborlineOEM.msi");
    older_ = OtherPackage("18.0.5000", "{7B000000-0000-4000-8000-000000005000}");
  }

  // The older version installed and the package's not: what each run starts from.
  void InstallOlder() {
    fs::remove(root() + "/msi/scenario");
    if (Version(kNewCode) != "<none>") {
      ASSERT_EQ(MsiConfigureProductExW(kNewCode, INSTALLLEVEL_DEFAULT, INSTALLSTATE_ABSENT, u""), 0u);
    }
    if (Version(kOldCode) == "<none>") {
      ASSERT_EQ(Run("/silent_installation", "", older_).exit_code, 0);
    }
    ASSERT_EQ(Drive(kMainExe), "Vaultkeep main program 18.0.5000\n");
    fs::remove(setup_ + "/QuillonHarborline.msi.txt");
    const fs::path temp = root() + "/drive_c/Users/User/AppData/Local/Temp";
    if (fs::exists(temp)) {
      for (const auto& entry : fs::directory_iterator(temp)) {
        if (entry.path().filename().string().rfind("installerui-", 0) == 0) fs::remove(entry.path());
      }
    }
  }

  struct Ending {
    RunResult run;
    std::string ui_log;
    std::string msi_log;
    bool closed = false;  // the dialog took the WM_CLOSE
    bool held = false;    // ... while Windows Installer was held
    bool stayed = false;  // the dialog was still there a moment after that close
  };

  // Runs the update with this scenario while `moment` waits for its moment
  // on this thread and answers the dialog's window to close (null: not found).
  Ending RunUpdate(const std::string& scenario, const std::function<HWND()>& moment) {
    if (!scenario.empty()) Scenario(scenario);
    Ending ending;
    std::thread palisor([&] { ending.run = Run("/start_installation", kAnsweredByTest, setup_, 60); });
    if (HWND dialog = moment()) {
      DWORD_PTR answer = 0;
      ending.closed = SendMessageTimeoutW(dialog, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, 10000, &answer) != 0;
      ending.held = !held_.empty();
      if (ending.held) {
        // The run cannot end while it is held, nor may the dialog.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ending.stayed = IsWindow(dialog) != FALSE;
      }
    }
    Release();
    palisor.join();
    ending.ui_log = UiLogs();
    ending.msi_log = MsiLog();
    return ending;
  }

  // Windows Installer's log of the run, UTF-16 as it writes it, in UTF-8.
  std::string MsiLog() const {
    const std::string bytes = platform::testing::ReadHostFile(setup_ + "/QuillonHarborline.msi.txt");
    std::u16string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                           static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    return platform::ToUtf8(text);
  }

  // The dialog's window, once it is there (10 s at most).
  static HWND Dialog() { return platform::WaitForWindowForTesting(nullptr, u"Brenmark Vaultkeep Setup", 10000); }

  // Waits (60 s at most) until the scripted hold of that name holds the install.
  bool Held(const std::string& name) {
    held_ = root() + "/msi/" + name + ".held";
    return WaitFor([this] { return fs::exists(held_); });
  }
  void Release() {
    if (!held_.empty()) fs::remove(held_);
    held_.clear();
  }
  static bool WaitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 60000; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // The page, the code and the machine of a run that ended cancelled
  // (cancelled: true) or installed.
  void ExpectOneStory(const Ending& e, bool cancelled) {
    EXPECT_TRUE(e.closed);
    if (e.held) {
      EXPECT_TRUE(e.stayed) << "the dialog ended before the run";
    }
    const std::string page = cancelled ? "The run's result page is shown: cancelled, exit code 1602."
                                       : "The run's result page is shown: success, exit code 0.";
    EXPECT_EQ(e.run.exit_code, cancelled ? 1602 : 0) << e.run.err;
    // Shown before the program ended, once.
    const std::size_t shown = e.ui_log.find(page);
    EXPECT_NE(shown, std::string::npos) << e.ui_log;
    EXPECT_EQ(e.ui_log.find("The run's result page is shown", shown + 1), std::string::npos) << e.ui_log;
    EXPECT_LT(shown, e.ui_log.find("Brenmark Installer exited")) << e.ui_log;
    EXPECT_EQ(Version(kOldCode), cancelled ? "18.0.5000" : "<none>");
    EXPECT_EQ(Version(kNewCode), cancelled ? "<none>" : "18.0.6036");
    EXPECT_EQ(Drive(kMainExe), cancelled ? "Vaultkeep main program 18.0.5000\n" : "Vaultkeep main program 18.0.6036\n");
    EXPECT_NE(e.msi_log.find(cancelled ? "-- Installation failed." : "-- Installation completed successfully."),
              std::string::npos)
        << e.msi_log;
    EXPECT_NE(e.msi_log.find(cancelled ? "MainEngineThread is returning 1602" : "MainEngineThread is returning 0"),
              std::string::npos);
  }

  static constexpr const char* kAnsweredByTest = "PLATFORM_TEST_DESKTOP=1";
  std::string setup_;
  std::string older_;  // the older version's folder
  std::string held_;
};

// Windows Installer held at each moment while the close comes (the dialog
// stays up while it is held): before it has chosen the files and while it
// chooses them, the close cancels and everything is rolled back; once the
// files are in place it cannot cancel, and the update stands, as it does
// when the close comes after the commit.
TEST_F(PalisorUpdateCloseTest, ACloseAtEachMomentOfTheUpdateEndsWithOneStory) {
  struct Case {
    const char* moment;
    const char* scenario;  // with a hold named "moment", or none
    bool cancelled;
  };
  const Case cases[] = {
      {"before the files are chosen", "at FindRelatedProducts\nhold moment\n", true},
      {"while the files are chosen", "at InstallFiles\nhold moment\n", true},
      {"just after the files have landed", "at commit\nhold moment\n", false},
      {"after the commit", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moment);
    InstallOlder();
    Ending e = RunUpdate(c.scenario, [&]() -> HWND {
      if (*c.scenario == 0) {
        // Windows Installer has returned: its log is complete.
        EXPECT_TRUE(WaitFor([this] { return MsiLog().find("=== Logging stopped") != std::string::npos; }));
        return Dialog();
      }
      EXPECT_TRUE(Held("moment"));
      HWND dialog = Dialog();
      EXPECT_NE(dialog, nullptr);
      return dialog;
    });
    ExpectOneStory(e, c.cancelled);
  }
}

// A close that arrives just after the new files landed races Windows
// Installer's commit and the result page's first paint, so one try proves
// little: repeated, each close must find the update standing and its page
// shown, never a cancellation reported over installed files.
TEST_F(PalisorUpdateCloseTest, ACloseJustAfterTheFilesLandedNeverCancelsTheInstalledUpdate) {
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    InstallOlder();
    Ending e = RunUpdate("", [this]() -> HWND {
      EXPECT_TRUE(WaitFor([this] { return Drive(kMainExe) == "Vaultkeep main program 18.0.6036\n"; }));
      return Dialog();
    });
    ExpectOneStory(e, false);
    if (::testing::Test::HasFailure()) break;
  }
}

// Without a display and without a test that answers the dialog, nobody can
// use it: Palisor says so at once in one line and ends with 1603 before any
// run starts, whatever else the command line asks.
TEST_F(PalisorProgramTest, WithoutADisplayTheGraphicalRoadSaysSoAtOnceAndEndsWith1603) {
  // A display number that no X server on this machine answers.
  int free_display = 900;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(free_display)) ||
         fs::exists("/tmp/.X" + std::to_string(free_display) + "-lock")) {
    ++free_display;
  }
  struct Case {
    const char* title;
    std::string environment;
    const char* arguments;
  };
  const Case cases[] = {
      {"no DISPLAY", "-u DISPLAY -u PLATFORM_TEST_DESKTOP", ""},
      {"an unreachable DISPLAY", "-u PLATFORM_TEST_DESKTOP DISPLAY=:" + std::to_string(free_display), ""},
      {"started at once, no DISPLAY", "-u DISPLAY -u PLATFORM_TEST_DESKTOP", "/start_installation"},
      {"a mistyped silent road, no DISPLAY", "-u DISPLAY -u PLATFORM_TEST_DESKTOP", "/silent_installation /quiet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const auto start = std::chrono::steady_clock::now();
    RunResult run = Run(c.arguments, c.environment, "", 60);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.exit_code, 1603) << run.err;
    EXPECT_LT(took, std::chrono::seconds(20));
    std::vector<std::string> lines;
    std::istringstream err(run.err);
    for (std::string line; std::getline(err, line);) {
      if (line.find("DISPLAY") != std::string::npos) lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_NE(lines[0].find("/silent_installation"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].rfind("The installer's window cannot be shown: ", 0), 0u) << lines[0];
    EXPECT_EQ(UiLogs().find("Starting install operation"), std::string::npos) << "a run started";
    EXPECT_FALSE(fs::exists(work_ + "/QuillonHarborline.msi.txt"));
    EXPECT_EQ(Version(kNewCode), "<none>");
  }
}

// What a run may change on the machine and must leave as it found it after
// a failure: the files of the drives but the temporary folders, the program's
// own folder and the product's log folder, and the registry.
std::string MachineState(const std::string& root) {
  std::vector<std::string> lines;
  const fs::path drive = fs::path(root) / "drive_c";
  for (auto it = fs::recursive_directory_iterator(drive); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = fs::relative(it->path(), drive).string();
    if (relative.rfind("Users/User/AppData/Local/Temp", 0) == 0 || relative.rfind("work", 0) == 0 ||
        relative.rfind("ProgramData/Brenmark", 0) == 0) {
      continue;
    }
    lines.push_back(relative + (it->is_regular_file() ? ":" + std::to_string(it->file_size()) : "/"));
  }
  std::sort(lines.begin(), lines.end());
  std::string state;
  for (const auto& line : lines) state += line + "\n";
  return state + platform::testing::ReadHostFile(root + "/registry.reg");
}

TEST_F(PalisorProgramTest, FailedSilentRunsEndWith1603AndLeaveTheMachineAsItWas) {
  const std::string good = platform::testing::ReadHostFile(SAMPLE_PACKAGE_PATH);
  struct Case {
    const char* title;
    std::string package;
    const char* faults;
    const char* why;  // in the user-interface log
  };
  const Case cases[] = {
      {"not a Windows Installer package", "This is a text file, not a package.\n", "",
       "The installation package could not be opened"},
      {"a truncated package", good.substr(0, good.size() / 2), "", "Installation has failed."},
      {"a full disk", good, "PLATFORM_FAULTS=InstallFiles=112/2", "Installation has failed."},
  };
  // A first failed run makes the folders and sets what every install sets
  // before it starts (the linked connections of the system's policy).
  WriteHostFile(work_ + "/QuillonHarborlineOEM.msi", "no package");
  ASSERT_EQ(Run("/silent_installation").exit_code, 1603);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    WriteHostFile(work_ + "/QuillonHarborlineOEM.msi", c.package);
    for (const auto& entry : fs::directory_iterator(root() + "/drive_c/Users/User/AppData/Local/Temp")) {
      fs::remove_all(entry.path());
    }
    const std::string before = MachineState(root());
    RunResult run = Run("/silent_installation -verbose", c.faults);
    EXPECT_EQ(run.exit_code, 1603) << run.out << run.err;
    EXPECT_NE(UiLogs().find(c.why), std::string::npos) << UiLogs();
    EXPECT_EQ(MachineState(root()), before);
    EXPECT_EQ(Version(kNewCode), "<none>");
  }
}

TEST_F(PalisorProgramTest, TheExternalTrackingIdIsStored) {
  RunResult run = Run("/silent_installation /ext_tracking_id=campaign-7");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quillon\\HarborlineMivo\\Settings", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  char16_t value[64] = {};
  DWORD size = sizeof value - 2, type = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"ExternalTrackingId", nullptr, &type, reinterpret_cast<BYTE*>(value), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(platform::ToUtf8(value), "campaign-7");
}

}  // namespace
