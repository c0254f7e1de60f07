// Blocking TCP sockets, name resolution and the process's Winsock start-up.
#include "report/sender/socket.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/error.h"
#include "foundation/trace.h"

namespace {

constexpr std::uint32_t kErrorSocketFailure = Common::MakeErrorCode(3, 2);
constexpr std::uint32_t kTraceModule = 3;

void TraceText(const std::string& text) {
  std::u16string wide(text.begin(), text.end());
  Common::TraceMessage(1, kTraceModule, 0, wide.c_str());
}

}  // namespace

void TraceSocketError(int code) {
  Common::Error error(0x7A3C5E1100000001, kErrorSocketFailure);
  error.AddWin32Cause(code);
  Common::TraceError(1, error);
}

namespace Network {

SocketDescriptorDefault::~SocketDescriptorDefault() {
  if (descriptor_ != INVALID_SOCKET) closesocket(descriptor_);
}

SOCKET SocketDescriptorDefault::Release() {
  SOCKET s = descriptor_;
  descriptor_ = INVALID_SOCKET;
  return s;
}

}  // namespace Network

Socket::~Socket() {
  if (descriptor_ != INVALID_SOCKET) closesocket(descriptor_);
}

int Socket::Close() {
  if (descriptor_ == INVALID_SOCKET) return -1;
  int result = closesocket(descriptor_);
  descriptor_ = INVALID_SOCKET;
  return result;
}

bool Socket::SetSendBufferSize(int bytes) {
  if (descriptor_ == INVALID_SOCKET) return false;
  return setsockopt(descriptor_, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes) == 0;
}

SOCKET Socket::TakeDescriptor() {
  SOCKET s = descriptor_;
  descriptor_ = INVALID_SOCKET;
  return s;
}

bool StartWinsock() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    WSADATA data;
    if (WSAStartup(0x0002, &data) != 0) return;
    if (data.wVersion != 0x0002) {
      WSACleanup();
      return;
    }
    started = true;
  });
  return started;
}

SOCKET OpenSocket(int family, int type, int protocol) {
  if (!StartWinsock()) return INVALID_SOCKET;
  // The layer's descriptors are not inherited by child processes, which is
  // what Windows programs get by duplicating a new socket without
  // inheritance.
  return socket(family, type, protocol);
}

bool AddressToText(const SOCKADDR* address, int length, char* buffer, std::size_t size, bool names) {
  if (buffer == nullptr || size == 0) return false;
  char host[NI_MAXHOST];
  if (getnameinfo(address, length, host, sizeof host, nullptr, 0, names ? 0 : NI_NUMERICHOST) != 0) return false;
  std::size_t needed = std::strlen(host) + 1;
  if (needed > size) return false;
  std::memcpy(buffer, host, needed);
  return true;
}

bool ResolveAddress(AddressList* list, const std::string& host, int family, int type, int protocol,
                    std::uint16_t port) {
  list->clear();
  if (host.empty() || !StartWinsock()) return false;
  ADDRINFOA hints{};
  hints.ai_family = family;
  hints.ai_socktype = type;
  hints.ai_protocol = protocol;
  bool use_hints = family != 0 || type != 0 || protocol != 0;
  std::string service = std::to_string(port);
  PADDRINFOA results = nullptr;
  if (getaddrinfo(host.c_str(), port != 0 ? service.c_str() : nullptr, use_hints ? &hints : nullptr, &results) != 0) {
    TraceText("ResolveAddress: getaddrinfo(address, portPtr, hintPtr, &addr) failed.");
    return false;
  }
  for (PADDRINFOA current = results; current != nullptr; current = current->ai_next) {
    if (current->ai_addrlen > sizeof(SOCKADDR_IN6)) {
      TraceText("ResolveAddress: current->ai_addrlen <= sizeof(a.Data) failed.");
      TraceText("size = " + std::to_string(current->ai_addrlen));
      continue;
    }
    AddressEntry entry{};
    std::memcpy(&entry.address, current->ai_addr, current->ai_addrlen);
    entry.length = static_cast<int>(current->ai_addrlen);
    char text[NI_MAXHOST] = "";
    AddressToText(current->ai_addr, entry.length, text, sizeof text, false);
    TraceText("ResolveAddress: " + host + "  " + text);
    list->push_back(entry);
  }
  freeaddrinfo(results);
  if (list->empty()) {
    TraceText("ResolveAddress: Empty() ");
    return false;
  }
  return true;
}

TCPSocket::TCPSocket(const std::string& host, std::uint16_t port, DWORD connect_timeout) {
  AddressList list;
  if (!ResolveAddress(&list, host, 0, SOCK_STREAM, 0, port)) return;
  for (const AddressEntry& entry : list) {
    if (Connect(entry.address, entry.length, connect_timeout)) break;
  }
}

TCPSocket::~TCPSocket() { Close(); }

int TCPSocket::Close() {
  if (descriptor_ == INVALID_SOCKET) return -1;
  shutdown(descriptor_, SD_SEND);
  return Socket::Close();
}

bool TCPSocket::SetNonBlocking(bool on) {
  if (descriptor_ == INVALID_SOCKET) return false;
  ULONG value = on ? 1 : 0;
  return ioctlsocket(descriptor_, FIONBIO, &value) == 0;
}

bool TCPSocket::Connect(const SOCKADDR_STORAGE& address, int length, DWORD timeout) {
  SOCKET s = OpenSocket(address.ss_family, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return false;
  descriptor_ = s;
  const auto* target = reinterpret_cast<const SOCKADDR*>(&address);
  bool connected = false;
  if (timeout == 0) {
    connected = connect(s, target, length) == 0;
  } else if (SetNonBlocking(true)) {
    if (connect(s, target, length) == 0) {
      connected = true;
    } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
      // Writable within the time-out, with no error pending: connected.
      WSAPOLLFD entry{s, POLLWRNORM, 0};
      connected = WSAPoll(&entry, 1, static_cast<INT>(timeout)) == 1 && (entry.revents & POLLWRNORM) != 0 &&
                  (entry.revents & (POLLERR | POLLHUP)) == 0;
    }
    if (connected) connected = SetNonBlocking(false);
  }
  if (!connected) {
    Socket::Close();
    return false;
  }
  return true;
}

void TCPSocket::DetachDescriptor(std::string* info, std::unique_ptr<Network::SocketDescriptor>* holder) {
  if (info != nullptr) info->clear();
  *holder = std::make_unique<Network::SocketDescriptorDefault>(TakeDescriptor());
}

bool TCPSocket::SetNoDelay(bool on) {
  if (descriptor_ == INVALID_SOCKET) return false;
  BOOL value = on ? TRUE : FALSE;
  return setsockopt(descriptor_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

bool TCPSocket::SetKeepAlive() {
  if (descriptor_ == INVALID_SOCKET) return false;
  BOOL value = TRUE;
  return setsockopt(descriptor_, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}


bool TCPSocket::Send(const void* data1, std::size_t length1, const void* data2, std::size_t length2,
                     const void* data3, std::size_t length3) {
  if (descriptor_ == INVALID_SOCKET) return false;
  WSABUF buffers[3] = {{static_cast<ULONG>(length1), static_cast<char*>(const_cast<void*>(data1))},
                       {static_cast<ULONG>(length2), static_cast<char*>(const_cast<void*>(data2))},
                       {static_cast<ULONG>(length3), static_cast<char*>(const_cast<void*>(data3))}};
  DWORD count = length3 != 0 ? 3 : length2 != 0 ? 2 : 1;
  DWORD sent = 0;
  return WSASend(descriptor_, buffers, count, &sent, 0, nullptr, nullptr) == 0 && sent == length1 + length2 + length3;
}

std::size_t TCPSocket::Receive(void* buffer1, std::size_t length1, void* buffer2, std::size_t length2, bool partial) {
  if (descriptor_ == INVALID_SOCKET) return 0;
  std::size_t total = 0;
  for (;;) {
    WSABUF buffers[2];
    DWORD count = 0;
    if (total < length1) {
      buffers[count++] = {static_cast<ULONG>(length1 - total), static_cast<char*>(buffer1) + total};
      if (length2 != 0) buffers[count++] = {static_cast<ULONG>(length2), static_cast<char*>(buffer2)};
    } else {
      std::size_t into = total - length1;
      buffers[count++] = {static_cast<ULONG>(length2 - into), static_cast<char*>(buffer2) + into};
    }
    DWORD got = 0;
    DWORD flags = 0;
    if (WSARecv(descriptor_, buffers, count, &got, &flags, nullptr, nullptr) != 0 || got == 0) break;
    total += got;
    if (partial || total == length1 + length2) break;
  }
  return total;
}

void TCPSocket::Shutdown() {
  if (descriptor_ != INVALID_SOCKET) shutdown(descriptor_, SD_SEND);
}
