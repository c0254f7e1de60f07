// One SSH-2 client connection: identification exchange, binary packets,
// key exchange (key_exchange.cpp), and the receive thread that dispatches
// every incoming message.
//
//   SSH::Session* session = new SSH::Session("feedback.example.com", 22, pinned_host_key);
//   if (session->Ready() && session->RequestService("ssh-userauth")) { ... }
//   session->Release();   // the last reference sends DISCONNECT and joins
//
// The constructor connects, sends the identification line, starts the
// receive thread and waits, up to a time limit, until the first key
// exchange has installed the keys. After the "ssh-userauth" service the
// session logs in (user_auth.cpp) and opens channels (channel.cpp). The server's host key must equal the
// pinned blob byte for byte; without a pinned key the session does not
// connect at all. Requests made from other threads send under the send
// lock and wait, again with a time limit, for the receive thread to signal
// the answer; once the receive loop has ended every request answers false.
//
// Locks, in this order: the wait state's request lock, the send lock, the
// state lock. The receive thread takes the state lock, and the send lock to
// send; from the server's KEXINIT until its own NEWKEYS is out it holds the
// send lock, so no caller's packet interleaves with a change of keys.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "foundation/critical_section.h"
#include "report/sender/interruptible_socket.h"
#include "report/ssh/crypto_alg.h"

namespace SSH {

// Reference-counted base: the creator holds the first reference; the
// holder that drops the count to 0 ends the object.
class Object {
 public:
  void AddRef() { count_.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) Destroy();
  }

 protected:
  Object() = default;
  virtual ~Object() = default;
  // The end of the last reference: deletes the object. The session first
  // stops its receive thread, and leaves the deletion to that thread when
  // it does not end in time.
  virtual void Destroy() { delete this; }

 private:
  std::atomic<std::uint32_t> count_{1};
};

// The message numbers the transport and key exchange handle.
inline constexpr std::uint8_t kMsgDisconnect = 1;
inline constexpr std::uint8_t kMsgIgnore = 2;
inline constexpr std::uint8_t kMsgUnimplemented = 3;
inline constexpr std::uint8_t kMsgDebug = 4;
inline constexpr std::uint8_t kMsgServiceRequest = 5;
inline constexpr std::uint8_t kMsgServiceAccept = 6;
inline constexpr std::uint8_t kMsgKexInit = 20;
inline constexpr std::uint8_t kMsgNewKeys = 21;
inline constexpr std::uint8_t kMsgKexDhInit = 30;
inline constexpr std::uint8_t kMsgKexDhReply = 31;
inline constexpr std::uint8_t kMsgUserAuthRequest = 50;
inline constexpr std::uint8_t kMsgUserAuthFailure = 51;
inline constexpr std::uint8_t kMsgUserAuthSuccess = 52;
inline constexpr std::uint8_t kMsgUserAuthBanner = 53;
inline constexpr std::uint8_t kMsgUserAuthInfoRequest = 60;
inline constexpr std::uint8_t kMsgUserAuthInfoResponse = 61;
inline constexpr std::uint8_t kMsgChannelOpen = 90;
inline constexpr std::uint8_t kMsgChannelOpenConfirmation = 91;
inline constexpr std::uint8_t kMsgChannelOpenFailure = 92;
inline constexpr std::uint8_t kMsgChannelWindowAdjust = 93;
inline constexpr std::uint8_t kMsgChannelData = 94;
inline constexpr std::uint8_t kMsgChannelExtendedData = 95;
inline constexpr std::uint8_t kMsgChannelEof = 96;
inline constexpr std::uint8_t kMsgChannelClose = 97;
inline constexpr std::uint8_t kMsgChannelRequest = 98;
inline constexpr std::uint8_t kMsgChannelSuccess = 99;
inline constexpr std::uint8_t kMsgChannelFailure = 100;

inline constexpr std::size_t kPacketBufferSize = 35000;
// The client's identification line without its CR LF.
inline constexpr char kClientVersion[] = "SSH-2.0-Quillon_SSH_1.0";

// One packet being built or received. To send: the payload from byte 5 on
// (byte 5 is the message number) and its length, in host order, in bytes
// 0-3. After a read: the payload length in bytes 0-3 (host order), the
// padding length in byte 4, the message number in byte 5, fields from 6.
struct PacketBuffer {
  std::uint8_t bytes[kPacketBufferSize];
  std::uint32_t payload_length() const;
  void set_payload_length(std::uint32_t length);
  std::uint8_t* payload() { return bytes + 5; }
  const std::uint8_t* payload() const { return bytes + 5; }
  // One past the payload of a received packet.
  const std::uint8_t* payload_end() const { return payload() + payload_length(); }
};

// The rendezvous between a caller waiting for an answer and the receive
// thread.
class WaitState {
 public:
  WaitState();
  ~WaitState();
  WaitState(const WaitState&) = delete;
  WaitState& operator=(const WaitState&) = delete;
  // Waits up to `milliseconds` (0: no limit); true when signalled.
  bool Wait(DWORD milliseconds);
  // With the state lock held: clears the state code and wakes the waiter.
  void Signal();
  // Clears a state code still set, or else forgets an answer that came for a
  // request whose wait is being abandoned.
  void Cancel();

  Common::CriticalSection request_lock;
  Common::CriticalSection state_lock;
  std::uint32_t state = 0;  // guarded by state_lock

 private:
  HANDLE event_;
};

// The session's state codes of its wait state.
enum : std::uint32_t {
  kStateNone = 0,
  kStateKeyExchange = 1,
  kStateServiceRequest = 2,
  kStateUserAuth = 3,
  kStateChannelOpen = 5,
  kStateChannelClose = 6,
  kStateChannelRequest = 7,
};

// The time limits of the session, in milliseconds: the TCP connect, the
// first key exchange, each answer, each send (a server that stops reading),
// and the receive thread's end at teardown. A channel close that the server
// does not confirm in time is completed by the client; any other limit that
// passes ends the session.
inline constexpr DWORD kConnectTimeout = 30000;
inline constexpr DWORD kKeyExchangeTimeout = 30000;
inline constexpr DWORD kReplyTimeout = 30000;
inline constexpr DWORD kSendTimeout = 30000;
inline constexpr DWORD kChannelCloseTimeout = 5000;
inline constexpr DWORD kTeardownTimeout = 5000;

// Lines the server may send before its identification line.
inline constexpr int kMaxLinesBeforeIdentification = 1024;

// Why a session could not be used or ended: the first cause only.
enum class Failure {
  kNone,
  kNoConnection,      // no TCP connection
  kNoIdentification,  // no acceptable identification line
  kHostKeyMismatch,   // the server's host key is not the pinned one
  kKeyExchange,       // the first key exchange did not complete
  kTimedOut,          // the server did not answer in time
  kConnectionLost,    // the connection ended or broke after the keys
};
// The cause in a few words, for the report sender's verbose line.
const char* FailureText(Failure failure);

// The login methods the server last said can continue.
inline constexpr std::uint32_t kMethodPassword = 1;
inline constexpr std::uint32_t kMethodKeyboardInteractive = 2;

class BaseChannel;
class KexContext;

class Session : public Object {
 public:
  Session(const std::string& host, std::uint32_t port, const std::string& host_key_blob);

  // The socket has a descriptor (the connection was made and not closed).
  bool Usable() const;
  // The first key exchange ended with the keys installed and the receive
  // loop is still running.
  bool Ready();

  bool RequestService(const std::string& service);

  // Logs in with the password; when the server refuses it and offers only
  // "keyboard-interactive" to go on, once more answering its one prompt with
  // the same password. True when the server accepted; the user name and the
  // password are then kept for a reconnection.
  bool Authenticate(const std::string& user, const std::string& password);
  // One login attempt: method 1 "password", 2 "keyboard-interactive".
  bool SendUserAuthRequest(const std::string& user, const std::string& password, int method);

  // Channels (channel.cpp). Opening sets the channel's open flag when the
  // server confirmed; a request answers whether the server said SUCCESS;
  // closing sends EOF and CLOSE and waits a while for the server's CLOSE.
  void OpenChannel(BaseChannel* channel);
  bool SendChannelRequest(BaseChannel* channel, PacketBuffer* request);
  void CloseChannel(BaseChannel* channel);

  // Completes and sends the packet (any thread); false when the socket did
  // not take every byte.
  bool SendPacket(PacketBuffer* packet);

  // Why the session is unusable or its receive loop ended; kNone while it
  // works.
  Failure failure();

  const std::string& server_identification() const { return server_identification_; }
  // The pinned host key; after the first exchange, the key the server
  // presented (the same bytes).
  const std::string& host_key_blob() const { return host_key_blob_; }
  // The negotiated algorithm indexes (-1 until chosen): key exchange, host
  // key, ciphers and MACs in each direction, compressions.
  int algorithm(int which) const { return algorithms_[which]; }
  enum { kKex, kHostKey, kCipherOut, kCipherIn, kMacOut, kMacIn, kCompressionOut, kCompressionIn };

  const std::string& host() const { return host_; }
  std::uint32_t port() const { return port_; }
  // Set by a successful login only.
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }

 protected:
  // The teardown: DISCONNECT, the sending side shut, the receive thread
  // interrupted and joined (up to kTeardownTimeout), then the deletion.
  void Destroy() override;
  ~Session() override;

 private:
  friend class KexContext;
  friend class BaseChannel;
  enum HandlerAnswer { kFatal = 0, kNotHandled = 1, kHandled = 2 };

  // The request protocol, with the request lock held by the caller: under
  // the send lock and then the state lock, `arm` (which may refuse) and the
  // wait's state code, subject, result flag and awaited sequence number are
  // set; `send` sends under the send lock, so the packet gets the awaited
  // number; then the wait, up to `timeout`.
  enum class Outcome { kRefused, kSendFailed, kTimedOut, kAnswered };
  Outcome Exchange(std::uint32_t state, BaseChannel* subject, bool initial_result, const std::function<bool()>& arm,
                   const std::function<bool()>& send, DWORD timeout);
  // The channel with this local number, with the state lock held.
  BaseChannel* FindChannel(std::uint32_t local_number);
  // With the state lock held: takes the channel out of the table and marks
  // it closed, unless that happened already.
  void DropChannel(BaseChannel* channel);

  void Start();
  static unsigned WINAPI ReceiveThread(void* self);
  void ReceiveLoop();
  bool ReadIdentification();
  bool ReadPacket(PacketBuffer* packet);
  bool ReadExact(std::uint8_t* into, std::size_t length);
  void EndOfLoop();
  bool SendUnimplemented(std::uint32_t sequence);
  // Keeps the first cause; takes the state lock.
  void SetFailure(Failure failure);
  // A limit passed: the cause is kept and the socket interrupted, which
  // ends the receive loop and every later request.
  void GiveUp(Failure failure);

  int OnUnimplemented(const PacketBuffer& packet);
  int OnServiceAccept(const PacketBuffer& packet);
  int OnKexInit(const PacketBuffer& packet);
  int OnKexDhReply(const PacketBuffer& packet);
  int OnNewKeys(const PacketBuffer& packet);
  int OnUserAuthResult(const PacketBuffer& packet, bool success);
  int OnUserAuthInfoRequest(const PacketBuffer& packet);
  int OnChannelOpenConfirmation(const PacketBuffer& packet);
  int OnChannelOpenFailure(const PacketBuffer& packet);
  int OnChannelWindowAdjust(const PacketBuffer& packet);
  int OnChannelData(const PacketBuffer& packet);
  int OnChannelExtendedData(const PacketBuffer& packet);
  int OnChannelEof(const PacketBuffer& packet);
  int OnChannelClose(const PacketBuffer& packet);
  int OnChannelRequest(const PacketBuffer& packet);
  int OnChannelRequestResult(const PacketBuffer& packet, bool success);

  // Ends a failed exchange: frees its context and lets go of the send lock
  // it held.
  void DropKeyExchange();
  void DeriveKey(const void* prefix_state, char letter, std::uint8_t* output, std::size_t length);

  std::string host_;
  std::uint32_t port_;
  std::string server_identification_;
  std::string host_key_blob_;
  std::string user_;
  std::string password_;

  std::uint32_t receive_sequence_ = 0xFFFFFFFF;
  std::uint32_t send_sequence_ = 0xFFFFFFFF;
  std::size_t in_mac_length_ = 0, out_mac_length_ = 0;
  std::size_t in_block_size_ = 8, out_block_size_ = 8;
  int algorithms_[8] = {-1, -1, -1, -1, -1, -1, -1, -1};

  std::unique_ptr<Network::InterruptibleSocket> socket_;
  mutable Common::CriticalSection send_lock_;
  WaitState wait_;
  std::unique_ptr<KexContext> kex_;

  std::unique_ptr<CryptoAlg> in_cipher_, pending_in_cipher_, out_cipher_;
  std::unique_ptr<MACAlg> in_mac_, pending_in_mac_, out_mac_;

  std::uint8_t session_id_[20] = {};
  bool session_id_set_ = false;

  // Guarded by the wait state's state lock.
  bool result_ = false;
  std::string requested_service_;
  // The keyboard-interactive answer, held only while that login runs.
  std::string keyboard_answer_;
  std::uint32_t offered_methods_ = 0;
  BaseChannel* subject_ = nullptr;
  std::uint32_t channel_counter_ = 0;
  std::map<std::uint32_t, BaseChannel*> channels_;
  std::uint32_t awaited_sequence_ = 0xFFFFFFFF;
  bool loop_ended_ = false;
  bool keys_installed_ = false;
  bool kex_running_ = false;
  bool closing_ = false;
  Failure failure_ = Failure::kNone;
  // The receive thread has left its loop; the teardown stopped waiting for
  // it, so it deletes the session.
  bool thread_finished_ = false;
  bool orphaned_ = false;

  std::uintptr_t thread_ = 0;
};

// The padding of a packet with this payload length for the block size:
// 4 to block + 3 bytes, so that the packet is a multiple of the block.
std::uint32_t PaddingLength(std::uint32_t payload_length, std::size_t block_size);

// The index of the first entry of the client's table that the server's
// comma-separated list names as a whole name, or -1.
int ChooseAlgorithm(const std::string& server_list, const char* const* table, int count);

}  // namespace SSH
