// String bindings, binding handles and the client side of RPC calls, with the
// server's callbacks run on the calling thread and calls cancelled by thread.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/base/clock.h"
#include "platform/base/fault.h"
#include "platform/base/le.h"
#include "platform/win32/kernel/thread.h"
#include "platform/win32/network/rpc.h"
#include "platform/win32/network/rpc_transport.h"

namespace platform {
namespace {

// What a handle points to. Each call works on a copy taken under the Bindings lock, so a new
// time-out or RpcBindingFree during a call does not reach the call already running.
struct Binding {
  std::string endpoint;
  bool local_rpc = false;
  // 0: calls wait for the server as long as it takes.
  std::uint32_t call_timeout_ms = 0;
};

// The live binding handles, so that a stale or foreign one is refused.
struct Bindings {
  std::mutex mutex;
  // Owns its elements: RpcBindingFromStringBindingA inserts them and RpcBindingFree erases and
  // deletes them, both under the mutex.
  std::set<Binding*> live;
};
Bindings& TheBindings() {
  static auto* bindings = new Bindings;  // handles may be freed during exit
  return *bindings;
}

// A copy of the live binding behind the handle; false for any other handle.
bool LookupBinding(RPC_BINDING_HANDLE handle, Binding* out) {
  Bindings& b = TheBindings();
  std::lock_guard lock(b.mutex);
  auto* binding = static_cast<Binding*>(handle);
  // Until it is found in the set the pointer is only compared, never followed, since a stale
  // handle points to freed memory.
  if (b.live.count(binding) == 0) return false;
  *out = *binding;
  return true;
}

// Per thread: its call in progress (the pipe whose write end cancels it), or
// a cancel that waits for the thread's next call.
struct CallSlot {
  // Both ends are -1 when the slot holds only a waiting cancel or when no pipe could be made.
  int cancel_read = -1;
  int cancel_write = -1;
  bool pending_cancel = false;
};
struct Calls {
  std::mutex mutex;
  // Keyed by thread id. An entry lives from BeginCall to EndCall, or from a cancel of an idle
  // thread until that thread's next BeginCall.
  std::map<DWORD, CallSlot> threads;
};
Calls& TheCalls() {
  // Never destroyed, so a thread still in a call during exit finds a valid mutex and map.
  static auto* calls = new Calls;
  return *calls;
}

// Registers the calling thread's call; false when a cancel was waiting for
// it (consumed).
bool BeginCall(DWORD tid, int* cancel_read) {
  // The pipe is made before the lock is taken, so the system call holds up no other thread; the
  // price is closing it again when a cancel was waiting.
  int fds[2] = {-1, -1};
  // Without a pipe the call still runs, only it cannot be cancelled.
  if (::pipe2(fds, O_CLOEXEC) != 0) fds[0] = fds[1] = -1;
  Calls& c = TheCalls();
  std::lock_guard lock(c.mutex);
  auto it = c.threads.find(tid);
  if (it != c.threads.end() && it->second.pending_cancel) {
    // Erasing the entry uses the cancel up, so the call after this one runs. No slot is left
    // behind, so a caller that gets false has nothing to end.
    c.threads.erase(it);
    if (fds[0] >= 0) {
      ::close(fds[0]);
      ::close(fds[1]);
    }
    return false;
  }
  CallSlot& slot = c.threads[tid];
  slot.cancel_read = fds[0];
  slot.cancel_write = fds[1];
  *cancel_read = fds[0];
  return true;
}

// Closes the pipe under the same lock that RpcCancelThread holds while it writes. Otherwise a
// cancel could write to a descriptor number that has since been given to something else.
void EndCall(DWORD tid) {
  Calls& c = TheCalls();
  std::lock_guard lock(c.mutex);
  auto it = c.threads.find(tid);
  if (it == c.threads.end()) return;
  if (it->second.cancel_read >= 0) ::close(it->second.cancel_read);
  if (it->second.cancel_write >= 0) ::close(it->second.cancel_write);
  c.threads.erase(it);
}

// A text part of a string binding; null reads as empty.
std::string Part(RPC_CSTR text) { return text == nullptr ? std::string() : reinterpret_cast<const char*>(text); }

// The copy comes from malloc and belongs to the caller; null means out of memory. The extra byte
// holds the terminator, so "abc" takes 4 bytes.
RPC_CSTR CopyOut(const std::string& text) {
  auto* copy = static_cast<unsigned char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Only the text is folded, and only for ASCII letters, so the prefix must be given in lower case:
// "\PIPE\x" matches "\pipe\", but a prefix "\PIPE\" would match nothing.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
  std::size_t n = std::strlen(prefix);
  if (text.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char a = text[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// Runs one callback through the interface's dispatch table and answers the
// server.
bool AnswerCallback(int fd, const RPC_MESSAGE& call, rpc::Frame& frame) {
  auto* iface = static_cast<const RPC_CLIENT_INTERFACE*>(call.RpcInterfaceInformation);
  rpc::Frame answer;
  // A call made without an interface has no table, so its callbacks are all refused with a fault.
  const RPC_DISPATCH_TABLE* table = iface == nullptr ? nullptr : iface->DispatchTable;
  // The number comes from the server and must be checked before it indexes the table: with a count
  // of 2, numbers 0 and 1 run and 2 is refused. A refusal does not end the call; the result is
  // false only if the answer cannot be written.
  if (table == nullptr || frame.number >= table->DispatchTableCount) {
    answer.kind = rpc::kCallbackFault;
    answer.number = static_cast<std::uint32_t>(RPC_S_PROCNUM_OUT_OF_RANGE);
    return rpc::WriteFrame(fd, answer);
  }
  RPC_MESSAGE message{};
  message.Handle = call.Handle;
  message.DataRepresentation = frame.data_representation;
  // The buffer is the frame's own storage, not a malloc block: the callback must not free it or
  // keep it after returning.
  message.Buffer = frame.body.data();
  message.BufferLength = static_cast<unsigned int>(frame.body.size());
  message.ProcNum = frame.number;
  message.RpcInterfaceInformation = call.RpcInterfaceInformation;
  // No lock is held here, and the time-out does not run either, as I_RpcSendReceive sets a new
  // deadline only before its next read.
  RPC_STATUS status = table->DispatchTable[frame.number](&message);
  if (status == RPC_S_OK) {
    answer.kind = rpc::kCallbackReply;
    // The stub sets the reply length to the bytes it consumed; it sends no
    // reply data.
  } else {
    answer.kind = rpc::kCallbackFault;
    answer.number = static_cast<std::uint32_t>(status);
  }
  return rpc::WriteFrame(fd, answer);
}

}  // namespace
}  // namespace platform

// Joins the parts as uuid@protseq:address[endpoint,options], leaving out the marks of empty parts.
// Nothing is checked or escaped here; a malformed part shows only when
// RpcBindingFromStringBindingA parses the text.
RPC_STATUS WINAPI RpcStringBindingComposeA(RPC_CSTR obj_uuid, RPC_CSTR protseq, RPC_CSTR network_addr,
                                           RPC_CSTR endpoint, RPC_CSTR options, RPC_CSTR* string_binding) {
  using namespace platform;
  if (auto fault = CheckFault("RpcStringBindingComposeA")) return static_cast<RPC_STATUS>(*fault);
  if (string_binding == nullptr) return RPC_S_INVALID_ARG;
  std::string text;
  if (!Part(obj_uuid).empty()) text += Part(obj_uuid) + "@";
  text += Part(protseq) + ":" + Part(network_addr);
  // Options alone still need the brackets and the comma, as in "ncacn_np:[,a=b]", or they would be
  // read back as an endpoint.
  if (!Part(endpoint).empty() || !Part(options).empty()) {
    text += "[" + Part(endpoint);
    if (!Part(options).empty()) text += "," + Part(options);
    text += "]";
  }
  *string_binding = CopyOut(text);
  return *string_binding == nullptr ? RPC_S_OUT_OF_MEMORY : RPC_S_OK;
}

// Takes the text apart from left to right, then checks protocol, address and endpoint in that
// order, so the first failing check decides the status. The output handle stays null on each
// failure past the argument check.
RPC_STATUS WINAPI RpcBindingFromStringBindingA(RPC_CSTR string_binding, RPC_BINDING_HANDLE* binding) {
  using namespace platform;
  if (auto fault = CheckFault("RpcBindingFromStringBindingA")) return static_cast<RPC_STATUS>(*fault);
  if (binding == nullptr) return RPC_S_INVALID_ARG;
  *binding = nullptr;
  std::string text = Part(string_binding);
  std::size_t at = text.find('@');
  if (at != std::string::npos) {
    // The object UUID must be well formed but is not kept: the binding stores no object.
    UUID object;
    std::string uuid = text.substr(0, at);
    if (UuidFromStringA(reinterpret_cast<RPC_CSTR>(uuid.data()), &object) != RPC_S_OK) {
      return RPC_S_INVALID_STRING_BINDING;
    }
    text.erase(0, at + 1);
  }
  std::size_t colon = text.find(':');
  if (colon == std::string::npos) return RPC_S_INVALID_STRING_BINDING;
  std::string protseq = text.substr(0, colon);
  std::string rest = text.substr(colon + 1);
  std::string address, endpoint;
  std::size_t open = rest.find('[');
  if (open == std::string::npos) {
    address = rest;
  } else {
    // An opening bracket was found, so the rest is not empty and back() is valid.
    if (rest.back() != ']') return RPC_S_INVALID_STRING_BINDING;
    address = rest.substr(0, open);
    // Drops both brackets: "[\pipe\x]" has 9 characters with the bracket at 0, so 9 - 0 - 2 = 7
    // are taken, giving "\pipe\x".
    endpoint = rest.substr(open + 1, rest.size() - open - 2);
    // Options are cut off and ignored: "\PIPE\x,security=none" becomes "\PIPE\x".
    std::size_t comma = endpoint.find(',');
    if (comma != std::string::npos) endpoint.erase(comma);
    if (StartsWithNoCase(endpoint, "endpoint=")) endpoint.erase(0, 9);
  }
  // The protocol is compared exactly, so "NCACN_NP" is refused although the pipe prefix below may
  // be in either case.
  if (protseq != "ncacn_np" && protseq != "ncalrpc") return RPC_S_PROTSEQ_NOT_SUPPORTED;
  if (!address.empty()) return RPC_S_INVALID_NET_ADDR;
  if (protseq == "ncalrpc") {
    // A local endpoint is a plain name; without one the run-time would ask
    // an endpoint mapper, which this machine does not have.
    if (endpoint.empty() || endpoint.find('\\') != std::string::npos) return RPC_S_INVALID_ENDPOINT_FORMAT;
    endpoint = rpc::LocalRpcEndpoint(endpoint);
  } else if (!StartsWithNoCase(endpoint, "\\pipe\\") || endpoint.size() == 6) {
    // The prefix "\pipe\" is 6 characters long, so a size of 6 means that no pipe name follows it.
    return RPC_S_INVALID_ENDPOINT_FORMAT;
  }
  auto* made = new Binding{endpoint, protseq == "ncalrpc"};
  Bindings& b = TheBindings();
  std::lock_guard lock(b.mutex);
  b.live.insert(made);
  *binding = made;
  return RPC_S_OK;
}

RPC_STATUS WINAPI RpcBindingFree(RPC_BINDING_HANDLE* binding) {
  using namespace platform;
  if (binding == nullptr) return RPC_S_INVALID_ARG;
  Bindings& b = TheBindings();
  std::lock_guard lock(b.mutex);
  auto* handle = static_cast<Binding*>(*binding);
  // The erase is also the check: a null, foreign or already freed handle is not in the set and is
  // refused before anything is deleted.
  if (b.live.erase(handle) == 0) return RPC_S_INVALID_BINDING;
  // Still under the lock, so LookupBinding cannot be copying the binding while it goes away.
  delete handle;
  *binding = nullptr;
  return RPC_S_OK;
}

RPC_STATUS WINAPI RpcBindingSetOption(RPC_BINDING_HANDLE binding, unsigned long option, ULONG_PTR value) {
  using namespace platform;
  if (auto fault = CheckFault("RpcBindingSetOption")) return static_cast<RPC_STATUS>(*fault);
  Bindings& b = TheBindings();
  std::lock_guard lock(b.mutex);
  auto* handle = static_cast<Binding*>(binding);
  if (b.live.count(handle) == 0) return RPC_S_INVALID_BINDING;
  // Local bindings refuse every option, so this comes before the option itself is looked at.
  if (handle->local_rpc) return RPC_S_CANNOT_SUPPORT;
  if (option != RPC_C_OPT_CALL_TIMEOUT) return RPC_S_INVALID_ARG;
  // INFINITE and 0 are both stored as 0, which I_RpcSendReceive turns into no deadline.
  handle->call_timeout_ms = value == INFINITE ? 0 : static_cast<std::uint32_t>(value);
  return RPC_S_OK;
}

RPC_STATUS WINAPI I_RpcGetBuffer(PRPC_MESSAGE message) {
  using namespace platform;
  if (auto fault = CheckFault("I_RpcGetBuffer")) return static_cast<RPC_STATUS>(*fault);
  Binding binding;
  if (message == nullptr || !LookupBinding(message->Handle, &binding)) return RPC_S_INVALID_BINDING;
  // Must come from malloc, because I_RpcSendReceive and I_RpcFreeBuffer release it with free. An
  // empty request gets 1 byte, since malloc(0) may return null and that would read as out of
  // memory.
  message->Buffer = std::malloc(message->BufferLength == 0 ? 1 : message->BufferLength);
  return message->Buffer == nullptr ? RPC_S_OUT_OF_MEMORY : RPC_S_OK;
}

RPC_STATUS WINAPI I_RpcFreeBuffer(PRPC_MESSAGE message) {
  if (message == nullptr) return RPC_S_INVALID_ARG;
  std::free(message->Buffer);
  // Clearing the pointer lets a second free of the same message do nothing.
  message->Buffer = nullptr;
  message->BufferLength = 0;
  return RPC_S_OK;
}

RPC_STATUS WINAPI I_RpcSendReceive(PRPC_MESSAGE message) {
  using namespace platform;
  if (auto fault = CheckFault("I_RpcSendReceive")) return static_cast<RPC_STATUS>(*fault);
  Binding binding;
  if (message == nullptr || !LookupBinding(message->Handle, &binding)) return RPC_S_INVALID_BINDING;
  DWORD tid = GetCurrentThreadId();
  int cancel_read = -1;
  // A waiting cancel ends the call before it connects, so the server never hears of it. EndGuard
  // is not yet built, which is right as there is no slot to end.
  if (!BeginCall(tid, &cancel_read)) return RPC_S_CALL_CANCELLED;
  // Ends the slot on every return below. Declared before CloseGuard, it is destroyed after it: the
  // connection closes first, then the cancel pipe.
  struct EndGuard {
    DWORD tid;
    ~EndGuard() { EndCall(tid); }
  } end_guard{tid};

  RPC_STATUS status = RPC_S_OK;
  // Each call has a connection of its own, closed when the call returns.
  int fd = rpc::ConnectEndpoint(binding.endpoint, &status);
  if (fd < 0) return status;
  struct CloseGuard {
    int fd;
    ~CloseGuard() { ::close(fd); }
  } close_guard{fd};

  rpc::Frame request;
  request.kind = rpc::kRequest;
  request.number = message->ProcNum;
  request.data_representation = NDR_LOCAL_DATA_REPRESENTATION;
  // The interface the call is for goes first: a server refuses one it does
  // not serve.
  if (auto* iface = static_cast<const RPC_CLIENT_INTERFACE*>(message->RpcInterfaceInformation)) {
    const RPC_SYNTAX_IDENTIFIER& id = iface->InterfaceId;
    // Written field by field in little-endian order: 4 + 2 + 2 + 8 + 2 + 2 = 20 bytes, the offsets
    // at which Server::State::Serve reads them back.
    PutLe32(&request.body, id.SyntaxGUID.Data1);
    PutLe16(&request.body, id.SyntaxGUID.Data2);
    PutLe16(&request.body, id.SyntaxGUID.Data3);
    request.body.insert(request.body.end(), id.SyntaxGUID.Data4, id.SyntaxGUID.Data4 + 8);
    PutLe16(&request.body, id.SyntaxVersion.MajorVersion);
    PutLe16(&request.body, id.SyntaxVersion.MinorVersion);
  } else {
    // The zeros keep the place of the missing interface id, so that the call's data still starts
    // where the server looks for it.
    request.body.assign(rpc::kInterfaceIdSize, 0);
  }
  const auto* bytes = static_cast<const std::uint8_t*>(message->Buffer);
  if (bytes != nullptr) request.body.insert(request.body.end(), bytes, bytes + message->BufferLength);
  if (!rpc::WriteFrame(fd, request)) return RPC_S_CALL_FAILED;

  // Only an answered callback goes round again; a response, a fault or any failure returns.
  for (;;) {
    rpc::Frame frame;
    // The time-out's watch starts again with each frame the server sends.
    const std::uint64_t deadline =
        binding.call_timeout_ms == 0 ? rpc::kNoDeadline : MonotonicMs() + binding.call_timeout_ms;
    rpc::ReadResult read;
    {
      // Covers the read alone, so a thread busy in a callback does not count as blocked.
      BlockedCall blocked("I_RpcSendReceive");
      read = rpc::ReadFrame(fd, &frame, cancel_read, deadline);
    }
    switch (read) {
      case rpc::ReadResult::kCancelled:
      case rpc::ReadResult::kTimedOut:
        return RPC_S_CALL_CANCELLED;
      case rpc::ReadResult::kClosed:
        return RPC_S_CALL_FAILED;
      case rpc::ReadResult::kBad:
        return RPC_S_PROTOCOL_ERROR;
      case rpc::ReadResult::kFrame:
        break;
    }
    switch (frame.kind) {
      case rpc::kCallback:
        if (!AnswerCallback(fd, *message, frame)) return RPC_S_CALL_FAILED;
        break;
      case rpc::kFault:
        // A fault numbered 0 would reach the caller as RPC_S_OK, hence the replacement.
        return frame.number == 0 ? RPC_S_CALL_FAILED : static_cast<RPC_STATUS>(frame.number);
      case rpc::kResponse: {
        // The reply is allocated before the request buffer is freed, so on failure the message
        // still owns its old buffer.
        void* reply = std::malloc(frame.body.empty() ? 1 : frame.body.size());
        if (reply == nullptr) return RPC_S_OUT_OF_MEMORY;
        if (!frame.body.empty()) std::memcpy(reply, frame.body.data(), frame.body.size());
        std::free(message->Buffer);
        message->Buffer = reply;
        message->BufferLength = static_cast<unsigned int>(frame.body.size());
        message->DataRepresentation = frame.data_representation;
        return RPC_S_OK;
      }
      default:
        return RPC_S_PROTOCOL_ERROR;
    }
  }
}

RPC_STATUS WINAPI RpcCancelThread(HANDLE thread) {
  using namespace platform;
  if (auto fault = CheckFault("RpcCancelThread")) return static_cast<RPC_STATUS>(*fault);
  auto object = LookupThread(thread);
  if (!object) return RPC_S_INVALID_ARG;
  Calls& c = TheCalls();
  std::lock_guard lock(c.mutex);
  // Creates an empty slot for an idle thread. The lock is held from here through the write, which
  // keeps EndCall from closing the pipe in between.
  CallSlot& slot = c.threads[object->id()];
  if (slot.cancel_write >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(slot.cancel_write, &byte, 1);
  } else {
    // A flag, not a count: several cancels of an idle thread end just its next call.
    slot.pending_cancel = true;
  }
  return RPC_S_OK;
}
