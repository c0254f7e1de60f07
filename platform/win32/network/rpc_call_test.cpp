// Tests of string bindings, binding handles and calls of the RPC run-time,
// against the stand-in backup service running as another process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/handle_table.h"
#include "platform/win32/kernel/thread.h"
#include "platform/win32/network/rpc.h"
#include "platform/win32/network/rpc_transport.h"
#include "product_stand_ins/backup_service_peer_process.h"

namespace {

using platform::product::BackupServicePeer;

// Only a cast: null stays null, which the compose cases use for absent parts.
RPC_CSTR Text(const char* text) { return reinterpret_cast<RPC_CSTR>(const_cast<char*>(text)); }

TEST(RpcStringBindingTest, ComposesTheWindowsForm) {
  // Null and empty parts must give the same text, so the first two cases leave out the same parts
  // in the two ways.
  struct Case {
    const char *uuid, *protseq, *address, *endpoint, *options, *expected;
  } cases[] = {
      {nullptr, "ncacn_np", nullptr, "\\pipe\\VaultkeepDemon", nullptr, "ncacn_np:[\\pipe\\VaultkeepDemon]"},
      {"", "ncacn_np", "", "\\pipe\\x", "", "ncacn_np:[\\pipe\\x]"},
      {"5e83b1c7-2fa4-4d96-b0e8-91c3a7d54f20", "ncacn_np", "host", "\\pipe\\x", "security=none",
       "5e83b1c7-2fa4-4d96-b0e8-91c3a7d54f20@ncacn_np:host[\\pipe\\x,security=none]"},
      {nullptr, "ncalrpc", nullptr, nullptr, nullptr, "ncalrpc:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    RPC_CSTR binding = nullptr;
    ASSERT_EQ(RPC_S_OK, RpcStringBindingComposeA(Text(c.uuid), Text(c.protseq), Text(c.address), Text(c.endpoint),
                                                 Text(c.options), &binding));
    EXPECT_STREQ(c.expected, reinterpret_cast<char*>(binding));
    // Frees the composed copy and must also clear the caller's pointer, checked next.
    RpcStringFreeA(&binding);
    EXPECT_EQ(nullptr, binding);
  }
}

// The cases cover each step of the parser: the UUID, the colon, the closing bracket, the protocol,
// the address and the endpoint. "\pipe\" without a name fails because nothing follows the
// 6-character prefix.
TEST(RpcStringBindingTest, BindsOnlyLocalNamedPipes) {
  struct Case {
    const char* text;
    RPC_STATUS expected;
  } cases[] = {
      {"ncacn_np:[\\pipe\\VaultkeepDemon]", RPC_S_OK},
      {"ncacn_np:[\\PIPE\\x,security=none]", RPC_S_OK},
      {"ncacn_np:[endpoint=\\pipe\\x]", RPC_S_OK},
      {"5e83b1c7-2fa4-4d96-b0e8-91c3a7d54f20@ncacn_np:[\\pipe\\x]", RPC_S_OK},
      {"not-a-uuid@ncacn_np:[\\pipe\\x]", RPC_S_INVALID_STRING_BINDING},
      {"ncacn_np", RPC_S_INVALID_STRING_BINDING},
      {"ncacn_np:[\\pipe\\x", RPC_S_INVALID_STRING_BINDING},
      {"ncalrpc:[Brenmark Tarnwick2]", RPC_S_OK},
      {"ncalrpc:host[x]", RPC_S_INVALID_NET_ADDR},
      {"ncalrpc:", RPC_S_INVALID_ENDPOINT_FORMAT},
      {"ncalrpc:[a\\b]", RPC_S_INVALID_ENDPOINT_FORMAT},
      {"ncadg_ip_udp:[1]", RPC_S_PROTSEQ_NOT_SUPPORTED},
      {"ncacn_ip_tcp:127.0.0.1[80]", RPC_S_PROTSEQ_NOT_SUPPORTED},
      {"ncacn_np:server[\\pipe\\x]", RPC_S_INVALID_NET_ADDR},
      {"ncacn_np:[x]", RPC_S_INVALID_ENDPOINT_FORMAT},
      {"ncacn_np:[\\pipe\\]", RPC_S_INVALID_ENDPOINT_FORMAT},
      {"ncacn_np:", RPC_S_INVALID_ENDPOINT_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A value that is not null, so the null expected after a failure proves that the function
    // cleared it.
    RPC_BINDING_HANDLE binding = reinterpret_cast<RPC_BINDING_HANDLE>(1);
    EXPECT_EQ(c.expected, RpcBindingFromStringBindingA(Text(c.text), &binding));
    if (c.expected == RPC_S_OK) {
      ASSERT_NE(nullptr, binding);
      EXPECT_EQ(RPC_S_OK, RpcBindingFree(&binding));
      EXPECT_EQ(nullptr, binding);
    } else {
      EXPECT_EQ(nullptr, binding);
    }
  }
}

TEST(RpcStringBindingTest, FreedAndForeignHandlesAreRefused) {
  RPC_BINDING_HANDLE binding = nullptr;
  ASSERT_EQ(RPC_S_OK, RpcBindingFromStringBindingA(Text("ncacn_np:[\\pipe\\x]"), &binding));
  // RpcBindingFree nulls the variable it is given, so a stale handle can only be had from a second
  // copy.
  RPC_BINDING_HANDLE copy = binding;
  ASSERT_EQ(RPC_S_OK, RpcBindingFree(&binding));
  EXPECT_EQ(RPC_S_INVALID_BINDING, RpcBindingFree(&copy));
  RPC_MESSAGE message{};
  message.Handle = copy;
  // The handle is checked before anything else in the message, so neither call needs a buffer or a
  // running server.
  EXPECT_EQ(RPC_S_INVALID_BINDING, I_RpcGetBuffer(&message));
  EXPECT_EQ(RPC_S_INVALID_BINDING, I_RpcSendReceive(&message));
}

TEST(RpcEndpointTest, SocketNamesDependOnRootAndFoldedEndpoint) {
  std::string a = platform::rpc::EndpointSocketName("\\pipe\\VaultkeepDemon");
  // The two spellings differ only in case, so a client and a server that write the pipe name
  // differently still meet.
  EXPECT_EQ(a, platform::rpc::EndpointSocketName("\\PIPE\\vaultkeepdemon"));
  EXPECT_NE(a, platform::rpc::EndpointSocketName("\\pipe\\Other"));
  EXPECT_LT(a.size(), 107u);
}

// What the test's callback functions saw.
struct Seen {
  // Atomic because a callback runs on the thread that makes the call, which for BackgroundReceive
  // is not the test's own.
  std::atomic<int> calls{0};
  std::atomic<unsigned> last_number{0};
  RPC_STATUS answer = RPC_S_OK;
};
// Global because a dispatch function receives only the message and has no argument for test state.
// SetUp resets the count and the answer.
Seen g_seen;

RPC_STATUS RecordCallback(PRPC_MESSAGE message) {
  g_seen.last_number = message->ProcNum;
  ++g_seen.calls;
  // Anything but RPC_S_OK goes back to the server as a callback fault with this number.
  return g_seen.answer;
}

RPC_DISPATCH_FUNCTION g_functions[] = {&RecordCallback, &RecordCallback};
// The count must match the array: AnswerCallback calls entries 0 and 1 and refuses callback 2
// without reading past the end.
RPC_DISPATCH_TABLE g_table{2, g_functions};
// The backup service's interface, with this test's callbacks.
const RPC_CLIENT_INTERFACE g_interface{
    sizeof(RPC_CLIENT_INTERFACE),
    {{0x5E83B1C7, 0x2FA4, 0x4D96, {0xB0, 0xE8, 0x91, 0xC3, 0xA7, 0xD5, 0x4F, 0x20}}, {1, 0}},
    {{0x8A885D04, 0x1CEB, 0x11C9, {0x9F, 0xE8, 0x08, 0x00, 0x2B, 0x10, 0x48, 0x60}}, {2, 0}},
    &g_table};

class RpcCallTest : public platform::testing::PlatformTest {
 public:
  void SetUp() override {
    PlatformTest::SetUp();
    g_seen.calls = 0;
    g_seen.answer = RPC_S_OK;
    ASSERT_EQ(RPC_S_OK, RpcBindingFromStringBindingA(Text("ncacn_np:[\\pipe\\VaultkeepDemon]"), &binding_));
  }
  // Also runs when SetUp failed; the handle is then null and RpcBindingFree merely returns an
  // error, which is ignored.
  void TearDown() override {
    RpcBindingFree(&binding_);
    PlatformTest::TearDown();
  }

  // One call of procedure `number` with the test interface (or none).
  RPC_STATUS CallProcedure(unsigned number, const std::vector<std::uint8_t>& body,
                           const RPC_CLIENT_INTERFACE* iface = &g_interface) {
    RPC_MESSAGE message{};
    message.Handle = binding_;
    message.ProcNum = number;
    // The cast only fits the field's type; the run-time reads the interface through a const
    // pointer.
    message.RpcInterfaceInformation = const_cast<RPC_CLIENT_INTERFACE*>(iface);
    // The length must be set first, as I_RpcGetBuffer allocates by it.
    message.BufferLength = static_cast<unsigned>(body.size());
    RPC_STATUS status = I_RpcGetBuffer(&message);
    if (status != RPC_S_OK) return status;
    if (!body.empty()) std::memcpy(message.Buffer, body.data(), body.size());
    status = I_RpcSendReceive(&message);
    // Frees whichever buffer the message now owns: the reply after a success, the request after a
    // failure.
    I_RpcFreeBuffer(&message);
    return status;
  }

  RPC_BINDING_HANDLE binding_ = nullptr;

  // A receive call (procedure 0) on a thread of its own; its status stays
  // -1 until the call has returned.
  struct BackgroundReceive {
    // The default member values are set before this body runs, so the new thread finds them in
    // place. The object must outlive the thread, which is why the tests wait for the thread before
    // it goes out of scope.
    explicit BackgroundReceive(RpcCallTest* test) : test(test) {
      thread = CreateThread(
          nullptr, 0,
          [](LPVOID argument) -> DWORD {
            auto* self = static_cast<BackgroundReceive*>(argument);
            self->status = self->test->CallProcedure(0, {});
            return 0;
          },
          this, 0, nullptr);
    }
    RpcCallTest* test;
    std::atomic<RPC_STATUS> status{-1};
    HANDLE thread = nullptr;
  };
};

// No peer is started here, so the status comes from the failed connection and no request is sent.
TEST_F(RpcCallTest, AbsentServerIsUnavailable) {
  EXPECT_EQ(RPC_S_SERVER_UNAVAILABLE, CallProcedure(0, {}));
}

// Each case starts a server of its own, so the options of one do not affect the next. Without an
// interface the request carries an all-zero id, which the server answers as unknown.
TEST_F(RpcCallTest, ServerOutcomesBecomeStatuses) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    unsigned procedure;
    bool with_interface;
    RPC_STATUS expected;
  } cases[] = {
      {"refused", {"--refuse"}, 0, true, RPC_S_ACCESS_DENIED},
      {"unknown interface", {}, 0, false, RPC_S_UNKNOWN_IF},
      {"unknown procedure", {}, 9, true, RPC_S_PROCNUM_OUT_OF_RANGE},
      {"dropped mid-call", {"--drop-mid-call"}, 0, true, RPC_S_CALL_FAILED},
      {"malformed send", {}, 1, true, RPC_X_BAD_STUB_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BackupServicePeer peer(c.options);
    ASSERT_TRUE(peer.ready());
    EXPECT_EQ(c.expected, CallProcedure(c.procedure, {1, 2, 3}, c.with_interface ? &g_interface : nullptr));
  }
}

TEST_F(RpcCallTest, CallbacksRunOnTheCallingThreadAndTheirStatusReachesTheServer) {
  BackupServicePeer peer({"--drop-mid-call", "--raw-callback", "1:00", "--raw-callback", "2:00"});
  ASSERT_TRUE(peer.ready());
  // Not RPC_S_OK, so callbacks 0 and 1 answer with a fault. This does not end the call: the next
  // callback still arrives, and the dropped connection is what fails it.
  g_seen.answer = 1;
  EXPECT_EQ(RPC_S_CALL_FAILED, CallProcedure(0, {}));
  EXPECT_EQ(2, g_seen.calls.load());  // callbacks 0 and 1; 2 is past the table
  EXPECT_TRUE(peer.WaitForLog("reply num=0 status=1"));
  EXPECT_TRUE(peer.WaitForLog("reply num=1 status=1"));
  // 1745 is RPC_S_PROCNUM_OUT_OF_RANGE, sent by AnswerCallback itself with no function called.
  EXPECT_TRUE(peer.WaitForLog("reply num=2 status=1745"));
}

TEST_F(RpcCallTest, CancelEndsTheThreadsCallInProgressOrItsNextOne) {
  BackupServicePeer peer({"--never-close"});
  ASSERT_TRUE(peer.ready());
  BackgroundReceive call(this);
  HANDLE thread = call.thread;
  ASSERT_NE(nullptr, thread);
  // The logged reply proves that the call is under way, so the cancel goes through its pipe and is
  // not left waiting for a later call.
  ASSERT_TRUE(peer.WaitForLog("reply num=0"));
  EXPECT_EQ(RPC_S_OK, RpcCancelThread(thread));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, INFINITE));
  CloseHandle(thread);
  // Read only after the thread has ended, when the status is sure to be stored.
  EXPECT_EQ(RPC_S_CALL_CANCELLED, call.status.load());
  EXPECT_TRUE(peer.WaitForLog("gone id=7"));

  // This thread has no call in progress, so the cancel is kept and BeginCall uses it up in the
  // next line.
  EXPECT_EQ(RPC_S_OK, RpcCancelThread(GetCurrentThread()));
  EXPECT_EQ(RPC_S_CALL_CANCELLED, CallProcedure(0, {}));
  // The cancel is spent: the next call reaches the server, which finds the
  // request malformed.
  EXPECT_EQ(RPC_X_BAD_STUB_DATA, CallProcedure(1, {1, 2, 3}));
}

TEST_F(RpcCallTest, CallTimeOutEndsACallTheServerHasStoppedAnswering) {
  BackupServicePeer peer({"--never-close"});
  ASSERT_TRUE(peer.ready());
  ASSERT_EQ(RPC_S_OK, RpcBindingSetOption(binding_, RPC_C_OPT_CALL_TIMEOUT, 5000));
  // Switched on before the thread starts, so that the call takes its deadline from the virtual
  // clock.
  platform::SetVirtualTimeForTesting(true);
  BackgroundReceive call(this);
  HANDLE thread = call.thread;
  ASSERT_NE(nullptr, thread);
  // Callback 0 answered: the watch starts again from the next read.
  ASSERT_TRUE(peer.WaitForLog("reply num=0"));
  while (platform::BlockedCallCountForTesting("I_RpcSendReceive") == 0) std::this_thread::yield();
  // The callback's answer was sent after the first read had ended, so a blocked call now is the
  // second read and its deadline is already set. Of the 5000 ms, 4999 leave 1.
  platform::AdvanceClockForTesting(4999);
  // Real time, giving a time-out that came too early the chance to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(-1, call.status.load());
  platform::AdvanceClockForTesting(1);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, INFINITE));
  CloseHandle(thread);
  // Back to the real clock before the next call is made.
  platform::SetVirtualTimeForTesting(false);
  EXPECT_EQ(RPC_S_CALL_CANCELLED, call.status.load());
  EXPECT_TRUE(peer.WaitForLog("gone id=7"));

  // Back to no time-out (INFINITE counts as none); the server still answers.
  EXPECT_EQ(RPC_S_OK, RpcBindingSetOption(binding_, RPC_C_OPT_CALL_TIMEOUT, INFINITE));
  EXPECT_EQ(RPC_X_BAD_STUB_DATA, CallProcedure(1, {1, 2, 3}));
}

TEST_F(RpcCallTest, OnlyTheCallTimeOutOfNamedPipeBindingsIsServed) {
  RPC_BINDING_HANDLE local = nullptr;
  ASSERT_EQ(RPC_S_OK, RpcBindingFromStringBindingA(Text("ncalrpc:[Brenmark Tarnwick2]"), &local));
  // Refused for the kind of binding, although the option itself is the one that named pipe
  // bindings accept.
  EXPECT_EQ(RPC_S_CANNOT_SUPPORT, RpcBindingSetOption(local, RPC_C_OPT_CALL_TIMEOUT, 1000));
  RpcBindingFree(&local);
  EXPECT_EQ(RPC_S_INVALID_ARG, RpcBindingSetOption(binding_, 1, 1));
  // Null is not among the live bindings, so it is refused like a stale handle.
  EXPECT_EQ(RPC_S_INVALID_BINDING, RpcBindingSetOption(nullptr, RPC_C_OPT_CALL_TIMEOUT, 1000));
}

}  // namespace
