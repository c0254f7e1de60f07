// The host side of the layer's Winsock: sockets, their overlapped I/O and
// name resolution over POSIX, with neutral types, so that winsock.cpp (the
// Windows side) and the host's socket headers never meet in one file.
//
// Addresses cross this seam as the bytes of Windows' SOCKADDR_IN and
// SOCKADDR_IN6 (families 2 and 23). Every call answers 0 or a WSA error code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/kernel/handle_table.h"
#include "platform/win32/kernel/types.h"

namespace platform {

class SocketObject : public KernelObject {
 public:
  explicit SocketObject(int fd) : fd_(fd) {}
  ~SocketObject() override;
  SocketObject(const SocketObject&) = delete;
  SocketObject& operator=(const SocketObject&) = delete;
  const char* KindName() const override { return "Socket"; }
  int fd() const { return fd_; }

 private:
  const int fd_;
};

namespace host_socket {

DWORD Create(int family, int type, int protocol, int* fd);
DWORD Connect(int fd, const void* address, int length);
DWORD SetOption(int fd, int level, int name, const void* value, int length);
DWORD GetOption(int fd, int level, int name, void* value, int* length);
DWORD SetNonBlocking(int fd, bool on);
DWORD Shutdown(int fd, int how);

struct PollEntry {
  int fd;
  SHORT events;  // Windows' POLL bits
  SHORT revents;
};
DWORD Poll(PollEntry* entries, std::size_t count, int timeout, int* ready);

struct Buffer {
  char* data;
  std::size_t length;
};

// Starts an overlapped send (all of the buffers) or receive (what arrives
// first). When it completes at once, *completed is set, *transferred holds
// the bytes and the OVERLAPPED's event is set; otherwise the I/O thread
// finishes it. A failure to start answers the error and leaves nothing
// pending.
DWORD StartIo(const std::shared_ptr<SocketObject>& socket, bool send, const Buffer* buffers, std::size_t count,
              OVERLAPPED* overlapped, DWORD* transferred, bool* completed);
// The outcome of an operation: ERROR_IO_INCOMPLETE while it runs (after
// waiting for it when `wait` is set), else 0 or its error, with the bytes.
DWORD OverlappedResult(OVERLAPPED* overlapped, bool wait, DWORD* transferred);
// Ends the pending operations on the socket with ERROR_OPERATION_ABORTED:
// those the thread started, or all when `thread` is 0.
void Cancel(const SocketObject* socket, DWORD thread);

struct ResolvedAddress {
  int family;
  std::vector<std::uint8_t> address;  // a Windows SOCKADDR_IN or SOCKADDR_IN6
};
// The addresses of a node (a name or a numeric address) for the port,
// filtered by family (0 for any).
DWORD Resolve(const std::string& node, std::uint16_t port, int family, bool numeric_only,
              std::vector<ResolvedAddress>* out);
// The text of an address's host (numeric, or its name when `names` is set)
// and of its port.
DWORD AddressText(const void* address, int length, bool names, std::string* host, std::string* service);

}  // namespace host_socket
}  // namespace platform
