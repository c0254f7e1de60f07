// The RPC run-time's server side: calls answered by the dispatcher, faults,
// one thread per call, an endpoint held once, and the end of a server.
#include "platform/win32/network/rpc_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "platform/testing/platform_test.h"
#include "platform/win32/network/rpc.h"
#include "platform/win32/network/rpc_transport.h"

namespace {

// Drives a server on the single endpoint "Probe" through the ordinary client run-time. Start puts
// a dispatcher lambda behind the endpoint, and Call makes one whole client call to it, from
// binding to reply, so a test sees what a caller would see: a status and, on success, the reply's
// bytes. The first test checks replies, faults, a competing server and the server's end in one
// sequence. The second holds two calls inside the dispatcher with a mutex and condition variable
// while the server is being ended.
constexpr GUID kInterface = {0x6B1E4D20, 0x7C35, 0x4A91, {0x8E, 0x02, 0x5F, 0xA3, 0x61, 0xC7, 0x2D, 0x94}};

class RpcServerTest : public platform::testing::PlatformTest {
 protected:
  // One call to the endpoint "Probe": its status and the reply's bytes.
  static RPC_STATUS Call(unsigned procedure, const std::string& data, std::string* reply, const GUID& iid = kInterface) {
    RPC_BINDING_HANDLE binding = nullptr;
    RPC_STATUS status =
        RpcBindingFromStringBindingA(reinterpret_cast<RPC_CSTR>(const_cast<char*>("ncalrpc:[Probe]")), &binding);
    if (status != RPC_S_OK) return status;
    RPC_CLIENT_INTERFACE client{};
    client.Length = sizeof client;
    // The version 1.2 has to match the one the first test's dispatcher checks; otherwise its calls
    // would end in RPC_S_UNKNOWN_IF.
    client.InterfaceId = {iid, {1, 2}};
    RPC_MESSAGE m{};
    m.Handle = binding;
    m.ProcNum = procedure;
    m.RpcInterfaceInformation = &client;
    m.BufferLength = static_cast<unsigned>(data.size());
    status = I_RpcGetBuffer(&m);
    if (status == RPC_S_OK) {
      std::memcpy(m.Buffer, data.data(), data.size());
      status = I_RpcSendReceive(&m);
      // After a successful call the message describes the reply, no longer the request. On failure
      // the caller's string keeps its old contents.
      if (status == RPC_S_OK) reply->assign(static_cast<const char*>(m.Buffer), m.BufferLength);
      I_RpcFreeBuffer(&m);
    }
    RpcBindingFree(&binding);
    return status;
  }
  static std::unique_ptr<platform::rpc::Server> Start(platform::rpc::Dispatcher dispatcher, RPC_STATUS* status) {
    return platform::rpc::Server::Start(platform::rpc::LocalRpcEndpoint("Probe"), std::move(dispatcher), status);
  }
};

TEST_F(RpcServerTest, AnswersCallsAndFaults) {
  RPC_STATUS status = 0;
  auto server = Start(
      [](const platform::rpc::Request& call, std::vector<std::uint8_t>* reply) -> RPC_STATUS {
        if (std::memcmp(&call.interface_id.SyntaxGUID, &kInterface, sizeof(GUID)) != 0 || call.interface_id.SyntaxVersion.MajorVersion != 1 ||
            call.interface_id.SyntaxVersion.MinorVersion != 2) {
          return RPC_S_UNKNOWN_IF;
        }
        if (call.procedure == 9) return RPC_S_PROCNUM_OUT_OF_RANGE;
        // The procedure number becomes the first reply byte, so the test can tell that both number
        // and data arrived: procedure 3 with "abc" gives "3abc".
        reply->push_back(static_cast<std::uint8_t>('0' + call.procedure));
        reply->insert(reply->end(), call.data, call.data + call.size);
        return RPC_S_OK;
      },
      &status);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(status, RPC_S_OK);
  std::string reply;
  EXPECT_EQ(Call(3, "abc", &reply), RPC_S_OK);
  EXPECT_EQ(reply, "3abc");
  EXPECT_EQ(Call(9, "", &reply), RPC_S_PROCNUM_OUT_OF_RANGE);
  EXPECT_EQ(Call(1, "", &reply, GUID{}), RPC_S_UNKNOWN_IF);

  RPC_STATUS second = 0;
  // The first server is still alive here, so the endpoint is taken and this dispatcher gets no
  // calls.
  EXPECT_EQ(Start([](const platform::rpc::Request&, std::vector<std::uint8_t>*) { return RPC_S_OK; }, &second), nullptr);
  EXPECT_EQ(second, RPC_S_DUPLICATE_ENDPOINT);

  server.reset();
  EXPECT_EQ(Call(3, "abc", &reply), RPC_S_SERVER_UNAVAILABLE);
}

TEST_F(RpcServerTest, CallsRunAtOnceAndTheEndWaitsForThem) {
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  bool released = false;
  RPC_STATUS status = 0;
  // The lambda uses the locals above by reference. They are declared before the server and so
  // outlive it, which matters because its destructor waits for calls still using them.
  auto server = Start(
      [&](const platform::rpc::Request&, std::vector<std::uint8_t>* reply) -> RPC_STATUS {
        // Waiting on the condition variable gives up this lock, which lets the second call enter
        // and raise the count.
        std::unique_lock lock(mutex);
        ++arrived;
        changed.notify_all();
        // Both calls are in the server at the same time, or neither returns.
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return arrived == 2 && released; });
        reply->push_back(arrived == 2 ? 'y' : 'n');
        return RPC_S_OK;
      },
      &status);
  ASSERT_NE(server, nullptr);
  std::string a;
  std::string b;
  auto first = std::async(std::launch::async, [&] { return Call(1, "", &a); });
  auto second = std::async(std::launch::async, [&] { return Call(2, "", &b); });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return arrived == 2; }));
  }
  // Ending the server while both are in progress waits for their replies.
  auto ending = std::async(std::launch::async, [&] { server.reset(); });
  // A timeout is the expected result: the reset must still be blocked, since neither call has been
  // released.
  EXPECT_EQ(ending.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  ending.wait();
  EXPECT_EQ(first.get(), RPC_S_OK);
  EXPECT_EQ(second.get(), RPC_S_OK);
  // A server running calls one after another would have let the first wait run out with a count of
  // 1 and answered "n".
  EXPECT_EQ(a, "y");
  EXPECT_EQ(b, "y");
}

}  // namespace
