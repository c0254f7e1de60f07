// CreateFileW, ReadFile, WriteFile and size queries over host files.
#include "platform/win32/file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/win32/console.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/host_error.h"
#include "platform/win32/last_error.h"
#include "platform/win32/paths.h"

namespace platform {

namespace {
// Opening with FILE_READ_ATTRIBUTES alone matches neither mask. Such a handle can still be asked
// for its size, but ReadFile and WriteFile refuse it.
constexpr DWORD kReadRights = GENERIC_READ | GENERIC_ALL | FILE_READ_DATA;
constexpr DWORD kWriteRights = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA;
}  // namespace

// Takes ownership of the descriptor; the caller must not close it afterwards. The access mask is
// reduced here to the two flags that the read and write calls test.
FileObject::FileObject(int fd, std::string host_path, std::u16string windows_path, DWORD access, bool directory)
    : fd_(fd),
      host_path_(std::move(host_path)),
      windows_path_(std::move(windows_path)),
      can_read_((access & kReadRights) != 0),
      can_write_((access & kWriteRights) != 0),
      directory_(directory) {}

// Runs when the last shared reference goes, so a WriteFile holding its own reference keeps the
// descriptor open until it finishes.
FileObject::~FileObject() {
  if (fd_ >= 0) ::close(fd_);
}

// Loops until everything is written or the host refuses. For 10 bytes where the first write takes
// 4, the second starts at offset 4 and asks for 6. A size of zero makes no write call and
// succeeds.
DWORD WriteAllToHost(int fd, const void* data, std::size_t size, const std::string& what, std::size_t* written) {
  *written = 0;
  // A Windows program writing into a pipe whose reader has gone gets an
  // error, not a signal: hold SIGPIPE back for this thread during the write
  // and consume the one the write raised, unless one was pending already.
  sigset_t pipe_set, old_set, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  // Must be sampled before the first write, since afterwards an older SIGPIPE cannot be told from
  // the one raised here.
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  DWORD error = ERROR_SUCCESS;
  auto* bytes = static_cast<const char*>(data);
  while (*written < size) {
    ssize_t n = ::write(fd, bytes + *written, size - *written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved at once because sigtimedwait may overwrite errno.
      int err = errno;
      if (err == EPIPE && !was_pending) {
        struct timespec zero = {0, 0};
        // The zero timeout takes the pending signal without waiting. Left pending, it would be
        // delivered as soon as the mask is restored below.
        sigtimedwait(&pipe_set, nullptr, &zero);
      }
      error = Win32ErrorFromErrno(err, "write", what);
      break;
    }
    // No progress on a nonempty request would otherwise repeat forever.
    if (n == 0) {
      error = ERROR_DISK_FULL;
      break;
    }
    *written += static_cast<std::size_t>(n);
  }
  // Restores the complete earlier mask instead of unblocking SIGPIPE, so a caller that had it
  // blocked keeps it blocked.
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  return error;
}

}  // namespace platform

// Checks run from injected fault to arguments, path and directory before the ordinary open.
// Failures return INVALID_HANDLE_VALUE, so the error is set by hand here instead of through Fail,
// which serves the BOOL functions.
HANDLE WINAPI CreateFileW(LPCWSTR file_name, DWORD desired_access, DWORD share_mode,
                          LPSECURITY_ATTRIBUTES security_attributes, DWORD creation_disposition,
                          DWORD flags_and_attributes, HANDLE template_file) {
  (void)share_mode;
  (void)security_attributes;
  (void)template_file;
  using namespace platform;
  if (auto fault = CheckFault("CreateFileW")) {
    SetLastErrorInternal(*fault);
    return INVALID_HANDLE_VALUE;
  }
  // Dispositions run from 1 to 5, so 0 and 6 are refused here. The switch below relies on this and
  // has no default.
  if (file_name == nullptr || creation_disposition < CREATE_NEW || creation_disposition > TRUNCATE_EXISTING) {
    SetLastErrorInternal(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  MappedPath m = MapPath(std::u16string_view(file_name, WideLength(file_name)));
  if (m.error != 0) {
    SetLastErrorInternal(m.error);
    return INVALID_HANDLE_VALUE;
  }
  bool want_read = (desired_access & kReadRights) != 0;
  bool want_write = (desired_access & kWriteRights) != 0;

  struct stat st;
  // Recorded before the open, because a successful open with O_CREAT does not tell whether the
  // file was already there.
  bool existed = ::stat(m.host.c_str(), &st) == 0;
  if (existed && S_ISDIR(st.st_mode)) {
    if (!(flags_and_attributes & FILE_FLAG_BACKUP_SEMANTICS) || want_write) {
      SetLastErrorInternal(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    // O_DIRECTORY makes the open fail if the entry stopped being a directory after the stat.
    int fd = ::open(m.host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      SetLastErrorInternal(Win32ErrorFromErrno(errno, "open", m.host));
      return INVALID_HANDLE_VALUE;
    }
    SetLastErrorInternal(ERROR_SUCCESS);
    return HandleTable::Instance().Insert(std::make_shared<FileObject>(fd, m.host, m.windows, desired_access, true));
  }
  // The host reports ENOENT for a missing folder and a missing file alike, so the folder case is
  // settled before the open.
  if (!existed && !m.parent_exists) {
    SetLastErrorInternal(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }

  int flags = O_CLOEXEC;
  // A request with neither right still needs a host access mode and gets O_RDONLY; the object's
  // own flags then refuse reads.
  flags |= want_write ? (want_read ? O_RDWR : O_WRONLY) : O_RDONLY;
  switch (creation_disposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
  }
  // POSIX leaves O_TRUNC with O_RDONLY undefined. This catches CREATE_ALWAYS and TRUNCATE_EXISTING
  // without a write right.
  if ((flags & O_TRUNC) && !want_write) {
    SetLastErrorInternal(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // Takes effect only if the open creates the file, and the umask narrows it further. A new 0444
  // file can still be written through this first descriptor.
  mode_t mode = (flags_and_attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
  int fd = ::open(m.host.c_str(), flags, mode);
  if (fd < 0) {
    int err = errno;
    // EEXIST comes from O_EXCL, so CREATE_NEW on an existing name gets the specific code rather
    // than the general translation.
    DWORD code = err == EEXIST ? ERROR_FILE_EXISTS : Win32ErrorFromErrno(err, "open", m.host);
    SetLastErrorInternal(code);
    return INVALID_HANDLE_VALUE;
  }
  // Windows reports an existing file that CREATE_ALWAYS or OPEN_ALWAYS
  // opened through the last error of a successful call.
  bool reopened = existed && (creation_disposition == CREATE_ALWAYS || creation_disposition == OPEN_ALWAYS);
  SetLastErrorInternal(reopened ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return HandleTable::Instance().Insert(std::make_shared<FileObject>(fd, m.host, m.windows, desired_access, false));
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytes_to_read, LPDWORD bytes_read, LPOVERLAPPED overlapped) {
  using namespace platform;
  // Cleared before any check, so a failed call never leaves an old count behind.
  if (bytes_read != nullptr) *bytes_read = 0;
  if (auto fault = CheckFault("ReadFile")) return Fail(*fault);
  auto f = HandleTable::Instance().LookupAs<FileObject>(file);
  // No error is set here; a failed lookup has already stored one.
  if (!f) return FALSE;
  if (overlapped != nullptr || (buffer == nullptr && bytes_to_read > 0)) return Fail(ERROR_INVALID_PARAMETER);
  if (!f->can_read() || f->is_directory()) return Fail(ERROR_ACCESS_DENIED);
  std::optional<std::uint32_t> byte_fault;
  // An injected byte limit may shorten the request. With 4 bytes allowed in total, reads of 3 and
  // then 10 deliver 3 and 1, and the next one fails.
  std::size_t allowed = CheckByteFault("ReadFile", bytes_to_read, &byte_fault);
  if (byte_fault) return Fail(*byte_fault);
  std::size_t done = 0;
  auto* out = static_cast<char*>(buffer);
  // Gathers short host reads until the request is filled or the file ends. On a 12-byte file, a
  // read of 5 followed by one of 64 returns 5 and then 7.
  while (done < allowed) {
    ssize_t n = ::read(f->fd(), out + done, allowed - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes already read in this call are not reported: the count stays 0, though the file
      // position has moved.
      return Fail(Win32ErrorFromErrno(errno, "read", f->host_path()));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (bytes_read != nullptr) *bytes_read = static_cast<DWORD>(done);
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes_to_write, LPDWORD bytes_written,
                      LPOVERLAPPED overlapped) {
  using namespace platform;
  if (bytes_written != nullptr) *bytes_written = 0;
  if (auto fault = CheckFault("WriteFile")) return Fail(*fault);
  // Looked up without a type because both files and standard streams can be written; the casts
  // below sort them out.
  std::shared_ptr<KernelObject> object = HandleTable::Instance().Lookup(file);
  if (!object) return FALSE;
  int fd = -1;
  std::string what;
  if (auto f = std::dynamic_pointer_cast<FileObject>(object)) {
    if (!f->can_write() || f->is_directory()) return Fail(ERROR_ACCESS_DENIED);
    fd = f->fd();
    what = f->host_path();
  } else if (auto s = std::dynamic_pointer_cast<StdStreamObject>(object)) {
    fd = s->fd();
    what = s->name();
  } else {
    return Fail(ERROR_INVALID_HANDLE);
  }
  if (overlapped != nullptr || (buffer == nullptr && bytes_to_write > 0)) return Fail(ERROR_INVALID_PARAMETER);
  std::optional<std::uint32_t> byte_fault;
  std::size_t allowed = CheckByteFault("WriteFile", bytes_to_write, &byte_fault);
  if (byte_fault) return Fail(*byte_fault);
  std::size_t done = 0;
  DWORD error = WriteAllToHost(fd, buffer, allowed, what, &done);
  // Stored before the error check, so a write that fails partway still reports the bytes that
  // reached the host.
  if (bytes_written != nullptr) *bytes_written = static_cast<DWORD>(done);
  if (error != ERROR_SUCCESS) return Fail(error);
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI GetFileSizeEx(HANDLE file, PLARGE_INTEGER file_size) {
  using namespace platform;
  if (auto fault = CheckFault("GetFileSizeEx")) return Fail(*fault);
  auto f = HandleTable::Instance().LookupAs<FileObject>(file);
  if (!f) return FALSE;
  if (file_size == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  struct stat st;
  // Asks the open descriptor, not the path, so the answer holds even after the file is renamed or
  // deleted.
  if (::fstat(f->fd(), &st) != 0) return Fail(Win32ErrorFromErrno(errno, "fstat", f->host_path()));
  // Directories report 0 instead of the host's own directory size.
  file_size->QuadPart = f->is_directory() ? 0 : static_cast<LONGLONG>(st.st_size);
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

// Splits the 64-bit size: 0x100000005 gives a high part of 1 and returns 5. A fault set for
// GetFileSizeEx also surfaces here, since the size comes from that call.
DWORD WINAPI GetFileSize(HANDLE file, LPDWORD file_size_high) {
  using namespace platform;
  if (auto fault = CheckFault("GetFileSize")) {
    SetLastErrorInternal(*fault);
    return INVALID_FILE_SIZE;
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) return INVALID_FILE_SIZE;
  if (file_size_high != nullptr) {
    *file_size_high = static_cast<DWORD>(static_cast<ULONGLONG>(size.QuadPart) >> 32);
  } else if ((static_cast<ULONGLONG>(size.QuadPart) >> 32) != 0) {
    // The size does not fit and the caller gave no room for the high part.
    SetLastErrorInternal(ERROR_SUCCESS);
    return static_cast<DWORD>(size.QuadPart);
  }
  // A low part equal to INVALID_FILE_SIZE is told apart by a last error of 0.
  SetLastErrorInternal(ERROR_SUCCESS);
  return static_cast<DWORD>(size.QuadPart);
}
