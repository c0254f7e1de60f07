// A TCP connection whose blocked sends and receives another thread can end.
//
// The SSH session's receive thread waits in Receive; the session's teardown
// calls Interrupt, which ends that wait at once (the receive answers 0) and
// every later wait of the socket too:
//
//   std::unique_ptr<Network::InterruptibleSocket> s = NewInterruptibleSocket(descriptor);
//   std::size_t got = s->Receive(buffer, 5, nullptr, 0, false);   // thread A
//   s->Interrupt();                                               // thread B
//
// One thread may receive while another sends and a third interrupts. Every
// live interruptible socket is counted in a process-wide registry, so the
// process can wait at its end until the last one is gone.
#pragma once

#include <cstddef>
#include <memory>

#include "report/sender/socket.h"

namespace Network {

class InterruptibleSocket : public StreamSocket {};

class InterruptibleSocketImpl : public ::Socket, public InterruptibleSocket {
 public:
  // Takes the connected descriptor over.
  explicit InterruptibleSocketImpl(SOCKET descriptor);
  ~InterruptibleSocketImpl() override;

  bool SetNoDelay(bool on) override;
  bool SetKeepAlive() override;
  bool Send(const void* data1, std::size_t length1, const void* data2 = nullptr, std::size_t length2 = 0,
            const void* data3 = nullptr, std::size_t length3 = 0) override;
  // The same with a time limit in milliseconds (WSA_INFINITE for none); on
  // time-out the send is cancelled and answers false.
  bool SendWithTimeout(const WSABUF* buffers, DWORD count, DWORD timeout);
  std::size_t Receive(void* buffer1, std::size_t length1, void* buffer2, std::size_t length2, bool partial) override;
  bool Interrupt() override;
  void Shutdown() override;
  void Detach(std::string* info, std::unique_ptr<SocketDescriptor>* holder) override;
  ::Socket& GetSocket() override { return *this; }
  int Kind() const override { return 2; }

 private:
  // Ends a pending operation on the interrupt or a time-out: cancels it and
  // waits until the layer has let go of its buffers.
  void CancelPending(WSAOVERLAPPED* overlapped);

  WSAEVENT write_event_;
  WSAEVENT read_event_;
  WSAEVENT interrupt_event_;
};

// The registry of live interruptible sockets.
class LiveSockets {
 public:
  static std::size_t Count();
  // Waits up to `timeout` milliseconds until no interruptible socket is
  // left; true when none is. The program's clean-up calls it at its end.
  static bool WaitUntilEmpty(DWORD timeout);
};

}  // namespace Network

std::unique_ptr<Network::InterruptibleSocket> NewInterruptibleSocket(SOCKET descriptor);
