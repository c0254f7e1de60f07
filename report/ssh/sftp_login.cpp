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

Session* OpenAuthenticatedSession(Session* session, const std::string& user, const std::string& password) {
  if (session->RequestService("ssh-userauth") && session->Authenticate(user, password)) return session;
  session->Release();
  return nullptr;
}

Directory* OpenSftpConnection(Session* session) {
  auto* connection = new SFTPConnection(session);
  session->Release();
  std::string answer;
  if (connection->IsDead() || connection->RealPath(".", &answer)) {
    connection->Release();
    return nullptr;
  }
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
    *error = MakeFileError(0x996F332D1A06A67F, file_error::kAccessDenied);
    return nullptr;
  }
  // Without a pinned key any server could answer in the real one's place:
  // no connection is made at all.
  if (blob.empty()) {
    *error = MakeFileError(0x996F332D1A06A680, file_error::kAccessDenied);
    return nullptr;
  }
  auto* session = new Session(login->host == nullptr ? "" : login->host, login->port == 0 ? 22 : login->port, blob);
  if (!session->Usable()) {
    session->Release();
    *error = MakeFileError(0x996F332D1A06A686, file_error::kNetworkUnreachable);
    return nullptr;
  }
  session = OpenAuthenticatedSession(session, login->user == nullptr ? "" : login->user,
                                     login->password == nullptr ? "" : login->password);
  if (session == nullptr) {
    *error = MakeFileError(0x996F332D1A06A68E, file_error::kAccessDenied);
    return nullptr;
  }
  Directory* directory = OpenSftpConnection(session);
  if (directory == nullptr) *error = MakeFileError(0x996F332D1A06A694, file_error::kNetworkUnreachable);
  return directory;
}

}  // namespace SSH
