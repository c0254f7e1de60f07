// The SSH session against a scripted server that runs a real key exchange
// and then misbehaves on purpose: a flipped MAC byte, a bad packet length,
// an UNIMPLEMENTED answer, key exchanges it starts itself.
#include "report/ssh/session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/testing/platform_test.h"
#include "report/ssh/testing/scripted_server.h"

namespace {

class ScriptedServerTest : public platform::testing::PlatformTest {
 protected:
  // A session with the scripted server in the given mode.
  SSH::Session* Connect(const std::string& mode, bool ready = true) {
    server_ = std::make_unique<report_testing::ScriptedServer>(mode);
    EXPECT_TRUE(server_->running());
    SSH::Session* session = new SSH::Session("127.0.0.1", server_->port(), report_testing::ScriptedServer::Blob());
    EXPECT_EQ(session->Ready(), ready);
    EXPECT_EQ(session->server_identification(), "SSH-2.0-Scripted_1.0");
    return session;
  }

  void TearDown() override {
    server_.reset();
    PlatformTest::TearDown();
  }

  std::unique_ptr<report_testing::ScriptedServer> server_;
};

TEST_F(ScriptedServerTest, AnswersArriveThroughTheKeysAndSequenceNumbersGoOn) {
  SSH::Session* session = Connect("accept");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(session->RequestService("ssh-userauth")) << i;
  EXPECT_TRUE(session->Ready());
  session->Release();
}

// Other lines before the identification are read up to 1024; the 1025th
// ends the session at once, before any key exchange and without waiting
// for its time limit.
TEST_F(ScriptedServerTest, AtMost1024LinesBeforeTheIdentification) {
  struct Case {
    int lines;
    bool ready;
  };
  for (const Case& c : {Case{1024, true}, Case{1025, false}}) {
    SCOPED_TRACE(c.lines);
    server_ = std::make_unique<report_testing::ScriptedServer>("lines=" + std::to_string(c.lines));
    ASSERT_TRUE(server_->running());
    auto start = std::chrono::steady_clock::now();
    SSH::Session* session = new SSH::Session("127.0.0.1", server_->port(), report_testing::ScriptedServer::Blob());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(SSH::kKeyExchangeTimeout / 2));
    EXPECT_EQ(session->Ready(), c.ready);
    EXPECT_EQ(session->server_identification(), c.ready ? "SSH-2.0-Scripted_1.0" : "");
    EXPECT_EQ(session->failure(), c.ready ? SSH::Failure::kNone : SSH::Failure::kNoIdentification);
    EXPECT_EQ(session->RequestService("ssh-userauth"), c.ready);
    session->Release();
  }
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

// A server value f of 1 or p - 1 would make the shared secret known to
// anyone; the exchange ends even though the server signed it.
TEST_F(ScriptedServerTest, ServerValuesOutsideTheGroupEndTheKeyExchange) {
  for (const char* mode : {"f-one", "f-p-minus-one"}) {
    SCOPED_TRACE(mode);
    SSH::Session* session = Connect(mode, false);
    EXPECT_FALSE(session->RequestService("ssh-userauth"));
    session->Release();
  }
}

}  // namespace
