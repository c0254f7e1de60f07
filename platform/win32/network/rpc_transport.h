// The transport under the layer's RPC run-time: endpoint socket names and the
// frames a call's stream carries, shared by the client run-time, its server
// side (rpc_server.h) and the layer's stand-in servers.
//
// A named-pipe endpoint is a Unix-domain stream socket in the abstract
// namespace, named by a hash of the system root and the endpoint, so two
// machines (two PLATFORM_ROOTs) never meet and any endpoint fits the socket
// name's 108 bytes. Pipe names are case-insensitive, as on Windows.
//
// One call is one connection. Every frame is a 16-byte little-endian header
// {kind, number, data representation, body length} and the NDR body:
//
//   client -> server   kRequest (number: procedure)
//   server -> client   kCallback (number: callback), answered by
//   client -> server   kCallbackReply (body: reply) or kCallbackFault (number: status)
//   server -> client   kResponse (body: reply) or kFault (number: status), ending the call
//
// A connection closed without kResponse or kFault is a failed call. A
// request's body starts with the interface's identity (the UUID in its
// little-endian binary form, then major and minor version, 16 bits each);
// the procedure's NDR bytes follow. Servers answer an interface they do not
// serve with kFault RPC_S_UNKNOWN_IF.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/kernel/types.h"
#include "platform/win32/network/rpc.h"

namespace platform::rpc {

enum FrameKind : std::uint32_t {
  kRequest = 1,
  kResponse = 2,
  kFault = 3,
  kCallback = 4,
  kCallbackReply = 5,
  kCallbackFault = 6,
};

inline constexpr std::size_t kFrameHeaderSize = 16;
inline constexpr std::size_t kInterfaceIdSize = 20;
// Bodies above this are refused as a protocol error rather than allocated.
inline constexpr std::uint32_t kMaxFrameBody = 64u << 20;

struct Frame {
  std::uint32_t kind = 0;
  std::uint32_t number = 0;
  std::uint32_t data_representation = 0x10;
  std::vector<std::uint8_t> body;
};

// The transport endpoint of a local RPC ("ncalrpc") endpoint name. Pipe
// endpoints all start with "\\pipe\\", so the two kinds never meet.
std::string LocalRpcEndpoint(const std::string& name);

// The abstract socket name (without its leading zero byte) of an endpoint
// under the current system root.
std::string EndpointSocketName(const std::string& endpoint);

// A connected stream socket to the endpoint's server, or -1 (*error:
// RPC_S_SERVER_UNAVAILABLE when nobody listens).
int ConnectEndpoint(const std::string& endpoint, RPC_STATUS* error);
// A listening socket for the endpoint, or -1 with errno set (EADDRINUSE when
// another server has it).
int ListenEndpoint(const std::string& endpoint);

bool WriteFrame(int fd, const Frame& frame);

enum class ReadResult { kFrame, kClosed, kCancelled, kBad, kTimedOut };
inline constexpr std::uint64_t kNoDeadline = ~std::uint64_t{0};
// Reads one whole frame. With cancel_fd >= 0, readable data on it ends the
// read with kCancelled. kClosed: the peer closed or the stream broke;
// kBad: a header announcing an oversized body. With a deadline (a reading
// of the layer's clock, platform::MonotonicMs), kTimedOut once the clock has
// reached it before the whole frame came; in virtual time the read never
// moves the clock itself, so only a test's or another thread's move makes
// the deadline pass.
ReadResult ReadFrame(int fd, Frame* frame, int cancel_fd = -1, std::uint64_t deadline_ms = kNoDeadline);

}  // namespace platform::rpc
