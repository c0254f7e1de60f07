// The named-pipe connection to the backup service and its binder.
//
// A binder names a server; Connect makes a connection to "\pipe\<server>"
// and starts it: a receiver thread keeps the service's receive call open,
// during which the service gives the connection its id and sends blocks,
// which are queued to the connection's executor. Sending is one call per
// packet. The connection closes when the service ends the receive call:
//
//   auto binder = Processor::Network::LRPCBinder::Create("VaultkeepDemon");
//   Processor::RefPtr<Processor::Network::Connection> c = binder->Connect(false);
//   if (c->GetState() == Processor::Network::kStateOpen) {
//     Processor::Network::QuillonPacket stop(20009, nullptr, 0);
//     c->Send(&stop);
//   }
//
// Connect returns once the connection is settled: open (the service gave its
// id) or closed (it could not be reached, with last error 2003). A service
// that takes the receive call but gives no id within kConnectTimeLimitMs
// leaves the connection closed with last error 2004, and so does a send it
// leaves unanswered for kCallTimeLimitMs (the send then answers false): a
// stalled service never holds its caller for good. Both limits run on the
// layer's clock (in virtual time they pass as the clock is moved). Waiting
// for the server's status event before the receive call has no limit; the
// binder's Cancel ends it. Closing a connection whose receive call is still
// open cancels the call and joins the receiver thread; no thread is ever
// terminated.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/event.h"
#include "foundation/thread.h"
#include "platform/win32/modules/win32.h"
#include "runtime/connection.h"
#include "runtime/singleton.h"

namespace Processor::Network {

inline constexpr DWORD kConnectTimeLimitMs = 30000;
inline constexpr DWORD kCallTimeLimitMs = 30000;

// The service's named event that says it is up ("[Global\]QUILLON_SERVER_
// STATUS_EVENT_" + server name), and a local cancel event.
class ServerStatusEvent : public virtual RefObject {
 public:
  explicit ServerStatusEvent(const std::string& server_name);
  ~ServerStatusEvent() override;

  // The server event's name for a server.
  static std::u16string EventName(const std::string& server_name);

  void Signal();
  void Reset();
  // Blocks until the server event or the cancel is signalled. Answers false
  // only for the cancel; if the wait itself fails we assume the server is up.
  bool Wait();
  void Cancel();

 private:
  HANDLE cancel_ = nullptr;
  HANDLE server_ = nullptr;
};

class ConnectionLRPC;

class ConnectionRegistryMap : public ProtectedMap<ConnectionLRPC> {};
class ThreadRegistryMap : public ProtectedMap<ConnectionLRPC> {};

class ConnectionLRPC final : public ConnectionBase {
 public:
  // Process-wide: connection id to connection, receiver thread id to
  // connection, and the lock that serialises closing.
  using ConnectionRegistry = Singleton<ConnectionRegistryMap>;
  using ThreadRegistry = Singleton<ThreadRegistryMap>;
  class ThreadProtectObject : public virtual RefObject, public ProtectedObject {};
  using ThreadProtect = Singleton<ThreadProtectObject>;

  explicit ConnectionLRPC(const std::string& server_name);

  bool Send(QuillonPacket* packet) override;
  void StopDelivery() override;
  void WaitDelivery() override;
  std::uint32_t GetId() override { return connection_id_.load(); }

  // Starts the receiver thread (with the status event to wait for first, or
  // null) and waits until the connection is open or the thread has ended;
  // true when open. Once the receive call has begun, the service has
  // kConnectTimeLimitMs to give the id; after that the call is cancelled,
  // the connection closed with last error 2004 and the answer is false. An
  // open connection is not started again (false).
  bool Start(ServerStatusEvent* status_event);
  // Frees the binding handle unless the connection is closed.
  void Unbind();
  // A binding handle for the endpoint, or null.
  RPC_BINDING_HANDLE Bind();

  const std::string& endpoint() const { return endpoint_; }

  // The callbacks of the receive call.
  static void OnConnectedCallback(std::uint32_t value);
  static RPC_STATUS OnDataCallback(std::uint32_t connection_id, std::uint32_t size, std::uint8_t* block);

 protected:
  ~ConnectionLRPC() override;

 private:
  struct StartRecord;
  static std::uint32_t ReceiverThread(void* argument);

  void OnConnected(std::uint32_t id);
  // Waits for the id (or the receiver's end) up to kConnectTimeLimitMs;
  // false when the limit passed first.
  bool AwaitIdWithinLimit(Common::Thread* receiver);
  void Close();
  // Close, then end and join the receiver thread (unless called on it).
  void Stop();
  void FreeBinding();

  const std::string endpoint_;
  Common::Event connected_{false, false};
  // Set by the receiver as its receive call begins.
  Common::Event calling_{true, false};
  std::atomic<Common::Thread*> receiver_{nullptr};
  std::atomic<std::uint32_t> receiver_id_{0};
  std::atomic<bool> closed_{false};
  std::atomic<RPC_BINDING_HANDLE> binding_{nullptr};
  std::atomic<std::uint32_t> connection_id_{0};
  MemberRefPtr<ThreadProtectObject, GCStrongMember> close_guard_;
  MemberRefPtr<ConnectionRegistryMap, GCStrongMember> connection_registry_;
  MemberRefPtr<ThreadRegistryMap, GCStrongMember> thread_registry_;
};

class LRPCBinder final : public Binder, public ProtectedObject {
 public:
  static RefPtr<LRPCBinder> Create(const std::string& server_name);

  RefPtr<Connection> Connect(bool wait_for_server) override;
  void Cancel() override;
  // A new connection for the server, not started.
  RefPtr<ConnectionLRPC> Create();

  InterfaceRef Query(std::uint32_t id) override { return QueryInterfaces<Binder>(this, id); }

 private:
  explicit LRPCBinder(std::string server_name) : server_name_(std::move(server_name)) {}

  const std::string server_name_;
  RefPtr<ServerStatusEvent> pending_;
};

}  // namespace Processor::Network
