// Secret settings read from the system root, refused when others may read them.
#include "platform/win32/security/secret_setting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/fault.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/host_error.h"
#include "platform/win32/kernel/paths.h"

namespace platform {
namespace {

// The name becomes the last part of a path. With no "." or "/" allowed, "../x" fails at its first
// character and the read stays in the settings folder.
bool IsSettingName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

DWORD ReadOwnerOnlyFile(const std::string& path, std::string* content) {
  // O_NOFOLLOW: a link planted in the folder must not redirect the read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // Saved at once, because later calls may overwrite errno.
    int err = errno;
    if (err == ELOOP) return ERROR_ACCESS_DENIED;
    return Win32ErrorFromErrno(err, "open", path);
  }
  struct stat st {};
  // Checked on the open descriptor, not the path, so the file examined is the one read even if the
  // path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return Win32ErrorFromErrno(err, "fstat", path);
  }
  // Any single group or other bit is enough: 0640 leaves 040 and is refused, 0600 leaves 0.
  if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0 || st.st_uid != ::geteuid()) {
    ::close(fd);
    return ERROR_ACCESS_DENIED;
  }
  // Gathered locally and handed over only at the end of the file, so a failed read leaves the
  // caller's string as it was.
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Win32ErrorFromErrno(err, "read", path);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  *content = std::move(text);
  return ERROR_SUCCESS;
}

DWORD ReadSecretSetting(std::string_view name, std::string* value) {
  if (auto fault = CheckFault("ReadSecretSetting")) return *fault;
  if (value == nullptr) return ERROR_INVALID_PARAMETER;
  if (!IsSettingName(name)) return ERROR_INVALID_NAME;
  return ReadOwnerOnlyFile(SystemRoot() + "/settings/" + std::string(name), value);
}

}  // namespace platform
