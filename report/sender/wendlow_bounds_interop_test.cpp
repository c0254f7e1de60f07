// Wendlow_static_standard.exe against servers that would hold a transfer
// for good: silent after TCP or after the request, a body read part-way and
// then stalled or reset, a TCP handshake that never completes, endless
// lines or packets in place of the SSH protocol, an upload stalled or reset
// midway, and an SFTP CLOSE refused or never answered. Each run must end
// with exit code 1 within its time limit, measured here with a margin, and
// never count as delivered; an upload that keeps moving is never cut. The
// rows of a table run at the same time, so a table takes its longest limit,
// not their sum.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/platform_test.h"
#include "report/sender/testing/web_servers.h"
#include "report/ssh/testing/scripted_server.h"

namespace {

using report_testing::Base64Text;
using report_testing::HttpTestServer;
using report_testing::ScriptedServer;
using report_testing::TestCertificates;
using report_testing::WendlowProgram;
using report_testing::WriteSetting;

// The limits of the program (30 s for a connection and for each SSH answer,
// a minute without progress for an HTTPS transfer) and the margin a run may
// take beyond its limit (teardown, a loaded machine, the sanitizers).
constexpr double kConnectLimit = 30;
constexpr double kAnswerLimit = 30;
constexpr double kStallLimit = 60;
constexpr double kMargin = 15;
// Runs that end at once still get this long.
constexpr double kPrompt = 15;

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::string WindowsPath(const std::string& host) {
  std::string path = "Z:" + host;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// A listener whose one-place queue is taken by a connection nobody accepts,
// so the next connect's handshake never completes.
class FullBacklogPeer {
 public:
  FullBacklogPeer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 0);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    filler_ = socket(AF_INET, SOCK_STREAM, 0);
    connected_ = connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~FullBacklogPeer() {
    close(filler_);
    close(listener_);
  }
  bool ready() const { return connected_; }
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  std::uint16_t port_ = 0;
  bool connected_ = false;
};

// What must come of one run: its exit code, how long it may and must take
// (a run that waited its limit lasts at least that long), and for SFTP the
// one verbose line that names the failure.
struct Expected {
  int code;
  double at_least;
  double at_most;
  std::string debug_line = {};
};

// What came of it, and anything wrong the row's server saw.
struct Outcome {
  int code = 0;
  double seconds = 0;
  std::string out, err;
  std::vector<std::string> server_log;
  std::string trouble;
};

// Runs every case at once (`run` sets the case's server up, runs the
// case's copy of the program and keeps what the server saw), then checks
// each outcome. The copies are made first, before any thread starts a
// process (see WendlowProgram::WriteStrings).
template <typename Case>
std::vector<Outcome> RunTogether(const std::vector<Case>& cases,
                                 const std::function<void(const Case&, WendlowProgram&, Outcome&)>& run) {
  std::vector<Outcome> outcomes(cases.size());
  std::vector<std::unique_ptr<WendlowProgram>> programs;
  for (std::size_t i = 0; i < cases.size(); ++i) programs.push_back(std::make_unique<WendlowProgram>(
                                                     std::map<std::string, std::string>{}));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    threads.emplace_back([&, i] { run(cases[i], *programs[i], outcomes[i]); });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Expected& expected = cases[i].expected;
    const Outcome& outcome = outcomes[i];
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(outcome.trouble, "");
    EXPECT_EQ(outcome.code, expected.code) << outcome.out << outcome.err;
    EXPECT_GE(outcome.seconds, expected.at_least);
    EXPECT_LE(outcome.seconds, expected.at_most);
  }
  return outcomes;
}

// The program's run for a case, bounded well past the case's own limit.
void RunProgram(WendlowProgram* wendlow, const std::vector<std::string>& options, const Expected& expected,
                const std::string& root, Outcome* outcome) {
  outcome->code = wendlow->Run(options, static_cast<int>((expected.at_most + 30) * 1000), {"PLATFORM_ROOT=" + root});
  outcome->seconds = wendlow->seconds;
  outcome->out = wendlow->out;
  outcome->err = wendlow->err;
}

class WendlowBoundsTest : public platform::testing::PlatformTest {
 protected:
  // A system root of the row's own, with the upload settings.
  std::string RowRoot() {
    std::string root = platform::testing::MakeTempDir("wendlow-bounds-root");
    {
      std::lock_guard<std::mutex> guard(roots_lock_);
      roots_.push_back(root);
    }
    const TestCertificates& certificates = TestCertificates::Instance();
    WriteSetting("installation_problem_report_username", Base64Text(report_testing::kUploadUser), root);
    WriteSetting("installation_problem_report_password", Base64Text(report_testing::kUploadPassword), root);
    WriteSetting("report_client_certificate", certificates.Read("client.der"), root);
    WriteSetting("report_client_key", certificates.Read("client.key"), root);
    WriteSetting("report_trusted_certificates", certificates.Read("ca.pem"), root);
    WriteSetting("feedback_report_username", Base64Text("u"), root);
    WriteSetting("feedback_report_password", Base64Text(kSftpPassword), root);
    WriteSetting("feedback_host_key", ScriptedServer::Base64(), root);
    return root;
  }

  // A random attachment of this size in the row's root; its Windows path.
  static std::string Attachment(const std::string& root, std::size_t size) {
    report_testing::WriteHostFile(root + "/attachment.bin", RandomBytes(size, static_cast<unsigned>(size)), 0644);
    return WindowsPath(root + "/attachment.bin");
  }

  void TearDown() override {
    for (const std::string& root : roots_) platform::testing::RemoveTree(root);
    PlatformTest::TearDown();
  }

  static constexpr char kSftpPassword[] = "secret";
  std::mutex roots_lock_;
  std::vector<std::string> roots_;
};

// The install report's PUT: the connection with its TLS handshake ends at
// 30 s, a transfer without progress at a minute, a reset at once; a slow
// upload that keeps moving runs past the minute and arrives.
TEST_F(WendlowBoundsTest, HttpsPutEndsWithinItsLimitsAndSlowProgressIsNotCut) {
  struct Case {
    std::string name;
    const char* mode;        // of the scripted HTTPS server
    std::size_t attachment;  // bytes of random attachment, 0 for none
    std::size_t body;        // of the one request the server recorded; 0: none came
    Expected expected;
  };
  // The report without attachments is a few hundred bytes.
  const std::vector<Case> cases = {
      {"silent after TCP", "silent-tcp", 0, 0, {1, kConnectLimit - 1, kConnectLimit + kMargin}},
      {"silent after the request", "silent", 0, 1, {1, kStallLimit - 1, kStallLimit + kMargin}},
      {"body stalled midway", "stall-body=65536", 3000000, 65536, {1, kStallLimit - 1, kStallLimit + kMargin}},
      {"body reset midway", "reset-body=65536", 3000000, 65536, {1, 0, kPrompt}},
      // 4,400,000 bytes at 64 KiB a second: over a minute, always moving.
      {"slow but moving", "trickle=65536", 4400000, 4400000, {0, kStallLimit, 2 * kStallLimit + kMargin}},
  };
  RunTogether<Case>(cases, [&](const Case& c, WendlowProgram& wendlow, Outcome& outcome) {
    std::string root = RowRoot();
    HttpTestServer server(c.mode, true);
    if (!server.running()) {
      outcome.trouble = "the server did not start";
      return;
    }
    wendlow.WriteStrings({{"installation_problem_report_url", server.Url("/reports/x/")}});
    std::vector<std::string> options{"/Source:SourceInstaller", "/Persisitent"};
    if (c.attachment != 0) options.push_back("/Attachment:" + Attachment(root, c.attachment));
    RunProgram(&wendlow, options, c.expected, root, &outcome);
    // The stalled and reset bodies stopped where the server stopped
    // reading; the slow one came whole (the archive is a little larger
    // than its attachment).
    auto requests = server.Requests();
    std::size_t body = requests.size() == 1 ? requests[0].second.size() : 0;
    bool fits = c.body <= 1 ? body >= c.body && body < 4096
                            : c.expected.code == 0 ? body > c.body && body < c.body + 4096 : body == c.body;
    if (requests.size() != (c.body == 0 ? 0u : 1u) || !fits) {
      outcome.trouble = std::to_string(requests.size()) + " requests, body of " + std::to_string(body) + " bytes";
    }
  });
}

// The feedback report's SFTP upload: each hostile server ends the run
// within its limit, and the verbose line names the cause; no password is
// printed, verbose or not.
TEST_F(WendlowBoundsTest, SftpUploadEndsWithinItsLimitsAndSaysWhy) {
  struct Case {
    std::string name;
    const char* mode;  // of the scripted SSH server; nullptr: the full backlog
    bool other_key;    // the pin names a key the server does not present
    bool wrong_password;
    bool debug;
    std::size_t attachment;
    Expected expected;
  };
  const double answer = kAnswerLimit + kMargin;
  const std::vector<Case> cases = {
      {"handshake never completes", nullptr, false, false, true, 0,
       {1, kConnectLimit - 1, kConnectLimit + kMargin, "no connection to the server"}},
      {"endless lines, no identification", "lines=forever", false, false, true, 0,
       {1, 0, kPrompt, "no SSH identification from the server"}},
      {"endless IGNORE, no key exchange", "ignore-forever", false, false, true, 0,
       {1, kAnswerLimit - 1, answer, "the server did not answer in time"}},
      {"IGNORE, DEBUG and unknown packets, no login answer", "sftp:flood-on-auth", false, false, true, 0,
       {1, kAnswerLimit - 1, answer, "the server did not answer in time"}},
      {"host key mismatch", "sftp:", true, false, true, 0, {1, 0, kPrompt, "host key mismatch"}},
      {"wrong password", "sftp:", false, true, true, 0, {1, 0, kPrompt, "authentication refused"}},
      {"wrong password, not verbose", "sftp:", false, true, false, 0, {1, 0, kPrompt, ""}},
      {"reset midway", "sftp:write-reset=3", false, false, true, 1000000, {1, 0, kPrompt, "connection lost"}},
      {"stalled midway", "sftp:write-stall=3", false, false, true, 1000000,
       {1, kAnswerLimit - 1, answer, "the server did not answer in time"}},
      {"key exchange started midway, never finished", "sftp:rekey-stall=3", false, false, true, 1000000,
       {1, kAnswerLimit - 1, answer, "the server did not answer in time"}},
      {"CLOSE refused", "sftp:close-status=4", false, false, true, 0,
       {1, 0, kPrompt, "server status 4: close refused"}},
      {"CLOSE never answered", "sftp:close-silent", false, false, true, 0,
       {1, kAnswerLimit - 1, answer, "the server did not answer in time"}},
  };
  // The host keys are made once, before the threads.
  ASSERT_FALSE(ScriptedServer::Base64().empty());
  std::vector<Outcome> outcomes = RunTogether<Case>(cases, [&](const Case& c, WendlowProgram& wendlow, Outcome& outcome) {
    std::string root = RowRoot();
    if (c.other_key) WriteSetting("feedback_host_key", ScriptedServer::Base64("other"), root);
    if (c.wrong_password) WriteSetting("feedback_report_password", Base64Text("wrong"), root);
    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<FullBacklogPeer> backlog;
    std::uint16_t port;
    if (c.mode == nullptr) {
      backlog = std::make_unique<FullBacklogPeer>();
      port = backlog->port();
      if (!backlog->ready()) outcome.trouble = "the backlog was not filled";
    } else {
      server = std::make_unique<ScriptedServer>(c.mode);
      port = server->port();
      if (!server->running()) outcome.trouble = "the server did not start";
    }
    wendlow.WriteStrings({{"feedback_report_url", "sftp://127.0.0.1:" + std::to_string(port) + "/data/u/"}});
    std::vector<std::string> options{"/Source:SourceFeedback", "/Persisitent"};
    if (c.debug) options.push_back("/Debug");
    if (c.attachment != 0) options.push_back("/Attachment:" + Attachment(root, c.attachment));
    RunProgram(&wendlow, options, c.expected, root, &outcome);
    if (server) outcome.server_log = server->Log();
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Outcome& outcome = outcomes[i];
    SCOPED_TRACE(c.name);
    // Exactly one verbose line says why, and only with Debug.
    std::vector<std::string> said;
    for (std::size_t at = 0; (at = outcome.out.find("SFTP upload failed: ", at)) != std::string::npos; ++at) {
      said.push_back(outcome.out.substr(at + 20, outcome.out.find('\n', at) - at - 20));
    }
    if (c.debug) {
      EXPECT_EQ(said, std::vector<std::string>{c.expected.debug_line}) << outcome.out;
    } else {
      EXPECT_EQ(outcome.out, "");
    }
    for (const std::string& secret : {std::string(kSftpPassword), Base64Text(kSftpPassword), std::string("wrong")}) {
      EXPECT_EQ(outcome.out.find(secret), std::string::npos) << secret;
      EXPECT_EQ(outcome.err.find(secret), std::string::npos) << secret;
    }
    // The servers that never stop sending got the client's identification
    // line and saw the connection end (the start-up probe's too).
    const std::vector<std::string>& log = outcome.server_log;
    if (c.mode != nullptr && std::string(c.mode).find("forever") != std::string::npos) {
      EXPECT_EQ(std::count(log.begin(), log.end(), "client SSH-2.0-Quillon_SSH_1.0"), 1);
      EXPECT_GE(std::count(log.begin(), log.end(), "closed"), 1);
    }
  }
}

}  // namespace
