// The SSH session's request protocol from several threads at once, while
// the server starts key exchanges of its own.
#include "report/ssh/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/testing/platform_test.h"
#include "report/ssh/testing/scripted_server.h"

namespace {

class SessionConcurrencyTest : public platform::testing::PlatformTest {};

// Requests from four threads are serialised by the request lock; the
// receive thread answers each while re-keying between them, and every
// caller gets its own answer.
TEST_F(SessionConcurrencyTest, RequestsFromSeveralThreadsWhileTheServerRekeys) {
  report_testing::ScriptedServer server("rekey");
  ASSERT_TRUE(server.running());
  SSH::Session* session = new SSH::Session("127.0.0.1", server.port(), report_testing::ScriptedServer::Blob());
  ASSERT_TRUE(session->Ready());
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    session->AddRef();
    threads.emplace_back([session, &accepted] {
      for (int i = 0; i < 3; ++i) {
        if (session->RequestService("ssh-userauth")) accepted.fetch_add(1);
      }
      session->Release();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(accepted.load(), 12);
  EXPECT_TRUE(session->Ready());
  session->Release();
}

// The last reference may go on another thread while the receive thread is
// running: the teardown interrupts and joins it.
TEST_F(SessionConcurrencyTest, LastReleaseOnAnotherThreadJoinsTheReceiveThread) {
  report_testing::ScriptedServer server("accept");
  ASSERT_TRUE(server.running());
  SSH::Session* session = new SSH::Session("127.0.0.1", server.port(), report_testing::ScriptedServer::Blob());
  ASSERT_TRUE(session->Ready());
  std::thread other([session] {
    EXPECT_TRUE(session->RequestService("ssh-userauth"));
    session->Release();
  });
  other.join();
}

}  // namespace
