// The Windows side of the layer's Winsock: arguments, handles and error
// codes as Windows gives them, over the host side in host_socket.cpp.
#include "platform/win32/network/winsock.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/fault.h"
#include "platform/win32/kernel/handle_table.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/sync_objects.h"
#include "platform/win32/kernel/thread.h"
#include "platform/win32/kernel/waitable.h"
#include "platform/win32/network/host_socket.h"

namespace platform {
namespace {

// Implements the Winsock entry points on top of host_socket, which does the work and reports
// Windows error codes, with 0 for success. A typical socket call first asks CheckFault whether it
// must fail, then turns its handle into a SocketObject through LookupSocket, checks its arguments
// and calls the host side. Errors go into the same last-error slot that GetLastError reads. The
// count held here is shared by the whole process: WSAStartup raises it, WSACleanup lowers it, and
// while it is zero socket creation, socket lookup and getaddrinfo are refused. WSASend and WSARecv
// share StartOverlapped, and Winsock events are plain kernel events.
std::atomic<int>& StartupCount() {
  static std::atomic<int> count{0};
  return count;
}

// Lets the int-returning calls record an error and leave in one statement; the BOOL-returning ones
// use Fail for this.
int FailSocket(DWORD error) {
  SetLastErrorInternal(error);
  return SOCKET_ERROR;
}

// The socket behind a handle; null with the error set when Winsock is not
// started or the handle is no socket.
std::shared_ptr<SocketObject> LookupSocket(SOCKET s) {
  if (StartupCount().load() <= 0) {
    SetLastErrorInternal(WSANOTINITIALISED);
    return nullptr;
  }
  // The shared pointer keeps the object alive for the rest of the caller's work, even if another
  // thread closes the handle meanwhile.
  auto object = HandleTable::Instance().LookupAs<SocketObject>(reinterpret_cast<HANDLE>(s));
  if (!object) SetLastErrorInternal(WSAENOTSOCK);
  return object;
}

// Copies only pointers and lengths. The bytes stay in the caller's memory, which therefore has to
// remain valid until a pending operation has ended.
std::vector<host_socket::Buffer> Buffers(LPWSABUF buffers, DWORD count) {
  std::vector<host_socket::Buffer> out;
  for (DWORD i = 0; i < count; ++i) out.push_back({buffers[i].buf, buffers[i].len});
  return out;
}

// Common body of WSASend and WSARecv, told apart by the send flag. There are three outcomes: 0
// with the byte count when the operation is done, SOCKET_ERROR with WSA_IO_PENDING when it
// continues on the caller's OVERLAPPED, and SOCKET_ERROR with another code when it failed. A
// caller has to read the last error to tell the last two apart.
int StartOverlapped(FaultName name, SOCKET s, LPWSABUF buffers, DWORD count, LPDWORD transferred,
                    LPWSAOVERLAPPED overlapped, LPWSAOVERLAPPED_COMPLETION_ROUTINE routine, bool send) {
  if (auto fault = CheckFault(name)) return FailSocket(*fault);
  auto socket = LookupSocket(s);
  if (!socket) return SOCKET_ERROR;
  if (buffers == nullptr || count == 0) return FailSocket(WSAEINVAL);
  // Completion routines are not served: the programs use events.
  if (routine != nullptr) return FailSocket(WSAEOPNOTSUPP);
  std::vector<host_socket::Buffer> list = Buffers(buffers, count);
  DWORD moved = 0;
  bool completed = false;
  // Without an OVERLAPPED the call blocks until the operation is done.
  WSAOVERLAPPED own{};
  // The local OVERLAPPED lives on this stack frame, so a blocking call may not return while its
  // operation is still pending; the waiting OverlappedResult below sees to that.
  bool blocking = overlapped == nullptr;
  DWORD error = host_socket::StartIo(socket, send, list.data(), list.size(), blocking ? &own : overlapped, &moved,
                                     &completed);
  if (error != 0) return FailSocket(error);
  if (!completed && blocking) {
    error = host_socket::OverlappedResult(&own, true, &moved);
    if (error != 0) return FailSocket(error);
    completed = true;
  }
  // Only a call with the caller's own OVERLAPPED gets here unfinished. The count is not written;
  // it is fetched later with WSAGetOverlappedResult.
  if (!completed) return FailSocket(WSA_IO_PENDING);
  if (transferred != nullptr) *transferred = moved;
  SetLastErrorInternal(0);
  return 0;
}

}  // namespace
}  // namespace platform

// Returns its error directly instead of through the last error, as the caller cannot use
// WSAGetLastError before Winsock is started. Only a successful call raises the count, so a refused
// version needs no matching WSACleanup.
int WINAPI WSAStartup(WORD version, LPWSADATA data) {
  using namespace platform;
  if (auto fault = CheckFault("WSAStartup")) return static_cast<int>(*fault);
  if (data == nullptr) return WSAEFAULT;
  std::memset(data, 0, sizeof *data);
  // The major version is in the low byte and the minor in the high one: 0x0102 asks for 2.1 and is
  // granted unchanged, while 0x0003 asks for 3.0 and is given 0x0202.
  BYTE major = static_cast<BYTE>(version & 0xFF);
  BYTE minor = static_cast<BYTE>(version >> 8);
  data->wHighVersion = 0x0202;
  // Versions below 1.1 are refused, but wHighVersion is already filled in, so the caller can learn
  // what is supported.
  if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
  // The version given is the lower of the one asked for and 2.2.
  data->wVersion = major > 2 || (major == 2 && minor >= 2) ? WORD{0x0202} : version;
  std::strcpy(data->szDescription, "WinSock 2.0");
  std::strcpy(data->szSystemStatus, "Running");
  StartupCount().fetch_add(1);
  return 0;
}

int WINAPI WSACleanup() {
  using namespace platform;
  int count = StartupCount().load();
  // A plain decrement could take the count below zero when two threads clean up at once. The
  // exchange succeeds only if the count is still the one just tested; on failure it reloads the
  // count and the test is repeated.
  while (count > 0 && !StartupCount().compare_exchange_weak(count, count - 1)) {
  }
  if (count <= 0) return FailSocket(WSANOTINITIALISED);
  return 0;
}

// Winsock keeps no error of its own, so any later call that sets the Win32 last error also
// replaces this one.
int WINAPI WSAGetLastError() { return static_cast<int>(GetLastError()); }
void WINAPI WSASetLastError(int error) { SetLastError(static_cast<DWORD>(error)); }

SOCKET WINAPI socket(int family, int type, int protocol) {
  using namespace platform;
  if (auto fault = CheckFault("socket")) {
    SetLastErrorInternal(*fault);
    return INVALID_SOCKET;
  }
  if (StartupCount().load() <= 0) {
    SetLastErrorInternal(WSANOTINITIALISED);
    return INVALID_SOCKET;
  }
  int fd = -1;
  if (DWORD error = host_socket::Create(family, type, protocol, &fd)) {
    SetLastErrorInternal(error);
    return INVALID_SOCKET;
  }
  // From here on the handle table's SocketObject carries the descriptor, and the SOCKET given out
  // is simply its handle value.
  HANDLE handle = HandleTable::Instance().Insert(std::make_shared<SocketObject>(fd));
  SetLastErrorInternal(0);
  return reinterpret_cast<SOCKET>(handle);
}

int WINAPI closesocket(SOCKET s) {
  using namespace platform;
  if (auto fault = CheckFault("closesocket")) return FailSocket(*fault);
  auto socket = LookupSocket(s);
  if (!socket) return SOCKET_ERROR;
  // Outstanding operations are cancelled before the handle goes away. The thread argument is 0
  // here, where CancelIo passes the calling thread's id. The local shared pointer keeps the object
  // alive across the removal.
  host_socket::Cancel(socket.get(), 0);
  HandleTable::Instance().Remove(reinterpret_cast<HANDLE>(s));
  return 0;
}

int WINAPI connect(SOCKET s, const SOCKADDR* address, int length) {
  using namespace platform;
  if (auto fault = CheckFault("connect")) return FailSocket(*fault);
  auto socket = LookupSocket(s);
  if (!socket) return SOCKET_ERROR;
  if (DWORD error = host_socket::Connect(socket->fd(), address, length)) return FailSocket(error);
  return 0;
}

int WINAPI setsockopt(SOCKET s, int level, int name, const char* value, int length) {
  using namespace platform;
  if (auto fault = CheckFault("setsockopt")) return FailSocket(*fault);
  auto socket = LookupSocket(s);
  if (!socket) return SOCKET_ERROR;
  if (DWORD error = host_socket::SetOption(socket->fd(), level, name, value, length)) return FailSocket(error);
  return 0;
}

int WINAPI getsockopt(SOCKET s, int level, int name, char* value, int* length) {
  using namespace platform;
  auto socket = LookupSocket(s);
  if (!socket) return SOCKET_ERROR;
  if (DWORD error = host_socket::GetOption(socket->fd(), level, name, value, length)) return FailSocket(error);
  return 0;
}

int WINAPI ioctlsocket(SOCKET s, long command, ULONG* argument) {
  using namespace platform;
  auto socket = LookupSocket(s);
  if (!socket) return SOCKET_ERROR;
  // Switching non-blocking mode is the one command served; a nonzero argument turns it on and zero
  // turns it off.
  if (command != FIONBIO) return FailSocket(WSAEINVAL);
  if (argument == nullptr) return FailSocket(WSAEFAULT);
  if (DWORD error = host_socket::SetNonBlocking(socket->fd(), *argument != 0)) return FailSocket(error);
  return 0;
}

int WINAPI shutdown(SOCKET s, int how) {
  using namespace platform;
  if (auto fault = CheckFault("shutdown")) return FailSocket(*fault);
  auto socket = LookupSocket(s);
  if (!socket) return SOCKET_ERROR;
  // SD_RECEIVE, SD_SEND and SD_BOTH are 0, 1 and 2, so one range check covers them.
  if (how < SD_RECEIVE || how > SD_BOTH) return FailSocket(WSAEINVAL);
  if (DWORD error = host_socket::Shutdown(socket->fd(), how)) return FailSocket(error);
  return 0;
}

int WINAPI WSAPoll(WSAPOLLFD* sockets, ULONG count, INT timeout) {
  using namespace platform;
  if (sockets == nullptr || count == 0) return FailSocket(WSAEINVAL);
  // Holds every socket until the poll is over, so that a closesocket on another thread cannot
  // destroy an object whose descriptor is being polled.
  std::vector<std::shared_ptr<SocketObject>> held;
  std::vector<host_socket::PollEntry> entries;
  for (ULONG i = 0; i < count; ++i) {
    auto socket = LookupSocket(sockets[i].fd);
    // A single handle that is no socket ends the whole call, before any revents has been written.
    if (!socket) return SOCKET_ERROR;
    entries.push_back({socket->fd(), sockets[i].events, 0});
    held.push_back(std::move(socket));
  }
  int ready = 0;
  if (DWORD error = host_socket::Poll(entries.data(), entries.size(), timeout, &ready)) return FailSocket(error);
  // Entries were added in the order of the caller's array, one for each, so equal indexes mean the
  // same socket.
  for (ULONG i = 0; i < count; ++i) sockets[i].revents = entries[i].revents;
  return ready;
}

int WINAPI WSASend(SOCKET s, LPWSABUF buffers, DWORD count, LPDWORD sent, DWORD, LPWSAOVERLAPPED overlapped,
                   LPWSAOVERLAPPED_COMPLETION_ROUTINE routine) {
  return platform::StartOverlapped("WSASend", s, buffers, count, sent, overlapped, routine, true);
}

int WINAPI WSARecv(SOCKET s, LPWSABUF buffers, DWORD count, LPDWORD received, LPDWORD flags,
                   LPWSAOVERLAPPED overlapped, LPWSAOVERLAPPED_COMPLETION_ROUTINE routine) {
  // Cleared before any check, so the caller finds 0 here even when the receive fails or stays
  // pending.
  if (flags != nullptr) *flags = 0;
  return platform::StartOverlapped("WSARecv", s, buffers, count, received, overlapped, routine, false);
}

BOOL WINAPI WSAGetOverlappedResult(SOCKET s, LPWSAOVERLAPPED overlapped, LPDWORD transferred, BOOL wait,
                                   LPDWORD flags) {
  using namespace platform;
  if (auto fault = CheckFault("WSAGetOverlappedResult")) return Fail(*fault);
  auto socket = LookupSocket(s);
  if (!socket) return FALSE;
  if (overlapped == nullptr || transferred == nullptr) return Fail(WSAEFAULT);
  if (flags != nullptr) *flags = 0;
  // With wait FALSE an unfinished operation is not waited for; whatever code the host side reports
  // becomes the last error.
  DWORD error = host_socket::OverlappedResult(overlapped, wait != FALSE, transferred);
  if (error != 0) return Fail(error);
  SetLastErrorInternal(0);
  return TRUE;
}

BOOL WINAPI CancelIo(HANDLE handle) {
  using namespace platform;
  if (auto fault = CheckFault("CancelIo")) return Fail(*fault);
  auto object = HandleTable::Instance().Lookup(handle);
  if (!object) return FALSE;
  // CancelIo takes any kind of handle, hence the general lookup and the cast. For an object that
  // is no socket it cancels nothing and still succeeds.
  if (auto* socket = dynamic_cast<SocketObject*>(object.get())) host_socket::Cancel(socket, GetCurrentThreadId());
  return TRUE;
}

WSAEVENT WINAPI WSACreateEvent() {
  using namespace platform;
  if (auto fault = CheckFault("WSACreateEvent")) {
    SetLastErrorInternal(*fault);
    return WSA_INVALID_EVENT;
  }
  // Manual-reset and initially unsignalled: once set, the event stays set until WSAResetEvent,
  // however many waits it satisfies.
  return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

BOOL WINAPI WSACloseEvent(WSAEVENT event) { return CloseHandle(event); }
BOOL WINAPI WSASetEvent(WSAEVENT event) { return SetEvent(event); }
BOOL WINAPI WSAResetEvent(WSAEVENT event) { return ResetEvent(event); }

DWORD WINAPI WSAWaitForMultipleEvents(DWORD count, const WSAEVENT* events, BOOL wait_all, DWORD timeout, BOOL) {
  return WaitForMultipleObjects(count, events, wait_all, timeout);
}

// Returns the error code itself and also stores it as the last error. The result pointer is
// cleared early, so later failures leave null there and never a partial list.
int WINAPI getaddrinfo(LPCSTR node, LPCSTR service, const ADDRINFOA* hints, PADDRINFOA* result) {
  using namespace platform;
  auto fail = [](int error) {
    SetLastErrorInternal(static_cast<DWORD>(error));
    return error;
  };
  if (auto fault = CheckFault("getaddrinfo")) return fail(static_cast<int>(*fault));
  if (result == nullptr) return fail(WSAEINVAL);
  *result = nullptr;
  if (StartupCount().load() <= 0) return fail(WSANOTINITIALISED);
  if (node == nullptr || *node == '\0') return fail(WSAHOST_NOT_FOUND);
  int family = hints != nullptr ? hints->ai_family : AF_UNSPEC;
  int type = hints != nullptr ? hints->ai_socktype : 0;
  int protocol = hints != nullptr ? hints->ai_protocol : 0;
  bool numeric = hints != nullptr && (hints->ai_flags & AI_NUMERICHOST) != 0;
  if (family != AF_UNSPEC && family != AF_INET && family != AF_INET6) return fail(WSAEAFNOSUPPORT);
  unsigned long port = 0;
  if (service != nullptr && *service != '\0') {
    char* end = nullptr;
    // Only decimal ports are understood: "80" gives 80, while a service name such as "http" stops
    // the conversion at its first letter and is answered with WSATYPE_NOT_FOUND. A null or empty
    // service leaves port 0.
    port = std::strtoul(service, &end, 10);
    if (*end != '\0' || port > 65535) return fail(WSATYPE_NOT_FOUND);
  }
  std::vector<host_socket::ResolvedAddress> found;
  if (DWORD error = host_socket::Resolve(node, static_cast<std::uint16_t>(port), family, numeric, &found)) {
    return fail(static_cast<int>(error));
  }
  // One allocation per entry holds the entry and its address; freeaddrinfo
  // frees them in order.
  PADDRINFOA first = nullptr;
  // Points at the place where the next entry has to be hooked in: first the list head, then the
  // ai_next of the last entry. This keeps the resolver's order without a special case for the
  // first entry.
  PADDRINFOA* link = &first;
  for (const auto& a : found) {
    // The zeroed memory ends the list after each entry, so freeaddrinfo can release a half-built
    // list when a later allocation fails.
    void* block = std::calloc(1, sizeof(ADDRINFOA) + sizeof(SOCKADDR_STORAGE));
    if (block == nullptr) {
      freeaddrinfo(first);
      return fail(WSA_NOT_ENOUGH_MEMORY);
    }
    auto* entry = static_cast<ADDRINFOA*>(block);
    entry->ai_family = a.family;
    entry->ai_socktype = type == 0 ? SOCK_STREAM : type;
    // With neither type nor protocol given, an entry becomes SOCK_STREAM with IPPROTO_TCP. A
    // SOCK_DGRAM request without a protocol keeps 0.
    entry->ai_protocol = protocol == 0 && entry->ai_socktype == SOCK_STREAM ? IPPROTO_TCP : protocol;
    entry->ai_addrlen = a.address.size();
    entry->ai_addr = reinterpret_cast<SOCKADDR*>(static_cast<char*>(block) + sizeof(ADDRINFOA));
    std::memcpy(entry->ai_addr, a.address.data(), a.address.size());
    *link = entry;
    link = &entry->ai_next;
  }
  *result = first;
  SetLastErrorInternal(0);
  return 0;
}

void WINAPI freeaddrinfo(PADDRINFOA info) {
  while (info != nullptr) {
    // The link is part of the block about to be freed, so it has to be read first. The address
    // shares that block and needs no free of its own.
    PADDRINFOA next = info->ai_next;
    std::free(info->ai_canonname);
    std::free(info);
    info = next;
  }
}

int WINAPI getnameinfo(const SOCKADDR* address, int length, char* host, DWORD host_size, char* service,
                       DWORD service_size, int flags) {
  using namespace platform;
  std::string host_text, service_text;
  DWORD error = host_socket::AddressText(address, length, (flags & NI_NUMERICHOST) == 0, &host_text, &service_text);
  // Sizes include the terminating zero, so "80" needs a service buffer of 3. Both buffers are
  // checked before either is written, and a null one is skipped, so a failure leaves the caller's
  // buffers untouched.
  if (error == 0 && host != nullptr && host_text.size() + 1 > host_size) error = WSAEFAULT;
  if (error == 0 && service != nullptr && service_text.size() + 1 > service_size) error = WSAEFAULT;
  if (error != 0) {
    SetLastErrorInternal(error);
    return static_cast<int>(error);
  }
  if (host != nullptr) std::memcpy(host, host_text.c_str(), host_text.size() + 1);
  if (service != nullptr) std::memcpy(service, service_text.c_str(), service_text.size() + 1);
  return 0;
}
