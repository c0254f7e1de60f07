// State, listeners, executors and raw-data handling shared by connections.
#include "runtime/connection.h"

#include "platform/base/le.h"

namespace Processor::Network {

// Turns raw blocks into packets for listeners and manages the executor on which a connection's
// calls run. A block passes from HandleRawData to the current handler; this one accepts it only if
// the little-endian length at offset 4 equals its size, so 40 bytes claiming 44 are refused.
// DeliverPacket then leads to OnPacket, which calls the listeners. A connection has a default
// executor and a current one, the same at first; SetExecutor and RestoreExecutor switch the
// current one and report it through SetState. The listener map is guarded by Section(), but
// listeners are called from a snapshot, outside the lock.
bool SimpleRawDataHandler::Handle(Connection* connection, const std::uint8_t* block, std::uint32_t size) {
  // The header is read from every block, so a shorter one, or one that
  // claims another length than it has, cannot be a packet.
  if (block == nullptr || size < kPacketHeaderSize || platform::GetLe32(block + 4) != size) return false;
  QuillonPacket view = QuillonPacket::View(block);
  connection->DeliverPacket(&view);
  return true;
}

ConnectionBase::ConnectionBase()
    : default_executor_(static_cast<RefObject*>(this)),
      current_executor_(static_cast<RefObject*>(this)),
      raw_data_handler_(static_cast<RefObject*>(this)) {
  // One Listener fills both roles, so DefaultIsCurrent holds until SetExecutor installs another.
  auto executor = RefPtr<Listener>::Adopt(new Listener);
  default_executor_.Set(executor.get());
  current_executor_.Set(executor.get());
  auto handler = RefPtr<SimpleRawDataHandler>::Adopt(new SimpleRawDataHandler);
  raw_data_handler_.Set(handler.get());
}

ConnectionBase::~ConnectionBase() {
  StopDefaultDelivery();
  // Declared outside the locked block so that the swapped-out members are destroyed after the lock
  // is released.
  std::map<ConnectionListener*, std::unique_ptr<ListenerMember>> listeners;
  {
    Common::CriticalSectionGuard guard(Section());
    listeners.swap(listeners_);
  }
}

bool ConnectionBase::DefaultIsCurrent() {
  RefPtr<Listener> current = current_executor_.Get();
  return current.get() == default_executor_.Get().get();
}

// Does nothing while another executor is current; that one is left running.
void ConnectionBase::StopDefaultDelivery() {
  if (!DefaultIsCurrent()) return;
  if (RefPtr<Listener> executor = default_executor_.Get()) executor->Stop();
}

// Makes the default executor current again if another had replaced it, then runs its loop on the
// calling thread. Listeners hear of the set state before the loop starts and of the restored state
// once it returns.
void ConnectionBase::RunDelivery() {
  RefPtr<Listener> executor = default_executor_.GetChecked();
  if (RefPtr<Listener> current = current_executor_.Get(); current.get() != executor.get()) {
    if (current) executor->TakeOver(current.get());
    current_executor_.Set(executor.get());
  }
  SetState(kStateExecutorSet);
  executor->RunLoop();
  SetState(kStateExecutorRestored);
}

void ConnectionBase::StopDelivery() { StopDefaultDelivery(); }

void ConnectionBase::WaitDelivery() {
  if (DefaultIsCurrent()) {
    default_executor_.GetChecked()->WaitIdle();
    return;
  }
  // Calls run in order: once an empty one has run, so has everything before.
  current_executor_.GetChecked()->Call([](void*) -> std::uint32_t { return 0; }, nullptr);
}

// Null is accepted and leaves the connection with no current executor, with no takeover. Passing
// the executor that is already current changes no member, but the state is still set.
void ConnectionBase::SetExecutor(Listener* executor) {
  RefPtr<Listener> current = current_executor_.Get();
  if (executor != current.get()) {
    if (executor != nullptr && current) executor->TakeOver(current.get());
    current_executor_.Set(executor);
  }
  SetState(kStateExecutorSet);
}

void ConnectionBase::RestoreExecutor() {
  current_executor_.Set(default_executor_.Get().get());
  SetState(kStateExecutorRestored);
}

// Reading also clears: a second call gets kLastErrorNone unless a new error was stored in between.
std::uint32_t ConnectionBase::TakeLastError() { return last_error_.exchange(kLastErrorNone); }

std::uint32_t ConnectionBase::GetState() { return state_.load(); }

void ConnectionBase::AddListener(ConnectionListener* listener) {
  if (listener == nullptr) return;
  Common::CriticalSectionGuard guard(Section());
  // Adding a listener twice finds the filled slot and keeps the first member, so it is called once
  // per event and one RemoveListener is enough.
  auto& slot = listeners_[listener];
  if (!slot) slot = std::make_unique<ListenerMember>(static_cast<RefObject*>(this), listener);
}

void ConnectionBase::RemoveListener(ConnectionListener* listener) {
  if (listener == nullptr) return;
  // Declared before the guard so that it is destroyed after it: the member goes away once the lock
  // has been released.
  std::unique_ptr<ListenerMember> removed;
  Common::CriticalSectionGuard guard(Section());
  auto it = listeners_.find(listener);
  if (it == listeners_.end()) return;
  removed = std::move(it->second);
  listeners_.erase(it);
}

void ConnectionBase::SetRawDataHandler(RawDataHandler* handler) { raw_data_handler_.Set(handler); }

RefPtr<RawDataHandler> ConnectionBase::GetRawDataHandler() { return raw_data_handler_.Get(); }

std::unique_ptr<ThreadImpl> ConnectionBase::StartDeliveryThread() {
  auto thread = std::make_unique<ThreadImpl>(false);
  // The thread holds the connection for as long as it delivers.
  auto hold = std::make_unique<RefPtr<Connection>>(RefPtr<Connection>(this));
  // The new thread may finish and delete the holder before Start's caller reaches the release
  // below. That is harmless, since release only gives up the pointer without reading through it.
  // If Start throws, hold still frees the reference.
  thread->Start(
      [](void* argument) -> std::uint32_t {
        std::unique_ptr<RefPtr<Connection>> held(static_cast<RefPtr<Connection>*>(argument));
        (*held)->RunDelivery();
        return 0;
      },
      hold.get());
  hold.release();  // the routine owns it now
  return thread;
}

void ConnectionBase::DeliverPacket(QuillonPacket* packet) { OnPacket(packet); }

std::uint32_t ConnectionBase::CallOnExecutor(CallFunction function, void* argument) {
  return current_executor_.GetChecked()->Call(function, argument);
}

// Takes a reference to each listener under the lock, so one removed during a round of calls stays
// valid and may still get that call. Listeners whose member yields nothing are left out.
std::map<ConnectionListener*, RefPtr<ConnectionListener>> ConnectionBase::SnapshotListeners() {
  std::map<ConnectionListener*, RefPtr<ConnectionListener>> snapshot;
  Common::CriticalSectionGuard guard(Section());
  for (auto& [key, member] : listeners_) {
    if (RefPtr<ConnectionListener> listener = member->Get()) snapshot.emplace(key, std::move(listener));
  }
  return snapshot;
}

void ConnectionBase::SetState(std::uint32_t state) {
  // The exchange lets one caller alone report a change: if two threads set the same new state
  // together, the second sees it already stored and returns.
  if (state_.exchange(state) == state) return;
  // Listeners are called without the lock, so they may use the connection.
  for (auto& [key, listener] : SnapshotListeners()) listener->OnStateChanged(this, state);
}

bool ConnectionBase::HandleRawData(const std::uint8_t* block, std::uint32_t size) {
  // The local reference keeps the handler alive through the call even if SetRawDataHandler
  // replaces it meanwhile. With no handler set, the block is refused.
  RefPtr<RawDataHandler> handler = raw_data_handler_.Get();
  return handler ? handler->Handle(this, block, size) : false;
}

void ConnectionBase::OnPacket(QuillonPacket* packet) {
  for (auto& [key, listener] : SnapshotListeners()) {
    // Each listener gets a packet object of its own, which lasts only until its call returns.
    QuillonPacket copy = packet->ViewCopy();
    listener->OnPacket(this, &copy);
  }
}

}  // namespace Processor::Network
