// Packet connections of the Processor framework: the binder and connection
// interfaces, the listeners a connection reports to, raw-data handlers, and
// the state, listener set and executors every connection shares
// (`Processor::Network::ConnectionBase`).
//
// A connection's received packets are queued to its current executor (a
// `Processor::Listener`; its own default one unless another is set) and
// handed to its listeners by whichever thread runs that executor's loop:
//
//   Processor::RefPtr<Connection> c = binder->Connect(false);
//   c->AddListener(&my_listener);
//   auto delivery = c->StartDeliveryThread();   // runs RunDelivery
//   ...
//   c->StopDelivery();
//
// States: 3 closed (at construction), 0 open, 1 and 2 after executor changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "runtime/listener.h"
#include "runtime/meta_class.h"
#include "runtime/packet.h"
#include "runtime/protected_object.h"
#include "runtime/thread_impl.h"

namespace Processor::Network {

inline constexpr std::uint32_t kStateOpen = 0;
inline constexpr std::uint32_t kStateExecutorSet = 1;
inline constexpr std::uint32_t kStateExecutorRestored = 2;
inline constexpr std::uint32_t kStateClosed = 3;

// Last-error values of a connection.
inline constexpr std::uint32_t kLastErrorNone = 2000;
inline constexpr std::uint32_t kLastErrorReceiveFailed = 2003;
// The service did not answer in time: it gave a started connection no id, or
// left a send unanswered.
inline constexpr std::uint32_t kLastErrorNoAnswer = 2004;

class Connection;

class ConnectionListener : public virtual RefObject {
 public:
  virtual void OnStateChanged(Connection* connection, std::uint32_t state) = 0;
  virtual void OnPacket(Connection* connection, QuillonPacket* packet) = 0;
};

class RawDataHandler : public Interface {
 public:
  static constexpr std::uint32_t kInterfaceId = kRawDataHandlerInterfaceId;
  using BaseInterfaces = InterfaceList<>;
  // Takes one received block; true when it was handled.
  virtual bool Handle(Connection* connection, const std::uint8_t* block, std::uint32_t size) = 0;
  MetaClass* GetMetaClass() override { return InterfaceMetaClass<RawDataHandler>::Instance(); }
};

// Treats each received block as exactly one packet and returns false for a
// block that is shorter than the header or whose length field disagrees with
// its size.
class SimpleRawDataHandler final : public RawDataHandler {
 public:
  bool Handle(Connection* connection, const std::uint8_t* block, std::uint32_t size) override;
  InterfaceRef Query(std::uint32_t id) override { return QueryInterfaces<RawDataHandler>(this, id); }
};

class Connection : public Interface {
 public:
  static constexpr std::uint32_t kInterfaceId = kConnectionInterfaceId;
  using BaseInterfaces = InterfaceList<>;

  // Sends one packet; false when it could not be sent (delivery is then
  // stopped).
  virtual bool Send(QuillonPacket* packet) = 0;
  // Runs delivery on the calling thread until it is stopped and drained.
  virtual void RunDelivery() = 0;
  virtual void StopDelivery() = 0;
  // Waits until everything queued so far has been delivered.
  virtual void WaitDelivery() = 0;
  // Moves delivery (and what is queued) to another executor, and back.
  virtual void SetExecutor(Listener* executor) = 0;
  virtual void RestoreExecutor() = 0;
  virtual std::uint32_t GetId() = 0;
  // The last error, reset to 2000 by reading it.
  virtual std::uint32_t TakeLastError() = 0;
  virtual std::uint32_t GetState() = 0;
  virtual void AddListener(ConnectionListener* listener) = 0;
  virtual void RemoveListener(ConnectionListener* listener) = 0;
  virtual void SetRawDataHandler(RawDataHandler* handler) = 0;
  virtual RefPtr<RawDataHandler> GetRawDataHandler() = 0;
  // A started thread running RunDelivery; the caller owns it (its
  // destruction waits for the thread) and keeps the connection until then.
  virtual std::unique_ptr<ThreadImpl> StartDeliveryThread() = 0;
  // Hands one packet to the listeners.
  virtual void DeliverPacket(QuillonPacket* packet) = 0;
  // Runs the function on the current executor and answers its result.
  virtual std::uint32_t CallOnExecutor(CallFunction function, void* argument) = 0;

  MetaClass* GetMetaClass() override { return InterfaceMetaClass<Connection>::Instance(); }
};

class Binder : public Interface {
 public:
  static constexpr std::uint32_t kInterfaceId = kBinderInterfaceId;
  using BaseInterfaces = InterfaceList<>;
  // A started connection, or null.
  virtual RefPtr<Connection> Connect(bool wait_for_server) = 0;
  // Ends a connect that waits for the server.
  virtual void Cancel() = 0;
  MetaClass* GetMetaClass() override { return InterfaceMetaClass<Binder>::Instance(); }
};

class ConnectionBase : public Connection, public ProtectedObject {
 public:
  bool Send(QuillonPacket* packet) override = 0;
  void RunDelivery() override;
  void StopDelivery() override;
  void WaitDelivery() override;
  void SetExecutor(Listener* executor) override;
  void RestoreExecutor() override;
  std::uint32_t TakeLastError() override;
  std::uint32_t GetState() override;
  void AddListener(ConnectionListener* listener) override;
  void RemoveListener(ConnectionListener* listener) override;
  void SetRawDataHandler(RawDataHandler* handler) override;
  RefPtr<RawDataHandler> GetRawDataHandler() override;
  std::unique_ptr<ThreadImpl> StartDeliveryThread() override;
  void DeliverPacket(QuillonPacket* packet) override;
  std::uint32_t CallOnExecutor(CallFunction function, void* argument) override;

  void MarkOpen() { SetState(kStateOpen); }
  void MarkClosed() { SetState(kStateClosed); }
  // Stores a changed state and tells every listener.
  void SetState(std::uint32_t state);
  // The raw-data handler's answer for the block; false without a handler.
  bool HandleRawData(const std::uint8_t* block, std::uint32_t size);
  // Gives each listener its own view of the packet.
  virtual void OnPacket(QuillonPacket* packet);

  InterfaceRef Query(std::uint32_t id) override { return QueryInterfaces<Connection>(this, id); }

 protected:
  ConnectionBase();
  ~ConnectionBase() override;

  // Ends the default executor's loop, but only if that executor is the
  // current one.
  void StopDefaultDelivery();
  RefPtr<Listener> CurrentExecutor() { return current_executor_.Get(); }
  bool DefaultIsCurrent();

  std::atomic<std::uint32_t> last_error_{kLastErrorNone};

 private:
  using ListenerMember = MemberRefPtr<ConnectionListener, GCStrongMember>;
  // Strong references to the listeners, in order of identity.
  std::map<ConnectionListener*, RefPtr<ConnectionListener>> SnapshotListeners();

  std::atomic<std::uint32_t> state_{kStateClosed};
  std::map<ConnectionListener*, std::unique_ptr<ListenerMember>> listeners_;
  MemberRefPtr<Listener, GCStrongMember> default_executor_;
  MemberRefPtr<Listener, GCStrongMember> current_executor_;
  MemberRefPtr<RawDataHandler, GCStrongMember> raw_data_handler_;
};

// Map of 32-bit keys to strong members, guarded by the object's own lock.
template <class T>
class ProtectedMap : public virtual RefObject, public ProtectedObject {
 public:
  // Replaces an existing entry's target.
  void Insert(std::uint32_t key, T* value) {
    RefPtr<T> previous;
    Common::CriticalSectionGuard guard(Section());
    auto& slot = entries_[key];
    if (!slot) slot = std::make_unique<Member>(static_cast<RefObject*>(this));
    previous = slot->Get();
    slot->Set(value);
    // `previous` is dropped after the lock: the last count may end its target.
  }
  RefPtr<T> Find(std::uint32_t key) {
    Common::CriticalSectionGuard guard(Section());
    auto it = entries_.find(key);
    return it == entries_.end() ? RefPtr<T>() : it->second->Get();
  }
  // Removes the key (only while it maps to `only`, when given); the entry's
  // reference is handed back so that the caller drops it outside the map's
  // lock.
  RefPtr<T> Erase(std::uint32_t key, T* only = nullptr) {
    std::unique_ptr<Member> removed;
    RefPtr<T> target;
    {
      Common::CriticalSectionGuard guard(Section());
      auto it = entries_.find(key);
      if (it == entries_.end()) return {};
      if (only != nullptr && it->second->Get().get() != only) return {};
      removed = std::move(it->second);
      entries_.erase(it);
      target = removed->Get();
    }
    removed.reset();
    return target;
  }
  std::size_t SizeForTesting() {
    Common::CriticalSectionGuard guard(Section());
    return entries_.size();
  }

 private:
  using Member = MemberRefPtr<T, GCStrongMember>;
  std::map<std::uint32_t, std::unique_ptr<Member>> entries_;
};

}  // namespace Processor::Network
