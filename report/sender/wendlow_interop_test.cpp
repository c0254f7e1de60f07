// Wendlow_static_standard.exe run with the argument lists the installer
// writes, against servers the tests start on loopback: nginx with TLS,
// client certificates and basic authentication for install reports, sshd
// for feedback reports by SFTP, and a scripted HTTP(S) server for usage
// events and the answers nginx does not give. What arrives is read back
// with Python's zipfile.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/testing/platform_test.h"
#include "platform/win32/registry/registry.h"
#include "report/sender/testing/web_servers.h"
#include "report/ssh/testing/ssh_servers.h"

namespace {

using report_testing::Base64Text;
using report_testing::HttpTestServer;
using report_testing::Nginx;
using report_testing::TestCertificates;
using report_testing::WendlowProgram;
using report_testing::WriteSetting;

std::string Sha256(const std::string& bytes) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned char b : digest) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", b);
    hex += pair;
  }
  return hex;
}

std::set<std::string> FileNames(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) names.insert(entry.path().filename());
  return names;
}

// The entries of an archive as Python's zipfile reads them: name -> SHA-256;
// empty when it refuses the archive.
std::map<std::string, std::string> ZipEntries(const std::string& archive) {
  std::string dir = platform::testing::MakeTempDir("report-zip");
  report_testing::WriteHostFile(dir + "/archive.zip", archive, 0600);
  std::string out;
  int code = report_testing::RunProgramCapture({PYTHON3_PATH, ZIP_CHECK, dir + "/archive.zip"}, {}, &out, nullptr);
  platform::testing::RemoveTree(dir);
  std::map<std::string, std::string> entries;
  if (code != 0) return entries;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t tab = out.find('\t', start), end = out.find('\n', start);
    entries[out.substr(start, tab - start)] = out.substr(tab + 1, end - tab - 1);
    start = end + 1;
  }
  return entries;
}

// The deletions waiting for the next restart, as the session manager keeps
// them: one "\\??\\<path>" line per file to delete.
std::string PendingDeletions() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return {};
  }
  std::vector<char16_t> buffer(65536);
  DWORD size = static_cast<DWORD>(buffer.size() * sizeof(char16_t));
  DWORD type = 0;
  LSTATUS status = RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, &type,
                                    reinterpret_cast<LPBYTE>(buffer.data()), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_MULTI_SZ) return {};
  std::vector<std::u16string> items;
  std::u16string item;
  for (std::size_t i = 0; i < size / sizeof(char16_t); ++i) {
    if (buffer[i] != 0) {
      item += buffer[i];
    } else {
      items.push_back(item);
      item.clear();
    }
  }
  std::string lines;
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
    if (items[i].empty() || !items[i + 1].empty()) continue;
    lines += std::string(items[i].begin(), items[i].end()) + "\n";
  }
  return lines;
}

std::string WindowsPath(const std::string& host) {
  std::string path = "Z:" + host;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

class WendlowInteropTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    WriteUploadSettings();
    files_ = platform::testing::MakeTempDir("report-files");
  }
  void TearDown() override {
    platform::testing::RemoveTree(files_);
    PlatformTest::TearDown();
  }

  // The credentials, client certificate and key and trusted authority of
  // the report upload, as a deployment provides them.
  void WriteUploadSettings() {
    const TestCertificates& certificates = TestCertificates::Instance();
    WriteSetting("installation_problem_report_username", Base64Text(report_testing::kUploadUser));
    WriteSetting("installation_problem_report_password", Base64Text(report_testing::kUploadPassword));
    WriteSetting("report_client_certificate", certificates.Read("client.der"));
    WriteSetting("report_client_key", certificates.Read("client.key"));
    WriteSetting("report_trusted_certificates", certificates.Read("ca.pem"));
  }

  // A file for the report to attach; its Windows path.
  std::string Attachment(const std::string& name, const std::string& bytes) {
    report_testing::WriteHostFile(files_ + "/" + name, bytes, 0644);
    return WindowsPath(files_ + "/" + name);
  }

  // The parts nginx stored for one report, in order of their numbers.
  std::vector<std::string> Parts(const Nginx& nginx) {
    std::vector<std::string> parts;
    std::string folder = nginx.WwwFolder() + "/reports/InstallationProblemReport/Norvale2015";
    std::set<std::string> files = FileNames(folder);
    if (files.empty()) return parts;
    std::string guid = files.begin()->substr(0, 36);
    for (int number = 1; files.count(guid + "-" + std::to_string(number) + ".zip") != 0; ++number) {
      parts.push_back(report_testing::ReadHostFile(folder + "/" + guid + "-" + std::to_string(number) + ".zip"));
    }
    EXPECT_EQ(parts.size(), files.size());
    return parts;
  }

  std::map<std::string, std::string> NginxStrings(const Nginx& nginx) {
    return {{"installation_problem_report_url", nginx.Url("/reports/InstallationProblemReport/Norvale2015/")},
            {"measurement_client_id_key", "Software\\Brenmark"},
            {"measurement_client_id_value", "ClientId"}};
  }

  std::string files_;
};

// An install report of three attachments (one too many bytes for one part,
// one missing, two of the same name) reaches nginx in parts of at most
// 5 MiB, which together are one archive that Python reads.
TEST_F(WendlowInteropTest, InstallReportReachesNginxInParts) {
  Nginx nginx;
  ASSERT_TRUE(nginx.running()) << nginx.ErrorLog();
  std::mt19937 random(3);
  std::string big(12u << 20, '\0');
  for (char& c : big) c = static_cast<char>(random());
  std::string log = "MSI (s) (4C:20) [10:22:01:000]: Product: failed.\r\n";
  WendlowProgram wendlow(NginxStrings(nginx));
  int code = wendlow.Run({"/Attachment:" + Attachment("setup.log", log), "/Attachment:" + Attachment("big.bin", big),
                          "/Attachment:" + WindowsPath(files_ + "/missing.log"),
                          "/Attachment:" + WindowsPath(files_ + "/setup.log"), "/Source:SourceInstaller",
                          "/Persisitent"});
  EXPECT_EQ(code, 0) << wendlow.out << wendlow.err << nginx.ErrorLog();
  std::vector<std::string> parts = Parts(nginx);
  ASSERT_EQ(parts.size(), 3u);
  std::string whole;
  for (const std::string& part : parts) {
    EXPECT_LE(part.size(), 5242880u);
    whole += part;
  }
  EXPECT_EQ(parts[0].size(), 5242880u);
  std::map<std::string, std::string> entries = ZipEntries(whole);
  ASSERT_EQ(entries.size(), 4u) << wendlow.out;
  EXPECT_EQ(entries.count("report.json"), 1u);
  EXPECT_EQ(entries["\\big.bin"], Sha256(big));
  EXPECT_EQ(entries["\\setup.log"], Sha256(log));
  EXPECT_EQ(entries["\\setup_1.log"], Sha256(log));
  // Palisor's own run: no pending deletion, since it was told to stay.
  EXPECT_EQ(PendingDeletions(), "");
}

// Each of these ends the run with exit code 1: the server refuses the
// password, the client has no certificate, the answer is 401, 200 or
// "HTTP/1.0 201 Created".
TEST_F(WendlowInteropTest, RefusedUploadsEndWithOne) {
  Nginx nginx;
  ASSERT_TRUE(nginx.running()) << nginx.ErrorLog();
  HttpTestServer unauthorized("status=401", true, true);
  HttpTestServer old_protocol("http10-201", true, true);
  ASSERT_TRUE(unauthorized.running() && old_protocol.running());
  struct Case {
    const char* name;
    std::string url;
    std::string setting, value;
  };
  const Case cases[] = {
      {"wrong password", nginx.Url("/reports/x/"), "installation_problem_report_password", Base64Text("wrong")},
      {"no client certificate", nginx.Url("/reports/x/"), "report_client_certificate", ""},
      {"401", unauthorized.Url("/reports/x/"), "", ""},
      {"200", nginx.Url("/status200/"), "", ""},
      {"HTTP/1.0 201", old_protocol.Url("/reports/x/"), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteUploadSettings();
    if (!c.setting.empty()) WriteSetting(c.setting, c.value);
    WendlowProgram wendlow({{"installation_problem_report_url", c.url}});
    EXPECT_EQ(wendlow.Run({"/Source:SourceInstaller", "/Persisitent"}), 1) << wendlow.out << wendlow.err;
  }
  EXPECT_EQ(unauthorized.Requests().size(), 1u);
  EXPECT_EQ(old_protocol.Requests().size(), 1u);
}

// With Debug the run prints its progress and libcurl's trace, and neither
// stream holds the password, the user and password joined, or their Base64.
TEST_F(WendlowInteropTest, DebugOutputHoldsNoCredential) {
  Nginx nginx;
  ASSERT_TRUE(nginx.running()) << nginx.ErrorLog();
  WendlowProgram wendlow(NginxStrings(nginx));
  EXPECT_EQ(wendlow.Run({"/Debug", "/Source:SourceInstaller"}), 0) << wendlow.out << wendlow.err;
  for (const char* line : {"Start appending json", "Start collecting attachments", "Start sending url: ",
                                  "Seconds elapsed: "}) {
    EXPECT_NE(wendlow.out.find(line), std::string::npos) << line;
  }
  EXPECT_NE(wendlow.err.find("Authorization: [redacted]"), std::string::npos) << wendlow.err;
  std::string joined = std::string(report_testing::kUploadUser) + ":" + report_testing::kUploadPassword;
  for (const std::string& secret : {std::string(report_testing::kUploadPassword), joined, Base64Text(joined),
                                    Base64Text(report_testing::kUploadPassword)}) {
    EXPECT_EQ(wendlow.out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(wendlow.err.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(Parts(nginx).size(), 1u);
  // Not told to stay: the program file is to go at the next restart.
  EXPECT_EQ(PendingDeletions(), "\\??\\" + WindowsPath(wendlow.path()) + "\n");
}

// A feedback report (any source but the installer's) goes to sshd by SFTP
// as one archive named after the installer and a GUID.
TEST_F(WendlowInteropTest, FeedbackReportReachesSshd) {
  report_testing::SshServers servers;
  std::uint16_t port = servers.StartSshd({});
  ASSERT_TRUE(servers.running()) << servers.Log();
  WriteSetting("feedback_report_username", Base64Text(servers.user()));
  WriteSetting("feedback_report_password", Base64Text(report_testing::SshServers::password()));
  WriteSetting("feedback_host_key", report_testing::HostKeys::Instance().Base64("rsa"));
  std::string log = "ui log\n";
  WendlowProgram wendlow(
      {{"feedback_report_url", "sftp://127.0.0.1:" + std::to_string(port) + servers.home() + "/"}});
  EXPECT_EQ(wendlow.Run({"/Attachment:" + Attachment("ui.log", log), "/Source:SourceFeedback", "/Summary:Slow",
                         "/Persisitent"}),
            0)
      << wendlow.out << wendlow.err << servers.Log();
  std::set<std::string> names = FileNames(servers.home());
  ASSERT_EQ(names.size(), 1u);
  const std::string& name = *names.begin();
  EXPECT_EQ(name.size(), std::string("Norvale2015_").size() + 36) << name;
  EXPECT_EQ(name.substr(0, 12), "Norvale2015_");
  std::map<std::string, std::string> entries = ZipEntries(report_testing::ReadHostFile(servers.home() + "/" + name));
  EXPECT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries["\\ui.log"], Sha256(log));
}

// The usage event: exactly the form, with its User-Agent, by HTTPS unless
// the settings ask for plain HTTP; a status outside 2xx ends with 1.
TEST_F(WendlowInteropTest, UsageEventReachesTheServer) {
  struct Case {
    const char* name;
    bool tls;
    const char* mode;
    int code;
  };
  const Case cases[] = {{"HTTPS, 200", true, "status=200", 0},
                        {"plain HTTP by setting, 204", false, "status=204", 0},
                        {"302", true, "status=302", 1}};
  std::string client_id;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestServer server(c.mode, c.tls);
    ASSERT_TRUE(server.running());
    std::map<std::string, std::string> strings{{"measurement_client_id_key", "Software\\Brenmark"},
                                               {"measurement_client_id_value", "ClientId"},
                                               {"measurement_collect_secure_url", server.Url("/collect")},
                                               {"measurement_collect_url", server.Url("/collect")}};
    if (!c.tls) strings["measurement_plain_http"] = "1";
    WendlowProgram wendlow(strings);
    EXPECT_EQ(wendlow.Run({"/TrackingId:UA-1", "/Measure:Install", "/InstallerName:Norvale 2015&x=1",
                           "/InstallerVersion:6036", "/InstallerLocale:en_US", "/ClientId:ignored", "/Persisitent"}),
              c.code)
        << wendlow.out << wendlow.err;
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& head = requests[0].first;
    EXPECT_EQ(head.substr(0, 21), "POST /collect HTTP/1.") << head;
    EXPECT_NE(head.find("\r\nUser-Agent: Brenmark Harborline 2015/6036 (en_US;)\r\n"), std::string::npos) << head;
    const std::string& body = requests[0].second;
    std::string prefix = "v=1&tid=UA-1&cid=";
    ASSERT_EQ(body.substr(0, prefix.size()), prefix) << body;
    std::string id = body.substr(prefix.size(), body.find('&', prefix.size()) - prefix.size());
    EXPECT_GE(id.size(), 17u);
    if (client_id.empty()) client_id = id;
    EXPECT_EQ(id, client_id);  // stored at the first run, read at the next
    EXPECT_EQ(body.substr(prefix.size() + id.size()),
              "&ul=en_US&t=event&ec=Install&ea=Norvale%202015%26x%3d1_b6036_en_US");
  }
}

// Reserved characters and non-ASCII text in every field the options fill
// reach the server as that field alone: Python's form parser reads back
// exactly the values given, and no field more.
TEST_F(WendlowInteropTest, UsageEventFieldsKeepReservedCharacters) {
  HttpTestServer server("status=200", false);
  ASSERT_TRUE(server.running());
  WendlowProgram wendlow({{"measurement_client_id_key", "Software\\Brenmark"},
                          {"measurement_client_id_value", "ClientId"},
                          {"measurement_collect_url", server.Url("/collect")},
                          {"measurement_plain_http", "1"}});
  const std::string tracking = "UA-1&t=x+%41=\xc3\xa9";
  const std::string measure = "In&ec=st+all%\xc3\xbc\xe2\x82\xac=";
  ASSERT_EQ(wendlow.Run({"/TrackingId:" + tracking, "/Measure:" + measure, "/InstallerName:N&ea=1",
                         "/InstallerVersion:6+0=3%", "/InstallerLocale:\xc3\xa9&", "/Persisitent"}),
            0)
      << wendlow.out << wendlow.err;
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string script =
      "import sys, urllib.parse\n"
      "for name, value in urllib.parse.parse_qsl(sys.argv[1], keep_blank_values=True, strict_parsing=True,"
      " encoding='utf-8', errors='strict'):\n"
      "    sys.stdout.write(name + '\\t' + value + '\\n')\n";
  std::string fields;
  ASSERT_EQ(report_testing::RunProgramCapture({PYTHON3_PATH, "-c", script, requests[0].second}, {}, &fields, nullptr),
            0)
      << requests[0].second;
  std::vector<std::string> names, values;
  for (std::size_t start = 0; start < fields.size();) {
    std::size_t tab = fields.find('\t', start), end = fields.find('\n', start);
    names.push_back(fields.substr(start, tab - start));
    values.push_back(fields.substr(tab + 1, end - tab - 1));
    start = end + 1;
  }
  ASSERT_EQ(names, (std::vector<std::string>{"v", "tid", "cid", "ul", "t", "ec", "ea"})) << requests[0].second;
  EXPECT_EQ(values[1], tracking);
  EXPECT_EQ(values[5], measure);
  EXPECT_EQ(values[6], "N&ea=1_b6+0=3%_\xc3\xa9&");
}

// Which path a run takes and whether it leaves its deletion pending: the
// usage event needs both Measure and TrackingId, only "SourceInstaller"
// (exact case) sends by HTTPS PUT, and only Persisitent, spelt so, keeps
// the program file.
TEST_F(WendlowInteropTest, OptionsChooseThePath) {
  HttpTestServer server("status=200", false);
  ASSERT_TRUE(server.running());
  WendlowProgram wendlow({{"installation_problem_report_url", server.Url("/reports/")},
                          {"measurement_collect_url", server.Url("/collect")},
                          {"measurement_plain_http", "1"}});
  struct Case {
    std::vector<std::string> options;
    const char* method;  // of the one request the server gets, or none
    bool deletion;
  };
  const Case cases[] = {
      {{}, nullptr, true},
      {{"/Measure:Install"}, nullptr, true},
      {{"-TrackingId:UA-1"}, nullptr, true},
      {{"/Measure:Install", "--TrackingId:UA-1", "/Persistent"}, "POST", true},
      {{"/Source:sourceinstaller", "/Persisitent:"}, nullptr, false},
      {{"/Source:", "SourceInstaller", "-Persisitent"}, "PUT", false},
  };
  std::size_t seen = 0;
  std::string pending;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? std::string("none") : c.options[0]);
    wendlow.Run(c.options);
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), seen + (c.method != nullptr ? 1 : 0)) << wendlow.out << wendlow.err;
    if (c.method != nullptr) {
      EXPECT_EQ(requests.back().first.substr(0, std::strlen(c.method) + 1), std::string(c.method) + " ");
    }
    seen = requests.size();
    if (c.deletion) pending += "\\??\\" + WindowsPath(wendlow.path()) + "\n";
    EXPECT_EQ(PendingDeletions(), pending);
  }
}

}  // namespace
