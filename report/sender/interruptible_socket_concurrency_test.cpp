// An interruptible socket's blocked receive ended from another thread, and
// a send on one thread while another receives.
#include "report/sender/interruptible_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "report/testing/loopback_peer.h"

namespace {

using report_testing::LoopbackPeer;

class InterruptibleSocketConcurrencyTest : public platform::testing::PlatformTest {};

std::unique_ptr<Network::InterruptibleSocket> ConnectTo(std::uint16_t port) {
  TCPSocket tcp("127.0.0.1", port, 0);
  std::unique_ptr<Network::SocketDescriptor> descriptor;
  tcp.DetachDescriptor(nullptr, &descriptor);
  return NewInterruptibleSocket(descriptor->Release());
}

// Waits until `count` threads are blocked in the layer's wait.
void WaitForBlockedWaits(std::uint64_t count) {
  while (platform::BlockedCallCountForTesting("WaitForMultipleObjects") < count) std::this_thread::yield();
}

TEST_F(InterruptibleSocketConcurrencyTest, BlockedReceiveEndsSoonAfterAnInterrupt) {
  LoopbackPeer peer("127.0.0.1", LoopbackPeer::Action::kHoldOpen);
  auto s = ConnectTo(peer.port());
  ASSERT_TRUE(s->GetSocket().Valid());
  std::size_t got = 99;
  std::chrono::steady_clock::time_point returned;
  std::thread receiver([&] {
    char buffer[64];
    got = s->Receive(buffer, sizeof buffer, nullptr, 0, false);
    returned = std::chrono::steady_clock::now();
  });
  WaitForBlockedWaits(1);
  auto interrupted = std::chrono::steady_clock::now();
  EXPECT_TRUE(s->Interrupt());
  receiver.join();
  EXPECT_EQ(got, 0u);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(returned - interrupted).count(), 100);
  peer.Release();
}

TEST_F(InterruptibleSocketConcurrencyTest, OneThreadSendsWhileAnotherReceives) {
  LoopbackPeer peer("127.0.0.1", LoopbackPeer::Action::kReadAll);
  auto s = ConnectTo(peer.port());
  std::size_t got = 99;
  std::thread receiver([&] {
    char buffer[8];
    got = s->Receive(buffer, sizeof buffer, nullptr, 0, true);
  });
  WaitForBlockedWaits(1);
  EXPECT_TRUE(s->Send("while receiving", 15));
  s->Shutdown();
  EXPECT_EQ(peer.Received(10000), "while receiving");
  // The peer closed after reading everything: the receive sees the close.
  receiver.join();
  EXPECT_EQ(got, 0u);
}

}  // namespace
