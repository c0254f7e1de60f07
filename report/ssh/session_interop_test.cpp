// The SSH session against OpenSSH's sshd and ProFTPD's mod_sftp, each
// started by the test on loopback with a configuration of its own.
#include "report/ssh/session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/base64.h"
#include "platform/testing/platform_test.h"
#include "report/ssh/key_exchange.h"
#include "report/testing/loopback_peer.h"

namespace {

using report_testing::ServerProcess;

// Host keys made once for the whole program: ssh-keygen is slow for RSA.
class HostKeys {
 public:
  static HostKeys& Instance() {
    static HostKeys keys;
    return keys;
  }
  ~HostKeys() { platform::testing::RemoveTree(dir); }
  std::string dir;
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  // The key's public blob, as the server presents it: the Base64 field of
  // its ".pub" file, decoded.
  std::string Blob(const std::string& name) const {
    std::string text = report_testing::ReadHostFile(Path(name) + ".pub");
    std::size_t space = text.find(' ');
    std::size_t end = text.find_first_of(" \n", space + 1);
    std::string field = text.substr(space + 1, end - space - 1);
    std::vector<std::uint8_t> bytes(Common::Base64DecodedCapacity(field.size()));
    std::uint8_t* last = Common::Base64Decode(bytes.data(), field.data(), field.data() + field.size());
    if (last == nullptr) return {};
    return std::string(bytes.begin(), bytes.begin() + (last - bytes.data()));
  }

 private:
  HostKeys() {
    dir = platform::testing::MakeTempDir("ssh-host-keys");
    for (const char* spec : {"rsa:2048", "dsa:1024", "other_rsa:2048"}) {
      std::string name(spec, std::string(spec).find(':'));
      std::string type = name == "dsa" ? "dsa" : "rsa";
      std::string bits = std::string(spec).substr(name.size() + 1);
      report_testing::RunProgram({SSH_KEYGEN_PATH, "-q", "-t", type, "-b", bits, "-N", "", "-f", Path(name)});
    }
  }
};

struct SshdSettings {
  std::string host_key_algorithms = "ssh-rsa,ssh-dss";
  std::string ciphers = "aes128-cbc";
  std::string macs = "hmac-sha1";
  std::string kex = "diffie-hellman-group1-sha1";
};

class SshInteropTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    work_ = platform::testing::MakeTempDir("ssh-interop");
    report_testing::PrepareSshdRuntime();
  }
  void TearDown() override {
    server_.reset();
    platform::testing::RemoveTree(work_);
    PlatformTest::TearDown();
  }

  std::uint16_t StartSshd(const SshdSettings& settings) {
    server_.reset();
    std::uint16_t port = report_testing::FreePort("127.0.0.1");
    const HostKeys& keys = HostKeys::Instance();
    std::string config = "Port " + std::to_string(port) +
                         "\nListenAddress 127.0.0.1\n"
                         "HostKey " + keys.Path("rsa") + "\nHostKey " + keys.Path("dsa") +
                         "\nHostKeyAlgorithms " + settings.host_key_algorithms +
                         "\nKexAlgorithms " + settings.kex + "\nCiphers " + settings.ciphers +
                         "\nMACs " + settings.macs +
                         "\nPidFile none\nUsePAM no\nStrictModes no\nLogLevel DEBUG1\n";
    report_testing::WriteHostFile(work_ + "/sshd_config", config, 0600);
    log_ = work_ + "/sshd.log";
    server_ = std::make_unique<ServerProcess>(
        std::vector<std::string>{SSHD_PATH, "-D", "-f", work_ + "/sshd_config", "-E", log_}, "127.0.0.1", port);
    EXPECT_TRUE(server_->running()) << report_testing::ReadHostFile(log_);
    return port;
  }

  std::uint16_t StartProftpd(const std::string& ciphers) {
    server_.reset();
    std::uint16_t port = report_testing::FreePort("127.0.0.1");
    std::string config = "ServerType standalone\nPort " + std::to_string(port) +
                         "\nDefaultAddress 127.0.0.1\nSocketBindTight on\nUser " + report_testing::CurrentUserName() +
                         "\nGroup " + report_testing::CurrentGroupName() +
                         "\nPidFile " + work_ + "/proftpd.pid\nScoreboardFile " + work_ +
                         "/proftpd.scoreboard\nDelayTable none\nWtmpLog off\nUseIPv6 off\nTransferLog none\n"
                         "SystemLog " + work_ + "/proftpd.log\n<IfModule mod_ctrls.c>\nControlsEngine off\n"
                         "</IfModule>\nModulePath " + PROFTPD_MODULES +
                         "\nLoadModule mod_sftp.c\nSFTPEngine on\nSFTPLog " + work_ + "/sftp.log\n"
                         "SFTPHostKey " + HostKeys::Instance().Path("rsa") +
                         "\nSFTPKeyExchanges diffie-hellman-group1-sha1\nSFTPCiphers " + ciphers +
                         "\nSFTPDigests hmac-sha1\n";
    report_testing::WriteHostFile(work_ + "/proftpd.conf", config, 0600);
    log_ = work_ + "/sftp.log";
    server_ = std::make_unique<ServerProcess>(
        std::vector<std::string>{PROFTPD_PATH, "-n", "-q", "-c", work_ + "/proftpd.conf"}, "127.0.0.1", port);
    EXPECT_TRUE(server_->running()) << report_testing::ReadHostFile(work_ + "/proftpd.log");
    return port;
  }

  // Connects with the pinned key, checks the negotiated algorithms and asks
  // for the user-authentication service.
  void ExpectSession(std::uint16_t port, const std::string& key, int host_key, int cipher, int mac) {
    SSH::Session* session = new SSH::Session("127.0.0.1", port, HostKeys::Instance().Blob(key));
    EXPECT_TRUE(session->Ready()) << report_testing::ReadHostFile(log_);
    EXPECT_EQ(session->algorithm(SSH::Session::kHostKey), host_key);
    EXPECT_EQ(session->algorithm(SSH::Session::kCipherOut), cipher);
    EXPECT_EQ(session->algorithm(SSH::Session::kCipherIn), cipher);
    EXPECT_EQ(session->algorithm(SSH::Session::kMacOut), mac);
    EXPECT_EQ(session->algorithm(SSH::Session::kMacIn), mac);
    EXPECT_TRUE(session->RequestService("ssh-userauth")) << report_testing::ReadHostFile(log_);
    EXPECT_EQ(session->host_key_blob(), HostKeys::Instance().Blob(key));
    session->Release();
  }

  std::string work_;
  std::string log_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(SshInteropTest, PinnedRsaAndDsaHostKeysExchangeKeysAndGetUserAuth) {
  std::uint16_t port = StartSshd({});
  struct Case {
    const char* key;
    int host_key;
  };
  for (const Case& c : {Case{"rsa", 1}, Case{"dsa", 0}}) {
    SCOPED_TRACE(c.key);
    ExpectSession(port, c.key, c.host_key, 2, 0);
  }
  SSH::Session* session = new SSH::Session("127.0.0.1", port, HostKeys::Instance().Blob("rsa"));
  EXPECT_EQ(session->server_identification().substr(0, 8), "SSH-2.0-");
  // sshd ends a session that asks for a service it does not have.
  EXPECT_FALSE(session->RequestService("no-such-service@example.com"));
  EXPECT_FALSE(session->RequestService("ssh-userauth"));
  session->Release();
}

TEST_F(SshInteropTest, EveryCipherAndMacThatSshdOffers) {
  struct Case {
    const char* cipher_name;
    const char* mac_name;
    int cipher;
    int mac;
  };
  const Case cases[] = {
      {"aes256-cbc", "hmac-sha1", 0, 0},      {"aes192-cbc", "hmac-sha1", 1, 0},
      {"aes128-cbc", "hmac-sha1", 2, 0},      {"3des-cbc", "hmac-sha1", 5, 0},
      {"aes128-cbc", "hmac-md5", 2, 1},       {"aes128-cbc", "hmac-sha1-96", 2, 2},
      {"aes128-cbc", "hmac-md5-96", 2, 3},
      // The client's order decides, not the server's.
      {"aes128-cbc,3des-cbc,aes256-cbc", "hmac-md5-96,hmac-md5", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cipher_name) + " " + c.mac_name);
    SshdSettings settings;
    settings.ciphers = c.cipher_name;
    settings.macs = c.mac_name;
    std::uint16_t port = StartSshd(settings);
    ExpectSession(port, "rsa", 1, c.cipher, c.mac);
  }
}

TEST_F(SshInteropTest, BlowfishAndCastAgainstProftpd) {
  struct Case {
    const char* name;
    int cipher;
  };
  for (const Case& c : {Case{"blowfish-cbc", 3}, Case{"cast128-cbc", 4}}) {
    SCOPED_TRACE(c.name);
    std::uint16_t port = StartProftpd(c.name);
    ExpectSession(port, "rsa", 1, c.cipher, 0);
  }
}

// A host key other than the pinned one ends the session during the key
// exchange: no authentication request ever reaches the server.
TEST_F(SshInteropTest, WrongPinEndsTheSessionBeforeAuthentication) {
  struct Case {
    const char* name;
    const char* pinned;
    const char* server_offers;
  };
  const Case cases[] = {{"another RSA key", "other_rsa", "ssh-rsa,ssh-dss"},
                        {"pinned type not offered", "rsa", "ssh-dss"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SshdSettings settings;
    settings.host_key_algorithms = c.server_offers;
    std::uint16_t port = StartSshd(settings);
    SSH::Session* session = new SSH::Session("127.0.0.1", port, HostKeys::Instance().Blob(c.pinned));
    EXPECT_FALSE(session->Ready());
    EXPECT_FALSE(session->RequestService("ssh-userauth"));
    session->Release();
    server_.reset();  // sshd has written all of its log
    std::string log = report_testing::ReadHostFile(log_);
    EXPECT_NE(log.find("Connection from 127.0.0.1"), std::string::npos) << log;
    EXPECT_EQ(log.find("userauth"), std::string::npos) << log;
    EXPECT_EQ(log.find("service"), std::string::npos) << log;
  }
}

// The key-exchange method is the one the client has; a server without it
// ends the session.
TEST_F(SshInteropTest, ServerWithoutGroupOneKeyExchangeIsRefused) {
  SshdSettings settings;
  settings.kex = "diffie-hellman-group14-sha1,diffie-hellman-group1-sha1";
  std::uint16_t port = StartSshd(settings);
  ExpectSession(port, "rsa", 1, 2, 0);
  settings.kex = "diffie-hellman-group14-sha1";
  port = StartSshd(settings);
  SSH::Session* session = new SSH::Session("127.0.0.1", port, HostKeys::Instance().Blob("rsa"));
  EXPECT_FALSE(session->Ready());
  session->Release();
}

}  // namespace
