// The server side of the layer's RPC run-time, for the layer's servers that
// take many calls at once (COM's object exporters and its surrogate): it
// listens on an endpoint, runs each call on a thread of its own and sends its
// reply or fault, in the frames of rpc_transport.h.
//
//   RPC_STATUS status;
//   auto server = platform::rpc::Server::Start(platform::rpc::LocalRpcEndpoint("OLE1F2E"),
//       [](const platform::rpc::Request& call, std::vector<std::uint8_t>* reply) -> RPC_STATUS {
//         reply->assign(call.data, call.data + call.size);
//         return RPC_S_OK;
//       }, &status);
//   ... clients call through I_RpcSendReceive with the binding "ncalrpc:[OLE1F2E]" ...
//   server.reset();  // no further calls; those in progress are finished
//
// A request names the interface it is for (rpc_transport.h); the server
// hands every interface to its dispatcher, which answers RPC_S_UNKNOWN_IF for
// one it does not serve. Callbacks to the client are not made.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/network/rpc.h"

namespace platform::rpc {

struct Request {
  RPC_SYNTAX_IDENTIFIER interface_id{};
  std::uint32_t procedure = 0;
  std::uint32_t data_representation = 0;
  // The procedure's bytes, after the interface's identity.
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// RPC_S_OK with the reply's bytes, or the fault the client's call returns.
using Dispatcher = std::function<RPC_STATUS(const Request& call, std::vector<std::uint8_t>* reply)>;

class Server {
 public:
  // Null with *status RPC_S_DUPLICATE_ENDPOINT when another server holds the
  // endpoint (of this machine: any process), RPC_S_OUT_OF_RESOURCES when it
  // cannot listen.
  static std::unique_ptr<Server> Start(const std::string& endpoint, Dispatcher dispatcher, RPC_STATUS* status);
  // Stops taking calls and waits for those in progress.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

 private:
  struct State;
  explicit Server(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace platform::rpc
