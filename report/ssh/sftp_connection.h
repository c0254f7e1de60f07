// The SFTP client (protocol versions 3 to 6) over one session channel that
// runs the "sftp" subsystem. It offers version 6 and speaks whatever lower
// version the server answers.
//
//   SSH::SFTPConnection* sftp = new SSH::SFTPConnection(session);
//   if (sftp->IsDead()) { sftp->Release(); ... }
//   std::string handle;
//   Common::Error error = sftp->Open("/upload/r.zip", SSH::kOpenCreate, &handle);
//   std::uint32_t written = 0;
//   if (!error) error = sftp->Write(handle, 0, data, size, &written);
//   if (!error) error = sftp->Close(handle);
//
// Every operation sends one request under a fresh id and waits for the
// reply the receive thread hands to it; the outcome is a module-4 error,
// empty on success. One thread at a time uses a connection. A connection
// that lost its channel, or whose server broke the framing, is dead for
// good: every later operation fails, and the directory accessor replaces it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/critical_section.h"
#include "foundation/error.h"
#include "report/ssh/channel.h"
#include "report/ssh/sftp_attributes.h"

namespace SSH {

// Open modes, in version 3's pflags bits (translated for versions 5 and 6).
inline constexpr std::uint32_t kOpenRead = 0x01;
inline constexpr std::uint32_t kOpenWrite = 0x02;
inline constexpr std::uint32_t kOpenCreateFlag = 0x08;
inline constexpr std::uint32_t kOpenTruncate = 0x10;
inline constexpr std::uint32_t kOpenReadWrite = kOpenRead | kOpenWrite;
inline constexpr std::uint32_t kOpenCreate = kOpenRead | kOpenWrite | kOpenCreateFlag | kOpenTruncate;

// The most one READ or WRITE request moves.
inline constexpr std::uint32_t kSftpChunk = 32768;
// The largest reply the connection takes (its receive buffer less the
// length field).
inline constexpr std::uint32_t kSftpMaxReply = 33996;

// The status of an SFTP reply as an error: the statuses with a meaning of
// their own give their module-4 code, every other one (also -1, no reply)
// the operation's fallback code with the status as the number "ErrorCode".
Common::Error MakeStatusError(std::int32_t status, std::uint32_t fallback_code, Common::LineTag fallback_tag);

class SFTPConnection : public BaseChannel {
 public:
  // Opens the channel, starts the subsystem and exchanges versions; see
  // IsDead.
  explicit SFTPConnection(Session* session);

  bool IsDead();
  std::uint32_t version() const { return version_; }

  Common::Error Open(const std::string& path, std::uint32_t mode, std::string* handle);
  Common::Error OpenDir(const std::string& path, std::string* handle);
  Common::Error Close(const std::string& handle);
  // Reads up to `count` bytes at `offset`; the end of the file is success
  // with fewer bytes.
  Common::Error Read(const std::string& handle, std::uint64_t offset, void* buffer, std::uint32_t count,
                     std::uint32_t* received);
  Common::Error Write(const std::string& handle, std::uint64_t offset, const void* data, std::uint32_t count,
                      std::uint32_t* written);
  Common::Error LStat(const std::string& path, SftpAttributes* attributes);
  Common::Error FStat(const std::string& handle, std::uint64_t* size);
  Common::Error SetStat(const std::string& path, std::uint32_t permissions);
  Common::Error FSetStat(const std::string& handle, std::uint64_t size);
  Common::Error ReadDir(const std::string& handle, std::vector<SftpNameEntry>* entries);
  Common::Error Remove(const std::string& path);
  Common::Error MkDir(const std::string& path);
  Common::Error RmDir(const std::string& path);
  Common::Error RealPath(const std::string& path, std::string* resolved);
  Common::Error Rename(const std::string& old_path, const std::string& new_path);

  // Sends one SFTP packet (its length field is added here); false, and the
  // connection ends, when the channel does not take it.
  bool SendPacket(const std::uint8_t* body, std::size_t length);

  class Request;
  // The errors of one operation: the fallback for a status without a
  // meaning of its own, and the error when the request cannot be sent.
  struct RequestFailure {
    std::uint32_t fallback_code;
    Common::LineTag fallback_tag;
    std::uint32_t send_code;
    Common::LineTag send_tag;
  };

 protected:
  ~SFTPConnection() override;

  void OnData(const std::uint8_t* data, std::uint32_t length) override;
  void OnExtendedData(const std::uint8_t* data, std::uint32_t length, std::uint32_t type) override;
  void OnEof() override;

 private:
  friend class Request;

  // The request pattern: sends the body under its request and waits for
  // the reply; false when it could not be sent, else the reply's status
  // (-1 for none).
  bool Transact(Request* request, const std::vector<std::uint8_t>& body, std::int32_t* status);
  // A request of one string (a path or a handle) answered by a status.
  Common::Error StringRequest(std::uint8_t type, const std::string& text, const RequestFailure& failure);
  // Under the connection lock: hands a complete reply to its request.
  bool Dispatch(const std::uint8_t* reply, std::uint32_t length);
  std::uint32_t NextId();

  Common::CriticalSection lock_;
  std::uint32_t version_ = 0;
  // Guarded by the lock.
  bool alive_ = false;
  std::unique_ptr<std::uint8_t[]> receive_;
  std::uint32_t filled_ = 0;
  std::uint32_t id_counter_ = 0xFFFFFFFF;
  std::map<std::uint32_t, Request*> requests_;
};

}  // namespace SSH
