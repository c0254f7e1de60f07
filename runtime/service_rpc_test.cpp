// Tests of the service interface's stubs and callback dispatch against the
// stand-in backup service.
#include "runtime/service_rpc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/testing/platform_test.h"
#include "product_stand_ins/backup_service_peer_process.h"
#include "runtime/receive_recorder_test_util.h"

namespace {

using platform::product::BackupServicePeer;
using receive_recorder::Block;
using receive_recorder::ReceiveThread;

// Drives the client stubs over a named pipe against a peer process started by each test that needs
// one, and checks both ends: what reached the callback table and what the peer logged. The fixture
// owns only the binding handle. A receive thread holds the long call open while the test thread
// sends, and joining that thread gives the status with which the call ended.
class ServiceRpcTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // Making a binding from a string does not contact the server, so this succeeds before a peer
    // is running.
    ASSERT_EQ(RPC_S_OK, RpcBindingFromStringBindingA(
                            reinterpret_cast<RPC_CSTR>(const_cast<char*>("ncacn_np:[\\pipe\\VaultkeepDemon]")),
                            &binding_));
  }
  void TearDown() override {
    RpcBindingFree(&binding_);
    PlatformTest::TearDown();
  }
  RPC_BINDING_HANDLE binding_ = nullptr;
};

// Callbacks as the service sends them, each case ending with the service
// dropping the call; what reached the table and what the service was told.
TEST_F(ServiceRpcTest, CallbackStubsUnmarshalOrRefuseBeforeDispatch) {
  // The explicit length is needed because the bytes include zeros; without it the string would end
  // after the first byte.
  const std::string image("\x01\x00\x00\x00\x08\x00\x00\x00", 8);
  // The raw callbacks are cut or altered at successive reads of the stubs. In the differing count
  // case the longs are 7, 8, 0x00020000 and 4, and count 4 against size 8 is refused before any
  // bytes are copied. In the shorter array case the count 8 matches, but only 4 bytes follow. A
  // referent of 0 skips the count check altogether, so size 4 reaches the table with a null block.
  struct Case {
    const char* name;
    std::vector<std::string> options;
    // It is {7} even where the connected message is cut short, because the peer's regular
    // connected callback is dispatched as well.
    std::vector<std::uint32_t> connected;
    std::vector<Block> blocks;
    // Status 1783 is RPC_X_BAD_STUB_DATA, returned by a stub before it dispatches.
    std::vector<std::string> replies;
  } cases[] = {
      {"blocks", {"--send", "0100000008000000", "--send", ""}, {7}, {{7, 8, image}, {7, 0, std::nullopt}},
       {"reply num=1 status=0"}},
      {"big-endian", {"--big-endian", "--send", "0100000008000000"}, {7}, {{7, 8, image}},
       {"reply num=1 status=0"}},
      {"connected message ends inside the value", {"--raw-callback", "0:070000"}, {7}, {},
       {"reply num=0 status=1783"}},
      {"data message ends inside the size", {"--raw-callback", "1:0700000008"}, {7}, {},
       {"reply num=1 status=1783"}},
      {"array count differs from the size",
       {"--raw-callback", "1:07000000080000000000020004000000aabbccdd"}, {7}, {},
       {"reply num=1 status=1783"}},
      {"array shorter than its count", {"--raw-callback", "1:07000000080000000000020008000000aabbccdd"}, {7}, {},
       {"reply num=1 status=1783"}},
      {"size without a block", {"--raw-callback", "1:070000000400000000000000"}, {7}, {{7, 4, std::nullopt}},
       {"reply num=1 status=0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options = c.options;
    // Dropping the call makes the receive end with RPC_S_CALL_FAILED, so Join returns and the
    // recorder can be read after its thread has finished.
    options.push_back("--drop-mid-call");
    BackupServicePeer peer(options);
    ASSERT_TRUE(peer.ready());
    ReceiveThread receive(binding_);
    EXPECT_EQ(RPC_S_CALL_FAILED, receive.Join());
    EXPECT_EQ(c.connected, receive.recorder.connected);
    EXPECT_EQ(c.blocks, receive.recorder.blocks);
    for (const auto& reply : c.replies) EXPECT_TRUE(peer.WaitForLog(reply)) << reply;
  }
}

TEST_F(ServiceRpcTest, RefusedBlockIsReportedToTheService) {
  BackupServicePeer peer({"--send", "0100000008000000", "--drop-mid-call"});
  ASSERT_TRUE(peer.ready());
  ReceiveThread receive(binding_);
  receive.recorder.data_answer = 1;
  EXPECT_EQ(RPC_S_CALL_FAILED, receive.Join());
  // The 1 travels from the table's OnData through DispatchData and DataCallbackStub unchanged, and
  // becomes the status of the reply.
  EXPECT_TRUE(peer.WaitForLog("reply num=1 status=1"));
}

TEST_F(ServiceRpcTest, ReceiveEndsWhenTheServiceClosesAndSendCarriesThePacket) {
  BackupServicePeer peer({"--close-on", "20009"});
  ASSERT_TRUE(peer.ready());
  ReceiveThread receive(binding_);
  // The one event is the connected callback, so the receive call is known to be open before the
  // closing packet is sent.
  ASSERT_TRUE(receive.WaitForEvents(1));
  const std::uint8_t stop[8] = {0x29, 0x4E, 0, 0, 8, 0, 0, 0};
  EXPECT_EQ(RPC_S_OK, Processor::Network::RpcSend(binding_, 7, 8, stop));
  EXPECT_EQ(RPC_S_OK, receive.Join());
  EXPECT_TRUE(peer.WaitForLog("send id=7 size=8 code=20009 image=294e000008000000"));
  EXPECT_TRUE(peer.WaitForLog("closed id=7"));
}

TEST_F(ServiceRpcTest, SendFailuresAreStatuses) {
  const std::uint8_t image[8] = {1, 0, 0, 0, 8, 0, 0, 0};
  // No peer exists yet, so the failure comes from the RPC run-time; the same binding works once a
  // peer is ready.
  EXPECT_EQ(RPC_S_SERVER_UNAVAILABLE, Processor::Network::RpcSend(binding_, 7, 8, image));
  BackupServicePeer peer({});
  ASSERT_TRUE(peer.ready());
  EXPECT_EQ(RPC_X_NULL_REF_POINTER, Processor::Network::RpcSend(binding_, 7, 8, nullptr));
  EXPECT_EQ(RPC_S_OK, Processor::Network::RpcSend(binding_, 7, 8, image));
  // Only the second send reached the service.
  int sends = 0;
  // The rfind from position 0 tests for a prefix, and each match adds 1. The null block never
  // shows up here because RpcSend returns before it builds a message.
  for (const auto& line : peer.LogLines()) sends += line.rfind("request proc=1", 0) == 0;
  EXPECT_EQ(1, sends);
}

// This thread never called ReceiveWithCallbacks, so its slot holds no table and both dispatchers
// take their null branch.
TEST_F(ServiceRpcTest, CallbacksOutsideAReceiveCallAreIgnored) {
  Processor::Network::DispatchConnected(3);
  auto* block = static_cast<std::uint8_t*>(midl_user_allocate(4));
  // The block is freed rather than lost (the leak checker would tell).
  EXPECT_EQ(RPC_S_OK, Processor::Network::DispatchData(3, 4, block));
}

}  // namespace
