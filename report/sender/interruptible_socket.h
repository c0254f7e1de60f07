// A TCP connection whose blocked sends and receives another thread can end.
//
// The SSH session's receive thread waits in Receive; the session's teardown
// calls Interrupt, which ends that wait at once (the receive answers 0), and
// every later send and receive of the socket fails, also one that data
// already waiting would complete:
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

class InterruptibleSocket : public StreamSocket {
 public:
  // From now on a send that has not completed after this many milliseconds
  // is cancelled and answers false (WSA_INFINITE, the start: no limit).
  // Part of the bytes may have gone, so the stream is unusable after it.
  virtual void SetSendTimeout(DWORD milliseconds) = 0;
  // The same for a receive that waits for data: it then answers 0, and
  // ReceiveTimedOut tells it apart from a closed connection until the next
  // receive.
  virtual void SetReceiveTimeout(DWORD milliseconds) = 0;
  virtual bool ReceiveTimedOut() const = 0;
};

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
  void SetSendTimeout(DWORD milliseconds) override;
  void SetReceiveTimeout(DWORD milliseconds) override;
  bool ReceiveTimedOut() const override { return receive_timed_out_; }
  void Shutdown() override;
  void Detach(std::string* info, std::unique_ptr<SocketDescriptor>* holder) override;
  ::Socket& GetSocket() override { return *this; }
  int Kind() const override { return 2; }

 private:
  // Ends a pending operation on the interrupt or a time-out: cancels it and
  // waits until the layer has let go of its buffers.
  void CancelPending(WSAOVERLAPPED* overlapped);
  // The interrupt has come (the event is never reset).
  bool Interrupted() const;

  WSAEVENT write_event_;
  WSAEVENT read_event_;
  WSAEVENT interrupt_event_;
  DWORD send_timeout_ = WSA_INFINITE;
  // Used by the receiving thread only.
  DWORD receive_timeout_ = WSA_INFINITE;
  bool receive_timed_out_ = false;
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
