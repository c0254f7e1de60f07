// Opening, closing and deleting through an owned file handle.
#include "fs/file_handle.h"

#include "foundation/token_security.h"
#include "fs/function_error.h"
#include "fs/network_token.h"
#include "platform/win32/modules/win32.h"

namespace {

// Opens a path into an owned handle and, on request, deletes what the path names when the handle
// closes. The constructor goes through open, and both open and the destructor go through close.
// Deletion works by name from path_, so open must call close before it stores the new path. Long
// UNC paths take the network token for opening and deleting alike.
bool IsUncLongPath(const std::u16string& path) { return path.compare(0, 8, u"\\\\?\\UNC\\") == 0; }

}  // namespace

FileHandle::FileHandle(const char16_t* path, DWORD access, DWORD disposition, DWORD flags, DWORD share) {
  open(path, access, disposition, flags, share);
}

FileHandle::~FileHandle() { close(); }

bool FileHandle::open(const char16_t* path, DWORD access, DWORD disposition, DWORD flags, DWORD share) {
  close();
  path_ = path == nullptr ? std::u16string() : std::u16string(path);
  if (path == nullptr) return false;
  network_token_scope network(IsUncLongPath(path_));
  Common::Wow64FsRedirectionScope redirection;
  handle_ = CreateFileW(path_.c_str(), access, share, nullptr, disposition, flags, nullptr);
  if (!is_open()) {
    // Turns INVALID_HANDLE_VALUE into null, so get() returns null after a failed open.
    handle_ = nullptr;
    std::uint32_t code = disposition == OPEN_EXISTING ? file_error::kOpen : file_error::kCreate;
    // Made before the scopes end: they must not change the error reported.
    set_error(MakeFunctionPathError(0x5C02B7E100000001, "CreateFileW", path_.c_str(), code, FileErrorText(code)));
    return false;
  }
  return true;
}

void FileHandle::close() {
  if (is_open()) CloseHandle(handle_);
  handle_ = nullptr;
  if (!delete_on_close || path_.empty()) return;
  delete_on_close = false;
  network_token_scope network(IsUncLongPath(path_));
  Common::Wow64FsRedirectionScope redirection;
  // DeleteFileW fails on a directory, and RemoveDirectoryW then removes it only if it is empty.
  if (!DeleteFileW(path_.c_str())) RemoveDirectoryW(path_.c_str());
}
