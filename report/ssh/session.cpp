// The SSH session: identification, binary packets, the receive loop and the
// request protocol.
#include "report/ssh/session.h"

#include <openssl/crypto.h>

#include <cstring>

#include "foundation/random_bytes.h"
#include "platform/win32/kernel/thread.h"
#include "report/ssh/channel.h"
#include "report/ssh/key_exchange.h"
#include "report/ssh/wire.h"

namespace SSH {

namespace {

constexpr std::size_t kMaxIdentificationLine = 254;

}  // namespace

std::uint32_t PacketBuffer::payload_length() const {
  std::uint32_t length;
  std::memcpy(&length, bytes, 4);
  return length;
}

void PacketBuffer::set_payload_length(std::uint32_t length) { std::memcpy(bytes, &length, 4); }

WaitState::WaitState() : event_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
WaitState::~WaitState() {
  if (event_ != nullptr) CloseHandle(event_);
}

bool WaitState::Wait(DWORD milliseconds) {
  return WaitForSingleObject(event_, milliseconds == 0 ? INFINITE : milliseconds) == WAIT_OBJECT_0;
}

void WaitState::Signal() {
  state = kStateNone;
  SetEvent(event_);
}

void WaitState::Cancel() {
  Common::CriticalSectionGuard guard(&state_lock);
  if (state != kStateNone) {
    state = kStateNone;
  } else {
    ResetEvent(event_);
  }
}

Session::Session(const std::string& host, std::uint32_t port, const std::string& host_key_blob)
    : host_(host), port_(port), host_key_blob_(host_key_blob) {
  failure_ = Failure::kNoConnection;
  // Without a pinned key the server could not be told from anyone else:
  // the session refuses before it connects.
  if (host_key_blob_.empty() || port_ == 0 || port_ > 65535) return;
  // A host that never completes the TCP handshake is given up like any
  // other server that does not answer.
  TCPSocket tcp(host_, static_cast<std::uint16_t>(port_), kConnectTimeout);
  std::unique_ptr<Network::SocketDescriptor> descriptor;
  std::string info;
  tcp.DetachDescriptor(&info, &descriptor);
  if (descriptor && descriptor->Valid()) {
    socket_ = NewInterruptibleSocket(descriptor->Release());
    failure_ = Failure::kNone;
  }
  Start();
}

const char* FailureText(Failure failure) {
  switch (failure) {
    case Failure::kNone: return "no failure";
    case Failure::kNoConnection: return "no connection to the server";
    case Failure::kNoIdentification: return "no SSH identification from the server";
    case Failure::kHostKeyMismatch: return "host key mismatch";
    case Failure::kKeyExchange: return "key exchange failed";
    case Failure::kTimedOut: return "the server did not answer in time";
    case Failure::kConnectionLost: return "connection lost";
  }
  return "unknown failure";
}

Failure Session::failure() {
  Common::CriticalSectionGuard guard(&wait_.state_lock);
  return failure_;
}

void Session::SetFailure(Failure failure) {
  Common::CriticalSectionGuard guard(&wait_.state_lock);
  if (failure_ == Failure::kNone) failure_ = failure;
}

void Session::GiveUp(Failure failure) {
  SetFailure(failure);
  socket_->Interrupt();
}

bool Session::Usable() const {
  Common::CriticalSectionGuard guard(&send_lock_);
  return socket_ != nullptr && socket_->GetSocket().Valid();
}

bool Session::Ready() {
  Common::CriticalSectionGuard guard(&wait_.state_lock);
  return keys_installed_ && !loop_ended_;
}

void Session::Start() {
  if (!Usable()) return;
  socket_->SetNoDelay(true);
  socket_->GetSocket().SetSendBufferSize(static_cast<int>(kPacketBufferSize));
  socket_->SetSendTimeout(kSendTimeout);

  const auto* blob = reinterpret_cast<const std::uint8_t*>(host_key_blob_.data());
  std::string type;
  const std::uint8_t* at = blob;
  if (GetString(&type, &at, blob + host_key_blob_.size()) && type == "ssh-dss") {
    algorithms_[kHostKey] = 0;
  } else if (type == "ssh-rsa") {
    algorithms_[kHostKey] = 1;
  } else {
    socket_->GetSocket().Close();
    SetFailure(Failure::kNoConnection);
    return;
  }

  {
    Common::CriticalSectionGuard guard(&wait_.state_lock);
    wait_.state = kStateKeyExchange;
  }
  send_lock_.Enter();
  thread_ = _beginthreadex(nullptr, 0, &Session::ReceiveThread, this, 0, nullptr);
  bool sent = false;
  if (thread_ != 0) {
    static const char kLine[] = "SSH-2.0-Quillon_SSH_1.0\r\n";
    sent = socket_->Send(kLine, sizeof kLine - 1);
  }
  if (!sent) {
    // The receive thread, if it started, ends on the interrupted socket.
    GiveUp(Failure::kConnectionLost);
    wait_.Cancel();
    send_lock_.Leave();
    return;
  }
  send_lock_.Leave();
  if (!wait_.Wait(kKeyExchangeTimeout)) {
    // A server that does not finish the exchange in time is given up: the
    // interrupt ends the receive thread, whatever the server still sends.
    wait_.Cancel();
    GiveUp(Failure::kTimedOut);
  }
}

unsigned WINAPI Session::ReceiveThread(void* self) {
  auto* session = static_cast<Session*>(self);
  session->ReceiveLoop();
  bool orphaned;
  {
    Common::CriticalSectionGuard guard(&session->wait_.state_lock);
    session->thread_finished_ = true;
    orphaned = session->orphaned_;
  }
  // A teardown that gave up waiting for this thread left the session to it.
  if (orphaned) delete session;
  // OpenSSL's state of this thread goes now, while the thread is still
  // joinable: left to the thread's exit, it could outlive a process that
  // saw the thread end and is already finishing.
  OPENSSL_thread_stop();
  return 0;
}

bool Session::ReadExact(std::uint8_t* into, std::size_t length) {
  if (length == 0) return true;
  return socket_->Receive(into, length, nullptr, 0, false) == length;
}

bool Session::ReadIdentification() {
  std::string line;
  // A server that streams lines and never identifies itself is refused
  // after this many, so it cannot hold the session.
  int other_lines = 0;
  for (;;) {
    std::uint8_t byte;
    if (!ReadExact(&byte, 1)) return false;
    if (byte != '\n') {
      if (line.size() == kMaxIdentificationLine) {
        SetFailure(Failure::kNoIdentification);
        return false;
      }
      line.push_back(static_cast<char>(byte));
      continue;
    }
    if (line.compare(0, 4, "SSH-") == 0) break;
    if (++other_lines == kMaxLinesBeforeIdentification + 1) {
      SetFailure(Failure::kNoIdentification);
      return false;
    }
    line.clear();
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.compare(4, 2, "2.") != 0 && line.compare(4, 5, "1.99-") != 0) {
    SetFailure(Failure::kNoIdentification);
    return false;
  }
  server_identification_ = line;
  return true;
}

bool Session::SendPacket(PacketBuffer* packet) {
  Common::CriticalSectionGuard guard(&send_lock_);
  if (!Usable()) return false;
  ++send_sequence_;
  std::uint32_t n = packet->payload_length();
  std::size_t b = out_block_size_;
  std::uint32_t padding = PaddingLength(n, b);
  std::uint32_t packet_length = n + padding + 1;
  if (std::size_t{packet_length} + 4 + out_mac_length_ > kPacketBufferSize) return false;
  WriteUint32(packet->bytes, packet_length);
  packet->bytes[4] = static_cast<std::uint8_t>(padding);
  std::uint8_t* pad = packet->bytes + 5 + n;
  if (out_cipher_) {
    // Random bytes come only from the strict generator; without them the
    // session ends rather than send predictable padding.
    if (!Common::GenerateRandomBytes(pad, padding, true)) {
      socket_->Interrupt();
      return false;
    }
  } else {
    std::memset(pad, 0, padding);
  }
  std::size_t total = std::size_t{packet_length} + 4;
  std::uint8_t digest[kMaxDigestLength];
  if (out_mac_) out_mac_->Compute(digest, send_sequence_, packet->bytes, total);
  if (out_cipher_) out_cipher_->Encrypt(packet->bytes, total);
  if (out_mac_) std::memcpy(packet->bytes + total, digest, out_mac_length_);
  if (socket_->Send(packet->bytes, total + out_mac_length_)) return true;
  // Part of the packet may have gone (a send that ran out of time is
  // cancelled midway): nothing more can be framed on this stream.
  GiveUp(Failure::kConnectionLost);
  return false;
}

bool Session::ReadPacket(PacketBuffer* packet) {
  ++receive_sequence_;
  std::size_t b = in_block_size_;
  if (!ReadExact(packet->bytes, b)) return false;
  if (in_cipher_) in_cipher_->Decrypt(packet->bytes, b);
  std::uint32_t length = ReadUint32(packet->bytes);
  std::uint32_t padding = packet->bytes[4];
  if (length > kPacketBufferSize - 4 - in_mac_length_ || length < padding + 2 || (std::size_t{length} + 4) % b != 0 ||
      padding < 4) {
    return false;
  }
  std::size_t rest = std::size_t{length} + 4 - b;
  if (!ReadExact(packet->bytes + b, rest + in_mac_length_)) return false;
  if (in_cipher_ && rest != 0) in_cipher_->Decrypt(packet->bytes + b, rest);
  if (in_mac_) {
    std::uint8_t digest[kMaxDigestLength];
    in_mac_->Compute(digest, receive_sequence_, packet->bytes, std::size_t{length} + 4);
    if (!MacsEqual(digest, packet->bytes + length + 4, in_mac_length_)) return false;
  }
  packet->set_payload_length(length - padding - 1);
  return true;
}

bool Session::SendUnimplemented(std::uint32_t sequence) {
  PacketBuffer reply;
  std::uint8_t* at = reply.payload();
  *at++ = kMsgUnimplemented;
  PutUint32(&at, sequence);
  reply.set_payload_length(5);
  return SendPacket(&reply);
}

void Session::ReceiveLoop() {
  if (ReadIdentification()) {
    PacketBuffer packet;
    for (;;) {
      if (!ReadPacket(&packet)) {
        if (socket_->ReceiveTimedOut()) SetFailure(Failure::kTimedOut);
        break;
      }
      if (packet.payload_length() == 0) break;
      int answer = kNotHandled;
      switch (packet.payload()[0]) {
        case kMsgDisconnect: answer = kFatal; break;
        case kMsgIgnore:
        case kMsgDebug:
        case kMsgUserAuthBanner: answer = kHandled; break;
        case kMsgUnimplemented: answer = OnUnimplemented(packet); break;
        case kMsgServiceAccept: answer = OnServiceAccept(packet); break;
        case kMsgKexInit: answer = OnKexInit(packet); break;
        case kMsgNewKeys: answer = OnNewKeys(packet); break;
        case kMsgKexDhReply: answer = OnKexDhReply(packet); break;
        case kMsgUserAuthFailure: answer = OnUserAuthResult(packet, false); break;
        case kMsgUserAuthSuccess: answer = OnUserAuthResult(packet, true); break;
        case kMsgUserAuthInfoRequest: answer = OnUserAuthInfoRequest(packet); break;
        case kMsgChannelOpenConfirmation: answer = OnChannelOpenConfirmation(packet); break;
        case kMsgChannelOpenFailure: answer = OnChannelOpenFailure(packet); break;
        case kMsgChannelWindowAdjust: answer = OnChannelWindowAdjust(packet); break;
        case kMsgChannelData: answer = OnChannelData(packet); break;
        case kMsgChannelExtendedData: answer = OnChannelExtendedData(packet); break;
        case kMsgChannelEof: answer = OnChannelEof(packet); break;
        case kMsgChannelClose: answer = OnChannelClose(packet); break;
        case kMsgChannelRequest: answer = OnChannelRequest(packet); break;
        case kMsgChannelSuccess: answer = OnChannelRequestResult(packet, true); break;
        case kMsgChannelFailure: answer = OnChannelRequestResult(packet, false); break;
        default: break;
      }
      if (answer == kFatal) break;
      if (answer == kNotHandled && !SendUnimplemented(receive_sequence_)) break;
    }
  }
  EndOfLoop();
}

void Session::EndOfLoop() {
  {
    Common::CriticalSectionGuard guard(&wait_.state_lock);
    if (failure_ == Failure::kNone) failure_ = keys_installed_ ? Failure::kConnectionLost : Failure::kKeyExchange;
  }
  DropKeyExchange();
  // The socket closes before any waiter is released, so a caller that wakes
  // finds the session unusable and sends nothing more.
  {
    Common::CriticalSectionGuard guard(&send_lock_);
    socket_->GetSocket().Close();
  }
  // From here on requests answer false at once; a waiter is released with
  // its result unchanged, and every channel is over.
  Common::CriticalSectionGuard guard(&wait_.state_lock);
  loop_ended_ = true;
  if (wait_.state != kStateNone) wait_.Signal();
  std::map<std::uint32_t, BaseChannel*> channels;
  channels.swap(channels_);
  for (auto& entry : channels) entry.second->MarkClosed();
}

int Session::OnUnimplemented(const PacketBuffer& packet) {
  const std::uint8_t* at = packet.payload() + 1;
  std::uint32_t sequence = 0;
  if (!GetUint32(&sequence, &at, packet.payload_end())) return kFatal;
  Common::CriticalSectionGuard guard(&wait_.state_lock);
  if (wait_.state != kStateNone && sequence == awaited_sequence_) wait_.Signal();
  return kHandled;
}

int Session::OnServiceAccept(const PacketBuffer& packet) {
  const std::uint8_t* at = packet.payload() + 1;
  std::string name;
  if (!GetString(&name, &at, packet.payload_end())) return kFatal;
  Common::CriticalSectionGuard guard(&wait_.state_lock);
  if (wait_.state == kStateServiceRequest && name == requested_service_) {
    result_ = true;
    wait_.Signal();
    return kHandled;
  }
  return kNotHandled;
}

Session::Outcome Session::Exchange(std::uint32_t state, BaseChannel* subject, bool initial_result,
                                   const std::function<bool()>& arm, const std::function<bool()>& send,
                                   DWORD timeout) {
  send_lock_.Enter();
  {
    Common::CriticalSectionGuard guard(&wait_.state_lock);
    if (loop_ended_ || !keys_installed_ || (arm && !arm())) {
      send_lock_.Leave();
      return Outcome::kRefused;
    }
    wait_.state = state;
    result_ = initial_result;
    subject_ = subject;
    awaited_sequence_ = send_sequence_ + 1;
  }
  if (!send()) {
    wait_.Cancel();
    send_lock_.Leave();
    return Outcome::kSendFailed;
  }
  send_lock_.Leave();
  if (!wait_.Wait(timeout)) {
    wait_.Cancel();
    // A late answer could be taken for the next request's: the session
    // ends, except for a channel close, which the client completes itself.
    if (state != kStateChannelClose) GiveUp(Failure::kTimedOut);
    return Outcome::kTimedOut;
  }
  return Outcome::kAnswered;
}

bool Session::RequestService(const std::string& service) {
  if (service.size() > 1024) return false;
  Common::CriticalSectionGuard request(&wait_.request_lock);
  PacketBuffer packet;
  Outcome outcome = Exchange(
      kStateServiceRequest, nullptr, false, [&] {
        requested_service_ = service;
        return true;
      },
      [&] {
        std::uint8_t* at = packet.payload();
        *at++ = kMsgServiceRequest;
        PutString(&at, service);
        packet.set_payload_length(static_cast<std::uint32_t>(5 + service.size()));
        return SendPacket(&packet);
      },
      kReplyTimeout);
  Common::CriticalSectionGuard state(&wait_.state_lock);
  return outcome == Outcome::kAnswered && result_;
}

void Session::Destroy() {
  bool interrupt_first = false;
  if (socket_) {
    Common::CriticalSectionGuard guard(&wait_.state_lock);
    closing_ = true;
    // A key exchange in progress holds the send lock while it waits for the
    // server; the interrupt ends that wait, so the teardown cannot hang on a
    // server that has gone silent.
    interrupt_first = kex_running_ || !keys_installed_ || loop_ended_;
  }
  if (interrupt_first) socket_->Interrupt();
  // The goodbye goes out only on a working session; its send is bounded
  // like every other.
  if (!interrupt_first && Usable()) {
    PacketBuffer bye;
    std::uint8_t* at = bye.payload();
    *at++ = kMsgDisconnect;
    PutUint32(&at, 11);  // SSH_DISCONNECT_BY_APPLICATION
    PutString(&at, "Bye");
    PutString(&at, "en");
    bye.set_payload_length(18);
    SendPacket(&bye);
    Common::CriticalSectionGuard guard(&send_lock_);
    socket_->Shutdown();
  }
  if (thread_ != 0) {
    // Once interrupted, every receive and send of the thread fails at once,
    // however much the server still sends, so the thread ends within the
    // handler it is running.
    socket_->Interrupt();
    HANDLE thread = reinterpret_cast<HANDLE>(thread_);
    if (WaitForSingleObject(thread, kTeardownTimeout) != WAIT_OBJECT_0) {
      Common::CriticalSectionGuard guard(&wait_.state_lock);
      // Still running on this object: the thread frees the session when
      // it ends, and the caller goes on now.
      if (!thread_finished_) {
        orphaned_ = true;
        return;
      }
    }
    // Done with the session; what is left of the thread is its return.
    WaitForSingleObject(thread, INFINITE);
  }
  delete this;
}

Session::~Session() {
  if (thread_ != 0) CloseHandle(reinterpret_cast<HANDLE>(thread_));
  WipeSecret(&password_);
}

std::uint32_t PaddingLength(std::uint32_t payload_length, std::size_t block_size) {
  return static_cast<std::uint32_t>(block_size - ((payload_length + 8) % block_size) + 3);
}

int ChooseAlgorithm(const std::string& server_list, const char* const* table, int count) {
  for (int i = 0; i < count; ++i) {
    std::string_view wanted = table[i];
    std::size_t start = 0;
    while (start <= server_list.size()) {
      std::size_t comma = server_list.find(',', start);
      std::size_t end = comma == std::string::npos ? server_list.size() : comma;
      if (std::string_view(server_list).substr(start, end - start) == wanted) return i;
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return -1;
}

}  // namespace SSH
