// The one way into an SFTP server: connect, check the host key, log in,
// start SFTP and answer the account's login directory.
//
//   SSH::LoginInfo login{SSH::kLoginInfoTag, nullptr, "feedback.example.com", 0, host_key_base64,
//                        "user", "password", 0, nullptr};
//   Common::Error error;
//   std::unique_ptr<SSH::Directory> dir(SSH::OpenSftpDirectory(&login, &error));
//   if (!dir) return error;
//   ...   // the last directory of the accessor closes channel and session
//
// The same record reports a directory's current login back: the 'LGNI'
// request of its control() fills it, with the texts in one block that the
// caller then owns (ReleaseLoginInfo frees it).
#pragma once

#include <cstdint>
#include <string>

#include "foundation/error.h"
#include "fs/file_object.h"
#include "report/ssh/sftp_directory.h"

namespace SSH {

inline constexpr std::uint32_t kLoginInfoTag = RequestCode("LGNI");

struct LoginInfo {
  std::uint32_t tag = kLoginInfoTag;
  const char* scheme = nullptr;    // "sftp" when a directory filled the record
  const char* host = nullptr;
  std::uint32_t port = 0;          // 0 stands for 22
  const char* host_key = nullptr;  // Base64 of the server's host-key blob
  const char* user = nullptr;
  const char* password = nullptr;
  std::uint32_t reserved = 0;
  void* storage = nullptr;         // the block of a filled record's texts
};

// Frees the texts of a record that a directory filled (their secret bytes
// overwritten first) and empties the record's pointers.
void ReleaseLoginInfo(LoginInfo* info);

// Connects and logs in as the record says. A new directory (the caller
// owns it), or null with the error set: access denied
// when the host key is missing or not Base64, or the login is refused;
// network disconnected when no connection was made or SFTP is unavailable.
// The error's cause says why in a few words (host key mismatch,
// authentication refused, connection lost, a server status and its text).
Directory* OpenSftpDirectory(const LoginInfo* login, Common::Error* error);

// False when the text is not Base64; a null text is an empty blob.
bool DecodeHostKey(const char* text, std::string* blob);

// The session, when the "ssh-userauth" service and the login succeed;
// otherwise the session is released, the answer is null and `cause` (when
// given) says why in a few words.
Session* OpenAuthenticatedSession(Session* session, const std::string& user, const std::string& password,
                                  std::u16string* cause = nullptr);

// The login directory over a new SFTP connection of the session, or null
// with `cause` (when given) set as above; takes the caller's session
// reference over.
Directory* OpenSftpConnection(Session* session, std::u16string* cause = nullptr);

}  // namespace SSH
