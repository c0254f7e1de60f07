// The named-pipe connection: binding, the receiver thread and its callbacks,
// closing, and the binder that makes and starts connections.
#include "runtime/connection_lrpc.h"

#include "foundation/critical_section.h"
#include "foundation/token_security.h"
#include "foundation/trace.h"
#include "platform/base/le.h"
#include "runtime/service_rpc.h"

namespace Processor::Network {

namespace {

constexpr std::uint32_t kReceiverJoinMs = 30000;

std::u16string Widen(const std::string& text) {
  std::u16string wide;
  for (unsigned char c : text) wide.push_back(c);
  return wide;
}

// A received block waiting on an executor. It holds its connection weakly:
// blocks nobody delivers must not keep the connection alive for good.
struct Delivery {
  explicit Delivery(ConnectionLRPC* connection) : connection(nullptr, connection) {}
  MemberRefPtr<ConnectionLRPC, GCWeakMember> connection;
  std::uint8_t* block = nullptr;
  std::uint32_t size = 0;
};

std::uint32_t DeliverBlock(void* argument) {
  std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(argument));
  if (RefPtr<ConnectionLRPC> connection = delivery->connection.Get()) {
    connection->HandleRawData(delivery->block, delivery->size);
  }
  midl_user_free(delivery->block);
  return 0;
}

}  // namespace

// ServerStatusEvent

std::u16string ServerStatusEvent::EventName(const std::string& server_name) {
  DWORD version = GetVersion();
  bool nt = (version & 0x80000000u) == 0;
  std::u16string name = nt && (version & 0xFF) >= 5 ? u"Global\\" : u"";
  return name + u"QUILLON_SERVER_STATUS_EVENT_" + Widen(server_name);
}

ServerStatusEvent::ServerStatusEvent(const std::string& server_name) {
  cancel_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // Anyone may wait for the service; only the system and administrators may
  // signal or change the event.
  const Common::SecurityEntry entries[] = {{u"S-1-1-0", SYNCHRONIZE, NO_INHERITANCE},
                                           {u"S-1-5-18", EVENT_ALL_ACCESS, NO_INHERITANCE},
                                           {u"S-1-5-32-544", EVENT_ALL_ACCESS, NO_INHERITANCE},
                                           {nullptr, 0, 0}};
  Common::SecurityDescriptorHolder holder;
  Common::BuildSecurityDescriptor(holder, entries);
  std::u16string name = EventName(server_name);
  server_ = CreateEventW(holder.error == 0 ? &holder.attributes : nullptr, TRUE, FALSE, name.c_str());
}

ServerStatusEvent::~ServerStatusEvent() {
  if (cancel_ != nullptr) CloseHandle(cancel_);
  if (server_ != nullptr) CloseHandle(server_);
}

void ServerStatusEvent::Signal() { SetEvent(server_); }
void ServerStatusEvent::Reset() { ResetEvent(server_); }
void ServerStatusEvent::Cancel() { SetEvent(cancel_); }

bool ServerStatusEvent::Wait() {
  // The cancel event is not reset first: each status event serves one
  // connect, and a cancel that came before the wait began must still end it.
  HANDLE handles[2] = {cancel_, server_};
  return WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0;
}

// ConnectionLRPC

struct ConnectionLRPC::StartRecord {
  RefPtr<ConnectionLRPC> connection;
  RefPtr<ServerStatusEvent> status_event;
};

ConnectionLRPC::ConnectionLRPC(const std::string& server_name)
    : endpoint_("\\pipe\\" + server_name),
      close_guard_(static_cast<RefObject*>(this), ThreadProtect::Instance().get()),
      connection_registry_(static_cast<RefObject*>(this), ConnectionRegistry::Instance().get()),
      thread_registry_(static_cast<RefObject*>(this), ThreadRegistry::Instance().get()) {}

ConnectionLRPC::~ConnectionLRPC() {
  Stop();
  FreeBinding();
}

RPC_BINDING_HANDLE ConnectionLRPC::Bind() {
  RPC_CSTR text = nullptr;
  if (RpcStringBindingComposeA(nullptr, reinterpret_cast<RPC_CSTR>(const_cast<char*>("ncacn_np")), nullptr,
                               reinterpret_cast<RPC_CSTR>(const_cast<char*>(endpoint_.c_str())), nullptr,
                               &text) != RPC_S_OK) {
    return nullptr;
  }
  RPC_BINDING_HANDLE handle = nullptr;
  RPC_STATUS status = RpcBindingFromStringBindingA(text, &handle);
  RpcStringFreeA(&text);
  return status == RPC_S_OK ? handle : nullptr;
}

void ConnectionLRPC::FreeBinding() {
  RPC_BINDING_HANDLE handle = binding_.exchange(nullptr);
  if (handle != nullptr) RpcBindingFree(&handle);
}

void ConnectionLRPC::Unbind() {
  if (GetState() != kStateClosed) FreeBinding();
}

bool ConnectionLRPC::Send(QuillonPacket* packet) {
  const std::uint8_t* image = packet == nullptr ? nullptr : packet->GetImage();
  RPC_STATUS status = RPC_S_INVALID_BINDING;
  // A binding of its own for the send: the time-out must cover this call
  // and never the receive call, which stays open as long as the service
  // wants.
  RPC_BINDING_HANDLE call = binding_.load() != nullptr ? Bind() : nullptr;
  if (call != nullptr) {
    // Should the option be refused, the send goes out without its limit
    // rather than not at all.
    RpcBindingSetOption(call, RPC_C_OPT_CALL_TIMEOUT, kCallTimeLimitMs);
    status = RpcSend(call, GetId(), packet == nullptr ? 0 : packet->total_length, image);
    RpcBindingFree(&call);
  }
  if (status == RPC_S_CALL_CANCELLED) last_error_ = kLastErrorNoAnswer;
  if (status != RPC_S_OK) {
    StopDelivery();
    return false;
  }
  return true;
}

void ConnectionLRPC::StopDelivery() {
  ConnectionBase::StopDelivery();
  Unbind();
}

void ConnectionLRPC::WaitDelivery() {
  ConnectionBase::WaitDelivery();
  Common::Thread* receiver = receiver_.load();
  if (receiver != nullptr && receiver->GetId() != GetCurrentThreadId()) receiver->IsFinished(kReceiverJoinMs);
}

bool ConnectionLRPC::Start(ServerStatusEvent* status_event) {
  if (GetState() == kStateOpen) return false;
  // The previous receiver is ended first: its Close sets the connected
  // event, which must not be taken for this start's answer.
  Stop();
  connected_.Reset();
  calling_.Reset();
  closed_ = false;
  auto record = std::make_unique<StartRecord>();
  record->connection = RefPtr<ConnectionLRPC>(this);
  record->status_event = RefPtr<ServerStatusEvent>(status_event);
  Common::Thread* thread = nullptr;
  {
    // Close takes this lock too, so a receiver that fails at once finds
    // itself recorded.
    RefPtr<ThreadProtectObject> protect = close_guard_.GetChecked();
    Common::CriticalSectionGuard guard(protect->Section());
    try {
      thread = new Common::Thread(&ReceiverThread, record.get());
    } catch (const Common::Error&) {
      return false;
    }
    record.release();  // the receiver owns it now
    receiver_id_ = thread->GetId();
    receiver_.store(thread);
  }
  // Waiting for the server's status event has no limit of its own; once the
  // receive call has begun, the service must give the id in time.
  HANDLE handles[3] = {thread->GetHandle(), connected_.GetHandle(), calling_.GetHandle()};
  if (Common::WaitForAny(handles, 3) == 2 && !AwaitIdWithinLimit(thread)) {
    Stop();
    last_error_ = kLastErrorNoAnswer;
    return false;
  }
  return GetState() == kStateOpen;
}

bool ConnectionLRPC::AwaitIdWithinLimit(Common::Thread* receiver) {
  HANDLE timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
  LARGE_INTEGER due;
  due.QuadPart = -static_cast<LONGLONG>(kConnectTimeLimitMs) * 10000;
  if (timer != nullptr && SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
    // A timer rather than the wait's own time-out: in virtual time the limit
    // then passes only as the clock is moved, and a service that answers in
    // real time is still heard.
    HANDLE handles[3] = {receiver->GetHandle(), connected_.GetHandle(), timer};
    int woke = Common::WaitForAny(handles, 3);
    CloseHandle(timer);
    return woke != 2;
  }
  if (timer != nullptr) CloseHandle(timer);
  HANDLE handles[2] = {receiver->GetHandle(), connected_.GetHandle()};
  return WaitForMultipleObjects(2, handles, FALSE, kConnectTimeLimitMs) != WAIT_TIMEOUT;
}

std::uint32_t ConnectionLRPC::ReceiverThread(void* argument) {
  RefPtr<ConnectionLRPC> connection;
  RefPtr<ServerStatusEvent> status_event;
  {
    std::unique_ptr<StartRecord> record(static_cast<StartRecord*>(argument));
    connection = std::move(record->connection);
    status_event = std::move(record->status_event);
  }
  if (!status_event || status_event->Wait()) {
    if (RPC_BINDING_HANDLE binding = connection->Bind()) {
      connection->FreeBinding();
      connection->binding_ = binding;
      connection->thread_registry_.GetChecked()->Insert(GetCurrentThreadId(), connection.get());
      connection->calling_.Set();
      // Only weakly held while the call is open, so its users may let go.
      MemberRefPtr<ConnectionLRPC, GCWeakMember> weak(nullptr, connection.get());
      connection.reset();
      static const CallbackTable table{&OnConnectedCallback, &OnDataCallback};
      RPC_STATUS status = ReceiveWithCallbacks(binding, &table);
      connection = weak.Get();
      if (!connection) return 1;
      if (status != RPC_S_OK) connection->last_error_ = kLastErrorReceiveFailed;
    }
  }
  connection->Close();
  connection.reset();
  return 1;
}

void ConnectionLRPC::OnConnectedCallback(std::uint32_t value) {
  if (RefPtr<ConnectionLRPC> connection = ThreadRegistry::Instance()->Find(GetCurrentThreadId())) {
    connection->OnConnected(value);
  }
}

void ConnectionLRPC::OnConnected(std::uint32_t id) {
  connection_id_ = id;
  connection_registry_.GetChecked()->Insert(id, this);
  MarkOpen();
  connected_.Set();
}

RPC_STATUS ConnectionLRPC::OnDataCallback(std::uint32_t connection_id, std::uint32_t size, std::uint8_t* block) {
  constexpr RPC_STATUS kRefused = 1;
  if (size == 0) {
    midl_user_free(block);
    return RPC_S_OK;
  }
  RefPtr<ConnectionLRPC> connection = ConnectionRegistry::Instance()->Find(connection_id);
  if (!connection || connection->binding_.load() == nullptr) {
    midl_user_free(block);
    return kRefused;
  }
  // Every block is one packet's image: its header must be there and agree.
  if (block == nullptr || size < kPacketHeaderSize || platform::GetLe32(block + 4) != size) {
    midl_user_free(block);
    return kRefused;
  }
  auto delivery = std::make_unique<Delivery>(connection.get());
  delivery->block = block;
  delivery->size = size;
  RefPtr<Listener> executor = connection->CurrentExecutor();
  if (!executor || !executor->Post(&DeliverBlock, delivery.get())) {
    midl_user_free(block);
    return RPC_S_OK;
  }
  delivery.release();  // the queued call owns it now
  return RPC_S_OK;
}

void ConnectionLRPC::Close() {
  // Dropped after the locks: an entry may hold the last reference.
  RefPtr<ConnectionLRPC> by_thread, by_id;
  RefPtr<ThreadProtectObject> protect = close_guard_.GetChecked();
  Common::CriticalSectionGuard guard(protect->Section());
  if (closed_ || receiver_.load() == nullptr) return;
  // Out of both registries before the state says closed: whoever sees the
  // closed state finds the connection gone from them too.
  by_thread = thread_registry_.GetChecked()->Erase(receiver_id_, this);
  by_id = connection_registry_.GetChecked()->Erase(connection_id_, this);
  MarkClosed();
  connected_.Set();
  StopDefaultDelivery();
  closed_ = true;
}

void ConnectionLRPC::Stop() {
  Close();
  std::unique_ptr<Common::Thread> receiver(receiver_.exchange(nullptr));
  if (!receiver || receiver->GetId() == GetCurrentThreadId()) return;
  // The receive call is ours to cancel; the thread then closes and ends.
  if (!receiver->IsFinished(0)) RpcCancelThread(receiver->GetHandle());
  if (!receiver->IsFinished(kReceiverJoinMs)) {
    Common::TraceMessage(3, 1, 0, u"The connection's receiver thread did not end in time; still waiting.");
    receiver->Join();
  }
}

// LRPCBinder

RefPtr<LRPCBinder> LRPCBinder::Create(const std::string& server_name) {
  return RefPtr<LRPCBinder>::Adopt(new LRPCBinder(server_name));
}

RefPtr<ConnectionLRPC> LRPCBinder::Create() {
  return RefPtr<ConnectionLRPC>::Adopt(new ConnectionLRPC(server_name_));
}

RefPtr<Connection> LRPCBinder::Connect(bool wait_for_server) {
  RefPtr<ConnectionLRPC> connection;
  RefPtr<ServerStatusEvent> status_event;
  {
    Common::CriticalSectionGuard guard(Section());
    if (pending_) return {};
    if (wait_for_server) {
      pending_ = RefPtr<ServerStatusEvent>::Adopt(new ServerStatusEvent(server_name_));
      status_event = pending_;
    }
    connection = Create();
  }
  bool open = connection->Start(status_event.get());
  if (!wait_for_server) return connection;
  {
    Common::CriticalSectionGuard guard(Section());
    pending_.reset();
  }
  return open ? RefPtr<Connection>(connection) : RefPtr<Connection>();
}

void LRPCBinder::Cancel() {
  Common::CriticalSectionGuard guard(Section());
  if (pending_) pending_->Cancel();
}

}  // namespace Processor::Network
