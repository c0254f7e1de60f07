// The log archive read back with unzip and Python's zipfile, its failures;
// the report sender started from the installer's folder with the options of
// an install report and of each usage event, as the process table records
// its command line; and the shared client id in the registry.
#include "installer/engine/report_hand_off.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "fs/file_object.h"
#include "installer/engine/installation_manager.h"
#include "installer/engine/installer_log.h"
#include "installer/engine/log_archive.h"
#include "installer/engine/packaged_rules_test_support.h"
#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/win32/files/program_table.h"
#include "platform/win32/kernel/command_line_rules.h"
#include "platform/win32/modules/win32.h"
#include "platform/win32/processes/process_table.h"
#include "platform/win32/registry/registry.h"

namespace NorvaleInstaller {
namespace {
namespace hand_off_test {

namespace fs = std::filesystem;
using platform::ToUtf8;

const std::string kResourceXmlWithSender = std::string(testing::kResourceXml).replace(
    std::string(testing::kResourceXml).find("</resource>"), 11,
    "  <string name=\"wendlow_file_name\">Wendlow_static_standard.exe</string>\n"
    "  <string name=\"measurement_client_id_key\">Software\\Brenmark</string>\n"
    "  <string name=\"measurement_client_id_value\">ClientId</string>\n</resource>\n");

// The product's folder, where the installer and the report sender are.
constexpr char16_t kProductFolder[] = u"C:\\Program Files (x86)\\Brenmark\\Vaultkeep";

class HandOffTest : public testing::PackagedRulesTest {
 protected:
  void SetUp() override {
    PackagedRulesTest::SetUp();
    // The installer runs from the product's folder, blanks and all.
    app_ = root() + "/drive_c/Program Files (x86)/Brenmark/Vaultkeep";
    fs::create_directories(app_);
    platform::SetProgramPathForTesting(app_ + "/Palisor.exe");
    PackResources({}, kResourceXmlWithSender);
  }
  void TearDown() override {
    for (DWORD pid : started_) {
      if (HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
        TerminateProcess(p, 0);
        WaitForSingleObject(p, 5000);
        CloseHandle(p);
      }
    }
    PackagedRulesTest::TearDown();
  }

  // The report sender in the installer's folder is a stand-in that waits a
  // little, so its record can be read while it runs.
  void InstallStandInSender() {
    const std::string stand_in = root() + "/stand-in-sender.sh";
    WriteHostFile(stand_in, "#!/bin/sh\nexec sleep 20\n");
    fs::permissions(stand_in, fs::perms::owner_all);
    WriteHostFile(app_ + "/Wendlow_static_standard.exe", "");
    ASSERT_EQ(platform::RecordInstalledProgram(Sender(), stand_in), 0u);
  }

  static std::u16string Sender() { return std::u16string(kProductFolder) + u"\\Wendlow_static_standard.exe"; }

  // The arguments of the one sender the installer started, as the process
  // table records its command line, split back by the Windows rules.
  std::vector<std::string> SenderArguments() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      for (const platform::ProcessRecord& p : platform::ListProcesses()) {
        if (p.image_name == u"Wendlow_static_standard.exe" && p.command_line) {
          started_.push_back(p.pid);
          EXPECT_EQ(p.image_path, Sender());
          std::vector<std::string> arguments;
          for (const std::u16string& a : platform::SplitCommandLine(*p.command_line)) arguments.push_back(ToUtf8(a));
          return arguments;
        }
      }
      Sleep(20);
    }
    ADD_FAILURE() << "no report sender was started";
    return {};
  }

  std::vector<DWORD> started_;
};

TEST_F(HandOffTest, InstallReportAttachesBothLogsQuotedAsTheyStand) {
  InstallStandInSender();
  const std::string ui_log = ToUtf8(InstallerLog::Instance().GetPath());
  ASSERT_FALSE(ui_log.empty());
  const std::u16string msi_log = u"C:\\Users\\J\u00f6rg \u00dcnal\\AppData\\Local\\Temp\\MSI 4f2a.LOG";
  EXPECT_TRUE(SendInstallReport(msi_log));
  EXPECT_EQ(SenderArguments(), (std::vector<std::string>{ToUtf8(Sender()), "/Attachment:" + ToUtf8(msi_log),
                                                         "/Attachment:" + ui_log, "/Source:SourceInstaller"}));
}

TEST_F(HandOffTest, UsageEventsOfEachMode) {
  struct Case {
    std::int32_t mode;
    const char* client_id;
    bool upgrade;
    std::uint32_t previous_major;
    std::vector<std::string> options;  // after TrackingId, before Source
  };
  const Case cases[] = {
      {kModeInstall, "", false, 0, {"/Measure:Install"}},
      {kModeUpdate, "", true, 17, {"/Measure:Upgrade_17"}},
      {kModeUpdate, "", false, 17, {"/Measure:Update"}},
      {kModeRemove, "00000001.00000002", false, 0, {"/ClientId:00000001.00000002", "/Measure:Uninstall"}},
  };
  InstallStandInSender();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.back());
    EXPECT_TRUE(SendUsageMeasure(u"Norvale2015", c.mode, c.client_id, c.upgrade, c.previous_major));
    std::vector<std::string> expected = {ToUtf8(Sender()),
                                         "/TrackingId:" + ToUtf8(kMeasurementTrackingId)};
    expected.insert(expected.end(), c.options.begin(), c.options.end());
    expected.insert(expected.end(), {"/Source:SourceInstaller", "/InstallerName:Norvale2015",
                                     "/InstallerVersion:6036", "/InstallerLocale:en_US"});
    EXPECT_EQ(SenderArguments(), expected);
    // The next case's sender is told apart by ending this one.
    if (HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, started_.back())) {
      TerminateProcess(p, 0);
      WaitForSingleObject(p, 5000);
      CloseHandle(p);
    }
    started_.pop_back();
  }
}

TEST_F(HandOffTest, NoSenderIsStartedWithoutItsName) {
  InstallStandInSender();
  PackResources({});  // resource.xml without wendlow_file_name
  EXPECT_TRUE(SendInstallReport(u"C:\\logs\\msi.log"));
  Sleep(200);
  for (const platform::ProcessRecord& p : platform::ListProcesses()) {
    EXPECT_NE(p.image_name, u"Wendlow_static_standard.exe");
  }
}

TEST_F(HandOffTest, ClientIdIsMadeOnceAndKept) {
  const std::regex form("[0-9]{8,10}\\.[0-9]{8,10}");
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(std::regex_match(MakeMeasurementClientId(), form));
  const std::string first = GetMeasurementClientId();
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_EQ(GetMeasurementClientId(), first);
  std::u16string stored;
  ASSERT_FALSE(ReadRegistryText(HKEY_LOCAL_MACHINE, u"Software\\Brenmark", u"ClientId", stored, 1));
  EXPECT_EQ(ToUtf8(stored), first);

  SCOPED_TRACE("a value of another type is replaced");
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Brenmark", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  const DWORD number = 7;
  RegSetValueExW(key, u"ClientId", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  RegCloseKey(key);
  Common::Error mismatch = ReadRegistryText(HKEY_LOCAL_MACHINE, u"Software\\Brenmark", u"ClientId", stored, 1);
  EXPECT_EQ(mismatch.GetCode(), Common::MakeErrorCode(0xBE, 0x83));
  const std::string replaced = GetMeasurementClientId();
  EXPECT_TRUE(std::regex_match(replaced, form)) << replaced;
  EXPECT_EQ(GetMeasurementClientId(), replaced);
}

class LogArchiveTest : public platform::testing::PlatformTest {};

TEST_F(LogArchiveTest, LogsPackIntoAnArchiveThatUnzipAccepts) {
  WriteHostFile(root() + "/drive_c/logs/installerui-1.log", std::string(200000, 'x') + "end\n");
  WriteHostFile(root() + "/drive_c/logs/empty.log", "");
  WriteHostFile(root() + "/drive_c/my logs/msi.txt", "msi log text\n");
  fs::create_directories(root() + "/drive_c/out");
  {
    auto zip = CreateZipArchive(u"C:\\out\\installer_logs.zip", kLogArchiveCompression);
    zip->AddFile(u"C:\\logs\\installerui-1.log");
    zip->AddFile(u"C:\\logs\\empty.log");
    zip->AddFile(u"C:\\my logs\\msi.txt");
    zip->Finish();
  }
  const std::string archive = root() + "/drive_c/out/installer_logs.zip";
  EXPECT_EQ(std::system((std::string(UNZIP_PATH) + " -tq '" + archive + "' >/dev/null").c_str()), 0);
  const std::string script =
      "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
      "print(' '.join('%s:%d:%d' % (i.filename, i.file_size, i.compress_type) for i in z.infolist()))\n";
  WriteHostFile(root() + "/list.py", script);
  const std::string command = std::string(PYTHON3_PATH) + " " + root() + "/list.py '" + archive + "' > " + root() +
                              "/listing.txt";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(platform::testing::ReadHostFile(root() + "/listing.txt"),
            "installerui-1.log:200004:8 empty.log:0:8 msi.txt:13:8\n");
}

TEST_F(LogArchiveTest, FailuresRaise) {
  WriteHostFile(root() + "/drive_c/logs/a.log", std::string(300000, 'a'));
  {
    SCOPED_TRACE("an archive in a folder that does not exist");
    try {
      CreateZipArchive(u"C:\\missing\\installer_logs.zip", kLogArchiveCompression);
      ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
      // The file-system model's own error of the missing folder.
      EXPECT_EQ(error.GetCode() >> 16, file_error::kOpen >> 16) << std::hex << error.GetCode();
    }
    EXPECT_FALSE(fs::exists(root() + "/drive_c/missing"));
  }
  {
    SCOPED_TRACE("a file that does not exist");
    auto zip = CreateZipArchive(u"C:\\logs\\out.zip", kLogArchiveCompression);
    EXPECT_THROW(zip->AddFile(u"C:\\logs\\none.log"), Common::Error);
  }
  {
    SCOPED_TRACE("a full disk while the archive is written");
    auto zip = CreateZipArchive(u"C:\\logs\\full.zip", 0);
    platform::ScopedFault full("WriteFile", ERROR_DISK_FULL, {.nth = 1, .persistent = true});
    EXPECT_THROW(
        {
          zip->AddFile(u"C:\\logs\\a.log");
          zip->Finish();
        },
        Common::Error);
  }
}

}  // namespace hand_off_test
}  // namespace
}  // namespace NorvaleInstaller
