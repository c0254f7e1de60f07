// CreateFileW with share modes, ReadFile and WriteFile with byte-range locks,
// positions, sizes, times and attributes of host files.
#include "platform/win32/files/file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <typeinfo>
#include <vector>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/win32/files/alternate_streams.h"
#include "platform/win32/files/console.h"
#include "platform/win32/files/file_links.h"
#include "platform/win32/files/usn_journal.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/host_error.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/kernel/shared_object_space.h"

namespace platform {

namespace {
constexpr DWORD kReadRights = GENERIC_READ | GENERIC_ALL | FILE_READ_DATA;
constexpr DWORD kWriteRights = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA;
constexpr DWORD kShareReadRights = kReadRights | GENERIC_EXECUTE | 0x0020 /* FILE_EXECUTE */;
constexpr DWORD kDeleteRights = DELETE | GENERIC_ALL;
constexpr char kAttributesXattr[] = "user.win32.attributes";
// Attributes that Windows lets SetFileAttributesW change.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_NORMAL;

// Attributes that only the file system sets (device controls), which
// SetFileAttributesW keeps.
constexpr DWORD kFileSystemAttributes =
    FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_ENCRYPTED | FILE_ATTRIBUTE_REPARSE_POINT;

using FileKey = std::pair<dev_t, ino_t>;

struct OpenEntry {
  const FileObject* owner;
  DWORD access;
  DWORD share;
  std::string host_path;
};

struct RangeLock {
  const FileObject* owner;
  ULONGLONG offset;
  ULONGLONG length;
  bool exclusive;
  bool Overlaps(ULONGLONG o, ULONGLONG l) const {
    if (length == 0 || l == 0) return false;
    return o < offset + length && offset < o + l;
  }
};

// What this process knows about its open files: who holds each one open with
// which share mode, the byte-range locks, and creation times set through
// SetFileTime (the host has no settable creation time).
struct OpenFiles {
  std::mutex mutex;
  std::condition_variable unlocked;
  std::map<FileKey, std::vector<OpenEntry>> opens;
  std::map<FileKey, std::vector<RangeLock>> locks;
  // Whether `locks` holds any, kept by every change of it under the mutex
  // and read without it: a read or write of a file no handle of this
  // process has locked, as most are, then takes no lock.
  std::atomic<bool> any_locks{false};
  void NoteLocksChanged() { any_locks.store(!locks.empty(), std::memory_order_release); }
  std::map<FileKey, FILETIME> creation_times;
};

OpenFiles& TheOpenFiles() {
  // Outlives static destruction: handles may still close after exit starts.
  static OpenFiles* files = new OpenFiles;
  return *files;
}

bool Conflicts(DWORD access_a, DWORD share_a, DWORD access_b, DWORD share_b) {
  // Opens for attributes only take no part in sharing, on either side.
  constexpr DWORD kData = kShareReadRights | kWriteRights | kDeleteRights;
  if (!(access_a & kData) || !(access_b & kData)) return false;
  auto denied = [](DWORD access, DWORD share) {
    return ((access & kShareReadRights) && !(share & FILE_SHARE_READ)) ||
           ((access & kWriteRights) && !(share & FILE_SHARE_WRITE)) ||
           ((access & kDeleteRights) && !(share & FILE_SHARE_DELETE));
  };
  return denied(access_b, share_a) || denied(access_a, share_b);
}

bool SharingConflictLocked(const FileKey& key, DWORD access, DWORD share) {
  auto it = TheOpenFiles().opens.find(key);
  if (it == TheOpenFiles().opens.end()) return false;
  for (const OpenEntry& e : it->second) {
    if (Conflicts(e.access, e.share, access, share)) return true;
  }
  return false;
}

bool HasWriteBit(const struct stat& st) { return (st.st_mode & S_IWUSR) != 0; }

// The share markers of a companion file: one byte per right an open takes
// and per right its share mode refuses, far above any locked range.
constexpr std::int64_t kShareMarkerBase = std::int64_t{1} << 62;
enum ShareMarker : unsigned { kHasRead, kHasWrite, kHasDelete, kDeniesRead, kDeniesWrite, kDeniesDelete };

// The markers an open holds, as bits; none for an open that takes no part in
// sharing (attributes only).
unsigned ShareMarkersOf(DWORD access, DWORD share) {
  if (!(access & (kShareReadRights | kWriteRights | kDeleteRights))) return 0;
  unsigned markers = 0;
  if (access & kShareReadRights) markers |= 1u << kHasRead;
  if (access & kWriteRights) markers |= 1u << kHasWrite;
  if (access & kDeleteRights) markers |= 1u << kHasDelete;
  if (!(share & FILE_SHARE_READ)) markers |= 1u << kDeniesRead;
  if (!(share & FILE_SHARE_WRITE)) markers |= 1u << kDeniesWrite;
  if (!(share & FILE_SHARE_DELETE)) markers |= 1u << kDeniesDelete;
  return markers;
}

// The markers held elsewhere that refuse an open holding `own`: a right
// taken meets the refusal of it, and a refusal meets the right taken.
unsigned RefusingShareMarkers(unsigned own) {
  unsigned refusing = 0;
  for (unsigned right = kHasRead; right <= kHasDelete; ++right) {
    if (own & (1u << right)) refusing |= 1u << (right + 3);
    if (own & (1u << (right + 3))) refusing |= 1u << right;
  }
  return refusing;
}

// Applies `command` to each run of consecutive marker bits; for GETLK, true
// when some run meets another handle's marker.
bool ForEachMarkerRun(int fd, unsigned bits, short type, int command) {
  for (unsigned first = 0; first < 6; ++first) {
    if (!(bits & (1u << first))) continue;
    unsigned last = first;
    while (last + 1 < 6 && (bits & (1u << (last + 1)))) ++last;
    int rc = OfdRangeLock(fd, type, kShareMarkerBase + first, last - first + 1, command);
    if (command == F_OFD_GETLK && rc == 1) return true;
    first = last;
  }
  return false;
}

std::string CompanionPath(const SharedObjectSpace& space, dev_t device, ino_t inode) {
  return space.root() + "/objects/files/" + std::to_string(static_cast<unsigned long long>(device)) + "-" +
         std::to_string(static_cast<unsigned long long>(inode));
}

// Gives up a companion descriptor, with the space's lock held; the companion
// goes when no other handle holds anything on it.
void LeaveSharing(int fd, const std::string& path) {
  if (OfdRangeLock(fd, F_WRLCK, 0, 0, F_OFD_GETLK) == 0) ::unlink(path.c_str());
  ::close(fd);
}

// An open's part in sharing across processes: with the space's lock held,
// opens the file's companion, fails with ERROR_SHARING_VIOLATION when a
// handle (of any process) refuses this open or holds what it refuses, and
// otherwise places the open's markers. *fd is -1 for an open without data
// access.
DWORD JoinSharing(const SharedObjectSpace& space, dev_t device, ino_t inode, DWORD access, DWORD share, int* fd,
                  std::string* path) {
  *fd = -1;
  unsigned markers = ShareMarkersOf(access, share);
  if (markers == 0) return 0;
  *path = CompanionPath(space, device, inode);
  int companion = ::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (companion < 0 && errno == ENOENT) {
    ::mkdir((space.root() + "/objects").c_str(), 0700);
    ::mkdir((space.root() + "/objects/files").c_str(), 0700);
    companion = ::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  }
  if (companion < 0) return Win32ErrorFromErrno(errno, "open", *path);
  if (ForEachMarkerRun(companion, RefusingShareMarkers(markers), F_WRLCK, F_OFD_GETLK)) {
    LeaveSharing(companion, *path);
    return ERROR_SHARING_VIOLATION;
  }
  ForEachMarkerRun(companion, markers, F_RDLCK, F_OFD_SETLK);
  *fd = companion;
  return 0;
}

// The host range of a Windows lock range: cut below the share markers; an
// empty result is not locked across processes.
std::pair<std::int64_t, std::int64_t> CompanionRange(ULONGLONG offset, ULONGLONG length) {
  const auto top = static_cast<ULONGLONG>(kShareMarkerBase);
  if (offset >= top || length == 0) return {0, 0};
  ULONGLONG end = length > top - offset ? top : offset + length;
  return {static_cast<std::int64_t>(offset), static_cast<std::int64_t>(end - offset)};
}

DWORD ReadStoredAttributes(const std::string& host_path) {
  char text[16];
  ssize_t n = ::lgetxattr(host_path.c_str(), kAttributesXattr, text, sizeof text - 1);
  if (n <= 0) return 0;
  text[n] = 0;
  return static_cast<DWORD>(std::strtoul(text, nullptr, 16));
}

}  // namespace

FILETIME FileTimeFromHost(std::int64_t seconds, long nanoseconds) {
  // 100-ns ticks between 1601-01-01 and 1970-01-01.
  constexpr std::int64_t kEpochTicks = 116444736000000000LL;
  std::int64_t ticks = seconds * 10000000LL + nanoseconds / 100 + kEpochTicks;
  if (ticks < 0) ticks = 0;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks));
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
  return ft;
}

namespace {

ULONGLONG Ticks(const FILETIME& ft) { return (ULONGLONG{ft.dwHighDateTime} << 32) | ft.dwLowDateTime; }

struct timespec HostTime(const FILETIME& ft) {
  constexpr std::int64_t kEpochTicks = 116444736000000000LL;
  std::int64_t ticks = static_cast<std::int64_t>(Ticks(ft)) - kEpochTicks;
  struct timespec ts;
  ts.tv_sec = ticks / 10000000LL;
  ts.tv_nsec = static_cast<long>((ticks % 10000000LL) * 100);
  if (ts.tv_nsec < 0) {
    ts.tv_nsec += 1000000000L;
    ts.tv_sec -= 1;
  }
  return ts;
}

}  // namespace

DWORD HostFileInformation(const std::string& host_path, HostFileInfo* info) {
  struct statx sx;
  if (::statx(AT_FDCWD, host_path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    return Win32ErrorFromErrno(errno, "statx", host_path);
  }
  *info = HostFileInfo{};
  bool link = S_ISLNK(sx.stx_mode);
  bool directory = S_ISDIR(sx.stx_mode);
  if (link) {
    struct stat target;
    directory = ::stat(host_path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    info->reparse_tag = IO_REPARSE_TAG_SYMLINK;
  }
  DWORD attributes = ReadStoredAttributes(host_path) & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY);
  if (!link && !(sx.stx_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  if (directory) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (link) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  if (!link && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) info->reparse_tag = StoredReparseTag(host_path);
  attributes &= ~FILE_ATTRIBUTE_NORMAL;
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  info->attributes = attributes;
  info->last_write = FileTimeFromHost(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  info->last_access = FileTimeFromHost(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  info->creation = (sx.stx_mask & STATX_BTIME) ? FileTimeFromHost(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec)
                                                : info->last_write;
  FileKey key{makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino};
  {
    OpenFiles& files = TheOpenFiles();
    std::lock_guard lock(files.mutex);
    auto it = files.creation_times.find(key);
    if (it != files.creation_times.end()) info->creation = it->second;
  }
  info->size = directory || link ? 0 : sx.stx_size;
  info->file_index = sx.stx_ino;
  info->links = sx.stx_nlink;
  info->volume_serial = static_cast<DWORD>(key.first * 0x9E3779B1u) ^ 0x5A17C0DEu;
  return 0;
}

DWORD SetHostAttributes(const std::string& host_path, DWORD attributes) {
  struct stat st;
  if (::lstat(host_path.c_str(), &st) != 0) return Win32ErrorFromErrno(errno, "lstat", host_path);
  if (S_ISLNK(st.st_mode)) return 0;  // the host keeps no attributes on a link itself
  mode_t mode = st.st_mode & 07777;
  mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~0222) : (mode | S_IWUSR);
  if (::chmod(host_path.c_str(), mode) != 0) return Win32ErrorFromErrno(errno, "chmod", host_path);
  DWORD stored = (attributes & kSettableAttributes & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL)) |
                 (ReadStoredAttributes(host_path) & kFileSystemAttributes);
  char text[16];
  int n = std::snprintf(text, sizeof text, "%x", stored);
  if (stored == 0) {
    ::removexattr(host_path.c_str(), kAttributesXattr);
  } else if (::setxattr(host_path.c_str(), kAttributesXattr, text, static_cast<std::size_t>(n), 0) != 0) {
    return Win32ErrorFromErrno(errno, "setxattr", host_path);
  }
  return 0;
}

DWORD SetHostSystemAttributes(const std::string& host_path, DWORD set, DWORD clear) {
  DWORD stored = (ReadStoredAttributes(host_path) | set) & ~clear;
  char text[16];
  int n = std::snprintf(text, sizeof text, "%x", stored);
  if (stored == 0) {
    ::removexattr(host_path.c_str(), kAttributesXattr);
  } else if (::setxattr(host_path.c_str(), kAttributesXattr, text, static_cast<std::size_t>(n), 0) != 0) {
    return Win32ErrorFromErrno(errno, "setxattr", host_path);
  }
  return 0;
}

DWORD CheckDeleteSharing(const std::string& host_path) {
  struct stat st;
  if (::lstat(host_path.c_str(), &st) != 0) return 0;
  OpenFiles& files = TheOpenFiles();
  std::lock_guard lock(files.mutex);
  std::string prefix = host_path + "/";
  for (const auto& [key, entries] : files.opens) {
    for (const OpenEntry& e : entries) {
      bool same = key == FileKey{st.st_dev, st.st_ino};
      bool below = S_ISDIR(st.st_mode) && e.host_path.compare(0, prefix.size(), prefix) == 0;
      if ((same && !(e.share & FILE_SHARE_DELETE)) || below) return ERROR_SHARING_VIOLATION;
    }
  }
  // Handles of other processes show on the file's companion.
  DWORD error = 0;
  std::shared_ptr<SharedObjectSpace> space = SharedObjectSpace::ForCurrentRoot(&error);
  if (!space) return 0;
  int companion = ::open(CompanionPath(*space, st.st_dev, st.st_ino).c_str(), O_RDWR | O_CLOEXEC);
  if (companion < 0) return 0;
  bool refused = OfdRangeLock(companion, F_WRLCK, kShareMarkerBase + kDeniesDelete, 1, F_OFD_GETLK) == 1;
  ::close(companion);
  return refused ? ERROR_SHARING_VIOLATION : 0;
}

FileObject::FileObject(int fd, std::string host_path, std::u16string windows_path, DWORD access, bool directory,
                       DWORD share)
    : fd_(fd),
      access_(access),
      share_(share),
      host_path_(std::move(host_path)),
      windows_path_(std::move(windows_path)),
      can_read_((access & kReadRights) != 0),
      can_write_((access & kWriteRights) != 0),
      directory_(directory) {
  struct stat st;
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
    regular_ = S_ISREG(st.st_mode);
  }
}

FileObject::~FileObject() {
  if (fd_ < 0) return;
  JournalNoteHandleClose(*this);
  std::size_t locks_dropped = 0;
  {
    OpenFiles& files = TheOpenFiles();
    std::lock_guard lock(files.mutex);
    FileKey key{device_, inode_};
    if (auto it = files.opens.find(key); it != files.opens.end()) {
      std::erase_if(it->second, [this](const OpenEntry& e) { return e.owner == this; });
      if (it->second.empty()) files.opens.erase(it);
    }
    if (auto it = files.locks.find(key); it != files.locks.end()) {
      locks_dropped = std::erase_if(it->second, [this](const RangeLock& l) { return l.owner == this; });
      if (it->second.empty()) files.locks.erase(it);
      files.NoteLocksChanged();
      files.unlocked.notify_all();
    }
  }
  if (share_fd_ >= 0) {
    SharedObjectSpace::Guard guard(*share_space_);
    LeaveSharing(share_fd_, share_path_);
    if (locks_dropped > 0) share_space_->CountRangeLocks(-static_cast<int>(locks_dropped));
  }
  ::close(fd_);
}

void FileObject::AttachSharing(std::shared_ptr<SharedObjectSpace> space, int fd, std::string path) {
  share_space_ = std::move(space);
  share_fd_ = fd;
  share_path_ = std::move(path);
}

DWORD WriteAllToHost(int fd, const void* data, std::size_t size, const std::string& what, std::size_t* written,
                     bool may_be_pipe) {
  *written = 0;
  // A Windows program writing into a pipe whose reader has gone gets an
  // error, not a signal: hold SIGPIPE back for this thread during the write
  // and consume the one the write raised, unless one was pending already.
  // A regular file raises no SIGPIPE: its writes skip the signal masks.
  sigset_t pipe_set, old_set, pending;
  bool was_pending = false;
  if (may_be_pipe) {
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    sigpending(&pending);
    was_pending = sigismember(&pending, SIGPIPE) == 1;
  }
  DWORD error = ERROR_SUCCESS;
  auto* bytes = static_cast<const char*>(data);
  while (*written < size) {
    ssize_t n = ::write(fd, bytes + *written, size - *written);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      if (err == EPIPE && may_be_pipe && !was_pending) {
        struct timespec zero = {0, 0};
        sigtimedwait(&pipe_set, nullptr, &zero);
      }
      error = Win32ErrorFromErrno(err, "write", what);
      break;
    }
    if (n == 0) {
      error = ERROR_DISK_FULL;
      break;
    }
    *written += static_cast<std::size_t>(n);
  }
  if (may_be_pipe) pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  return error;
}

}  // namespace platform

namespace platform {
namespace {

// Registers an open handle's share mode; the caller holds the open files'
// lock, taken before its sharing check, so no other open slips in between.
HANDLE InsertOpenLocked(int fd, const FileKey& key, const MappedPath& m, DWORD access, DWORD share, bool directory,
                        const std::shared_ptr<SharedObjectSpace>& space, int share_fd, std::string share_path,
                        DWORD open_flags) {
  auto object = std::make_shared<FileObject>(fd, m.host, m.windows, access, directory, share);
  object->set_open_flags(open_flags);
  if (share_fd >= 0) object->AttachSharing(space, share_fd, std::move(share_path));
  TheOpenFiles().opens[key].push_back(OpenEntry{object.get(), access, share, m.host});
  return HandleTable::Instance().Insert(std::move(object));
}

// The space that carries sharing across processes; none (sharing then holds
// in this process only) when its file cannot be had.
std::shared_ptr<SharedObjectSpace> SharingSpace() {
  DWORD error = 0;
  std::shared_ptr<SharedObjectSpace> space = SharedObjectSpace::ForCurrentRoot(&error);
  if (!space) LayerLog("file sharing holds in this process only: error " + std::to_string(error));
  return space;
}

}  // namespace
}  // namespace platform

HANDLE WINAPI CreateFileW(LPCWSTR file_name, DWORD desired_access, DWORD share_mode,
                          LPSECURITY_ATTRIBUTES security_attributes, DWORD creation_disposition,
                          DWORD flags_and_attributes, HANDLE template_file) {
  (void)security_attributes;
  (void)template_file;
  using namespace platform;
  if (auto fault = CheckFault("CreateFileW")) {
    SetLastErrorInternal(*fault);
    return INVALID_HANDLE_VALUE;
  }
  if (file_name == nullptr || creation_disposition < CREATE_NEW || creation_disposition > TRUNCATE_EXISTING ||
      (share_mode & ~(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) != 0) {
    SetLastErrorInternal(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // Volumes (\\.\C:, \\?\Volume{...}) answer the change journal's controls.
  if (IsVolumeDevicePath(std::u16string_view(file_name, WideLength(file_name)))) {
    return OpenVolumeHandle(std::u16string_view(file_name, WideLength(file_name)));
  }
  // Named streams ("x.txt:extra") live in side files of their own.
  if (std::u16string main, stream; SplitStreamName(std::u16string_view(file_name, WideLength(file_name)), &main, &stream)) {
    return OpenAlternateStream(main, stream, desired_access, share_mode, creation_disposition, flags_and_attributes);
  }
  MappedPath m = MapPath(std::u16string_view(file_name, WideLength(file_name)));
  if (m.error != 0) {
    SetLastErrorInternal(m.error);
    return INVALID_HANDLE_VALUE;
  }
  bool want_read = (desired_access & kReadRights) != 0;
  bool want_write = (desired_access & kWriteRights) != 0;
  auto fail = [](DWORD code) {
    SetLastErrorInternal(code);
    return INVALID_HANDLE_VALUE;
  };

  OpenFiles& files = TheOpenFiles();
  std::unique_lock lock(files.mutex);
  struct stat st;
  bool existed = ::stat(m.host.c_str(), &st) == 0;
  if (existed && S_ISDIR(st.st_mode)) {
    // With backup semantics a directory opens for writing too: its
    // attributes and reparse data are written through the handle.
    if (!(flags_and_attributes & FILE_FLAG_BACKUP_SEMANTICS)) return fail(ERROR_ACCESS_DENIED);
    if (creation_disposition == CREATE_NEW) return fail(ERROR_FILE_EXISTS);
    FileKey key{st.st_dev, st.st_ino};
    if (SharingConflictLocked(key, desired_access, share_mode)) return fail(ERROR_SHARING_VIOLATION);
    std::shared_ptr<SharedObjectSpace> space = SharingSpace();
    std::optional<SharedObjectSpace::Guard> guard;
    int share_fd = -1;
    std::string share_path;
    if (space) {
      guard.emplace(*space);
      if (DWORD error = JoinSharing(*space, st.st_dev, st.st_ino, desired_access, share_mode, &share_fd, &share_path)) {
        return fail(error);
      }
    }
    int fd = ::open(m.host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      DWORD error = Win32ErrorFromErrno(errno, "open", m.host);
      if (share_fd >= 0) LeaveSharing(share_fd, share_path);
      return fail(error);
    }
    SetLastErrorInternal(ERROR_SUCCESS);
    return InsertOpenLocked(fd, key, m, desired_access, share_mode, true, space, share_fd, std::move(share_path),
                            flags_and_attributes);
  }
  if (!existed && !m.parent_exists) return fail(ERROR_PATH_NOT_FOUND);
  if (existed) {
    if (creation_disposition == CREATE_NEW) return fail(ERROR_FILE_EXISTS);
    // The host lets this process's owner write anything; Windows refuses
    // writing to, and replacing, a read-only file.
    bool replaces = creation_disposition == CREATE_ALWAYS || creation_disposition == TRUNCATE_EXISTING;
    if ((want_write || replaces || (desired_access & kDeleteRights)) && !HasWriteBit(st)) {
      return fail(ERROR_ACCESS_DENIED);
    }
    if (SharingConflictLocked(FileKey{st.st_dev, st.st_ino}, desired_access, share_mode)) {
      return fail(ERROR_SHARING_VIOLATION);
    }
  }
  // Other processes' handles are asked before the open, which may truncate;
  // a file this open makes is asked about once it exists.
  std::shared_ptr<SharedObjectSpace> space = SharingSpace();
  std::optional<SharedObjectSpace::Guard> guard;
  int share_fd = -1;
  std::string share_path;
  if (space) {
    guard.emplace(*space);
    if (existed) {
      if (DWORD error = JoinSharing(*space, st.st_dev, st.st_ino, desired_access, share_mode, &share_fd, &share_path)) {
        return fail(error);
      }
    }
  }
  auto fail_shared = [&](DWORD code) {
    if (share_fd >= 0) LeaveSharing(share_fd, share_path);
    return fail(code);
  };

  int flags = O_CLOEXEC;
  flags |= want_write ? (want_read ? O_RDWR : O_WRONLY) : O_RDONLY;
  switch (creation_disposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
  }
  if ((flags & O_TRUNC) && !want_write) return fail_shared(ERROR_INVALID_PARAMETER);
  if (!want_write && (flags & O_CREAT) && !existed) {
    // Windows creates a file even for a handle that may not write it.
    flags = (flags & ~O_ACCMODE) | O_RDWR;
  }
  mode_t mode = (flags_and_attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
  int fd = ::open(m.host.c_str(), flags, mode);
  if (fd < 0) {
    int err = errno;
    return fail_shared(err == EEXIST ? ERROR_FILE_EXISTS : Win32ErrorFromErrno(err, "open", m.host));
  }
  if (!existed && (flags_and_attributes & kSettableAttributes & ~FILE_ATTRIBUTE_READONLY & ~FILE_ATTRIBUTE_NORMAL)) {
    SetHostAttributes(m.host, flags_and_attributes & kSettableAttributes & ~FILE_ATTRIBUTE_READONLY);
  }
  struct stat opened;
  ::fstat(fd, &opened);
  if (space && !existed) {
    if (DWORD error =
            JoinSharing(*space, opened.st_dev, opened.st_ino, desired_access, share_mode, &share_fd, &share_path)) {
      ::close(fd);
      return fail(error);
    }
  }
  // Windows reports an existing file that CREATE_ALWAYS or OPEN_ALWAYS
  // opened through the last error of a successful call.
  bool reopened = existed && (creation_disposition == CREATE_ALWAYS || creation_disposition == OPEN_ALWAYS);
  if (!existed || creation_disposition == CREATE_ALWAYS || creation_disposition == TRUNCATE_EXISTING) {
    JournalRecordPath(m.host, existed ? USN_REASON_DATA_TRUNCATION : USN_REASON_FILE_CREATE, false);
  }
  SetLastErrorInternal(reopened ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return InsertOpenLocked(fd, FileKey{opened.st_dev, opened.st_ino}, m, desired_access, share_mode, false, space,
                          share_fd, std::move(share_path), flags_and_attributes);
}

namespace platform {
namespace {

FileKey KeyOf(const FileObject& f) { return FileKey{f.device(), f.inode()}; }

ULONGLONG Position(int fd) {
  off_t p = ::lseek(fd, 0, SEEK_CUR);
  return p < 0 ? 0 : static_cast<ULONGLONG>(p);
}

// True when another handle's lock (or, for writing, any shared lock) covers
// part of the range: Windows' locks are mandatory. No offset stands for the
// handle's position, asked of the host only when the file has locks, as few do.
bool RangeLockedAgainst(const FileObject& f, std::optional<ULONGLONG> at, ULONGLONG length, bool writing) {
  OpenFiles& files = TheOpenFiles();
  if (files.any_locks.load(std::memory_order_acquire)) {
    std::lock_guard lock(files.mutex);
    auto it = files.locks.find(KeyOf(f));
    if (it != files.locks.end()) {
      if (!at) at = Position(f.fd());
      for (const RangeLock& l : it->second) {
        if (!l.Overlaps(*at, length)) continue;
        if (l.owner != &f && (l.exclusive || writing)) return true;
        if (l.owner == &f && !l.exclusive && writing) return true;
      }
    }
  }
  // Other processes' locks, asked of the host only while some process has
  // locked a range at all.
  if (f.share_fd() < 0 || length == 0 || !f.share_space()->AnyRangeLocks()) return false;
  auto [start, span] = CompanionRange(at ? *at : Position(f.fd()), length);
  if (span == 0) return false;
  return OfdRangeLock(f.share_fd(), writing ? F_WRLCK : F_RDLCK, start, span, F_OFD_GETLK) == 1;
}

// Brings a handle's locks on its companion over [offset, offset + length)
// down to what its remaining lock records hold there, after one of them is
// gone. Only ever lowers a lock, so it cannot meet another handle's lock.
void RelaxCompanionLocks(const FileObject& f, const std::vector<RangeLock>* remaining, ULONGLONG offset,
                         ULONGLONG length) {
  auto [start, span] = CompanionRange(offset, length);
  if (span == 0) return;
  const auto end = static_cast<ULONGLONG>(start + span);
  std::vector<ULONGLONG> cuts = {static_cast<ULONGLONG>(start), end};
  std::vector<const RangeLock*> mine;
  if (remaining != nullptr) {
    for (const RangeLock& l : *remaining) {
      if (l.owner != &f || !l.Overlaps(static_cast<ULONGLONG>(start), static_cast<ULONGLONG>(span))) continue;
      mine.push_back(&l);
      cuts.push_back(std::max<ULONGLONG>(l.offset, static_cast<ULONGLONG>(start)));
      cuts.push_back(std::min<ULONGLONG>(l.offset + l.length, end));
    }
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    int held = 0;  // 0 none, 1 shared, 2 exclusive
    for (const RangeLock* l : mine) {
      if (l->Overlaps(cuts[i], cuts[i + 1] - cuts[i])) held = std::max(held, l->exclusive ? 2 : 1);
    }
    short type = held == 0 ? F_UNLCK : (held == 1 ? F_RDLCK : F_WRLCK);
    OfdRangeLock(f.share_fd(), type, static_cast<std::int64_t>(cuts[i]),
                 static_cast<std::int64_t>(cuts[i + 1] - cuts[i]), F_OFD_SETLK);
  }
}

}  // namespace

}  // namespace platform

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytes_to_read, LPDWORD bytes_read, LPOVERLAPPED overlapped) {
  using namespace platform;
  if (bytes_read != nullptr) *bytes_read = 0;
  if (auto fault = CheckFault("ReadFile")) return Fail(*fault);
  auto f = HandleTable::Instance().LookupAs<FileObject>(file);
  if (!f) return FALSE;
  if (overlapped != nullptr || (buffer == nullptr && bytes_to_read > 0)) return Fail(ERROR_INVALID_PARAMETER);
  if (!f->can_read() || f->is_directory()) return Fail(ERROR_ACCESS_DENIED);
  if (RangeLockedAgainst(*f, std::nullopt, bytes_to_read, false)) return Fail(ERROR_LOCK_VIOLATION);
  std::optional<std::uint32_t> byte_fault;
  std::size_t allowed = CheckByteFault("ReadFile", bytes_to_read, &byte_fault);
  if (byte_fault) return Fail(*byte_fault);
  std::size_t done = 0;
  auto* out = static_cast<char*>(buffer);
  while (done < allowed) {
    ssize_t n = ::read(f->fd(), out + done, allowed - done);
    if (n < 0) {
      if (errno == EINTR) continue;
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
  std::shared_ptr<KernelObject> object = HandleTable::Instance().Lookup(file);
  if (!object) return FALSE;
  int fd = -1;
  const std::string* what = nullptr;  // held by `object`
  bool may_be_pipe = true;
  FileObject* journaled = nullptr;
  // No kind derives from FileObject, so its exact type tells it: a compare,
  // where a cast would walk the hierarchy on every write.
  if (typeid(*object) == typeid(FileObject)) {
    auto* f = static_cast<FileObject*>(object.get());
    journaled = f;
    if (!f->can_write() || f->is_directory()) return Fail(ERROR_ACCESS_DENIED);
    if (RangeLockedAgainst(*f, std::nullopt, bytes_to_write, true)) return Fail(ERROR_LOCK_VIOLATION);
    fd = f->fd();
    what = &f->host_path();
    may_be_pipe = !f->is_regular();
  } else if (auto* s = dynamic_cast<StdStreamObject*>(object.get())) {
    fd = s->fd();
    what = &s->name();
  } else {
    return Fail(ERROR_INVALID_HANDLE);
  }
  if (overlapped != nullptr || (buffer == nullptr && bytes_to_write > 0)) return Fail(ERROR_INVALID_PARAMETER);
  std::optional<std::uint32_t> byte_fault;
  std::size_t allowed = CheckByteFault("WriteFile", bytes_to_write, &byte_fault);
  if (byte_fault) return Fail(*byte_fault);
  // A regular file takes the bytes in one write(2), made right here: where
  // the kernel clears the return predictions on its way out, each function
  // left after the call costs a misprediction. What the write leaves, or an
  // error, goes the long way, which asks the host again.
  std::size_t done = 0;
  if (!may_be_pipe && allowed > 0) {
    const ssize_t n = ::write(fd, buffer, allowed);
    if (n > 0) done = static_cast<std::size_t>(n);
  }
  DWORD error = ERROR_SUCCESS;
  if (done < allowed) {
    std::size_t more = 0;
    error = WriteAllToHost(fd, static_cast<const char*>(buffer) + done, allowed - done, *what, &more, may_be_pipe);
    done += more;
  }
  if (bytes_written != nullptr) *bytes_written = static_cast<DWORD>(done);
  if (journaled != nullptr && done > 0) JournalNoteWrite(*journaled);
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
  if (::fstat(f->fd(), &st) != 0) return Fail(Win32ErrorFromErrno(errno, "fstat", f->host_path()));
  file_size->QuadPart = f->is_directory() ? 0 : static_cast<LONGLONG>(st.st_size);
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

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

DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distance_high, DWORD method) {
  using namespace platform;
  if (auto fault = CheckFault("SetFilePointer")) {
    SetLastErrorInternal(*fault);
    return INVALID_SET_FILE_POINTER;
  }
  LARGE_INTEGER move;
  if (distance_high != nullptr) {
    move.QuadPart = static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(*distance_high)) << 32) |
                                          static_cast<DWORD>(distance));
  } else {
    move.QuadPart = distance;
  }
  LARGE_INTEGER now;
  if (!SetFilePointerEx(file, move, &now, method)) return INVALID_SET_FILE_POINTER;
  if (distance_high != nullptr) *distance_high = static_cast<LONG>(now.QuadPart >> 32);
  SetLastErrorInternal(ERROR_SUCCESS);
  return static_cast<DWORD>(now.QuadPart);
}

BOOL WINAPI SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER new_position, DWORD method) {
  using namespace platform;
  if (auto fault = CheckFault("SetFilePointerEx")) return Fail(*fault);
  auto f = HandleTable::Instance().LookupAs<FileObject>(file);
  if (!f) return FALSE;
  LONGLONG base = 0;
  switch (method) {
    case FILE_BEGIN: break;
    case FILE_CURRENT: base = static_cast<LONGLONG>(Position(f->fd())); break;
    case FILE_END: {
      struct stat st;
      if (::fstat(f->fd(), &st) != 0) return Fail(Win32ErrorFromErrno(errno, "fstat", f->host_path()));
      base = st.st_size;
      break;
    }
    default: return Fail(ERROR_INVALID_PARAMETER);
  }
  LONGLONG target = 0;
  if (__builtin_add_overflow(base, distance.QuadPart, &target) || target < 0) return Fail(ERROR_NEGATIVE_SEEK);
  if (::lseek(f->fd(), static_cast<off_t>(target), SEEK_SET) < 0) {
    return Fail(Win32ErrorFromErrno(errno, "lseek", f->host_path()));
  }
  if (new_position != nullptr) new_position->QuadPart = target;
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI SetEndOfFile(HANDLE file) {
  using namespace platform;
  if (auto fault = CheckFault("SetEndOfFile")) return Fail(*fault);
  auto f = HandleTable::Instance().LookupAs<FileObject>(file);
  if (!f) return FALSE;
  if (!f->can_write() || f->is_directory()) return Fail(ERROR_ACCESS_DENIED);
  ULONGLONG end = Position(f->fd());
  struct stat st;
  if (::fstat(f->fd(), &st) == 0 && end < static_cast<ULONGLONG>(st.st_size) &&
      RangeLockedAgainst(*f, end, static_cast<ULONGLONG>(st.st_size) - end, true)) {
    return Fail(ERROR_LOCK_VIOLATION);
  }
  if (::ftruncate(f->fd(), static_cast<off_t>(end)) != 0) {
    return Fail(Win32ErrorFromErrno(errno, "ftruncate", f->host_path()));
  }
  JournalNoteFileChange();
  JournalNoteHandleChange(*f, USN_REASON_DATA_TRUNCATION);
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI FlushFileBuffers(HANDLE file) {
  using namespace platform;
  if (auto fault = CheckFault("FlushFileBuffers")) return Fail(*fault);
  auto f = HandleTable::Instance().LookupAs<FileObject>(file);
  if (!f) return FALSE;
  if (!f->can_write()) return Fail(ERROR_ACCESS_DENIED);
  if (::fsync(f->fd()) != 0) return Fail(Win32ErrorFromErrno(errno, "fsync", f->host_path()));
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD bytes_low, DWORD bytes_high,
                       LPOVERLAPPED overlapped) {
  using namespace platform;
  if (auto fault = CheckFault("LockFileEx")) return Fail(*fault);
  auto f = HandleTable::Instance().LookupAs<FileObject>(file);
  if (!f) return FALSE;
  if (reserved != 0 || overlapped == nullptr || (flags & ~(LOCKFILE_FAIL_IMMEDIATELY | LOCKFILE_EXCLUSIVE_LOCK))) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  RangeLock wanted{f.get(), (ULONGLONG{overlapped->OffsetHigh} << 32) | overlapped->Offset,
                   (ULONGLONG{bytes_high} << 32) | bytes_low, (flags & LOCKFILE_EXCLUSIVE_LOCK) != 0};
  if (wanted.length != 0 && wanted.offset + wanted.length < wanted.offset) return Fail(ERROR_INVALID_PARAMETER);
  OpenFiles& files = TheOpenFiles();
  std::unique_lock lock(files.mutex);
  FileKey key = KeyOf(*f);
  auto conflict = [&] {
    auto it = files.locks.find(key);
    if (it == files.locks.end()) return false;
    for (const RangeLock& l : it->second) {
      if (l.Overlaps(wanted.offset, wanted.length) && (l.exclusive || wanted.exclusive)) return true;
    }
    return false;
  };
  if (conflict()) {
    if (flags & LOCKFILE_FAIL_IMMEDIATELY) return Fail(ERROR_LOCK_VIOLATION);
    BlockedCall blocked("LockFileEx");
    files.unlocked.wait(lock, [&] { return !conflict(); });
  }
  // Then the handles of other processes, through the companion file.
  auto [start, span] = CompanionRange(wanted.offset, wanted.length);
  if (f->share_fd() >= 0 && span > 0) {
    const short type = wanted.exclusive ? F_WRLCK : F_RDLCK;
    if (OfdRangeLock(f->share_fd(), type, start, span, F_OFD_SETLK) != 0) {
      if (errno != EAGAIN && errno != EACCES) return Fail(Win32ErrorFromErrno(errno, "fcntl", f->host_path()));
      if (flags & LOCKFILE_FAIL_IMMEDIATELY) return Fail(ERROR_LOCK_VIOLATION);
      // The kernel wakes this wait when the holder lets go or dies.
      lock.unlock();
      int rc;
      {
        BlockedCall blocked("LockFileEx");
        rc = OfdRangeLock(f->share_fd(), type, start, span, F_OFD_SETLKW);
      }
      int err = errno;
      lock.lock();
      if (rc != 0) return Fail(Win32ErrorFromErrno(err, "fcntl", f->host_path()));
    }
    f->share_space()->CountRangeLocks(1);
  }
  files.locks[key].push_back(wanted);
  files.NoteLocksChanged();
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI UnlockFileEx(HANDLE file, DWORD reserved, DWORD bytes_low, DWORD bytes_high, LPOVERLAPPED overlapped) {
  using namespace platform;
  if (auto fault = CheckFault("UnlockFileEx")) return Fail(*fault);
  auto f = HandleTable::Instance().LookupAs<FileObject>(file);
  if (!f) return FALSE;
  if (reserved != 0 || overlapped == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  ULONGLONG offset = (ULONGLONG{overlapped->OffsetHigh} << 32) | overlapped->Offset;
  ULONGLONG length = (ULONGLONG{bytes_high} << 32) | bytes_low;
  OpenFiles& files = TheOpenFiles();
  std::lock_guard lock(files.mutex);
  auto it = files.locks.find(KeyOf(*f));
  if (it != files.locks.end()) {
    for (auto l = it->second.begin(); l != it->second.end(); ++l) {
      if (l->owner == f.get() && l->offset == offset && l->length == length) {
        bool companion = f->share_fd() >= 0 && CompanionRange(offset, length).second > 0;
        it->second.erase(l);
        if (companion) {
          RelaxCompanionLocks(*f, &it->second, offset, length);
          f->share_space()->CountRangeLocks(-1);
        }
        if (it->second.empty()) files.locks.erase(it);
        files.NoteLocksChanged();
        files.unlocked.notify_all();
        SetLastErrorInternal(ERROR_SUCCESS);
        return TRUE;
      }
    }
  }
  return Fail(ERROR_NOT_LOCKED);
}

BOOL WINAPI GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME last_access, LPFILETIME last_write) {
  using namespace platform;
  if (auto fault = CheckFault("GetFileTime")) return Fail(*fault);
  auto f = HandleTable::Instance().LookupAs<FileObject>(file);
  if (!f) return FALSE;
  HostFileInfo info;
  if (DWORD error = HostFileInformation(f->host_path(), &info)) return Fail(error);
  if (creation != nullptr) *creation = info.creation;
  if (last_access != nullptr) *last_access = info.last_access;
  if (last_write != nullptr) *last_write = info.last_write;
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* last_access,
                        const FILETIME* last_write) {
  using namespace platform;
  if (auto fault = CheckFault("SetFileTime")) return Fail(*fault);
  auto f = HandleTable::Instance().LookupAs<FileObject>(file);
  if (!f) return FALSE;
  if (!(f->access() & (FILE_WRITE_ATTRIBUTES | kWriteRights))) return Fail(ERROR_ACCESS_DENIED);
  auto set = [](const FILETIME* t) { return t != nullptr && Ticks(*t) != 0; };
  struct timespec times[2];
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_nsec = UTIME_OMIT;
  if (set(last_access)) times[0] = HostTime(*last_access);
  if (set(last_write)) times[1] = HostTime(*last_write);
  // A link opened as itself keeps times of its own.
  struct stat link;
  const bool as_link = (f->open_flags() & FILE_FLAG_OPEN_REPARSE_POINT) && ::lstat(f->host_path().c_str(), &link) == 0 &&
                       S_ISLNK(link.st_mode);
  if (as_link ? ::utimensat(AT_FDCWD, f->host_path().c_str(), times, AT_SYMLINK_NOFOLLOW) != 0
              : ::futimens(f->fd(), times) != 0) {
    return Fail(Win32ErrorFromErrno(errno, "futimens", f->host_path()));
  }
  JournalNoteHandleChange(*f, USN_REASON_BASIC_INFO_CHANGE);
  if (set(creation)) {
    OpenFiles& files = TheOpenFiles();
    std::lock_guard lock(files.mutex);
    files.creation_times[as_link ? FileKey{link.st_dev, link.st_ino} : KeyOf(*f)] = *creation;
  }
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
  using namespace platform;
  if (auto fault = CheckFault("GetFileInformationByHandle")) return Fail(*fault);
  auto f = HandleTable::Instance().LookupAs<FileObject>(file);
  if (!f) return FALSE;
  if (information == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  HostFileInfo info;
  if (DWORD error = HostFileInformation(f->host_path(), &info)) return Fail(error);
  information->dwFileAttributes = info.attributes;
  information->ftCreationTime = info.creation;
  information->ftLastAccessTime = info.last_access;
  information->ftLastWriteTime = info.last_write;
  information->dwVolumeSerialNumber = info.volume_serial;
  information->nFileSizeHigh = static_cast<DWORD>(info.size >> 32);
  information->nFileSizeLow = static_cast<DWORD>(info.size);
  information->nNumberOfLinks = info.links;
  information->nFileIndexHigh = static_cast<DWORD>(info.file_index >> 32);
  information->nFileIndexLow = static_cast<DWORD>(info.file_index);
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}
