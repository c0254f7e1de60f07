// The backup service's RPC interface as its client sees it: the two client
// procedures (the long receive call and the send call), the server stubs of
// the two callbacks the service makes during the receive call, and their
// dispatch to the receiving thread's callback table.
//
// A receiving thread passes its table; callbacks arrive on that same thread
// while the receive call is open, so the table needs no lock:
//
//   const Processor::Network::CallbackTable table{&OnConnected, &OnData};
//   RPC_STATUS status = Processor::Network::ReceiveWithCallbacks(binding, &table);
//   ...
//   RPC_STATUS sent = Processor::Network::RpcSend(binding, id, size, image);
//
// Wire form (NDR, little-endian unless the message says otherwise): the send
// call carries the connection id, the size, and a conformant byte array
// behind a reference pointer (its count, then the bytes); callback 0 one
// 32-bit value; callback 1 the connection id, the size, and a full pointer
// (a referent id, 0 for null) followed by the deferred conformant array.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32/modules/win32.h"

// The RPC run-time's memory for unmarshalled arrays: the standard allocator.
void* midl_user_allocate(std::size_t size);
void midl_user_free(void* block);

namespace Processor::Network {

struct CallbackTable {
  // Called with the id the service assigned to this connection.
  void (*OnConnected)(std::uint32_t value);
  // One received block, allocated with midl_user_allocate and owned by the
  // callee from now on (null only with size 0). Answers 0, or the status
  // raised back to the service (1 refuses the block).
  RPC_STATUS (*OnData)(std::uint32_t connection_id, std::uint32_t size, std::uint8_t* block);
};

// The interface (5e83b1c7-2fa4-4d96-b0e8-91c3a7d54f20 1.0 over NDR 2.0) with
// the callback dispatch table {ConnectedCallbackStub, DataCallbackStub}.
const RPC_CLIENT_INTERFACE& ServiceClientInterface();

// Procedure 0: open until the service ends it. 0, or the call's failure.
RPC_STATUS RpcReceive(RPC_BINDING_HANDLE binding);
// Procedure 1: one packet's wire image. A null block is RPC_X_NULL_REF_POINTER
// and nothing is sent.
RPC_STATUS RpcSend(RPC_BINDING_HANDLE binding, std::uint32_t connection_id, std::uint32_t size,
                   const std::uint8_t* block);
// RpcReceive with the table as the calling thread's callback table for the
// length of the call.
RPC_STATUS ReceiveWithCallbacks(RPC_BINDING_HANDLE binding, const CallbackTable* table);

// Hand a callback to the calling thread's table. Without a table the
// callback is ignored (a block is freed).
void DispatchConnected(std::uint32_t value);
RPC_STATUS DispatchData(std::uint32_t connection_id, std::uint32_t size, std::uint8_t* block);

// Server stubs of callbacks 0 and 1: convert a foreign data representation,
// unmarshal with bounds checks (RPC_X_BAD_STUB_DATA, the dispatcher not
// called, for a short or inconsistent message), then dispatch.
RPC_STATUS ConnectedCallbackStub(PRPC_MESSAGE message);
RPC_STATUS DataCallbackStub(PRPC_MESSAGE message);

}  // namespace Processor::Network
