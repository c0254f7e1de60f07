// The SFTP login entry and the login record.
#include "report/ssh/sftp_login.h"

#include <cstring>
#include <vector>

#include "foundation/base64.h"
#include "foundation/text_conversion.h"
#include "report/ssh/wire.h"

namespace SSH {

void ReleaseLoginInfo(LoginInfo* info) {
  if (info->storage == nullptr) return;
  char* block = static_cast<char*>(info->storage);
  // The password is the last of the four texts in the block.
  if (info->password != nullptr) WipeSecret(const_cast<char*>(info->password), std::strlen(info->password));
  delete[] block;
  info->scheme = info->host = info->host_key = info->user = info->password = nullptr;
  info->storage = nullptr;
}

bool DecodeHostKey(const char* text, std::string* blob) {
  blob->clear();
  if (text == nullptr) return true;
  std::size_t length = std::strlen(text);
  std::vector<std::uint8_t> bytes(Common::Base64DecodedCapacity(length) + 3);
  std::uint8_t* end = Common::Base64Decode(bytes.data(), text, text + length);
  if (end == nullptr) return false;
  blob->assign(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(end - bytes.data()));
  return true;
}

namespace {

std::u16string Widen(const char* text) { return std::u16string(text, text + std::strlen(text)); }

// An error of the entry with its cause in words (the cause has the same
// code), for the report sender's verbose line.
Common::Error EntryError(Common::LineTag tag, std::uint32_t code, Common::LineTag cause_tag,
                         const std::u16string& cause) {
  Common::Error error = MakeFileError(tag, code);
  error.SetCause(Common::Error(cause_tag, code, cause.c_str()));
  return error;
}

// The words for a session that failed, or `otherwise` while it works.
std::u16string SessionCause(Session* session, const char* otherwise) {
  Failure failure = session->failure();
  return Widen(failure == Failure::kNone ? otherwise : FailureText(failure));
}

}  // namespace

Session* OpenAuthenticatedSession(Session* session, const std::string& user, const std::string& password,
                                  std::u16string* cause) {
  bool served = session->RequestService("ssh-userauth");
  if (served && session->Authenticate(user, password)) return session;
  if (cause != nullptr) *cause = SessionCause(session, served ? "authentication refused" : "service refused");
  session->Release();
  return nullptr;
}

Directory* OpenSftpConnection(Session* session, std::u16string* cause) {
  auto* connection = new SFTPConnection(session);
  std::string answer;
  Common::Error error;
  if (connection->IsDead() || (error = connection->RealPath(".", &answer))) {
    if (cause != nullptr) {
      std::u16string words;
      if (error && error.GetCause()) error.GetCause().GetText(words);
      *cause = words.empty() ? SessionCause(session, "SFTP unavailable") : words;
    }
    session->Release();
    connection->Release();
    return nullptr;
  }
  session->Release();
  std::u16string wide;
  std::u16string path;
  if (!Common::Utf8ToUtf16(wide, answer.data(), answer.size())) {
    path = u"/";
  } else {
    // A server on Windows may answer with a drive in front ("C:/Users/u").
    std::size_t slash = wide.find(u'/');
    if (slash != std::u16string::npos) wide.erase(0, slash);
    path = JoinPath(u"/", wide);
    if (path != u"/") path += u'/';
  }
  auto* directory = new Directory(connection, std::move(path));
  connection->Release();
  return directory;
}

Directory* OpenSftpDirectory(const LoginInfo* login, Common::Error* error) {
  *error = Common::Error();
  std::string blob;
  if (!DecodeHostKey(login->host_key, &blob)) {
    *error = EntryError(0x996F332D1A06A67F, file_error::kAccessDenied, 0x996F332D00000005,
                        u"the pinned host key is not Base64");
    return nullptr;
  }
  // Without a pinned key any server could answer in the real one's place:
  // no connection is made at all.
  if (blob.empty()) {
    *error = EntryError(0x996F332D1A06A680, file_error::kAccessDenied, 0x996F332D00000001, u"no host key pinned");
    return nullptr;
  }
  auto* session = new Session(login->host == nullptr ? "" : login->host, login->port == 0 ? 22 : login->port, blob);
  if (!session->Usable()) {
    *error = EntryError(0x996F332D1A06A686, file_error::kNetworkUnreachable, 0x996F332D00000002,
                        SessionCause(session, "connection lost"));
    session->Release();
    return nullptr;
  }
  std::u16string cause;
  session = OpenAuthenticatedSession(session, login->user == nullptr ? "" : login->user,
                                     login->password == nullptr ? "" : login->password, &cause);
  if (session == nullptr) {
    *error = EntryError(0x996F332D1A06A68E, file_error::kAccessDenied, 0x996F332D00000003, cause);
    return nullptr;
  }
  Directory* directory = OpenSftpConnection(session, &cause);
  if (directory == nullptr) {
    *error = EntryError(0x996F332D1A06A694, file_error::kNetworkUnreachable, 0x996F332D00000004, cause);
  }
  return directory;
}

}  // namespace SSH
