// TCP sockets for Wendlow's SSH client: a blocking `TCPSocket` that resolves
// a host and connects, and the interruptible socket (interruptible_socket.h)
// that takes its descriptor over.
//
//   TCPSocket tcp("feedback.example.com", 22, 0);    // 0: a blocking connect
//   std::unique_ptr<Network::SocketDescriptor> descriptor;
//   std::string info;
//   tcp.DetachDescriptor(&info, &descriptor);
//   if (descriptor && descriptor->Valid()) {
//     std::unique_ptr<Network::InterruptibleSocket> s = NewInterruptibleSocket(descriptor->Release());
//     ...
//   }
//
// No operation raises: sends answer false, receives answer 0, a socket that
// could not connect has no descriptor, and failures of Winsock calls are
// traced (error 0x00030002 with the Winsock code as its cause) at level 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/network/winsock.h"

namespace Network {

// The owner of one native descriptor.
class SocketDescriptor {
 public:
  virtual ~SocketDescriptor() = default;
  virtual bool Valid() const = 0;
  virtual SOCKET Get() const = 0;
  // Hands the descriptor over; the owner keeps INVALID_SOCKET.
  virtual SOCKET Release() = 0;
};

class SocketDescriptorDefault : public SocketDescriptor {
 public:
  explicit SocketDescriptorDefault(SOCKET s) : descriptor_(s) {}
  ~SocketDescriptorDefault() override;
  SocketDescriptorDefault(const SocketDescriptorDefault&) = delete;
  SocketDescriptorDefault& operator=(const SocketDescriptorDefault&) = delete;
  bool Valid() const override { return descriptor_ != INVALID_SOCKET; }
  SOCKET Get() const override { return descriptor_; }
  SOCKET Release() override;

 private:
  SOCKET descriptor_;
};

}  // namespace Network

class Socket {
 public:
  explicit Socket(SOCKET descriptor = INVALID_SOCKET) : descriptor_(descriptor) {}
  virtual ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  // closesocket; the descriptor becomes INVALID_SOCKET. Answers closesocket's
  // result, or -1 when there was no descriptor.
  virtual int Close();
  bool SetSendBufferSize(int bytes);
  SOCKET descriptor() const { return descriptor_; }
  bool Valid() const { return descriptor_ != INVALID_SOCKET; }

 protected:
  // Takes the descriptor out of the socket.
  SOCKET TakeDescriptor();
  SOCKET descriptor_;
};

namespace Network {

// The operations both stream sockets offer. A send takes up to three
// buffers and answers true when every byte went; a receive fills up to two
// buffers and answers the bytes received: with `partial`, what the first
// completion brought; without it, 0 unless both buffers were filled.
class StreamSocket {
 public:
  virtual ~StreamSocket() = default;
  virtual bool SetNoDelay(bool on) = 0;
  virtual bool SetKeepAlive() = 0;
  virtual bool Send(const void* data1, std::size_t length1, const void* data2 = nullptr, std::size_t length2 = 0,
                    const void* data3 = nullptr, std::size_t length3 = 0) = 0;
  virtual std::size_t Receive(void* buffer1, std::size_t length1, void* buffer2, std::size_t length2,
                              bool partial) = 0;
  virtual bool Interrupt() = 0;
  // Shuts the sending side down.
  virtual void Shutdown() = 0;
  // Empties `info`, takes the descriptor out (the socket keeps none) and
  // stores a new owner of it in `holder`, replacing what it held.
  virtual void Detach(std::string* info, std::unique_ptr<SocketDescriptor>* holder) = 0;
  virtual ::Socket& GetSocket() = 0;
  // 0 for TCPSocket, 2 for the interruptible socket.
  virtual int Kind() const = 0;
};

}  // namespace Network

// A blocking TCP connection.
class TCPSocket : public Socket, public Network::StreamSocket {
 public:
  // Resolves the host and connects to its addresses in order until one
  // answers; connect_timeout 0 is a blocking connect. The object always
  // comes into being, connected or without descriptor.
  TCPSocket(const std::string& host, std::uint16_t port, DWORD connect_timeout);
  ~TCPSocket() override;

  // Shuts the sending side down, then closes.
  int Close() override;
  bool SetNonBlocking(bool on);
  void DetachDescriptor(std::string* info, std::unique_ptr<Network::SocketDescriptor>* holder);

  bool SetNoDelay(bool on) override;
  bool SetKeepAlive() override;
  bool Send(const void* data1, std::size_t length1, const void* data2 = nullptr, std::size_t length2 = 0,
            const void* data3 = nullptr, std::size_t length3 = 0) override;
  std::size_t Receive(void* buffer1, std::size_t length1, void* buffer2, std::size_t length2, bool partial) override;
  // Not supported by a blocking socket.
  bool Interrupt() override { return false; }
  void Shutdown() override;
  void Detach(std::string* info, std::unique_ptr<Network::SocketDescriptor>* holder) override {
    DetachDescriptor(info, holder);
  }
  Socket& GetSocket() override { return *this; }
  int Kind() const override { return 0; }

 private:
  bool Connect(const SOCKADDR_STORAGE& address, int length, DWORD timeout);
};

// One resolved address: the address's bytes and the length used of them.
struct AddressEntry {
  SOCKADDR_STORAGE address;
  int length;
};
using AddressList = std::vector<AddressEntry>;

// Winsock 2 for the process, started on the first call; later calls answer
// the first outcome.
bool StartWinsock();

// A new descriptor, or INVALID_SOCKET.
SOCKET OpenSocket(int family, int type, int protocol);

// The addresses of the host, in the resolver's order, with the port (0 for
// none); true when the list is not empty.
bool ResolveAddress(AddressList* list, const std::string& host, int family, int type, int protocol,
                    std::uint16_t port);

// The address as text (numeric unless names are wanted); false when it does
// not fit the buffer or cannot be made.
bool AddressToText(const SOCKADDR* address, int length, char* buffer, std::size_t size, bool names);

// Traces a failed Winsock call as error 0x00030002 with the code as cause.
void TraceSocketError(int code);
