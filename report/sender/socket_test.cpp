// TCP sockets and interruptible sockets against scripted peers on loopback.
#include "report/sender/interruptible_socket.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/testing/test_bytes.h"
#include "report/testing/loopback_peer.h"

namespace {

using report_testing::LoopbackPeer;

class SocketTest : public platform::testing::PlatformTest {
 protected:
  void WriteHosts(const std::string& lines) {
    WriteHostFile(root() + "/drive_c/Windows/System32/drivers/etc/hosts", lines);
  }

  // A connected interruptible socket to the peer.
  std::unique_ptr<Network::InterruptibleSocket> Connect(const std::string& address, std::uint16_t port) {
    TCPSocket tcp(address, port, 0);
    std::unique_ptr<Network::SocketDescriptor> descriptor;
    std::string info = "x";
    tcp.DetachDescriptor(&info, &descriptor);
    EXPECT_TRUE(info.empty());
    EXPECT_TRUE(descriptor && descriptor->Valid());
    if (!descriptor || !descriptor->Valid()) return nullptr;
    return NewInterruptibleSocket(descriptor->Release());
  }
};

TEST_F(SocketTest, NameWithARefusingAddressFirstConnectsToTheSecond) {
  LoopbackPeer peer("127.0.0.2", LoopbackPeer::Action::kReadAll);
  // Nothing listens on the port at 127.0.0.1, so the first address refuses.
  WriteHosts("# two addresses for one name\n127.0.0.1   Twice.example.com\n127.0.0.2 other twice.example.com\n");

  AddressList list;
  ASSERT_TRUE(ResolveAddress(&list, "twice.example.com", 0, SOCK_STREAM, 0, peer.port()));
  ASSERT_EQ(list.size(), 2u);
  char text[64];
  ASSERT_TRUE(AddressToText(reinterpret_cast<const SOCKADDR*>(&list[0].address), list[0].length, text, sizeof text, false));
  EXPECT_STREQ(text, "127.0.0.1");
  ASSERT_TRUE(AddressToText(reinterpret_cast<const SOCKADDR*>(&list[1].address), list[1].length, text, sizeof text, false));
  EXPECT_STREQ(text, "127.0.0.2");
  EXPECT_FALSE(AddressToText(reinterpret_cast<const SOCKADDR*>(&list[1].address), list[1].length, text, 5, false));

  for (DWORD timeout : {DWORD{0}, DWORD{5000}}) {
    SCOPED_TRACE(timeout);
    TCPSocket tcp("twice.example.com", peer.port(), timeout);
    ASSERT_TRUE(tcp.Valid());
    if (timeout == 0) {
      EXPECT_TRUE(peer.WaitAccepted(10000));
      EXPECT_TRUE(tcp.Send("hello", 5));
    }
  }
  EXPECT_EQ(peer.Received(10000), "hello");
}

TEST_F(SocketTest, NamesThatDoNotResolveOrConnectLeaveNoDescriptor) {
  std::uint16_t free_port = report_testing::FreePort("127.0.0.1");
  WriteHosts("127.0.0.1 refusing.example.com\n");
  struct Case {
    const char* host;
    std::uint16_t port;
    DWORD timeout;
  };
  const Case cases[] = {{"", 80, 0},
                        {"refusing.example.com", free_port, 0},
                        {"refusing.example.com", free_port, 2000},
                        {"127.0.0.1", free_port, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + std::to_string(c.timeout));
    TCPSocket tcp(c.host, c.port, c.timeout);
    EXPECT_FALSE(tcp.Valid());
    EXPECT_EQ(tcp.Close(), -1);
  }
  AddressList list;
  EXPECT_FALSE(ResolveAddress(&list, "", 0, 0, 0, 22));
  EXPECT_TRUE(list.empty());
}

TEST_F(SocketTest, ReceiveAnswersByThePartialFlagAndThePeersClose) {
  const std::string sixty = platform::testing::Pattern(60, 3);
  struct Case {
    const char* name;
    bool partial;
    std::size_t first, second;
    std::size_t expected;
  };
  const Case cases[] = {
      {"100 asked, 60 sent, then closed", false, 100, 0, 0},
      {"partial: what arrived", true, 100, 0, 60},
      {"two buffers filled exactly", false, 25, 35, 60},
      {"first buffer only", false, 40, 0, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPeer peer("127.0.0.1", LoopbackPeer::Action::kSendThenClose, sixty);
    auto s = Connect("127.0.0.1", peer.port());
    ASSERT_TRUE(s);
    // Everything has been sent and the connection closed before the receive
    // starts, so a partial receive sees all 60 bytes at once.
    ASSERT_TRUE(peer.WaitClosed(10000));
    std::string one(c.first, '\0'), two(c.second, '\0');
    std::size_t got = s->Receive(one.data(), one.size(), two.data(), two.size(), c.partial);
    EXPECT_EQ(got, c.expected);
    if (got != 0) {
      EXPECT_EQ((one + two).substr(0, got), sixty.substr(0, got));
    }
  }
}

TEST_F(SocketTest, SendDropsEmptyTrailingBuffersAndSendsTheRest) {
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind == 0 ? "interruptible" : "tcp");
    LoopbackPeer peer("127.0.0.1", LoopbackPeer::Action::kReadAll);
    std::string big = platform::testing::Pattern(300000, 9);
    if (kind == 0) {
      auto s = Connect("127.0.0.1", peer.port());
      ASSERT_TRUE(s);
      EXPECT_TRUE(s->Send("abc", 3, "", 0, "", 0));
      EXPECT_TRUE(s->Send("", 0, "", 0, "", 0));
      EXPECT_TRUE(s->Send("de", 2, big.data(), big.size(), "f", 1));
      s->Shutdown();
      EXPECT_EQ(peer.Received(20000), "abcde" + big + "f");
    } else {
      TCPSocket s("127.0.0.1", peer.port(), 0);
      EXPECT_TRUE(s.Send("abc", 3, "", 0, "", 0));
      EXPECT_TRUE(s.Send("de", 2, big.data(), big.size(), "f", 1));
      s.Shutdown();
      EXPECT_EQ(peer.Received(20000), "abcde" + big + "f");
    }
  }
}

// A send to a peer that has gone must fail with an answer, not end the
// process with a signal.
TEST_F(SocketTest, SendToAClosedPeerFailsWithoutKillingTheProcess) {
  LoopbackPeer peer("127.0.0.1", LoopbackPeer::Action::kCloseAtOnce);
  auto s = Connect("127.0.0.1", peer.port());
  ASSERT_TRUE(s);
  ASSERT_TRUE(peer.WaitClosed(10000));
  std::string block = platform::testing::Pattern(4096, 1);
  bool failed = false;
  // The first sends may still be taken into the host's buffer; the peer's
  // reset makes a later one fail.
  for (int i = 0; i < 1000 && !failed; ++i) failed = !s->Send(block.data(), block.size());
  EXPECT_TRUE(failed);
  char byte;
  EXPECT_EQ(s->Receive(&byte, 1, nullptr, 0, true), 0u);
}

TEST_F(SocketTest, InterruptBeforeAReceiveEndsItAtOnce) {
  LoopbackPeer peer("127.0.0.1", LoopbackPeer::Action::kHoldOpen);
  auto s = Connect("127.0.0.1", peer.port());
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->Interrupt());
  char buffer[16];
  EXPECT_EQ(s->Receive(buffer, sizeof buffer, nullptr, 0, true), 0u);
  // The interrupt stays: a second receive ends at once as well.
  EXPECT_EQ(s->Receive(buffer, sizeof buffer, nullptr, 0, false), 0u);
  EXPECT_EQ(s->Kind(), 2);
  peer.Release();
}

TEST_F(SocketTest, DetachingHandsTheDescriptorOverAndClosesNothing) {
  LoopbackPeer peer("127.0.0.1", LoopbackPeer::Action::kReadAll);
  std::unique_ptr<Network::SocketDescriptor> descriptor =
      std::make_unique<Network::SocketDescriptorDefault>(INVALID_SOCKET);
  {
    TCPSocket tcp("127.0.0.1", peer.port(), 0);
    ASSERT_TRUE(tcp.Valid());
    EXPECT_EQ(tcp.Kind(), 0);
    EXPECT_FALSE(tcp.Interrupt());
    tcp.DetachDescriptor(nullptr, &descriptor);
    EXPECT_FALSE(tcp.Valid());
    EXPECT_FALSE(tcp.SetNoDelay(true));
    EXPECT_FALSE(tcp.Send("x", 1));
  }
  ASSERT_TRUE(descriptor->Valid());
  auto s = NewInterruptibleSocket(descriptor->Release());
  EXPECT_FALSE(descriptor->Valid());
  EXPECT_TRUE(s->SetKeepAlive());
  EXPECT_TRUE(s->GetSocket().SetSendBufferSize(35000));
  EXPECT_TRUE(s->Send("still open", 10));
  std::unique_ptr<Network::SocketDescriptor> back;
  s->Detach(nullptr, &back);
  EXPECT_FALSE(s->Send("gone", 4));
  EXPECT_EQ(s->Receive(nullptr, 0, nullptr, 0, true), 0u);
  s.reset();
  back.reset();  // closes the connection
  EXPECT_EQ(peer.Received(10000), "still open");
}

TEST_F(SocketTest, LiveSocketRegistryCountsEveryInterruptibleSocket) {
  ASSERT_EQ(Network::LiveSockets::Count(), 0u);
  EXPECT_TRUE(Network::LiveSockets::WaitUntilEmpty(0));
  auto a = NewInterruptibleSocket(INVALID_SOCKET);
  auto b = NewInterruptibleSocket(INVALID_SOCKET);
  EXPECT_EQ(Network::LiveSockets::Count(), 2u);
  EXPECT_FALSE(Network::LiveSockets::WaitUntilEmpty(0));
  a.reset();
  EXPECT_FALSE(Network::LiveSockets::WaitUntilEmpty(0));
  b.reset();
  EXPECT_TRUE(Network::LiveSockets::WaitUntilEmpty(0));
  // Without a descriptor nothing is sent or received.
  auto c = NewInterruptibleSocket(INVALID_SOCKET);
  EXPECT_FALSE(c->Send("x", 1));
  char byte;
  EXPECT_EQ(c->Receive(&byte, 1, nullptr, 0, true), 0u);
}

TEST_F(SocketTest, FailingWinsockCallsAnswerWithoutRaising) {
  LoopbackPeer peer("127.0.0.1", LoopbackPeer::Action::kHoldOpen);
  auto s = Connect("127.0.0.1", peer.port());
  ASSERT_TRUE(s);
  {
    platform::ScopedFault fault("WSARecv", WSAECONNRESET);
    char byte;
    EXPECT_EQ(s->Receive(&byte, 1, nullptr, 0, true), 0u);
  }
  {
    platform::ScopedFault fault("WSASend", WSAENOBUFS);
    EXPECT_FALSE(s->Send("x", 1));
  }
  {
    platform::ScopedFault fault("connect", WSAECONNREFUSED);
    TCPSocket tcp("127.0.0.1", peer.port(), 0);
    EXPECT_FALSE(tcp.Valid());
  }
  peer.Release();
}

}  // namespace
