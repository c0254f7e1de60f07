// The SSH session against OpenSSH's sshd and ProFTPD's mod_sftp, each
// started by the test on loopback with a configuration of its own.
#include "report/ssh/session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/platform_test.h"
#include "report/ssh/key_exchange.h"
#include "report/ssh/testing/ssh_servers.h"

namespace {

using report_testing::HostKeys;
using report_testing::SshdSettings;

class SshInteropTest : public platform::testing::PlatformTest {
 protected:
  void TearDown() override {
    servers_.reset();
    PlatformTest::TearDown();
  }

  std::uint16_t StartSshd(const SshdSettings& settings) {
    servers_ = std::make_unique<report_testing::SshServers>();
    std::uint16_t port = servers_->StartSshd(settings);
    EXPECT_TRUE(servers_->running()) << servers_->Log();
    log_ = servers_->log();
    return port;
  }

  std::uint16_t StartProftpd(const std::string& ciphers) {
    servers_ = std::make_unique<report_testing::SshServers>();
    std::uint16_t port = servers_->StartProftpd(ciphers);
    EXPECT_TRUE(servers_->running()) << report_testing::ReadHostFile(servers_->work() + "/proftpd.log");
    log_ = servers_->log();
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

  std::string log_;
  std::unique_ptr<report_testing::SshServers> servers_;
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
    servers_->Stop();  // sshd has written all of its log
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
