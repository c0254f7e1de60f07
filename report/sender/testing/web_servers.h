// Servers and a program folder for the report sender's tests: nginx with
// TLS, client certificates and basic authentication taking PUTs, a small
// scripted HTTP(S) server for the answers nginx does not give, test
// certificates, and Wendlow's program run from a folder of its own with the
// test's resource strings.
//
//   report_testing::Nginx nginx;                     // https://127.0.0.1:port/reports/...
//   report_testing::WendlowProgram wendlow({{"installation_problem_report_url", nginx.Url("/reports/")}});
//   int code = wendlow.Run({"/Source:SourceInstaller"});
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/base64.h"
#include "platform/testing/platform_test.h"
#include "report/testing/loopback_peer.h"

namespace report_testing {

// Made once for the whole test program.
class TestCertificates {
 public:
  static const TestCertificates& Instance() {
    static const TestCertificates certificates;
    return certificates;
  }
  ~TestCertificates() { platform::testing::RemoveTree(dir); }
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  std::string Read(const std::string& name) const { return ReadHostFile(Path(name)); }
  std::string dir;

 private:
  TestCertificates() : dir(platform::testing::MakeTempDir("report-certificates")) {
    RunProgram({PYTHON3_PATH, MAKE_CERTIFICATES, dir});
  }
};

inline std::string Base64Text(const std::string& bytes) {
  std::string text(Common::Base64EncodedLength(bytes.size()), '\0');
  const auto* first = reinterpret_cast<const std::uint8_t*>(bytes.data());
  Common::Base64Encode(text.data(), first, first + bytes.size());
  return text;
}

// The user and password nginx takes.
inline constexpr char kUploadUser[] = "reporter";
inline constexpr char kUploadPassword[] = "s3cret-upload";

// nginx on loopback: TLS with the test server certificate, client
// certificates of the test authority required, basic authentication, PUTs
// stored under the work folder's "www"; /status200/ answers 200 to all.
class Nginx {
 public:
  Nginx() : work_(platform::testing::MakeTempDir("report-nginx")), port_(FreePort("127.0.0.1")) {
    const TestCertificates& certificates = TestCertificates::Instance();
    for (const char* folder : {"/www", "/temp"}) MakeHostDirectories(work_ + folder);
    WriteHostFile(work_ + "/htpasswd", std::string(kUploadUser) + ":{PLAIN}" + kUploadPassword + "\n", 0644);
    std::string temp = work_ + "/temp";
    std::string config =
        "daemon off;\nmaster_process off;\npid " + work_ + "/nginx.pid;\nerror_log " + work_ +
        "/error.log info;\nevents { worker_connections 64; }\nhttp {\n  access_log " + work_ +
        "/access.log;\n  client_body_temp_path " + temp + "/body;\n  proxy_temp_path " + temp +
        "/proxy;\n  fastcgi_temp_path " + temp + "/fastcgi;\n  uwsgi_temp_path " + temp + "/uwsgi;\n  scgi_temp_path " +
        temp + "/scgi;\n  client_max_body_size 64m;\n  server {\n    listen 127.0.0.1:" + std::to_string(port_) +
        " ssl;\n    ssl_certificate " + certificates.Path("server.pem") + ";\n    ssl_certificate_key " +
        certificates.Path("server.key") + ";\n    ssl_client_certificate " + certificates.Path("ca.pem") +
        ";\n    ssl_verify_client on;\n    location /reports/ {\n      root " + work_ +
        "/www;\n      dav_methods PUT;\n      create_full_put_path on;\n      auth_basic \"reports\";\n"
        "      auth_basic_user_file " + work_ + "/htpasswd;\n    }\n    location /status200/ { return 200; }\n  }\n}\n";
    WriteHostFile(work_ + "/nginx.conf", config, 0600);
    server_ = std::make_unique<ServerProcess>(
        std::vector<std::string>{NGINX_PATH, "-p", work_, "-e", work_ + "/error.log", "-c", work_ + "/nginx.conf"},
        "127.0.0.1", port_);
  }
  ~Nginx() {
    server_.reset();
    platform::testing::RemoveTree(work_);
  }
  bool running() const { return server_->running(); }
  std::uint16_t port() const { return port_; }
  std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  // What the PUTs stored, by path below the server's root.
  std::string Stored(const std::string& path) const { return ReadHostFile(work_ + "/www" + path); }
  std::string WwwFolder() const { return work_ + "/www"; }
  std::string ErrorLog() const { return ReadHostFile(work_ + "/error.log"); }

 private:
  std::string work_;
  std::uint16_t port_;
  std::unique_ptr<ServerProcess> server_;
};

// http_test_server.py in a mode of its own, plain or with TLS (and then,
// when asked, requiring a client certificate).
class HttpTestServer {
 public:
  HttpTestServer(const std::string& mode, bool tls, bool client_certificates = false)
      : work_(platform::testing::MakeTempDir("report-http")), port_(FreePort("127.0.0.1")), tls_(tls) {
    std::vector<std::string> arguments{PYTHON3_PATH, HTTP_TEST_SERVER, std::to_string(port_), work_, mode};
    if (tls) {
      const TestCertificates& certificates = TestCertificates::Instance();
      arguments.push_back(certificates.Path("server.pem"));
      arguments.push_back(certificates.Path("server.key"));
      if (client_certificates) arguments.push_back(certificates.Path("ca.pem"));
    }
    server_ = std::make_unique<ServerProcess>(arguments, "127.0.0.1", port_);
  }
  ~HttpTestServer() {
    server_.reset();
    platform::testing::RemoveTree(work_);
  }
  bool running() const { return server_->running(); }
  std::string Url(const std::string& path) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The requests received: each one's head (request line and headers) and
  // body, in the order they came.
  std::vector<std::pair<std::string, std::string>> Requests() const {
    std::vector<std::pair<std::string, std::string>> requests;
    for (int n = 1;; ++n) {
      std::string head = ReadHostFile(work_ + "/" + std::to_string(n) + ".head");
      if (head.empty()) break;
      requests.emplace_back(head, ReadHostFile(work_ + "/" + std::to_string(n) + ".body"));
    }
    return requests;
  }

 private:
  std::string work_;
  std::uint16_t port_;
  bool tls_;
  std::unique_ptr<ServerProcess> server_;
};

// Wendlow_static_standard.exe copied into a folder of its own with its
// catalogue and a "resource.xml" of the test's strings beside it (loose
// files there take the place of its package), run with the test's
// PLATFORM_ROOT.
class WendlowProgram {
 public:
  // In a temporary folder, or in `folder` (made when missing).
  explicit WendlowProgram(const std::map<std::string, std::string>& strings, const std::string& folder = {})
      : dir_(folder.empty() ? platform::testing::MakeTempDir("wendlow-program") : folder) {
    MakeHostDirectories(dir_);
    std::string bin = WENDLOW_PROGRAM;
    bin.erase(bin.rfind('/'));
    WriteHostFile(dir_ + "/Wendlow_static_standard.exe", ReadHostFile(WENDLOW_PROGRAM), 0755);
    WriteHostFile(dir_ + "/Wendlow_static.msg", ReadHostFile(bin + "/Wendlow_static.msg"), 0644);
    WriteStrings(strings);
  }
  // Replaces the resource strings. Unlike making the program, this may
  // happen while other threads start programs: a program file being
  // written when another thread forks stays open for writing in that
  // child and can no longer be run.
  void WriteStrings(const std::map<std::string, std::string>& strings) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resource>\n";
    for (const auto& [name, value] : strings) xml += "  <string name=\"" + name + "\">" + value + "</string>\n";
    WriteHostFile(dir_ + "/resource.xml", xml + "</resource>\n", 0644);
  }
  ~WendlowProgram() { platform::testing::RemoveTree(dir_); }
  std::string path() const { return dir_ + "/Wendlow_static_standard.exe"; }

  // The exit code, or kRunTimedOut when the run was ended at `timeout_ms`;
  // `environment` entries ("NAME=value") are added to the test's.
  int Run(const std::vector<std::string>& options, int timeout_ms = 300000,
          const std::vector<std::string>& environment = {}) {
    std::vector<std::string> arguments{path()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    out.clear();
    err.clear();
    auto start = std::chrono::steady_clock::now();
    int code = RunProgramCapture(arguments, environment, &out, &err, timeout_ms);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return code;
  }
  std::string out, err;
  // How long the last run took.
  double seconds = 0;

 private:
  std::string dir_;
};

// An owner-only setting in a system root (by default the running test's).
inline void WriteSetting(const std::string& name, const std::string& value, std::string root = {}) {
  if (root.empty()) root = getenv("PLATFORM_ROOT");
  MakeHostDirectories(root + "/settings");
  WriteHostFile(root + "/settings/" + name, value, 0600);
}

}  // namespace report_testing
