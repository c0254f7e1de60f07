// A session channel of the SSH connection protocol (RFC 4254): opened by
// the client, one "subsystem" request, flow control both ways, data handed
// to the subclass, end of file and close.
//
//   class Shell : public SSH::BaseChannel { ... OnData, OnExtendedData, OnEof ... };
//   Shell* channel = new Shell(session);          // opens it
//   if (channel->IsOpen() && channel->RequestSubsystem("sftp")) {
//     channel->Write(bytes, n);  channel->Flush();
//   }
//   session->CloseChannel(channel);  channel->Release();
//
// The session's receive thread calls OnData, OnExtendedData and OnEof while
// it holds the session's state lock: a subclass may take locks of its own
// there but must not wait for another answer of the session.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "report/ssh/session.h"

namespace SSH {

// What a channel lets the server send it at most in one data packet.
inline constexpr std::uint32_t kChannelMaxPacket = 32768;

class BaseChannel : public Object {
 public:
  // Takes a reference to the session and opens the channel with the given
  // initial window; IsOpen tells whether the server confirmed it.
  BaseChannel(Session* session, std::uint32_t initial_window);

  bool IsOpen() const { return open_.load(std::memory_order_acquire); }
  // True when the server answered the request with SUCCESS.
  bool RequestSubsystem(const std::string& name);
  // Takes all bytes, sending full packets and keeping the rest until the
  // next Flush; waits (bounded) while the server's window is closed. False
  // when the channel is closed, the wait ran out or a send failed.
  bool Write(const void* data, std::size_t length);
  // Sends what Write kept; true when nothing was kept or it went out.
  bool Flush();
  bool SendWindowAdjust(std::uint32_t bytes);
  // The channel is over: OnEof, buffered bytes dropped, a waiting writer
  // released.
  void MarkClosed();

  Session* session() const { return session_; }
  // The largest data packet the server takes (its value, at most 32768).
  std::uint32_t remote_max_packet() const { return remote_max_packet_; }

 protected:
  ~BaseChannel() override;

  virtual void OnData(const std::uint8_t* data, std::uint32_t length) = 0;
  virtual void OnExtendedData(const std::uint8_t* data, std::uint32_t length, std::uint32_t type) = 0;
  virtual void OnEof() = 0;
  // A request from the server; refused on the wire whatever this does.
  virtual void OnRequest(const std::string& name, const std::uint8_t* data, std::uint32_t length);

  // Bytes the client still takes from the server; the receiving subclass
  // keeps it under its own lock.
  std::uint32_t local_window_;

 private:
  friend class Session;

  // Under the session's state lock, from the receive thread: more room on
  // the server's side. True when a writer waited for it (and was woken).
  bool AddRemoteWindow(std::uint32_t bytes);

  Session* session_;
  std::atomic<bool> open_{false};
  std::unique_ptr<PacketBuffer> out_;
  std::uint32_t local_number_ = 0;
  std::uint32_t remote_number_ = 0;
  std::uint32_t remote_max_packet_ = 0;
  // The request lock serialises writers; the state lock guards the rest.
  WaitState wait_;
  std::uint32_t buffered_ = 0;
  std::uint32_t remote_window_ = 0;
  bool closed_ = false;
};

}  // namespace SSH
