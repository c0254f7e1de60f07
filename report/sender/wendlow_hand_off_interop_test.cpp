// The installer's hand-off end to end: after a scripted failed install by
// Palisor.exe, the installer's report call (as its dialog makes it, from a
// program in Palisor's folder, the product's "C:\Program Files (x86)\..."
// with its blanks) starts the real Wendlow_static_standard.exe from that
// folder and the report reaches nginx; a usage event reaches the local
// HTTPS server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/platform_test.h"
#include "report/sender/testing/web_servers.h"

namespace {

namespace fs = std::filesystem;
using report_testing::Base64Text;
using report_testing::HttpTestServer;
using report_testing::Nginx;
using report_testing::TestCertificates;
using report_testing::WendlowProgram;
using report_testing::WriteSetting;

// The exit code start_program reports for a command run in `folder`.
int StartProgram(const std::string& folder, const std::string& program, const std::string& arguments) {
  const std::string command = "cd '" + folder + "' && '" START_PROGRAM_PATH "' '" + program + "' " + arguments +
                              " 2>&1 >/dev/null";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  const std::size_t at = out.rfind("exit code ");
  return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 10);
}

class HandOffEndToEndTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    const TestCertificates& certificates = TestCertificates::Instance();
    WriteSetting("installation_problem_report_username", Base64Text(report_testing::kUploadUser));
    WriteSetting("installation_problem_report_password", Base64Text(report_testing::kUploadPassword));
    WriteSetting("report_client_certificate", certificates.Read("client.der"));
    WriteSetting("report_client_key", certificates.Read("client.key"));
    WriteSetting("report_trusted_certificates", certificates.Read("ca.pem"));
  }

  // The product's folder on the simulated drive C.
  std::string ProductFolder() const { return root() + "/drive_c/Program Files (x86)/Brenmark/Vaultkeep"; }

  // Palisor's folder: the report sender with its strings, and beside it the
  // program that makes the installer's hand-off calls, under Palisor's name.
  std::string PalisorFolder(const WendlowProgram& wendlow) {
    const std::string folder = fs::path(wendlow.path()).parent_path().string();
    std::string bin = PALISOR_PATH;
    bin.erase(bin.rfind('/'));
    report_testing::WriteHostFile(folder + "/Palisor.exe", report_testing::ReadHostFile(HAND_OFF_PROBE_PATH), 0755);
    report_testing::WriteHostFile(folder + "/Palisor.msg", report_testing::ReadHostFile(bin + "/Palisor.msg"), 0644);
    return folder;
  }
};

TEST_F(HandOffEndToEndTest, InstallReportAfterAFailedInstallReachesNginx) {
  Nginx nginx;
  ASSERT_TRUE(nginx.running()) << nginx.ErrorLog();
  // A user's temporary folder, blanks and non-ASCII letters in its path.
  const std::string work = root() + "/drive_c/Users/J\xc3\xb6rg \xc3\x9cnal/AppData/Local/Temp";
  fs::create_directories(work);
  fs::copy_file(SAMPLE_PACKAGE_PATH, work + "/QuillonHarborlineOEM.msi");
  WriteHostFile(root() + "/msi/scenario", "fail The disk cannot be written.\n");
  ASSERT_EQ(StartProgram(work, PALISOR_PATH, "/silent_installation"), 1603);
  const std::string msi_log = report_testing::ReadHostFile(work + "/QuillonHarborline.msi.txt");
  ASSERT_FALSE(msi_log.empty());

  WendlowProgram wendlow({{"installation_problem_report_url",
                           nginx.Url("/reports/InstallationProblemReport/Norvale2015/")},
                          {"measurement_client_id_key", "Software\\Brenmark"},
                          {"measurement_client_id_value", "ClientId"},
                          {"wendlow_file_name", "Wendlow_static_standard.exe"}},
                          ProductFolder());
  const std::string folder = PalisorFolder(wendlow);
  EXPECT_EQ(StartProgram(work, folder + "/Palisor.exe",
                         "report 'C:\\Users\\J\xc3\xb6rg \xc3\x9cnal\\AppData\\Local\\Temp\\QuillonHarborline.msi.txt'"),
            0);

  // Wendlow runs on its own; its report arrives as numbered parts.
  const std::string reports = nginx.WwwFolder() + "/reports/InstallationProblemReport/Norvale2015";
  std::string part;
  for (int i = 0; i < 300 && part.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(reports, error)) {
      if (entry.path().string().size() > 6 && entry.path().string().substr(entry.path().string().size() - 6) == "-1.zip") {
        // Complete once nginx has stored it whole.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        part = report_testing::ReadHostFile(entry.path().string());
      }
    }
  }
  ASSERT_FALSE(part.empty()) << nginx.ErrorLog();
  // The archive names its attachments: the installer's Windows Installer log
  // and its own user-interface log.
  EXPECT_NE(part.find("QuillonHarborline.msi.txt"), std::string::npos);
  EXPECT_NE(part.find("installerui-"), std::string::npos);
  EXPECT_NE(part.find("report.json"), std::string::npos);
}

TEST_F(HandOffEndToEndTest, UsageEventReachesTheLocalServer) {
  HttpTestServer server("status=200", true);
  ASSERT_TRUE(server.running());
  WendlowProgram wendlow({{"measurement_client_id_key", "Software\\Brenmark"},
                          {"measurement_client_id_value", "ClientId"},
                          {"measurement_collect_secure_url", server.Url("/collect")},
                          {"measurement_collect_url", server.Url("/collect")},
                          {"wendlow_file_name", "Wendlow_static_standard.exe"}},
                          ProductFolder());
  const std::string folder = PalisorFolder(wendlow);
  EXPECT_EQ(StartProgram(root(), folder + "/Palisor.exe", "usage 0"), 0);
  std::vector<std::pair<std::string, std::string>> requests;
  for (int i = 0; i < 300 && requests.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    requests = server.Requests();
  }
  ASSERT_EQ(requests.size(), 1u);
  const std::string& body = requests[0].second;
  EXPECT_EQ(body.rfind("v=1&tid=UA-00000000-1&cid=", 0), 0u) << body;
  EXPECT_NE(body.find("&t=event&ec=Install&ea=Norvale2015_b6036_en_US"), std::string::npos) << body;
}

}  // namespace
