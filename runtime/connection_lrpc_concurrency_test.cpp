// Tests of the named-pipe connection, its binder and the stop-backup exchange
// against the stand-in backup service, with the receiver and delivery threads
// running for real.
#include "runtime/connection_lrpc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/fault.h"
#include "platform/testing/clock_pump.h"
#include "platform/testing/platform_test.h"
#include "product_stand_ins/backup_service_peer_process.h"
#include "runtime/stop_backup.h"

namespace {

using namespace Processor::Network;
using platform::product::BackupServicePeer;
using platform::testing::RunWhileMovingClock;
using Processor::RefPtr;

bool WaitUntil(const std::function<bool()>& condition, int timeout_ms = 10000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::size_t RegisteredConnections() { return ConnectionLRPC::ConnectionRegistry::Instance()->SizeForTesting(); }
std::size_t RegisteredThreads() { return ConnectionLRPC::ThreadRegistry::Instance()->SizeForTesting(); }

// Records what a connection reports.
class RecordingListener : public ConnectionListener {
 public:
  void OnStateChanged(Connection*, std::uint32_t state) override {
    std::lock_guard lock(mutex);
    states.push_back(state);
  }
  void OnPacket(Connection*, QuillonPacket* packet) override {
    std::lock_guard lock(mutex);
    packets.push_back(std::to_string(packet->code) + ":" + std::to_string(packet->total_length) + ":" +
                      std::string(reinterpret_cast<const char*>(packet->payload), packet->total_length - 8));
  }
  std::vector<std::uint32_t> States() {
    std::lock_guard lock(mutex);
    return states;
  }
  std::vector<std::string> Packets() {
    std::lock_guard lock(mutex);
    return packets;
  }

 private:
  std::mutex mutex;
  std::vector<std::uint32_t> states;
  std::vector<std::string> packets;
};

class ConnectionLrpcTest : public platform::testing::PlatformTest {
 protected:
  void TearDown() override {
    // Receivers of connections the service still held end once it is gone.
    EXPECT_TRUE(WaitUntil([] { return RegisteredThreads() == 0 && RegisteredConnections() == 0; }));
    PlatformTest::TearDown();
  }

  RefPtr<LRPCBinder> binder_ = LRPCBinder::Create("VaultkeepDemon");
};

TEST_F(ConnectionLrpcTest, AbsentServerGivesTheClosedStateAndItsErrorOnce) {
  RefPtr<Connection> connection = binder_->Connect(false);
  ASSERT_TRUE(connection);
  EXPECT_EQ(kStateClosed, connection->GetState());
  EXPECT_EQ(kLastErrorReceiveFailed, connection->TakeLastError());
  EXPECT_EQ(kLastErrorNone, connection->TakeLastError());
}

TEST_F(ConnectionLrpcTest, ConnectionWithoutABindingClosesWithoutAReceiveCall) {
  BackupServicePeer peer({});
  ASSERT_TRUE(peer.ready());
  platform::ScopedFault fault("RpcBindingFromStringBindingA", RPC_S_OUT_OF_MEMORY);
  RefPtr<Connection> connection = binder_->Connect(false);
  ASSERT_TRUE(connection);
  EXPECT_EQ(kStateClosed, connection->GetState());
  EXPECT_EQ(kLastErrorNone, connection->TakeLastError());
  for (const auto& line : peer.LogLines()) EXPECT_EQ(std::string::npos, line.find("request")) << line;
}

TEST_F(ConnectionLrpcTest, FailedSendStopsDelivery) {
  BackupServicePeer peer({});
  ASSERT_TRUE(peer.ready());
  RefPtr<Connection> connection = binder_->Connect(false);
  ASSERT_EQ(kStateOpen, connection->GetState());
  QuillonPacket packet(20009, nullptr, 0);
  {
    platform::ScopedFault fault("I_RpcSendReceive", RPC_S_CALL_FAILED);
    EXPECT_FALSE(connection->Send(&packet));
  }
  // Delivery is stopped: a delivery loop ends at once, and the binding is
  // gone, so the next send fails too.
  connection->RunDelivery();
  EXPECT_FALSE(connection->Send(&packet));
}

TEST_F(ConnectionLrpcTest, ServiceThatCannotBeKeptGivesTheClosedState) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool was_open;
  } cases[] = {{"refusing", {"--refuse"}, false}, {"dropping mid-call", {"--drop-mid-call"}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BackupServicePeer peer(c.options);
    ASSERT_TRUE(peer.ready());
    RefPtr<ConnectionLRPC> connection = binder_->Create();
    auto listener = RefPtr<RecordingListener>::Adopt(new RecordingListener);
    connection->AddListener(listener.get());
    connection->Start(nullptr);
    ASSERT_TRUE(WaitUntil([&] { return connection->GetState() == kStateClosed && RegisteredThreads() == 0; }));
    EXPECT_EQ(kLastErrorReceiveFailed, connection->TakeLastError());
    EXPECT_EQ(0u, RegisteredConnections());
    const std::vector<std::uint32_t> expected =
        c.was_open ? std::vector<std::uint32_t>{kStateOpen, kStateClosed} : std::vector<std::uint32_t>{};
    EXPECT_EQ(expected, listener->States());
  }
}

TEST_F(ConnectionLrpcTest, OpenConnectionSendsAndTheServiceCloseEmptiesBothRegistries) {
  BackupServicePeer peer({"--close-on", "20009"});
  ASSERT_TRUE(peer.ready());
  RefPtr<Connection> connection = binder_->Connect(false);
  ASSERT_TRUE(connection);
  // Settled on return: open, with the service's id, and registered.
  ASSERT_EQ(kStateOpen, connection->GetState());
  EXPECT_EQ(7u, connection->GetId());
  EXPECT_EQ(1u, RegisteredConnections());
  EXPECT_EQ(1u, RegisteredThreads());
  // An open connection is not started again.
  auto* lrpc = static_cast<ConnectionLRPC*>(connection.get());
  EXPECT_FALSE(lrpc->Start(nullptr));
  EXPECT_EQ(kStateOpen, connection->GetState());
  EXPECT_EQ(7u, connection->GetId());

  const std::uint8_t payload[4] = {1, 0, 0, 0};
  QuillonPacket other(20002, payload, 4);
  EXPECT_TRUE(connection->Send(&other));
  QuillonPacket stop(20009, nullptr, 0);
  EXPECT_TRUE(connection->Send(&stop));
  EXPECT_TRUE(WaitUntil([&] { return connection->GetState() == kStateClosed; }));
  EXPECT_TRUE(WaitUntil([] { return RegisteredConnections() == 0 && RegisteredThreads() == 0; }));
  EXPECT_EQ(kLastErrorNone, connection->TakeLastError());
  EXPECT_TRUE(peer.WaitForLog("send id=7 size=12 code=20002 image=224e00000c00000001000000"));
  EXPECT_TRUE(peer.WaitForLog("send id=7 size=8 code=20009 image=294e000008000000"));
}

TEST_F(ConnectionLrpcTest, ReceivedBlocksReachListenersOrAreRefused) {
  BackupServicePeer peer({"--send", "0a0000000c000000abcdef01",  // a packet with a 4-byte payload
                          "--send", "0b00000008000000",          // an empty payload
                          "--send", "",                          // size 0: ignored
                          "--send", "0c000000",                  // shorter than a header
                          "--send", "0d0000000900000000",        // length field says 9 of 9: fine
                          "--send", "0e0000000800000000"});      // says 8, has 9
  ASSERT_TRUE(peer.ready());
  RefPtr<Connection> connection = binder_->Connect(false);
  ASSERT_EQ(kStateOpen, connection->GetState());
  auto listener = RefPtr<RecordingListener>::Adopt(new RecordingListener);
  connection->AddListener(listener.get());
  ASSERT_TRUE(WaitUntil([&] {
    int replies = 0;
    for (const auto& line : peer.LogLines()) replies += line.rfind("reply num=1", 0) == 0;
    return replies == 6;
  }));
  std::vector<std::string> replies;
  for (const auto& line : peer.LogLines()) {
    if (line.rfind("reply num=1", 0) == 0) replies.push_back(line);
  }
  EXPECT_EQ((std::vector<std::string>{"reply num=1 status=0", "reply num=1 status=0", "reply num=1 status=0",
                                      "reply num=1 status=1", "reply num=1 status=0", "reply num=1 status=1"}),
            replies);

  // Queued until delivery runs, then delivered on the delivery thread.
  EXPECT_TRUE(listener->Packets().empty());
  std::unique_ptr<Processor::ThreadImpl> delivery = connection->StartDeliveryThread();
  ASSERT_TRUE(WaitUntil([&] { return listener->Packets().size() == 3; }));
  EXPECT_EQ((std::vector<std::string>{"10:12:\xab\xcd\xef\x01", std::string("11:8:"), std::string("13:9:\0", 6)}),
            listener->Packets());
  connection->StopDelivery();
  delivery.reset();
  EXPECT_EQ((std::vector<std::uint32_t>{kStateExecutorSet, kStateExecutorRestored}), listener->States());
}

TEST_F(ConnectionLrpcTest, RestartingAnOpenCallCancelsItAndJoinsTheReceiver) {
  BackupServicePeer peer({"--never-close"});
  ASSERT_TRUE(peer.ready());
  RefPtr<Connection> connection = binder_->Connect(false);
  ASSERT_EQ(kStateOpen, connection->GetState());
  // Another executor moves the state off "open", so Start takes it again.
  auto outside = RefPtr<Processor::Listener>::Adopt(new Processor::Listener);
  connection->SetExecutor(outside.get());
  EXPECT_EQ(kStateExecutorSet, connection->GetState());
  connection->RestoreExecutor();
  auto* lrpc = static_cast<ConnectionLRPC*>(connection.get());
  EXPECT_TRUE(lrpc->Start(nullptr));
  EXPECT_TRUE(peer.WaitForLog("gone id=7"));
  EXPECT_EQ(8u, connection->GetId());
  EXPECT_EQ(1u, RegisteredConnections());
  EXPECT_EQ(1u, RegisteredThreads());
  EXPECT_EQ(kLastErrorReceiveFailed, connection->TakeLastError());  // the cancelled call
}

TEST_F(ConnectionLrpcTest, WaitingConnectsAreOneAtATimeAndCancelEndsTheWait) {
  std::atomic<bool> answered{false};
  RefPtr<Connection> waited;
  std::thread first([&] {
    waited = binder_->Connect(true);
    answered = true;
  });
  // Until the first connect is pending, a connect without waiting still
  // makes (closed) connections.
  ASSERT_TRUE(WaitUntil([&] { return !binder_->Connect(false); }));
  EXPECT_FALSE(binder_->Connect(true));
  EXPECT_FALSE(answered.load());
  binder_->Cancel();
  first.join();
  EXPECT_FALSE(waited);
  // The binder is free again.
  EXPECT_TRUE(binder_->Connect(false));
}

TEST_F(ConnectionLrpcTest, WaitingConnectStartsWhenTheServerEventIsSignalled) {
  BackupServicePeer peer({});
  ASSERT_TRUE(peer.ready());
  RefPtr<Connection> waited;
  std::thread first([&] { waited = binder_->Connect(true); });
  ASSERT_TRUE(WaitUntil([&] { return !binder_->Connect(false); }));
  // The service says it is up through its named event.
  std::u16string name = ServerStatusEvent::EventName("VaultkeepDemon");
  EXPECT_EQ(u"Global\\QUILLON_SERVER_STATUS_EVENT_VaultkeepDemon", name);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
  SetEvent(event);
  first.join();
  CloseHandle(event);
  ASSERT_TRUE(waited);
  EXPECT_EQ(kStateOpen, waited->GetState());
}

TEST_F(ConnectionLrpcTest, EventNameHasTheGlobalPrefixOnlyOnNtFiveAndLater) {
  platform::VersionRecord nt4;
  nt4.major = 4;
  nt4.minor = 0;
  platform::SetVersionRecordForTesting(nt4);
  EXPECT_EQ(u"QUILLON_SERVER_STATUS_EVENT_x", ServerStatusEvent::EventName("x"));
  platform::SetVersionRecordForTesting(platform::VersionRecord::Windows98());
  EXPECT_EQ(u"QUILLON_SERVER_STATUS_EVENT_x", ServerStatusEvent::EventName("x"));
  platform::SetVersionRecordForTesting(platform::VersionRecord::Windows7Sp1());
  EXPECT_EQ(u"Global\\QUILLON_SERVER_STATUS_EVENT_x", ServerStatusEvent::EventName("x"));
}

TEST_F(ConnectionLrpcTest, StopBackupPicksThePacketByVersionAndEndsWhenTheServiceCloses) {
  struct Case {
    const char* version;
    const char* logged;
  } cases[] = {
      {"18.0.0.5019", "send id=7 size=8 code=20009 image=294e000008000000"},
      {"19.1", "send id=7 size=8 code=20009 image=294e000008000000"},
      {"18.0.0.5018", "send id=7 size=12 code=20002 image=224e00000c00000001000000"},
      {"17.9.9.9999", "send id=7 size=12 code=20002 image=224e00000c00000001000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    BackupServicePeer peer({"--close-on", "any"});
    ASSERT_TRUE(peer.ready());
    EXPECT_EQ(StopBackupResult::kStopped, StopBackup("VaultkeepDemon", c.version));
    EXPECT_TRUE(peer.WaitForLog(c.logged));
    ASSERT_TRUE(WaitUntil([] { return RegisteredThreads() == 0; }));
  }
}

TEST_F(ConnectionLrpcTest, StopBackupGivesUpAfterItsPollsInVirtualTime) {
  EXPECT_EQ(StopBackupResult::kNotReached, StopBackup("VaultkeepDemon", "18.0.0.5019"));
  {
    BackupServicePeer peer({"--never-close"});
    ASSERT_TRUE(peer.ready());
    platform::SetVirtualTimeForTesting(true);
    ULONGLONG before = GetTickCount64();
    EXPECT_EQ(StopBackupResult::kTimedOut, StopBackup("VaultkeepDemon", "18.0.0.5019"));
    EXPECT_GE(GetTickCount64() - before, 180000u);
  }
  // The service gone, its still-open connection closes by itself.
  EXPECT_TRUE(WaitUntil([] { return RegisteredThreads() == 0; }));
}

TEST_F(ConnectionLrpcTest, AServiceThatTakesTheCallAndThenStallsIsGivenUpOnAfterTheLimit) {
  platform::SetVirtualTimeForTesting(true);
  {
    BackupServicePeer peer({"--stall-receive"});
    ASSERT_TRUE(peer.ready());
    ULONGLONG before = GetTickCount64();
    RefPtr<Connection> connection;
    RunWhileMovingClock([&] { connection = binder_->Connect(false); },
                        [&] { return peer.WaitForLog("stalled receive", 0); });
    ASSERT_TRUE(connection);
    EXPECT_EQ(kStateClosed, connection->GetState());
    EXPECT_EQ(kLastErrorNoAnswer, connection->TakeLastError());
    EXPECT_GE(GetTickCount64() - before, kConnectTimeLimitMs);
    EXPECT_TRUE(peer.WaitForLog("gone receive"));
  }
  {
    BackupServicePeer peer({"--stall-send"});
    ASSERT_TRUE(peer.ready());
    RefPtr<Connection> connection = binder_->Connect(false);
    ASSERT_EQ(kStateOpen, connection->GetState());
    ULONGLONG before = GetTickCount64();
    QuillonPacket packet(20009, nullptr, 0);
    bool sent = true;
    RunWhileMovingClock([&] { sent = connection->Send(&packet); },
                        [&] { return peer.WaitForLog("stalled send id=7", 0); });
    EXPECT_FALSE(sent);
    EXPECT_EQ(kLastErrorNoAnswer, connection->TakeLastError());
    EXPECT_GE(GetTickCount64() - before, kCallTimeLimitMs);
    EXPECT_TRUE(peer.WaitForLog("gone send id=7"));
  }
}

TEST_F(ConnectionLrpcTest, StopBackupEndsWithNoAnswerWhenTheServiceStalls) {
  platform::SetVirtualTimeForTesting(true);
  struct Case {
    const char* option;
    const char* stall;
  } cases[] = {{"--stall-receive", "stalled receive"}, {"--stall-send", "stalled send id=7"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    BackupServicePeer peer({c.option});
    ASSERT_TRUE(peer.ready());
    ULONGLONG before = GetTickCount64();
    StopBackupResult result = StopBackupResult::kStopped;
    RunWhileMovingClock([&] { result = StopBackup("VaultkeepDemon", "18.0.0.5019"); },
                        [&] { return peer.WaitForLog(c.stall, 0); });
    EXPECT_EQ(StopBackupResult::kNoAnswer, result);
    EXPECT_LT(GetTickCount64() - before, 180000u);
  }
}

}  // namespace
