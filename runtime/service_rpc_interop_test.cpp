// The service interface's wire bytes, as logged by the stand-in service,
// read back by an independent NDR decoder in Python.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/interop_test_util.h"
#include "platform/testing/platform_test.h"
#include "product_stand_ins/backup_service_peer_process.h"
#include "runtime/receive_recorder_test_util.h"
#include "runtime/service_rpc.h"

namespace {

// Runs one receive call and two sends against a peer process, then has a Python checker decode the
// logged bytes into lines that are compared with a fixed list. The parameter selects the byte
// order the peer uses, and the expected lines are the same for both, so a conversion mistake shows
// up as a different value.
class ServiceRpcInteropTest : public platform::testing::PlatformTest,
                              public ::testing::WithParamInterface<const char*> {};

TEST_P(ServiceRpcInteropTest, CallsAndCallbacksDecodeByTheNdrRules) {
  std::vector<std::string> options = {"--close-on", "20009", "--send", "0100000008000000", "--send", ""};
  if (std::string(GetParam()) == "big-endian") options.push_back("--big-endian");
  platform::product::BackupServicePeer peer(options);
  ASSERT_TRUE(peer.ready());
  RPC_BINDING_HANDLE binding = nullptr;
  ASSERT_EQ(RPC_S_OK, RpcBindingFromStringBindingA(
                          reinterpret_cast<RPC_CSTR>(const_cast<char*>("ncacn_np:[\\pipe\\VaultkeepDemon]")),
                          &binding));
  {
    receive_recorder::ReceiveThread receive(binding);
    // Three events are the connected callback and the two data callbacks. Waiting for them keeps
    // both sends behind the callbacks in the log, as the expected list demands.
    ASSERT_TRUE(receive.WaitForEvents(3));
    const std::uint8_t old_stop[12] = {0x22, 0x4E, 0, 0, 12, 0, 0, 0, 1, 0, 0, 0};
    // The first long is 0x4E29, or 20009, the code given to --close-on, so this send ends the
    // receive call and lets Join return. The packet before it carries 0x4E22, or 20002, and leaves
    // the call open.
    const std::uint8_t stop[8] = {0x29, 0x4E, 0, 0, 8, 0, 0, 0};
    EXPECT_EQ(RPC_S_OK, Processor::Network::RpcSend(binding, 7, 12, old_stop));
    EXPECT_EQ(RPC_S_OK, Processor::Network::RpcSend(binding, 7, 8, stop));
    EXPECT_EQ(RPC_S_OK, receive.Join());
  }
  RpcBindingFree(&binding);

  std::string log;
  for (const auto& line : peer.LogLines()) log += line + "\n";
  const std::string iface = "request 5e83b1c7-2fa4-4d96-b0e8-91c3a7d54f20 1.0 ";
  std::vector<std::string> expected = {
      iface + "proc=0",
      "callback0 value=7",
      "callback1 id=7 size=8 data=0100000008000000",
      "callback1 id=7 size=0 null",
      iface + "proc=1 id=7 size=12 data=224e00000c00000001000000",
      iface + "proc=1 id=7 size=8 data=294e000008000000",
  };
  // The comparison covers order and number of lines as well as their text, so an extra request or
  // callback fails it too.
  EXPECT_EQ(expected, interop::Lines(interop::RunChecker("service_rpc_check.py", "", log)));
}

INSTANTIATE_TEST_SUITE_P(DataRepresentations, ServiceRpcInteropTest, ::testing::Values("little-endian", "big-endian"));

}  // namespace
