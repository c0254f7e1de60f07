// Session channels: the channel object's writing and flow control, and the
// session's side: open, request, close and the channel message handlers.
//
// The receive thread never sends while it holds the session's state lock:
// a caller that holds the send lock may be waiting for that lock (the
// request protocol takes send lock, then state lock), so replies are built
// under the lock and sent after it.
#include "report/ssh/channel.h"

#include <algorithm>
#include <cstring>

#include "report/ssh/wire.h"

namespace SSH {

namespace {

// Where the data of an outgoing CHANNEL_DATA packet starts in its buffer:
// the packet header, the message number, the recipient and the length.
constexpr std::size_t kDataOffset = 14;


// A message of the number and the one channel number (EOF, CLOSE, FAILURE).
void ChannelMessage(PacketBuffer* packet, std::uint8_t message, std::uint32_t channel) {
  std::uint8_t* at = packet->payload();
  *at++ = message;
  PutUint32(&at, channel);
  packet->set_payload_length(5);
}

}  // namespace

BaseChannel::BaseChannel(Session* session, std::uint32_t initial_window)
    : local_window_(initial_window), session_(session), out_(std::make_unique<PacketBuffer>()) {
  session_->AddRef();
  session_->OpenChannel(this);
}

BaseChannel::~BaseChannel() { session_->Release(); }

void BaseChannel::OnRequest(const std::string&, const std::uint8_t*, std::uint32_t) {}

bool BaseChannel::RequestSubsystem(const std::string& name) {
  if (name.size() > 1024) return false;
  PacketBuffer packet;
  std::uint8_t* at = packet.payload();
  *at++ = kMsgChannelRequest;
  PutUint32(&at, remote_number_);
  PutString(&at, "subsystem");
  *at++ = 1;  // want reply
  PutString(&at, name);
  packet.set_payload_length(static_cast<std::uint32_t>(23 + name.size()));
  return session_->SendChannelRequest(this, &packet);
}

bool BaseChannel::Write(const void* data, std::size_t length) {
  Common::CriticalSectionGuard writer(&wait_.request_lock);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (;;) {
    std::uint32_t room = 0;
    bool wait = false;
    {
      Common::CriticalSectionGuard state(&wait_.state_lock);
      if (closed_) return false;
      if (remote_window_ == 0) {
        wait_.state = 1;
        wait = true;
      } else {
        std::uint32_t limit = std::min(remote_max_packet_, remote_window_);
        room = limit > buffered_ ? limit - buffered_ : 0;
      }
    }
    if (wait) {
      // A window adjustment or the channel's end wakes the writer; a server
      // that never opens the window again is given up.
      if (!wait_.Wait(kReplyTimeout)) {
        wait_.Cancel();
        return false;
      }
      continue;
    }
    if (room == 0) {
      if (!Flush()) return false;
      continue;
    }
    // Only the writer, under the write lock, touches the buffer's bytes.
    auto n = static_cast<std::uint32_t>(std::min<std::size_t>(room, length));
    std::uint32_t at;
    {
      Common::CriticalSectionGuard state(&wait_.state_lock);
      if (closed_) return false;
      at = buffered_;
    }
    if (n != 0) std::memcpy(out_->bytes + kDataOffset + at, bytes, n);
    {
      Common::CriticalSectionGuard state(&wait_.state_lock);
      if (closed_) return false;
      buffered_ += n;
    }
    bytes += n;
    length -= n;
    if (length == 0) return true;
  }
}

bool BaseChannel::Flush() {
  Common::CriticalSectionGuard writer(&wait_.request_lock);
  std::uint32_t count;
  {
    Common::CriticalSectionGuard state(&wait_.state_lock);
    count = buffered_;
  }
  if (count == 0) return true;
  std::uint8_t* at = out_->payload();
  *at++ = kMsgChannelData;
  PutUint32(&at, remote_number_);
  PutUint32(&at, count);
  out_->set_payload_length(9 + count);
  if (!session_->SendPacket(out_.get())) return false;
  Common::CriticalSectionGuard state(&wait_.state_lock);
  remote_window_ -= std::min(count, remote_window_);
  buffered_ = 0;
  return true;
}

bool BaseChannel::SendWindowAdjust(std::uint32_t bytes) {
  PacketBuffer packet;
  std::uint8_t* at = packet.payload();
  *at++ = kMsgChannelWindowAdjust;
  PutUint32(&at, remote_number_);
  PutUint32(&at, bytes);
  packet.set_payload_length(9);
  return session_->SendPacket(&packet);
}

bool BaseChannel::AddRemoteWindow(std::uint32_t bytes) {
  Common::CriticalSectionGuard state(&wait_.state_lock);
  remote_window_ = bytes > 0xFFFFFFFFu - remote_window_ ? 0xFFFFFFFFu : remote_window_ + bytes;
  if (wait_.state == kStateNone) return false;
  wait_.Signal();
  return true;
}

void BaseChannel::MarkClosed() {
  open_.store(false, std::memory_order_release);
  OnEof();
  Common::CriticalSectionGuard state(&wait_.state_lock);
  closed_ = true;
  buffered_ = 0;
  if (wait_.state != kStateNone) wait_.Signal();
}

// The session's side.

BaseChannel* Session::FindChannel(std::uint32_t local_number) {
  auto found = channels_.find(local_number);
  return found == channels_.end() ? nullptr : found->second;
}

void Session::DropChannel(BaseChannel* channel) {
  bool listed = channels_.erase(channel->local_number_) != 0;
  if (listed || channel->IsOpen()) channel->MarkClosed();
}

void Session::OpenChannel(BaseChannel* channel) {
  Common::CriticalSectionGuard request(&wait_.request_lock);
  PacketBuffer packet;
  Exchange(
      kStateChannelOpen, channel, true,
      [&] {
        channel->local_number_ = ++channel_counter_;
        return true;
      },
      [&] {
        std::uint8_t* at = packet.payload();
        *at++ = kMsgChannelOpen;
        PutString(&at, "session");
        PutUint32(&at, channel->local_number_);
        PutUint32(&at, channel->local_window_);
        PutUint32(&at, kChannelMaxPacket);
        packet.set_payload_length(24);
        return SendPacket(&packet);
      },
      kReplyTimeout);
}

bool Session::SendChannelRequest(BaseChannel* channel, PacketBuffer* request) {
  Common::CriticalSectionGuard guard(&wait_.request_lock);
  Outcome outcome = Exchange(
      kStateChannelRequest, channel, false, [&] { return channel->IsOpen(); }, [&] { return SendPacket(request); },
      kReplyTimeout);
  Common::CriticalSectionGuard state(&wait_.state_lock);
  return outcome == Outcome::kAnswered && result_;
}

void Session::CloseChannel(BaseChannel* channel) {
  Common::CriticalSectionGuard request(&wait_.request_lock);
  Outcome outcome = Exchange(
      kStateChannelClose, channel, false, [&] { return channel->IsOpen(); },
      [&] {
        PacketBuffer packet;
        ChannelMessage(&packet, kMsgChannelEof, channel->remote_number_);
        if (!SendPacket(&packet)) return false;
        ChannelMessage(&packet, kMsgChannelClose, channel->remote_number_);
        return SendPacket(&packet);
      },
      kChannelCloseTimeout);
  if (outcome == Outcome::kRefused) return;
  // Not confirmed in time (or the session ended meanwhile): the client
  // completes the close on its own.
  Common::CriticalSectionGuard state(&wait_.state_lock);
  if (outcome != Outcome::kAnswered || !result_) DropChannel(channel);
}

int Session::OnChannelOpenConfirmation(const PacketBuffer& packet) {
  if (packet.payload_length() <= 16) return kFatal;
  const std::uint8_t* at = packet.payload() + 1;
  std::uint32_t recipient = ReadUint32(at), sender = ReadUint32(at + 4), window = ReadUint32(at + 8),
                max_packet = ReadUint32(at + 12);
  Common::CriticalSectionGuard guard(&wait_.state_lock);
  if (wait_.state != kStateChannelOpen || subject_ == nullptr || recipient != subject_->local_number_) {
    return kNotHandled;
  }
  // Never more than the server takes, nor more than our buffer holds; a
  // server that says 0 still gets single bytes rather than none at all.
  BaseChannel* channel = subject_;
  channel->remote_number_ = sender;
  channel->remote_max_packet_ = std::max<std::uint32_t>(1, std::min(max_packet, kChannelMaxPacket));
  {
    Common::CriticalSectionGuard channel_state(&channel->wait_.state_lock);
    channel->remote_window_ = window;
  }
  channels_[channel->local_number_] = channel;
  channel->open_.store(true, std::memory_order_release);
  result_ = true;
  wait_.Signal();
  return kHandled;
}

int Session::OnChannelOpenFailure(const PacketBuffer& packet) {
  if (packet.payload_length() <= 16) return kFatal;
  std::uint32_t recipient = ReadUint32(packet.payload() + 1);
  Common::CriticalSectionGuard guard(&wait_.state_lock);
  if (wait_.state != kStateChannelOpen || subject_ == nullptr || recipient != subject_->local_number_) {
    return kNotHandled;
  }
  wait_.Signal();
  return kHandled;
}

int Session::OnChannelRequestResult(const PacketBuffer& packet, bool success) {
  if (packet.payload_length() < 5) return kFatal;
  std::uint32_t recipient = ReadUint32(packet.payload() + 1);
  Common::CriticalSectionGuard guard(&wait_.state_lock);
  if (wait_.state != kStateChannelRequest || subject_ == nullptr || recipient != subject_->local_number_) {
    return kNotHandled;
  }
  result_ = success;
  wait_.Signal();
  return kHandled;
}

int Session::OnChannelWindowAdjust(const PacketBuffer& packet) {
  if (packet.payload_length() <= 8) return kFatal;
  const std::uint8_t* at = packet.payload() + 1;
  bool writer_woken;
  {
    Common::CriticalSectionGuard guard(&wait_.state_lock);
    BaseChannel* channel = FindChannel(ReadUint32(at));
    if (channel == nullptr) return kNotHandled;
    writer_woken = channel->AddRemoteWindow(ReadUint32(at + 4));
  }
  if (writer_woken) return kHandled;
  PacketBuffer ignore;
  ignore.payload()[0] = kMsgIgnore;
  ignore.set_payload_length(1);
  return SendPacket(&ignore) ? kHandled : kFatal;
}

int Session::OnChannelData(const PacketBuffer& packet) {
  std::uint32_t length = packet.payload_length();
  if (length <= 8) return kFatal;
  const std::uint8_t* at = packet.payload() + 1;
  std::uint32_t data_length = ReadUint32(at + 4);
  if (data_length > length - 9) return kFatal;
  Common::CriticalSectionGuard guard(&wait_.state_lock);
  BaseChannel* channel = FindChannel(ReadUint32(at));
  if (channel == nullptr) return kNotHandled;
  channel->OnData(at + 8, data_length);
  return kHandled;
}

int Session::OnChannelExtendedData(const PacketBuffer& packet) {
  std::uint32_t length = packet.payload_length();
  if (length <= 12) return kFatal;
  const std::uint8_t* at = packet.payload() + 1;
  std::uint32_t data_length = ReadUint32(at + 8);
  if (data_length > length - 13) return kFatal;
  Common::CriticalSectionGuard guard(&wait_.state_lock);
  BaseChannel* channel = FindChannel(ReadUint32(at));
  if (channel == nullptr) return kNotHandled;
  channel->OnExtendedData(at + 12, data_length, ReadUint32(at + 4));
  return kHandled;
}

int Session::OnChannelEof(const PacketBuffer& packet) {
  if (packet.payload_length() < 5) return kFatal;
  Common::CriticalSectionGuard guard(&wait_.state_lock);
  BaseChannel* channel = FindChannel(ReadUint32(packet.payload() + 1));
  if (channel == nullptr) return kNotHandled;
  channel->OnEof();
  return kHandled;
}

int Session::OnChannelClose(const PacketBuffer& packet) {
  if (packet.payload_length() < 5) return kFatal;
  std::uint32_t reply_to;
  {
    Common::CriticalSectionGuard guard(&wait_.state_lock);
    BaseChannel* channel = FindChannel(ReadUint32(packet.payload() + 1));
    if (channel == nullptr) return kNotHandled;
    DropChannel(channel);
    if (subject_ == channel && wait_.state == kStateChannelClose) {
      // The answer to our own close: nothing more to send.
      result_ = true;
      wait_.Signal();
      return kHandled;
    }
    if (subject_ == channel && wait_.state == kStateChannelRequest) wait_.Signal();
    reply_to = channel->remote_number_;
  }
  PacketBuffer reply;
  ChannelMessage(&reply, kMsgChannelClose, reply_to);
  return SendPacket(&reply) ? kHandled : kFatal;
}

int Session::OnChannelRequest(const PacketBuffer& packet) {
  const std::uint8_t* at = packet.payload() + 1;
  const std::uint8_t* end = packet.payload_end();
  std::uint32_t recipient = 0;
  std::string name;
  if (!GetUint32(&recipient, &at, end) || !GetString(&name, &at, end) || at == end) return kFatal;
  bool want_reply = *at++ != 0;
  std::uint32_t reply_to;
  {
    Common::CriticalSectionGuard guard(&wait_.state_lock);
    BaseChannel* channel = FindChannel(recipient);
    if (channel == nullptr) return kNotHandled;
    channel->OnRequest(name, at, static_cast<std::uint32_t>(end - at));
    reply_to = channel->remote_number_;
  }
  if (!want_reply) return kHandled;
  PacketBuffer reply;
  ChannelMessage(&reply, kMsgChannelFailure, reply_to);
  return SendPacket(&reply) ? kHandled : kFatal;
}

}  // namespace SSH
