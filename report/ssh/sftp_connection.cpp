// The SFTP connection: version exchange, requests and their replies, the
// reassembly of replies from channel data, and the status errors.
//
// Locks: the receive thread hands replies over while it holds the session's
// state lock, then takes the connection lock, then a request's state lock.
// A caller takes the connection lock only to register or drop a request and
// never sends while holding it.
#include "report/ssh/sftp_connection.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string_view>

#include "foundation/text_conversion.h"
#include "fs/file_object.h"
#include "report/ssh/wire.h"

namespace SSH {

namespace {

// Reply types.
constexpr std::uint8_t kFxpVersion = 2;
constexpr std::uint8_t kFxpStatus = 101;
constexpr std::uint8_t kFxpHandle = 102;
constexpr std::uint8_t kFxpData = 103;
constexpr std::uint8_t kFxpName = 104;
constexpr std::uint8_t kFxpAttrs = 105;
constexpr std::uint8_t kFxpExtendedReply = 201;

// Request types.
constexpr std::uint8_t kFxpInit = 1;
constexpr std::uint8_t kFxpOpen = 3;
constexpr std::uint8_t kFxpClose = 4;
constexpr std::uint8_t kFxpRead = 5;
constexpr std::uint8_t kFxpWrite = 6;
constexpr std::uint8_t kFxpLStat = 7;
constexpr std::uint8_t kFxpFStat = 8;
constexpr std::uint8_t kFxpSetStat = 9;
constexpr std::uint8_t kFxpFSetStat = 10;
constexpr std::uint8_t kFxpOpenDir = 11;
constexpr std::uint8_t kFxpReadDir = 12;
constexpr std::uint8_t kFxpRemove = 13;
constexpr std::uint8_t kFxpMkDir = 14;
constexpr std::uint8_t kFxpRmDir = 15;
constexpr std::uint8_t kFxpRealPath = 16;
constexpr std::uint8_t kFxpRename = 18;

// File types of version 4+ ATTRS.
constexpr std::uint8_t kTypeRegular = 1;
constexpr std::uint8_t kTypeDirectory = 2;
constexpr std::uint8_t kTypeUnknown = 5;

constexpr std::uint32_t kOfferedVersion = 6;
constexpr std::uint32_t kInitialWindow = 0x100000;
constexpr std::uint32_t kWindowLowMark = 0x80000;
constexpr std::uint32_t kReceiveBufferSize = 34000;
// WRITE requests an upload keeps on their way at once.
constexpr std::size_t kWritesInFlight = 16;

// The "ErrorCode" kind: the server's status as a 64-bit number, no text.
constexpr std::size_t kStatusOffset = Common::kErrorNodeHeaderSize;

std::uint64_t StatusNumber(const Common::ErrorNode* node, const char* name) {
  if (std::strcmp(name, "ErrorCode") != 0) return 0;
  std::uint64_t value;
  std::memcpy(&value, node->InlineAt<unsigned char>(kStatusOffset), sizeof value);
  return value;
}

const char* StatusPropertyNames(const Common::ErrorNode*) { return "ErrorCode,$module"; }

const Common::ErrorKind kStatusKind = {Common::FreeErrorNodeMemory, Common::CloneErrorNodeBytes,
                                       Common::DescribeNoText,      StatusNumber,
                                       Common::NoErrorAnsiText,     Common::NoErrorWideText,
                                       StatusPropertyNames};

Common::Error StatusCodeError(Common::LineTag tag, std::uint32_t code, std::int32_t status) {
  Common::ErrorNode* node = Common::AllocateErrorNode(&kStatusKind, tag, code, sizeof(std::uint64_t));
  if (node == nullptr) return Common::Error(Common::ErrorNode::OutOfMemory());
  std::uint64_t value = static_cast<std::uint32_t>(status);
  std::memcpy(node->InlineAt<unsigned char>(kStatusOffset), &value, sizeof value);
  return Common::Error(node);
}

// A request body: the type and the id, then the fields.
class Body {
 public:
  Body(std::uint8_t type, std::uint32_t id) {
    bytes.push_back(type);
    U32(id);
  }
  Body& U8(std::uint8_t value) {
    bytes.push_back(value);
    return *this;
  }
  Body& U32(std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    return *this;
  }
  Body& U64(std::uint64_t value) {
    U32(static_cast<std::uint32_t>(value >> 32));
    return U32(static_cast<std::uint32_t>(value));
  }
  Body& Str(std::string_view text) {
    U32(static_cast<std::uint32_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
  }
  std::vector<std::uint8_t> bytes;
};

}  // namespace

Common::Error MakeStatusError(std::int32_t status, std::uint32_t fallback_code, Common::LineTag fallback_tag) {
  switch (status) {
    case 0: return Common::Error();
    case 1: return Common::Error(0x5F7A21C400000001, file_error::kEnd);
    case 2: return Common::Error(0x5F7A21C400000002, file_error::kFileNotFound);
    case 3: return Common::Error(0x5F7A21C400000003, file_error::kAccessDenied);
    case 8: return Common::Error(0x5F7A21C400000004, file_error::kNotSupported);
    case 11: return Common::Error(0x5F7A21C400000005, file_error::kAlreadyExists);
    case 12: return Common::Error(0x5F7A21C400000006, file_error::kReadOnly);
    case 13: return Common::Error(0x5F7A21C400000007, file_error::kDriveNotReady);
    case 14:
    case 15: return Common::Error(0x5F7A21C400000008, file_error::kDiskFull);
    default: return StatusCodeError(fallback_tag, fallback_code, status);
  }
}

// One outstanding request: registered under its id while the connection
// lives, answered by the receive thread through its wait state.
class SFTPConnection::Request {
 public:
  explicit Request(SFTPConnection* connection) : connection_(connection) {
    std::uint32_t top_up = 0;
    {
      Common::CriticalSectionGuard guard(&connection_->lock_);
      id_ = connection_->NextId();
      if (connection_->alive_) {
        connection_->requests_[id_] = this;
        Common::CriticalSectionGuard state(&wait_.state_lock);
        wait_.state = 1;
      }
      if (connection_->local_window_ < kWindowLowMark) {
        top_up = kInitialWindow - connection_->local_window_;
        connection_->local_window_ = kInitialWindow;
      }
    }
    if (top_up != 0 && !connection_->SendWindowAdjust(top_up)) connection_->OnEof();
  }
  virtual ~Request() {
    Common::CriticalSectionGuard guard(&connection_->lock_);
    auto found = connection_->requests_.find(id_);
    if (found != connection_->requests_.end() && found->second == this) connection_->requests_.erase(found);
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  std::uint32_t id() const { return id_; }
  // Under the wait state's state lock, on the receive thread; `reply` runs
  // from the type byte on.
  virtual void ParseReply(const std::uint8_t* reply, std::uint32_t length) = 0;

  // After the wait: the status (-1 when no usable reply came).
  std::int32_t Status() {
    Common::CriticalSectionGuard state(&wait_.state_lock);
    return status_;
  }

  // Waits for the reply; a server that does not answer in time ends the
  // connection (the protocol is in an unknown state), and the accessor may
  // build a new one.
  void Await() {
    if (wait_.Wait(kReplyTimeout)) return;
    wait_.Cancel();
    timed_out_ = true;
    connection_->OnEof();
  }

  // After the wait, for a request that failed: what the verbose output
  // names, the server's status with its text, or why no reply came.
  std::u16string CauseText(bool sent) {
    std::int32_t status;
    std::string message;
    {
      Common::CriticalSectionGuard state(&wait_.state_lock);
      status = status_;
      message = message_;
    }
    if (sent && status > 0) {
      std::string text = "server status " + std::to_string(status);
      if (!message.empty()) text += ": " + message;
      std::u16string wide;
      Common::Utf8ToUtf16(wide, text.data(), text.size());
      return wide;
    }
    if (timed_out_) return Widen(FailureText(Failure::kTimedOut));
    if (sent && !connection_->IsDead()) return u"no usable reply from the server";
    Failure failure = connection_->session()->failure();
    return Widen(FailureText(failure == Failure::kNone ? Failure::kConnectionLost : failure));
  }

 protected:
  // A STATUS reply of at least 9 bytes: its non-zero code becomes the
  // status, and its text is kept.
  bool TakeFailureStatus(const std::uint8_t* reply, std::uint32_t length) {
    if (reply[0] != kFxpStatus) return false;
    if (length >= 9 && ReadUint32(reply + 5) != 0) {
      status_ = static_cast<std::int32_t>(ReadUint32(reply + 5));
      KeepMessage(reply, length);
    }
    return true;
  }
  // The error message of a STATUS reply (after type, id and code), control
  // characters and all past a line's worth dropped: it reaches a console.
  void KeepMessage(const std::uint8_t* reply, std::uint32_t length) {
    const std::uint8_t* at = reply + 9;
    std::string text;
    if (!GetString(&text, &at, reply + length)) return;
    message_.clear();
    for (char c : text) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) continue;
      if (message_.size() == 200) break;
      message_.push_back(c);
    }
  }
  std::uint32_t version() const { return connection_->version_; }

  std::int32_t status_ = -1;
  std::string message_;

 private:
  friend class SFTPConnection;
  static std::u16string Widen(const char* text) { return std::u16string(text, text + std::strlen(text)); }

  SFTPConnection* connection_;
  std::uint32_t id_ = 0;
  WaitState wait_;
  // Written and read by the waiting caller only.
  bool timed_out_ = false;
};

namespace {

using Request = SFTPConnection::Request;

class InitRequest : public Request {
 public:
  using Request::Request;
  void ParseReply(const std::uint8_t* reply, std::uint32_t length) override {
    if (reply[0] != kFxpVersion || length <= 4) return;
    std::uint32_t offered = ReadUint32(reply + 1);
    if (offered > kOfferedVersion) return;
    server_version = offered;
    status_ = 0;
  }
  std::uint32_t server_version = 0;
};

class OpenRequest : public Request {
 public:
  using Request::Request;
  void ParseReply(const std::uint8_t* reply, std::uint32_t length) override {
    if (TakeFailureStatus(reply, length) || reply[0] != kFxpHandle || length < 9) return;
    const std::uint8_t* at = reply + 5;
    if (GetString(&handle, &at, reply + length)) status_ = 0;
  }
  std::string handle;
};

class ReadRequest : public Request {
 public:
  ReadRequest(SFTPConnection* connection, std::uint8_t* destination, std::uint32_t capacity)
      : Request(connection), destination_(destination), capacity_(capacity) {}
  void ParseReply(const std::uint8_t* reply, std::uint32_t length) override {
    if (TakeFailureStatus(reply, length) || reply[0] != kFxpData || length < 9) return;
    std::uint32_t n = ReadUint32(reply + 5);
    if (n > length - 9 || n > capacity_) return;
    if (n != 0) std::memcpy(destination_, reply + 9, n);
    received = n;
    status_ = 0;
  }
  std::uint32_t received = 0;

 private:
  std::uint8_t* destination_;
  std::uint32_t capacity_;
};

class GetSizeRequest : public Request {
 public:
  using Request::Request;
  void ParseReply(const std::uint8_t* reply, std::uint32_t length) override {
    if (TakeFailureStatus(reply, length) || reply[0] != kFxpAttrs) return;
    std::uint32_t size_at = version() >= 4 ? 10 : 9;
    if (length < size_at + 8 || (ReadUint32(reply + 5) & kAttrSize) == 0) return;
    size = (std::uint64_t{ReadUint32(reply + size_at)} << 32) | ReadUint32(reply + size_at + 4);
    status_ = 0;
  }
  std::uint64_t size = 0;
};

class SimpleRequest : public Request {
 public:
  using Request::Request;
  void ParseReply(const std::uint8_t* reply, std::uint32_t length) override {
    if (reply[0] != kFxpStatus || length <= 8) return;
    status_ = static_cast<std::int32_t>(ReadUint32(reply + 5));
    if (status_ != 0) KeepMessage(reply, length);
  }
};

class StatRequest : public Request {
 public:
  using Request::Request;
  void ParseReply(const std::uint8_t* reply, std::uint32_t length) override {
    if (TakeFailureStatus(reply, length) || reply[0] != kFxpAttrs) return;
    const std::uint8_t* at = reply + 5;
    if (ReadAttributes(&attributes, &at, reply + length, version())) status_ = 0;
  }
  SftpAttributes attributes;
};

class ReadDirRequest : public Request {
 public:
  using Request::Request;
  void ParseReply(const std::uint8_t* reply, std::uint32_t length) override {
    if (TakeFailureStatus(reply, length) || reply[0] != kFxpName) return;
    const std::uint8_t* at = reply + 5;
    if (ReadNameList(&entries, &at, reply + length, version())) status_ = 0;
  }
  std::vector<SftpNameEntry> entries;
};

class GetPathRequest : public Request {
 public:
  using Request::Request;
  void ParseReply(const std::uint8_t* reply, std::uint32_t length) override {
    if (TakeFailureStatus(reply, length) || reply[0] != kFxpName || length < 13) return;
    if (ReadUint32(reply + 5) != 1) return;
    const std::uint8_t* at = reply + 9;
    if (GetString(&path, &at, reply + length)) status_ = 0;
  }
  std::string path;
};

// The error with the cause the verbose output names; its code is the
// error's own.
Common::Error WithCause(Common::Error error, Common::LineTag tag, const std::u16string& cause) {
  if (error) error.SetCause(Common::Error(tag, error.GetCode(), cause.c_str()));
  return error;
}

// The outcome of one request: the send-failure error when it could not be
// sent, else its status mapped with the operation's fallback; a failure
// carries its cause.
Common::Error RequestOutcome(Request& request, bool sent, const SFTPConnection::RequestFailure& failure) {
  Common::Error error = sent ? MakeStatusError(request.Status(), failure.fallback_code, failure.fallback_tag)
                             : MakeFileError(failure.send_tag, failure.send_code);
  return WithCause(error, 0x5F7A21C40000002F, request.CauseText(sent));
}

}  // namespace

SFTPConnection::SFTPConnection(Session* session)
    : BaseChannel(session, kInitialWindow), receive_(std::make_unique<std::uint8_t[]>(kReceiveBufferSize)) {
  if (!RequestSubsystem("sftp")) return;
  {
    Common::CriticalSectionGuard guard(&lock_);
    alive_ = true;
  }
  InitRequest init(this);
  std::vector<std::uint8_t> body{kFxpInit};
  for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<std::uint8_t>(kOfferedVersion >> shift));
  std::int32_t status = -1;
  if (SendPacket(body.data(), body.size())) {
    init.Await();
    status = init.Status();
  }
  if (status == 0) {
    version_ = init.server_version;
    return;
  }
  {
    Common::CriticalSectionGuard guard(&lock_);
    alive_ = false;
  }
  session->CloseChannel(this);
}

SFTPConnection::~SFTPConnection() { session()->CloseChannel(this); }

bool SFTPConnection::IsDead() {
  Common::CriticalSectionGuard guard(&lock_);
  return !alive_;
}

std::uint32_t SFTPConnection::NextId() {
  // The init request takes id 0, the first one the counter gives.
  return ++id_counter_;
}

bool SFTPConnection::SendPacket(const std::uint8_t* body, std::size_t length) {
  {
    Common::CriticalSectionGuard guard(&lock_);
    if (!alive_) return false;
  }
  std::uint8_t size[4];
  WriteUint32(size, static_cast<std::uint32_t>(length));
  if (BaseChannel::Write(size, 4) && BaseChannel::Write(body, length) && Flush()) return true;
  OnEof();
  return false;
}

bool SFTPConnection::Transact(Request* request, const std::vector<std::uint8_t>& body, std::int32_t* status) {
  if (!SendPacket(body.data(), body.size())) return false;
  request->Await();
  *status = request->Status();
  return true;
}

void SFTPConnection::OnExtendedData(const std::uint8_t*, std::uint32_t length, std::uint32_t) {
  Common::CriticalSectionGuard guard(&lock_);
  local_window_ -= std::min(length, local_window_);
}

void SFTPConnection::OnData(const std::uint8_t* data, std::uint32_t length) {
  bool framed = true;
  {
    Common::CriticalSectionGuard guard(&lock_);
    local_window_ -= std::min(length, local_window_);
    if (filled_ != 0) {
      while (filled_ < 4 && length != 0) {
        receive_[filled_++] = *data++;
        --length;
      }
      if (filled_ < 4) return;
      std::uint32_t size = ReadUint32(receive_.get());
      if (size < 1 || size > kSftpMaxReply) {
        framed = false;
      } else {
        std::uint32_t take = std::min(4 + size - filled_, length);
        std::memcpy(receive_.get() + filled_, data, take);
        filled_ += take;
        data += take;
        length -= take;
        if (filled_ < 4 + size) return;
        filled_ = 0;
        framed = Dispatch(receive_.get() + 4, size);
      }
    }
    while (framed && length >= 4) {
      std::uint32_t size = ReadUint32(data);
      if (size < 1 || size > kSftpMaxReply) {
        framed = false;
      } else if (length - 4 >= size) {
        framed = Dispatch(data + 4, size);
        data += 4 + size;
        length -= 4 + size;
      } else {
        break;
      }
    }
    if (framed && length != 0) {
      std::memcpy(receive_.get(), data, length);
      filled_ = length;
    }
  }
  if (!framed) OnEof();
}

bool SFTPConnection::Dispatch(const std::uint8_t* reply, std::uint32_t length) {
  std::uint32_t id;
  switch (reply[0]) {
    case kFxpVersion: id = 0; break;
    case kFxpStatus:
    case kFxpHandle:
    case kFxpData:
    case kFxpName:
    case kFxpAttrs:
    case kFxpExtendedReply:
      if (length < 5) return false;
      id = ReadUint32(reply + 1);
      break;
    default: return true;
  }
  auto found = requests_.find(id);
  if (found == requests_.end()) return true;
  Request* request = found->second;
  requests_.erase(found);
  Common::CriticalSectionGuard state(&request->wait_.state_lock);
  if (request->wait_.state != kStateNone) {
    request->ParseReply(reply, length);
    request->wait_.Signal();
  }
  return true;
}

void SFTPConnection::OnEof() {
  Common::CriticalSectionGuard guard(&lock_);
  if (!alive_) return;
  alive_ = false;
  for (auto& entry : requests_) {
    Common::CriticalSectionGuard state(&entry.second->wait_.state_lock);
    if (entry.second->wait_.state != kStateNone) entry.second->wait_.Signal();
  }
  requests_.clear();
}

Common::Error SFTPConnection::Open(const std::string& path, std::uint32_t mode, std::string* handle) {
  OpenRequest request(this);
  Body body(kFxpOpen, request.id());
  body.Str(path);
  bool create = (mode & kOpenCreateFlag) != 0;
  if (version_ >= 5) {
    std::uint32_t access = ((mode & kOpenRead) ? 0x81u : 0u) | ((mode & kOpenWrite) ? 0x102u : 0u);
    std::uint32_t flags = create && (mode & kOpenTruncate) ? 1 : create ? 3 : 2;
    body.U32(access).U32(flags);
  } else {
    body.U32(mode);
  }
  body.U32(create ? kAttrPermissions : 0);
  if (version_ >= 4) body.U8(kTypeRegular);
  if (create) body.U32(0644);
  std::int32_t status = -1;
  bool sent = Transact(&request, body.bytes, &status);
  if (status == 0) *handle = request.handle;
  return RequestOutcome(request, sent,
                 {file_error::kOpen, 0x5F7A21C400000010, file_error::kOpen, 0x5F7A21C400000011});
}

Common::Error SFTPConnection::OpenDir(const std::string& path, std::string* handle) {
  OpenRequest request(this);
  Body body(kFxpOpenDir, request.id());
  body.Str(path);
  std::int32_t status = -1;
  bool sent = Transact(&request, body.bytes, &status);
  if (status == 0) *handle = request.handle;
  return RequestOutcome(request, sent,
                 {file_error::kOpen, 0x5F7A21C400000012, file_error::kOpen, 0x5F7A21C400000013});
}

Common::Error SFTPConnection::Close(const std::string& handle) {
  // The caller learns whether the server kept what was written: a failed
  // close is a failed upload.
  return StringRequest(kFxpClose, handle, {file_error::kWrite, 0x5F7A21C400000014, file_error::kWrite, 0x5F7A21C400000015});
}

Common::Error SFTPConnection::Read(const std::string& handle, std::uint64_t offset, void* buffer, std::uint32_t count,
                                  std::uint32_t* received) {
  *received = 0;
  auto* into = static_cast<std::uint8_t*>(buffer);
  std::uint32_t remaining = count;
  while (remaining != 0) {
    std::uint32_t chunk = std::min(remaining, kSftpChunk);
    ReadRequest request(this, into, chunk);
    Body body(kFxpRead, request.id());
    body.Str(handle).U64(offset).U32(chunk);
    std::int32_t status = -1;
    if (!Transact(&request, body.bytes, &status)) {
      return WithCause(MakeFileError(0x5F7A21C400000016, file_error::kRead), 0x5F7A21C400000030,
                       request.CauseText(false));
    }
    *received += request.received;
    if (status == 1) break;
    if (status != 0) {
      return WithCause(MakeStatusError(status, file_error::kRead, 0x5F7A21C400000017), 0x5F7A21C400000031,
                       request.CauseText(true));
    }
    if (request.received < kSftpChunk) break;
    remaining -= kSftpChunk;
    offset += kSftpChunk;
    into += kSftpChunk;
  }
  return Common::Error();
}

Common::Error SFTPConnection::Write(const std::string& handle, std::uint64_t offset, const void* data,
                                    std::uint32_t count, std::uint32_t* written) {
  *written = 0;
  const auto* from = static_cast<const std::uint8_t*>(data);
  // The header is made once; each chunk rewrites its id, offset and lengths
  // and is followed by the caller's bytes, which go straight into the
  // channel's packet.
  std::vector<std::uint8_t> header(25 + handle.size());
  std::uint8_t* at = header.data() + 4;
  *at++ = kFxpWrite;
  std::uint8_t* id_at = at;
  at += 4;
  PutString(&at, handle);
  std::uint8_t* offset_at = at;
  std::uint8_t* length_at = at + 8;
  // Several chunks are on their way before the first status is awaited:
  // waiting for each one in turn would spend most of an upload on round
  // trips. The statuses are taken in order, so the count written only ever
  // covers chunks the server confirmed, and the first failure ends it.
  struct InFlight {
    std::unique_ptr<SimpleRequest> request;
    std::uint32_t chunk;
  };
  std::deque<InFlight> in_flight;
  std::uint32_t remaining = count;
  while (remaining != 0 || !in_flight.empty()) {
    while (remaining != 0 && in_flight.size() < kWritesInFlight) {
      std::uint32_t chunk = std::min(remaining, kSftpChunk);
      auto request = std::make_unique<SimpleRequest>(this);
      WriteUint32(header.data(), static_cast<std::uint32_t>(21 + handle.size() + chunk));
      WriteUint32(id_at, request->id());
      std::uint8_t* cursor = offset_at;
      PutUint64(&cursor, offset);
      WriteUint32(length_at, chunk);
      bool alive;
      {
        Common::CriticalSectionGuard guard(&lock_);
        alive = alive_;
      }
      if (!alive || !BaseChannel::Write(header.data(), header.size()) || !BaseChannel::Write(from, chunk) ||
          !Flush()) {
        OnEof();
        return WithCause(MakeFileError(0x5F7A21C400000018, file_error::kWrite), 0x5F7A21C400000032,
                         request->CauseText(false));
      }
      in_flight.push_back({std::move(request), chunk});
      from += chunk;
      offset += chunk;
      remaining -= chunk;
    }
    InFlight& oldest = in_flight.front();
    oldest.request->Await();
    std::int32_t status = oldest.request->Status();
    if (status != 0) {
      return WithCause(MakeStatusError(status, file_error::kWrite, 0x5F7A21C400000019), 0x5F7A21C400000033,
                       oldest.request->CauseText(true));
    }
    *written += oldest.chunk;
    in_flight.pop_front();
  }
  return Common::Error();
}

Common::Error SFTPConnection::LStat(const std::string& path, SftpAttributes* attributes) {
  StatRequest request(this);
  Body body(kFxpLStat, request.id());
  body.Str(path);
  if (version_ == 4) body.U32(0x0000013D);
  if (version_ == 5) body.U32(0x0000033D);
  if (version_ >= 6) body.U32(0x0000273D);
  std::int32_t status = -1;
  bool sent = Transact(&request, body.bytes, &status);
  if (status == 0) *attributes = request.attributes;
  return RequestOutcome(request, sent,
                 {file_error::kRead, 0x5F7A21C40000001A, file_error::kRead, 0x5F7A21C40000001B});
}

Common::Error SFTPConnection::FStat(const std::string& handle, std::uint64_t* size) {
  GetSizeRequest request(this);
  Body body(kFxpFStat, request.id());
  body.Str(handle);
  if (version_ >= 4) body.U32(kAttrSize);
  std::int32_t status = -1;
  bool sent = Transact(&request, body.bytes, &status);
  *size = request.size;
  return RequestOutcome(request, sent,
                 {file_error::kRead, 0x5F7A21C40000001C, file_error::kRead, 0x5F7A21C40000001D});
}

Common::Error SFTPConnection::SetStat(const std::string& path, std::uint32_t permissions) {
  SimpleRequest request(this);
  Body body(kFxpSetStat, request.id());
  body.Str(path).U32(kAttrPermissions);
  if (version_ >= 4) body.U8(kTypeUnknown);
  body.U32(permissions);
  std::int32_t status = -1;
  bool sent = Transact(&request, body.bytes, &status);
  return RequestOutcome(request, sent,
                 {file_error::kWrite, 0x5F7A21C40000001E, file_error::kRead, 0x5F7A21C40000001F});
}

Common::Error SFTPConnection::FSetStat(const std::string& handle, std::uint64_t size) {
  SimpleRequest request(this);
  Body body(kFxpFSetStat, request.id());
  body.Str(handle).U32(kAttrSize);
  if (version_ >= 4) body.U8(kTypeRegular);
  body.U64(size);
  std::int32_t status = -1;
  bool sent = Transact(&request, body.bytes, &status);
  return RequestOutcome(request, sent,
                 {file_error::kWrite, 0x5F7A21C400000020, file_error::kRead, 0x5F7A21C400000021});
}

Common::Error SFTPConnection::ReadDir(const std::string& handle, std::vector<SftpNameEntry>* entries) {
  ReadDirRequest request(this);
  Body body(kFxpReadDir, request.id());
  body.Str(handle);
  std::int32_t status = -1;
  bool sent = Transact(&request, body.bytes, &status);
  if (status == 0) {
    for (SftpNameEntry& entry : request.entries) entries->push_back(std::move(entry));
  }
  return RequestOutcome(request, sent,
                 {file_error::kRead, 0x5F7A21C400000022, file_error::kRead, 0x5F7A21C400000023});
}

Common::Error SFTPConnection::Remove(const std::string& path) {
  return StringRequest(kFxpRemove, path,
                       {file_error::kDelete, 0x5F7A21C400000024, file_error::kDelete, 0x5F7A21C400000025});
}

Common::Error SFTPConnection::MkDir(const std::string& path) {
  SimpleRequest request(this);
  Body body(kFxpMkDir, request.id());
  body.Str(path).U32(0);
  if (version_ >= 4) body.U8(kTypeDirectory);
  std::int32_t status = -1;
  bool sent = Transact(&request, body.bytes, &status);
  return RequestOutcome(request, sent,
                 {file_error::kCreate, 0x5F7A21C400000026, file_error::kCreate, 0x5F7A21C400000027});
}

Common::Error SFTPConnection::RmDir(const std::string& path) {
  return StringRequest(kFxpRmDir, path,
                       {file_error::kDelete, 0x5F7A21C400000028, file_error::kDelete, 0x5F7A21C400000029});
}

Common::Error SFTPConnection::StringRequest(std::uint8_t type, const std::string& text, const RequestFailure& failure) {
  SimpleRequest request(this);
  Body body(type, request.id());
  body.Str(text);
  std::int32_t status = -1;
  bool sent = Transact(&request, body.bytes, &status);
  return RequestOutcome(request, sent, failure);
}

Common::Error SFTPConnection::RealPath(const std::string& path, std::string* resolved) {
  GetPathRequest request(this);
  Body body(kFxpRealPath, request.id());
  body.Str(path);
  std::int32_t status = -1;
  bool sent = Transact(&request, body.bytes, &status);
  if (status == 0) *resolved = request.path;
  return RequestOutcome(request, sent,
                 {file_error::kOpen, 0x5F7A21C40000002A, file_error::kOpen, 0x5F7A21C40000002B});
}

Common::Error SFTPConnection::Rename(const std::string& old_path, const std::string& new_path) {
  if (version_ <= 1) return MakeFileError(0x5F7A21C40000002C, file_error::kNotSupported);
  SimpleRequest request(this);
  Body body(kFxpRename, request.id());
  body.Str(old_path).Str(new_path);
  if (version_ >= 5) body.U32(0);
  std::int32_t status = -1;
  bool sent = Transact(&request, body.bytes, &status);
  return RequestOutcome(request, sent,
                 {file_error::kRename, 0x5F7A21C40000002D, file_error::kRename, 0x5F7A21C40000002E});
}

}  // namespace SSH
