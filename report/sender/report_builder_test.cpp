// The install report's builder: report.json byte for byte on a machine of
// known facts, unique entry names, attachments and their failures, stored
// credentials.
#include "report/sender/report_builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "fs/file_object.h"
#include "fs/memory_file.h"
#include "fs/zip_file.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/modules/screen.h"
#include "platform/win32/registry/registry.h"
#include "report/sender/memory_file.h"
#include "report/sender/testing/resource_strings.h"

namespace {

using NorvaleInstaller::ReportRequest;

class ReportBuilderTest : public platform::testing::PlatformTest {
 protected:
  void TearDown() override {
    platform::SetMonitorsForTesting({});
    platform::SetScreenDpiForTesting(96, 96);
    PlatformTest::TearDown();
  }

  void StoreClientId(const std::u16string& id) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Brenmark", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, u"ClientId", 0, REG_SZ, reinterpret_cast<const BYTE*>(id.c_str()),
                   static_cast<DWORD>((id.size() + 1) * 2));
    RegCloseKey(key);
  }
};

// The sixteen members in the byte order of their names, each escaped (all
// but "&", "=" and "+" of the reserved characters), a line feed at the end.
TEST_F(ReportBuilderTest, ReportJsonByteForByte) {
  report_testing::ResourceStrings strings(
      {{"measurement_client_id_key", "Software\\Brenmark"}, {"measurement_client_id_value", "ClientId"}});
  StoreClientId(u"12345678.87654321");
  platform::SetMonitorsForTesting({RECT{0, 0, 1920, 1080}, RECT{1920, 0, 3200, 1024}});
  platform::SetScreenDpiForTesting(120, 120);
  struct Case {
    const char* name;
    ReportRequest request;
    std::string expected;  // with @DATE@ for the sent date
  };
  ReportRequest filled;
  filled.summary = u"Setup \"failed\" & x=1+2";
  filled.description = u"line1\nline2";
  filled.reporter = u"Tester";
  filled.reporter_email = u"a@example.com";
  const Case cases[] = {
      {"filled", filled,
       R"({"ClientId":"12345678.87654321","Components":"Generic","Description":"line1\nline2","HostDPI":"120",)"
       R"("HostOSBitness":"x64","HostOSVersion":"6.1","HostResolution":"1920x1080%201280x1024",)"
       R"("IssueType":"BetaReport","Priority":"MED","ProductLocale":"en_US","ProductVersion":"18.0.6036",)"
       R"("Project":"Zevra","Reporter":"Tester","ReporterEmail":"a%40example.com","SentDate":"@DATE@",)"
       R"("Summary":"Setup%20%22failed%22%20&%20x=1+2"})"
       "\n"},
      {"empty", ReportRequest{},
       R"({"ClientId":"12345678.87654321","Components":"Generic","Description":"%3cno%20description%3e",)"
       R"("HostDPI":"120","HostOSBitness":"x64","HostOSVersion":"6.1","HostResolution":"1920x1080%201280x1024",)"
       R"("IssueType":"BetaReport","Priority":"MED","ProductLocale":"en_US","ProductVersion":"18.0.6036",)"
       R"("Project":"Zevra","Reporter":"Default","ReporterEmail":"","SentDate":"@DATE@",)"
       R"("Summary":"%3cno%20title%3e"})"
       "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string json = NorvaleInstaller::BuildReportJson(c.request);
    std::smatch date;
    ASSERT_TRUE(std::regex_search(json, date, std::regex("\"SentDate\":\"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}%3a[0-9]{2}\\(\\+000\\))\"")))
        << json;
    std::string expected = c.expected;
    expected.replace(expected.find("@DATE@"), 6, date[1].str());
    EXPECT_EQ(json, expected);
  }
}

TEST_F(ReportBuilderTest, UniqueEntryNames) {
  std::set<std::u16string> used;
  const std::pair<std::u16string, std::u16string> steps[] = {
      {u"\\setup.log", u"\\setup.log"},     {u"\\setup.log", u"\\setup_1.log"}, {u"\\setup.log", u"\\setup_2.log"},
      {u"\\trace", u"\\trace"},             {u"\\trace", u"\\trace_1"},         {u"\\a.b.c", u"\\a.b.c"},
      {u"\\a.b.c", u"\\a.b_1.c"},           {u"\\setup_1.log", u"\\setup_1_1.log"},
  };
  for (const auto& [asked, given] : steps) EXPECT_EQ(NorvaleInstaller::MakeUniqueEntryName(&used, asked), given);
}

// A reading file that fails after some bytes.
class FailingFile : public memory_file {
 public:
  explicit FailingFile(std::vector<std::uint8_t> data) : memory_file(std::move(data)) { fail_reads_at(5000); }
};

// Attachments go in as the request lists them, under names from their last
// backslash, those that cannot be opened left out; an attachment whose read
// fails half-way leaves no entry behind, and the archive stays whole.
TEST_F(ReportBuilderTest, AttachmentsAndTheirFailures) {
  WriteHostFile(root() + "/drive_c/a/setup.log", std::string(8192, 'a'));
  WriteHostFile(root() + "/drive_c/Logs/ui.log", "ui");
  WriteHostFile(root() + "/drive_c/b/setup.log", "b");
  Common::MemoryFileImpl archive;
  Common::Error error;
  auto zip = FileZ::CreateZipArchive(&archive, 10, nullptr, &error);
  ASSERT_TRUE(zip);
  ReportRequest request;
  request.attachments = {u"C:\\a\\setup.log", u"C:\\missing.log", u"C:\\b\\setup.log"};
  EXPECT_FALSE(NorvaleInstaller::CollectAttachments(request, zip.get(), false));
  ReportRequest in_folder;
  in_folder.attachments_dir = u"C:\\Logs";
  in_folder.attachments = {u"ui.log"};
  EXPECT_FALSE(NorvaleInstaller::CollectAttachments(in_folder, zip.get(), false));
  std::vector<std::uint8_t> data(9000, 'x');
  FailingFile failing(data);
  EXPECT_EQ(NorvaleInstaller::CopyAttachment(zip.get(), &failing, u"\\broken.log").GetCode(), file_error::kRead);
  memory_file exact(std::vector<std::uint8_t>(4096 * 2, 'e'));
  EXPECT_FALSE(NorvaleInstaller::CopyAttachment(zip.get(), &exact, u"\\exact.log"));
  zip->Finish();
  EXPECT_FALSE(zip->error_pending());
  zip.reset();

  memory_file stored(std::vector<std::uint8_t>(archive.data(), archive.data() + archive.size()));
  zip_file reader(&stored);
  ASSERT_FALSE(reader.error_pending());
  std::vector<std::u16string> names;
  std::vector<std::uint64_t> sizes;
  for (const zip_entry& entry : reader.entries()) {
    names.push_back(entry.name);
    sizes.push_back(entry.uncompressed_size);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"\\setup.log", u"\\setup_1.log", u"\\Logs/ui.log", u"\\exact.log"}));
  EXPECT_EQ(sizes, (std::vector<std::uint64_t>{8192, 1, 2, 8192}));
}

TEST_F(ReportBuilderTest, StoredCredentials) {
  EXPECT_EQ(NorvaleInstaller::DecodeCredentials("cmVwb3J0ZXI="), "reporter");
  EXPECT_EQ(NorvaleInstaller::DecodeCredentials(" cmVw\nb3J0ZXI= "), "reporter");
  EXPECT_EQ(NorvaleInstaller::DecodeCredentials(""), "");
  EXPECT_EQ(NorvaleInstaller::DecodeCredentials("not base64!"), "");
}

}  // namespace
