// The RPC run-time: UUIDs and their text forms, string bindings, binding
// handles, and the message calls that hand-written stubs make.
//
// UuidCreate makes random (version 4) UUIDs, as Windows does since 2000; the
// text form is 36 lower-case hexadecimal characters with hyphens, no braces.
//
// Calls travel over the two binding forms the programs use, a named pipe on
// the local machine ("ncacn_np", endpoint "\pipe\NAME") and local RPC
// ("ncalrpc", endpoint "NAME"). Each call is its
// own stream connection to the server of the endpoint, over a Unix-domain
// socket in the abstract namespace (see rpc_transport.h), carrying the
// stubs' NDR bytes as they are. A stub makes a call in three steps:
//
//   RPC_MESSAGE m{};
//   m.Handle = binding; m.ProcNum = 1; m.RpcInterfaceInformation = &client_interface;
//   m.BufferLength = 16 + size;
//   I_RpcGetBuffer(&m);                    // m.Buffer: room for the request
//   ... write the NDR request, set m.BufferLength to the bytes written ...
//   status = I_RpcSendReceive(&m);         // callbacks run here, on this thread
//   I_RpcFreeBuffer(&m);
//
// Callbacks the server makes during a call are dispatched on the calling
// thread through the client interface's dispatch table. There is no
// structured exception handling here: a callback's server stub answers an
// RPC_STATUS, 0 for success, anything else being the exception it raises to
// the server. A call in progress is cancelled by RpcCancelThread.
#pragma once

#include "platform/win32/kernel/types.h"

using RPC_STATUS = LONG;
using UUID = GUID;
using RPC_CSTR = unsigned char*;

inline constexpr RPC_STATUS RPC_S_OK = 0;
inline constexpr RPC_STATUS RPC_S_OUT_OF_MEMORY = 14;
inline constexpr RPC_STATUS RPC_S_INVALID_STRING_UUID = 1705;
inline constexpr RPC_STATUS RPC_S_UUID_NO_ADDRESS = 1739;
inline constexpr RPC_STATUS RPC_S_DUPLICATE_ENDPOINT = 1740;
inline constexpr RPC_STATUS RPC_S_ACCESS_DENIED = 5;
inline constexpr RPC_STATUS RPC_S_INVALID_ARG = 87;
inline constexpr RPC_STATUS RPC_S_INVALID_STRING_BINDING = 1700;
inline constexpr RPC_STATUS RPC_S_INVALID_BINDING = 1702;
inline constexpr RPC_STATUS RPC_S_PROTSEQ_NOT_SUPPORTED = 1703;
inline constexpr RPC_STATUS RPC_S_INVALID_ENDPOINT_FORMAT = 1706;
inline constexpr RPC_STATUS RPC_S_INVALID_NET_ADDR = 1707;
inline constexpr RPC_STATUS RPC_S_UNKNOWN_IF = 1717;
inline constexpr RPC_STATUS RPC_S_OUT_OF_RESOURCES = 1721;
inline constexpr RPC_STATUS RPC_S_SERVER_UNAVAILABLE = 1722;
inline constexpr RPC_STATUS RPC_S_CALL_FAILED = 1726;
inline constexpr RPC_STATUS RPC_S_PROTOCOL_ERROR = 1728;
inline constexpr RPC_STATUS RPC_S_INVALID_BOUND = 1734;
inline constexpr RPC_STATUS RPC_S_PROCNUM_OUT_OF_RANGE = 1745;
inline constexpr RPC_STATUS RPC_S_CANNOT_SUPPORT = 1764;
inline constexpr RPC_STATUS RPC_X_NULL_REF_POINTER = 1780;
inline constexpr RPC_STATUS RPC_X_BAD_STUB_DATA = 1783;
inline constexpr RPC_STATUS RPC_S_CALL_CANCELLED = 1818;

// The data representation of this machine: little-endian integers, ASCII
// characters, IEEE floats (the low 16 bits of DataRepresentation).
inline constexpr ULONG NDR_LOCAL_DATA_REPRESENTATION = 0x00000010;

// A binding handle: a pointer-sized token of the run-time.
using RPC_BINDING_HANDLE = void*;
using handle_t = RPC_BINDING_HANDLE;

struct RPC_VERSION {
  unsigned short MajorVersion;
  unsigned short MinorVersion;
};
struct RPC_SYNTAX_IDENTIFIER {
  GUID SyntaxGUID;
  RPC_VERSION SyntaxVersion;
};

struct RPC_MESSAGE;
using PRPC_MESSAGE = RPC_MESSAGE*;
// A callback's server stub: 0, or the status it raises to the server.
using RPC_DISPATCH_FUNCTION = RPC_STATUS (*)(PRPC_MESSAGE message);
struct RPC_DISPATCH_TABLE {
  unsigned int DispatchTableCount;
  RPC_DISPATCH_FUNCTION* DispatchTable;
};
struct RPC_CLIENT_INTERFACE {
  unsigned int Length;
  RPC_SYNTAX_IDENTIFIER InterfaceId;
  RPC_SYNTAX_IDENTIFIER TransferSyntax;
  // The callbacks the client serves, by callback number; may be null.
  RPC_DISPATCH_TABLE* DispatchTable;
};

struct RPC_MESSAGE {
  RPC_BINDING_HANDLE Handle;
  // The sender's data representation (NDR format label).
  ULONG DataRepresentation;
  void* Buffer;
  unsigned int BufferLength;
  unsigned int ProcNum;
  // The RPC_CLIENT_INTERFACE of the call.
  void* RpcInterfaceInformation;
};

// "[obj_uuid@]protseq:[network_addr][endpoint,options]"; absent parts may be
// null or empty. The string is freed with RpcStringFreeA.
RPC_STATUS WINAPI RpcStringBindingComposeA(RPC_CSTR obj_uuid, RPC_CSTR protseq, RPC_CSTR network_addr,
                                           RPC_CSTR endpoint, RPC_CSTR options, RPC_CSTR* string_binding);
// Only "ncacn_np" and "ncalrpc" on the local machine (no network address)
// are served; other protocol sequences give RPC_S_PROTSEQ_NOT_SUPPORTED, a
// network address RPC_S_INVALID_NET_ADDR, a pipe endpoint not under "\pipe\"
// or a local endpoint that is empty or holds a backslash
// RPC_S_INVALID_ENDPOINT_FORMAT, a malformed text RPC_S_INVALID_STRING_BINDING.
// No server is asked: an absent one fails the first call.
RPC_STATUS WINAPI RpcBindingFromStringBindingA(RPC_CSTR string_binding, RPC_BINDING_HANDLE* binding);
RPC_STATUS WINAPI RpcBindingFree(RPC_BINDING_HANDLE* binding);

// The call time-out of a binding: every later call on it fails with
// RPC_S_CALL_CANCELLED once the server has sent nothing for that many
// milliseconds (the watch starts again with every frame the server sends,
// its callbacks among them). 0 or INFINITE: no time-out, the default. The
// time-out runs on the layer's clock; in virtual time the call never moves
// the clock itself, so a server that answers in real time is still heard,
// and the time-out passes when a test or another thread moves the clock
// past it.
inline constexpr unsigned long RPC_C_OPT_CALL_TIMEOUT = 12;
// Only the call time-out is served (another option: RPC_S_INVALID_ARG), and
// only on "ncacn_np" bindings: local RPC ("ncalrpc") answers
// RPC_S_CANNOT_SUPPORT, as Windows answers for every protocol sequence
// outside ncacn_*.
RPC_STATUS WINAPI RpcBindingSetOption(RPC_BINDING_HANDLE binding, unsigned long option, ULONG_PTR value);

// Allocates BufferLength bytes for the request into Buffer.
RPC_STATUS WINAPI I_RpcGetBuffer(PRPC_MESSAGE message);
// Sends the request's BufferLength bytes as procedure ProcNum and runs the
// server's callbacks until the reply; then Buffer and BufferLength hold the
// reply (freed with I_RpcFreeBuffer). RPC_S_SERVER_UNAVAILABLE when nobody
// serves the endpoint, RPC_S_CALL_FAILED when the server ends the call
// without a reply, the server's fault status when it raised one,
// RPC_S_CALL_CANCELLED when the call was cancelled or its binding's call
// time-out passed.
RPC_STATUS WINAPI I_RpcSendReceive(PRPC_MESSAGE message);
RPC_STATUS WINAPI I_RpcFreeBuffer(PRPC_MESSAGE message);

// Cancels the RPC call the thread has in progress; a thread that has none
// has its next call cancelled as soon as it starts.
RPC_STATUS WINAPI RpcCancelThread(HANDLE thread);

RPC_STATUS WINAPI UuidCreate(UUID* uuid);
// The text of a UUID in a string the caller frees with RpcStringFreeA.
RPC_STATUS WINAPI UuidToStringA(const UUID* uuid, RPC_CSTR* string_uuid);
// Reads exactly the 36-character form (either case); a null text gives the
// nil UUID. Anything else is RPC_S_INVALID_STRING_UUID.
RPC_STATUS WINAPI UuidFromStringA(RPC_CSTR string_uuid, UUID* uuid);
RPC_STATUS WINAPI RpcStringFreeA(RPC_CSTR* string);
