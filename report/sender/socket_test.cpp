// TCP sockets and interruptible sockets against scripted peers on loopback.
#include "report/sender/interruptible_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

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

// Data already waiting would complete a receive at once, without a wait
// that could see the interrupt: the interrupt still ends it, and a send.
TEST_F(SocketTest, InterruptEndsReceivesAndSendsThatDataWouldCompleteAtOnce) {
  LoopbackPeer peer("127.0.0.1", LoopbackPeer::Action::kSendThenReadAll, "hello");
  auto s = Connect("127.0.0.1", peer.port());
  ASSERT_TRUE(s);
  char buffer[16];
  ASSERT_EQ(s->Receive(buffer, 1, nullptr, 0, false), 1u);  // "ello" waits behind it
  EXPECT_TRUE(s->Interrupt());
  EXPECT_EQ(s->Receive(buffer, sizeof buffer, nullptr, 0, true), 0u);
  EXPECT_FALSE(s->Send("x", 1));
  s.reset();
  EXPECT_EQ(peer.Received(10000), "");
}

// A peer that stops reading: the send gives up at its time limit. Should
// it not, the peer's release after a while ends the send, too late.
TEST_F(SocketTest, SendToAPeerThatStopsReadingEndsAtTheTimeLimit) {
  LoopbackPeer peer("127.0.0.1", LoopbackPeer::Action::kHoldOpen);
  auto s = Connect("127.0.0.1", peer.port());
  ASSERT_TRUE(s);
  ASSERT_TRUE(peer.WaitAccepted(10000));
  s->SetSendTimeout(300);
  std::promise<void> sent;
  std::thread release([&peer, done = sent.get_future()] {
    done.wait_for(std::chrono::seconds(20));
    peer.Release();
  });
  // More than the host's buffers on both sides hold.
  std::string block = platform::testing::Pattern(64 << 20, 5);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(s->Send(block.data(), block.size()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  sent.set_value();
  release.join();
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

// The layer's Winsock as the sockets above rely on it.
TEST_F(SocketTest, LayerCancelsPendingReceivesAndReportsTheirState) {
  LoopbackPeer peer("127.0.0.1", LoopbackPeer::Action::kHoldOpen);
  TCPSocket tcp("127.0.0.1", peer.port(), 0);
  ASSERT_TRUE(tcp.Valid());
  char buffer[8];
  WSABUF buf{sizeof buffer, buffer};
  WSAOVERLAPPED overlapped{};
  overlapped.hEvent = WSACreateEvent();
  DWORD got = 0, flags = 0;
  ASSERT_EQ(WSARecv(tcp.descriptor(), &buf, 1, &got, &flags, &overlapped, nullptr), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSA_IO_PENDING);
  EXPECT_FALSE(WSAGetOverlappedResult(tcp.descriptor(), &overlapped, &got, FALSE, &flags));
  EXPECT_EQ(WSAGetLastError(), WSA_IO_INCOMPLETE);
  EXPECT_EQ(WSAWaitForMultipleEvents(1, &overlapped.hEvent, FALSE, 0, FALSE), WSA_WAIT_TIMEOUT);
  EXPECT_TRUE(CancelIo(reinterpret_cast<HANDLE>(tcp.descriptor())));
  EXPECT_EQ(WSAWaitForMultipleEvents(1, &overlapped.hEvent, FALSE, 0, FALSE), WSA_WAIT_EVENT_0);
  EXPECT_FALSE(WSAGetOverlappedResult(tcp.descriptor(), &overlapped, &got, TRUE, &flags));
  EXPECT_EQ(WSAGetLastError(), WSA_OPERATION_ABORTED);
  WSACloseEvent(overlapped.hEvent);
  EXPECT_FALSE(CancelIo(reinterpret_cast<HANDLE>(INVALID_SOCKET)));
  peer.Release();
}

TEST_F(SocketTest, LayerResolvesNumericAndListedNamesByFamily) {
  ASSERT_TRUE(StartWinsock());
  WriteHosts("127.0.0.1 v4only.example.com\n::1 v6.example.com\n");
  struct Case {
    const char* node;
    const char* service;
    int family;
    int expected;
    int first_family;
  };
  const Case cases[] = {
      {"127.0.0.1", "22", AF_UNSPEC, 0, AF_INET},
      {"::1", "22", AF_UNSPEC, 0, AF_INET6},
      {"v4only.example.com", nullptr, AF_INET, 0, AF_INET},
      {"v4only.example.com", nullptr, AF_INET6, WSAHOST_NOT_FOUND, 0},
      {"V6.EXAMPLE.COM", "8080", AF_UNSPEC, 0, AF_INET6},
      {"127.0.0.1", "ssh", AF_UNSPEC, WSATYPE_NOT_FOUND, 0},
      {"127.0.0.1", "70000", AF_UNSPEC, WSATYPE_NOT_FOUND, 0},
      {"", "22", AF_UNSPEC, WSAHOST_NOT_FOUND, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    ADDRINFOA hints{};
    hints.ai_family = c.family;
    PADDRINFOA result = nullptr;
    EXPECT_EQ(getaddrinfo(c.node, c.service, &hints, &result), c.expected);
    if (c.expected != 0) {
      EXPECT_EQ(result, nullptr);
      continue;
    }
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->ai_family, c.first_family);
    EXPECT_EQ(result->ai_addrlen, c.first_family == AF_INET ? sizeof(SOCKADDR_IN) : sizeof(SOCKADDR_IN6));
    EXPECT_EQ(result->ai_addr->sa_family, c.first_family);
    freeaddrinfo(result);
  }
}

TEST_F(SocketTest, LayerRefusesSocketsUntilWinsockIsStarted) {
  ASSERT_TRUE(StartWinsock());
  int started = 0;
  while (WSACleanup() == 0) ++started;
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  WSADATA data;
  EXPECT_EQ(WSAStartup(0x0001, &data), WSAVERNOTSUPPORTED);
  for (int i = 0; i < started; ++i) {
    ASSERT_EQ(WSAStartup(0x0002, &data), 0);
    EXPECT_EQ(data.wVersion, 0x0002);
  }
  SOCKET s = socket(AF_INET6, SOCK_STREAM, 0);
  EXPECT_NE(s, INVALID_SOCKET);
  EXPECT_EQ(closesocket(s), 0);
  EXPECT_EQ(closesocket(s), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

}  // namespace
