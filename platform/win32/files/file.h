// Win32 file functions over host files.
//
// Files are kernel objects in the one handle table. Opening enforces the share
// modes between all handles of the machine, in this process and in others, as
// Windows does (a second open that conflicts with an earlier one's share mode
// fails with ERROR_SHARING_VIOLATION, and a file held open without
// FILE_SHARE_DELETE cannot be deleted, renamed or replaced); byte-range locks
// hold between all handles too and are mandatory for ReadFile and WriteFile
// through other handles, as on Windows.
//
// Across processes, every handle with data access holds OFD locks on a
// companion file of the opened file under the system root
// ("objects/files/<device>-<inode>"): one byte for each right it takes and
// for each right its share mode refuses, at the top of the range, and its
// byte-range locks at their own offsets. The kernel drops them when the
// handle closes or its process dies, so a killed process leaves no file
// locked. Checks and changes of the markers are made under the shared
// space's table lock (shared_object_space.h), so two opens never pass each
// other's check. Ranges at or beyond 2^62 are not locked across processes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/win32/kernel/access_rights.h"
#include "platform/win32/kernel/handle_table.h"
#include "platform/win32/kernel/types.h"

inline constexpr DWORD FILE_READ_DATA = 0x0001;
inline constexpr DWORD FILE_WRITE_DATA = 0x0002;
inline constexpr DWORD FILE_APPEND_DATA = 0x0004;
inline constexpr DWORD FILE_READ_ATTRIBUTES = 0x0080;
inline constexpr DWORD FILE_WRITE_ATTRIBUTES = 0x0100;

inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;

inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
inline constexpr DWORD FILE_ATTRIBUTE_SPARSE_FILE = 0x200;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
inline constexpr DWORD FILE_ATTRIBUTE_COMPRESSED = 0x800;
inline constexpr DWORD FILE_ATTRIBUTE_OFFLINE = 0x1000;
inline constexpr DWORD FILE_ATTRIBUTE_NOT_CONTENT_INDEXED = 0x2000;
inline constexpr DWORD FILE_ATTRIBUTE_ENCRYPTED = 0x4000;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
inline constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;
inline constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000;
inline constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000;
inline constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000;
inline constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000;
inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;
inline constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000;

inline constexpr DWORD IO_REPARSE_TAG_MOUNT_POINT = 0xA0000003;
inline constexpr DWORD IO_REPARSE_TAG_SYMLINK = 0xA000000C;

inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;

inline constexpr DWORD LOCKFILE_FAIL_IMMEDIATELY = 0x1;
inline constexpr DWORD LOCKFILE_EXCLUSIVE_LOCK = 0x2;

// The layout Windows gives it; only the offset fields are read by the
// synchronous file functions of this layer (LockFileEx, UnlockFileEx).
struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};

struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
};
using LPBY_HANDLE_FILE_INFORMATION = BY_HANDLE_FILE_INFORMATION*;

inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;

HANDLE WINAPI CreateFileW(LPCWSTR file_name, DWORD desired_access, DWORD share_mode,
                          LPSECURITY_ATTRIBUTES security_attributes, DWORD creation_disposition,
                          DWORD flags_and_attributes, HANDLE template_file);
BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytes_to_read, LPDWORD bytes_read, LPOVERLAPPED overlapped);
// Writes to a file opened for writing or to a standard handle. All bytes are
// written unless the host refuses (disk full, broken pipe), in which case the
// call fails; a pipe whose reader has gone fails with ERROR_BROKEN_PIPE
// instead of ending the process.
BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes_to_write, LPDWORD bytes_written,
                      LPOVERLAPPED overlapped);
DWORD WINAPI GetFileSize(HANDLE file, LPDWORD file_size_high);
BOOL WINAPI GetFileSizeEx(HANDLE file, PLARGE_INTEGER file_size);
// Moving before the start fails with ERROR_NEGATIVE_SEEK; SetFilePointer
// without a high part takes a signed 32-bit distance, and its result
// INVALID_SET_FILE_POINTER is a valid position when the last error is 0.
DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distance_high, DWORD method);
BOOL WINAPI SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER new_position, DWORD method);
BOOL WINAPI SetEndOfFile(HANDLE file);
BOOL WINAPI FlushFileBuffers(HANDLE file);
// Byte-range locks of one handle. A lock request that conflicts fails with
// ERROR_LOCK_VIOLATION under LOCKFILE_FAIL_IMMEDIATELY and waits otherwise;
// unlocking needs the exact range of an earlier lock (else ERROR_NOT_LOCKED).
BOOL WINAPI LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD bytes_low, DWORD bytes_high,
                       LPOVERLAPPED overlapped);
BOOL WINAPI UnlockFileEx(HANDLE file, DWORD reserved, DWORD bytes_low, DWORD bytes_high, LPOVERLAPPED overlapped);
// Times are FILETIMEs; a null pointer (or, for SetFileTime, a time of 0)
// leaves that time alone. The host keeps no settable creation time, so the
// layer remembers a set one for the file while the process runs.
BOOL WINAPI GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME last_access, LPFILETIME last_write);
BOOL WINAPI SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* last_access,
                        const FILETIME* last_write);
BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information);

namespace platform {

class SharedObjectSpace;

// An open host file or directory behind a file handle.
class FileObject final : public KernelObject {
 public:
  FileObject(int fd, std::string host_path, std::u16string windows_path, DWORD access, bool directory,
             DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ~FileObject() override;
  const char* KindName() const override { return "File"; }

  int fd() const { return fd_; }
  const std::string& host_path() const { return host_path_; }
  const std::u16string& windows_path() const { return windows_path_; }
  bool can_read() const { return can_read_; }
  bool can_write() const { return can_write_; }
  bool is_directory() const { return directory_; }
  DWORD access() const { return access_; }
  DWORD share() const { return share_; }
  // The host file's identity and kind, taken once at open: they hold for the
  // descriptor's life, so reads and writes need not ask the host again.
  std::uint64_t device() const { return device_; }
  std::uint64_t inode() const { return inode_; }
  bool is_regular() const { return regular_; }
  // The companion file's descriptor that carries this handle's locks for
  // other processes, or -1 (no data access, or not a CreateFileW handle).
  int share_fd() const { return share_fd_; }
  const std::shared_ptr<SharedObjectSpace>& share_space() const { return share_space_; }
  // The flags CreateFileW was given (backup streams tell a link opened as
  // itself, FILE_FLAG_OPEN_REPARSE_POINT, from its target).
  DWORD open_flags() const { return open_flags_; }
  void set_open_flags(DWORD flags) { open_flags_ = flags; }
  void AttachSharing(std::shared_ptr<SharedObjectSpace> space, int fd, std::string path);
  // The change journal's note that the write made at handle lookup
  // `lookup`, the process's file change `change`, extended the file, which
  // leaves the handle at its end.
  void MarkExtendedAt(std::uint64_t lookup, std::uint64_t change) const {
    // Plain stores and loads on most machines: the two were never read as
    // one pair, so no order between them is kept.
    extended_lookup_.store(lookup, std::memory_order_release);
    extended_change_.store(change, std::memory_order_release);
  }
  // True when the handle is still at the end the last extending write left
  // it at, as far as this process tells: that write came just before the
  // call at `lookup` on the handle and just before file change `change`, so
  // no call on the handle and no change of any file came between.
  bool StillAtExtendedEnd(std::uint64_t lookup, std::uint64_t change) const {
    const std::uint64_t at = extended_lookup_.load(std::memory_order_acquire);
    return at != 0 && at + 1 == lookup && extended_change_.load(std::memory_order_acquire) + 1 == change;
  }

 private:
  mutable std::atomic<std::uint64_t> extended_lookup_{0};
  mutable std::atomic<std::uint64_t> extended_change_{0};
  int fd_;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  bool regular_ = false;
  DWORD access_;
  DWORD share_;
  std::string host_path_;
  std::u16string windows_path_;
  bool can_read_;
  bool can_write_;
  bool directory_;
  std::shared_ptr<SharedObjectSpace> share_space_;
  int share_fd_ = -1;
  std::string share_path_;
  DWORD open_flags_ = 0;
};

// The share-mode check that deleting, renaming or replacing a host file
// makes: ERROR_SHARING_VIOLATION when a handle of this process holds it (or,
// for a directory, anything below it) open without FILE_SHARE_DELETE, else 0.
DWORD CheckDeleteSharing(const std::string& host_path);

// Windows file attributes and times of a host entry (lstat: a symbolic link
// shows as a reparse point). The host keeps hidden, system, archive and the
// like in an extended attribute of the entry.
struct HostFileInfo {
  DWORD attributes = 0;
  FILETIME creation{}, last_access{}, last_write{};
  ULONGLONG size = 0;
  DWORD reparse_tag = 0;
  ULONGLONG file_index = 0;
  DWORD links = 1;
  DWORD volume_serial = 0;
};
// 0, or the Win32 error of the failed lstat.
DWORD HostFileInformation(const std::string& host_path, HostFileInfo* info);
// Stores the attributes that the host does not carry itself (everything but
// read-only and directory, which follow the entry's mode and type).
DWORD SetHostAttributes(const std::string& host_path, DWORD attributes);
// Sets and clears attributes that only the file system changes (sparse,
// compressed), kept with the entry beside the settable ones.
DWORD SetHostSystemAttributes(const std::string& host_path, DWORD set, DWORD clear);

FILETIME FileTimeFromHost(std::int64_t seconds, long nanoseconds);

// Writes all of `size` bytes to a host descriptor, retrying short writes.
// Returns 0 or the Win32 error (translated once, logged with `what`); *written
// counts what reached the descriptor either way. `may_be_pipe` false (a
// regular file, which never raises SIGPIPE) spares the signal-mask calls.
DWORD WriteAllToHost(int fd, const void* data, std::size_t size, const std::string& what, std::size_t* written,
                     bool may_be_pipe = true);

}  // namespace platform
