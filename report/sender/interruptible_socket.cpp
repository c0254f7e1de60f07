// Overlapped sends and receives that an interrupt event cancels, and the
// registry of live interruptible sockets.
#include "report/sender/interruptible_socket.h"

#include <set>

#include "foundation/critical_section.h"

namespace Network {
namespace {

// Guarded by its critical section; the event is signalled while the set is
// empty.
class LiveSocketRegistry {
 public:
  static LiveSocketRegistry& Instance() {
    // Never destroyed: a socket may still be removed while the process ends.
    static LiveSocketRegistry* registry = new LiveSocketRegistry;
    return *registry;
  }
  void Add(const void* socket) {
    Common::CriticalSectionGuard guard(&lock_);
    if (members_.empty()) ResetEvent(empty_);
    members_.insert(socket);
  }
  void Remove(const void* socket) {
    Common::CriticalSectionGuard guard(&lock_);
    members_.erase(socket);
    if (members_.empty()) SetEvent(empty_);
  }
  std::size_t Count() {
    Common::CriticalSectionGuard guard(&lock_);
    return members_.size();
  }
  bool WaitUntilEmpty(DWORD timeout) { return WaitForSingleObject(empty_, timeout) == WAIT_OBJECT_0; }

 private:
  LiveSocketRegistry() : empty_(CreateEventW(nullptr, TRUE, TRUE, nullptr)) {}
  Common::CriticalSection lock_;
  std::set<const void*> members_;
  HANDLE empty_;
};

}  // namespace

std::size_t LiveSockets::Count() { return LiveSocketRegistry::Instance().Count(); }
bool LiveSockets::WaitUntilEmpty(DWORD timeout) { return LiveSocketRegistry::Instance().WaitUntilEmpty(timeout); }

InterruptibleSocketImpl::InterruptibleSocketImpl(SOCKET descriptor)
    : ::Socket(descriptor),
      write_event_(WSACreateEvent()),
      read_event_(WSACreateEvent()),
      interrupt_event_(WSACreateEvent()) {
  StartWinsock();
  if (descriptor_ != INVALID_SOCKET) SetNoDelay(true);
  LiveSocketRegistry::Instance().Add(this);
}

InterruptibleSocketImpl::~InterruptibleSocketImpl() {
  for (WSAEVENT event : {write_event_, read_event_, interrupt_event_}) {
    if (event != WSA_INVALID_EVENT) WSACloseEvent(event);
  }
  LiveSocketRegistry::Instance().Remove(this);
  Close();
}

bool InterruptibleSocketImpl::SetNoDelay(bool on) {
  if (descriptor_ == INVALID_SOCKET) return false;
  BOOL value = on ? TRUE : FALSE;
  return setsockopt(descriptor_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

bool InterruptibleSocketImpl::SetKeepAlive() {
  BOOL value = TRUE;
  return setsockopt(descriptor_, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

void InterruptibleSocketImpl::CancelPending(WSAOVERLAPPED* overlapped) {
  if (!CancelIo(reinterpret_cast<HANDLE>(descriptor_))) TraceSocketError(static_cast<int>(GetLastError()));
  DWORD transferred = 0, flags = 0;
  if (!WSAGetOverlappedResult(descriptor_, overlapped, &transferred, TRUE, &flags) &&
      WSAGetLastError() != WSA_OPERATION_ABORTED) {
    TraceSocketError(WSAGetLastError());
  }
}

bool InterruptibleSocketImpl::Send(const void* data1, std::size_t length1, const void* data2, std::size_t length2,
                                   const void* data3, std::size_t length3) {
  WSABUF buffers[3] = {{static_cast<ULONG>(length1), static_cast<char*>(const_cast<void*>(data1))},
                       {static_cast<ULONG>(length2), static_cast<char*>(const_cast<void*>(data2))},
                       {static_cast<ULONG>(length3), static_cast<char*>(const_cast<void*>(data3))}};
  return SendWithTimeout(buffers, 3, send_timeout_);
}

void InterruptibleSocketImpl::SetSendTimeout(DWORD milliseconds) { send_timeout_ = milliseconds; }
void InterruptibleSocketImpl::SetReceiveTimeout(DWORD milliseconds) { receive_timeout_ = milliseconds; }

bool InterruptibleSocketImpl::Interrupted() const {
  return WSAWaitForMultipleEvents(1, &interrupt_event_, FALSE, 0, FALSE) == WSA_WAIT_EVENT_0;
}

bool InterruptibleSocketImpl::SendWithTimeout(const WSABUF* given, DWORD count, DWORD timeout) {
  if (descriptor_ == INVALID_SOCKET || Interrupted()) return false;
  WSABUF buffers[3];
  std::size_t total = 0;
  for (DWORD i = 0; i < count && i < 3; ++i) buffers[i] = given[i];
  while (count > 0 && buffers[count - 1].len == 0) --count;
  if (count == 0) return true;
  for (DWORD i = 0; i < count; ++i) total += buffers[i].len;

  WSAOVERLAPPED overlapped{};
  overlapped.hEvent = write_event_;
  WSAResetEvent(write_event_);
  DWORD sent = 0;
  if (WSASend(descriptor_, buffers, count, &sent, 0, &overlapped, nullptr) == 0) return sent == total;
  int error = WSAGetLastError();
  if (error != WSA_IO_PENDING) {
    TraceSocketError(error);
    return false;
  }
  WSAEVENT events[2] = {write_event_, interrupt_event_};
  DWORD woke = WSAWaitForMultipleEvents(2, events, FALSE, timeout, FALSE);
  if (woke == WSA_WAIT_EVENT_0) {
    DWORD flags = 0;
    if (!WSAGetOverlappedResult(descriptor_, &overlapped, &sent, TRUE, &flags)) {
      TraceSocketError(WSAGetLastError());
      return false;
    }
    return sent == total;
  }
  // Interrupted, timed out or the wait failed: the send must not outlive its
  // buffers, so it is cancelled and waited for in every case.
  if (woke == WSA_WAIT_TIMEOUT) {
    if (timeout == WSA_INFINITE) TraceSocketError(WSAETIMEDOUT);
  } else if (woke != WSA_WAIT_EVENT_0 + 1) {
    TraceSocketError(WSAGetLastError());
  }
  CancelPending(&overlapped);
  return false;
}

std::size_t InterruptibleSocketImpl::Receive(void* buffer1, std::size_t length1, void* buffer2, std::size_t length2,
                                             bool partial) {
  receive_timed_out_ = false;
  if (descriptor_ == INVALID_SOCKET) return 0;
  std::size_t total = 0;
  for (;;) {
    // Checked before every round, not only while waiting: a peer that keeps
    // data coming completes each receive at once and would never let a
    // wait see the interrupt.
    if (Interrupted()) return 0;
    WSABUF buffers[2];
    DWORD count = 0;
    if (total < length1) {
      buffers[count++] = {static_cast<ULONG>(length1 - total), static_cast<char*>(buffer1) + total};
      if (length2 != 0) buffers[count++] = {static_cast<ULONG>(length2), static_cast<char*>(buffer2)};
    } else {
      std::size_t into = total - length1;
      buffers[count++] = {static_cast<ULONG>(length2 - into), static_cast<char*>(buffer2) + into};
    }
    WSAOVERLAPPED overlapped{};
    overlapped.hEvent = read_event_;
    WSAResetEvent(read_event_);
    DWORD got = 0, flags = 0;
    if (WSARecv(descriptor_, buffers, count, &got, &flags, &overlapped, nullptr) != 0) {
      int error = WSAGetLastError();
      if (error != WSA_IO_PENDING) {
        TraceSocketError(error);
        return 0;
      }
      WSAEVENT events[2] = {read_event_, interrupt_event_};
      DWORD woke = WSAWaitForMultipleEvents(2, events, FALSE, receive_timeout_, FALSE);
      if (woke != WSA_WAIT_EVENT_0) {
        if (woke == WSA_WAIT_TIMEOUT) {
          receive_timed_out_ = true;
        } else if (woke != WSA_WAIT_EVENT_0 + 1) {
          TraceSocketError(WSAGetLastError());
        }
        CancelPending(&overlapped);
        return 0;
      }
      if (!WSAGetOverlappedResult(descriptor_, &overlapped, &got, TRUE, &flags)) {
        TraceSocketError(WSAGetLastError());
        return 0;
      }
    }
    // The peer closed: nothing usable, also after earlier rounds.
    if (got == 0) return 0;
    total += got;
    if (partial || total == length1 + length2) return total;
  }
}

bool InterruptibleSocketImpl::Interrupt() {
  WSASetEvent(interrupt_event_);
  return true;
}

void InterruptibleSocketImpl::Shutdown() {
  if (descriptor_ != INVALID_SOCKET) shutdown(descriptor_, SD_SEND);
}

void InterruptibleSocketImpl::Detach(std::string* info, std::unique_ptr<SocketDescriptor>* holder) {
  if (info != nullptr) info->clear();
  *holder = std::make_unique<SocketDescriptorDefault>(TakeDescriptor());
}

}  // namespace Network

std::unique_ptr<Network::InterruptibleSocket> NewInterruptibleSocket(SOCKET descriptor) {
  return std::make_unique<Network::InterruptibleSocketImpl>(descriptor);
}
