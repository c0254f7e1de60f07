// The SSH session against a scripted server that runs a real key exchange
// and then misbehaves on purpose: a flipped MAC byte, a bad packet length,
// an UNIMPLEMENTED answer, key exchanges it starts itself.
#include "report/ssh/session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "foundation/base64.h"
#include "platform/testing/platform_test.h"
#include "report/testing/loopback_peer.h"

namespace {

class ScriptedServerTest : public platform::testing::PlatformTest {
 protected:
  static void SetUpTestSuite() {
    keys_ = new std::string(platform::testing::MakeTempDir("ssh-scripted-keys"));
    for (const char* name : {"/key", "/other"}) {
      report_testing::RunProgram({SSH_KEYGEN_PATH, "-q", "-t", "rsa", "-b", "2048", "-N", "", "-f", *keys_ + name});
    }
  }
  static void TearDownTestSuite() {
    platform::testing::RemoveTree(*keys_);
    delete keys_;
    keys_ = nullptr;
  }

  static std::string Blob() {
    std::string text = report_testing::ReadHostFile(*keys_ + "/key.pub");
    std::size_t space = text.find(' ');
    std::string field = text.substr(space + 1, text.find_first_of(" \n", space + 1) - space - 1);
    std::vector<std::uint8_t> bytes(Common::Base64DecodedCapacity(field.size()));
    std::uint8_t* last = Common::Base64Decode(bytes.data(), field.data(), field.data() + field.size());
    return last == nullptr ? std::string() : std::string(bytes.begin(), bytes.begin() + (last - bytes.data()));
  }

  // A session with the scripted server in the given mode.
  SSH::Session* Connect(const std::string& mode) {
    std::uint16_t port = report_testing::FreePort("127.0.0.1");
    server_ = std::make_unique<report_testing::ServerProcess>(
        std::vector<std::string>{PYTHON3_PATH, SCRIPTED_SSH_SERVER, std::to_string(port), *keys_ + "/key",
                                 *keys_ + "/other", mode},
        "127.0.0.1", port);
    EXPECT_TRUE(server_->running());
    SSH::Session* session = new SSH::Session("127.0.0.1", port, Blob());
    EXPECT_TRUE(session->Ready());
    EXPECT_EQ(session->server_identification(), "SSH-2.0-Scripted_1.0");
    return session;
  }

  void TearDown() override {
    server_.reset();
    PlatformTest::TearDown();
  }

  static std::string* keys_;
  std::unique_ptr<report_testing::ServerProcess> server_;
};

std::string* ScriptedServerTest::keys_ = nullptr;

TEST_F(ScriptedServerTest, AnswersArriveThroughTheKeysAndSequenceNumbersGoOn) {
  SSH::Session* session = Connect("accept");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(session->RequestService("ssh-userauth")) << i;
  EXPECT_TRUE(session->Ready());
  session->Release();
}

// A packet whose MAC or length is wrong ends the session: the request that
// waited for it answers false, and so does every later one.
TEST_F(ScriptedServerTest, FlippedMacByteOrBadLengthEndsTheSession) {
  for (const char* mode : {"flip-mac", "bad-length"}) {
    SCOPED_TRACE(mode);
    SSH::Session* session = Connect(mode);
    EXPECT_FALSE(session->RequestService("ssh-userauth"));
    EXPECT_FALSE(session->Ready());
    EXPECT_FALSE(session->RequestService("ssh-userauth"));
    session->Release();
  }
}

// UNIMPLEMENTED naming the pending request releases it with false at once,
// and the session goes on.
TEST_F(ScriptedServerTest, UnimplementedReleasesThePendingRequest) {
  SSH::Session* session = Connect("unimplemented");
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(session->RequestService("ssh-userauth"));
  EXPECT_FALSE(session->RequestService("ssh-userauth"));
  // Well inside the reply time limit: the answer released the waits.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(SSH::kReplyTimeout / 2));
  EXPECT_TRUE(session->Ready());
  session->Release();
}

// Key exchanges that the server starts run over the running keys; one that
// presents another host key than the first ends the session.
TEST_F(ScriptedServerTest, ServerStartedKeyExchangesKeepThePinnedKey) {
  SSH::Session* session = Connect("rekey");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(session->RequestService("ssh-userauth")) << i;
  EXPECT_TRUE(session->Ready());
  session->Release();

  session = Connect("rekey-other-key");
  EXPECT_TRUE(session->RequestService("ssh-userauth"));
  EXPECT_FALSE(session->RequestService("ssh-userauth"));
  EXPECT_FALSE(session->Ready());
  session->Release();
}

}  // namespace
