// errno to Win32 translation, with the layer's log.
#include "platform/win32/kernel/host_error.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/win32/kernel/error_codes.h"

namespace platform {

// The variable is read and the file opened and closed for each line, so a changed target applies
// from the next line on. An unset or empty variable, or a file that cannot be opened, drops the
// line silently.
void LayerLog(std::string_view line) {
  const char* target = std::getenv("PLATFORM_LOG");
  if (target == nullptr || *target == 0) return;
  static std::mutex mutex;
  // Keeps lines written by several threads from mixing.
  std::lock_guard lock(mutex);
  std::FILE* f = std::fopen(target, "a");
  if (f == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fclose(f);
}

// Only returns the code; setting the last error is left to the caller. Since `err` is a copy, the
// logging below may change errno without affecting the result.
DWORD Win32ErrorFromErrno(int err, std::string_view call, std::string_view path) {
  DWORD code;
  switch (err) {
    case 0: code = ERROR_SUCCESS; break;
    case ENOENT: code = ERROR_FILE_NOT_FOUND; break;
    case ENOTDIR: code = ERROR_PATH_NOT_FOUND; break;
    case EACCES:
    case EPERM:
    case EISDIR: code = ERROR_ACCESS_DENIED; break;
    case EEXIST: code = ERROR_ALREADY_EXISTS; break;
    case EBADF: code = ERROR_INVALID_HANDLE; break;
    case EMFILE:
    case ENFILE: code = ERROR_TOO_MANY_OPEN_FILES; break;
    case ENOMEM: code = ERROR_NOT_ENOUGH_MEMORY; break;
    case ENOSPC:
    case EDQUOT: code = ERROR_DISK_FULL; break;
    case EROFS: code = ERROR_WRITE_PROTECT; break;
    case ENAMETOOLONG: code = ERROR_FILENAME_EXCED_RANGE; break;
    case ENOTEMPTY: code = ERROR_DIR_NOT_EMPTY; break;
    case EXDEV: code = ERROR_NOT_SAME_DEVICE; break;
    case EBUSY: code = ERROR_BUSY; break;
    case EIO: code = ERROR_IO_DEVICE; break;
    case EINVAL: code = ERROR_INVALID_PARAMETER; break;
    case EPIPE: code = ERROR_BROKEN_PIPE; break;
    case ELOOP: code = ERROR_INVALID_NAME; break;
    // Unlisted values share one general code, so only the log line still tells them apart.
    default: code = ERROR_GEN_FAILURE; break;
  }
  std::string line = "host error: ";
  line.append(call);
  line += " errno=" + std::to_string(err) + " win32=" + std::to_string(code) + " path=";
  line.append(path);
  LayerLog(line);
  return code;
}

}  // namespace platform
