// Win32 file functions over host files.
//
// Files are kernel objects in the one handle table. Served so far: opening
// (CreateFileW), reading, writing (files and the standard handles) and size
// queries; the rest of the file layer grows from here.
#pragma once

#include <string>

#include "platform/win32/handle_table.h"
#include "platform/win32/types.h"

inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD GENERIC_EXECUTE = 0x20000000;
inline constexpr DWORD GENERIC_ALL = 0x10000000;
inline constexpr DWORD FILE_READ_DATA = 0x0001;
inline constexpr DWORD FILE_WRITE_DATA = 0x0002;
inline constexpr DWORD FILE_APPEND_DATA = 0x0004;
inline constexpr DWORD FILE_READ_ATTRIBUTES = 0x0080;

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
inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;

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

namespace platform {

// An open host file or directory behind a file handle.
class FileObject : public KernelObject {
 public:
  FileObject(int fd, std::string host_path, std::u16string windows_path, DWORD access, bool directory);
  ~FileObject() override;
  const char* KindName() const override { return "File"; }

  int fd() const { return fd_; }
  const std::string& host_path() const { return host_path_; }
  const std::u16string& windows_path() const { return windows_path_; }
  bool can_read() const { return can_read_; }
  bool can_write() const { return can_write_; }
  bool is_directory() const { return directory_; }

 private:
  int fd_;
  std::string host_path_;
  std::u16string windows_path_;
  bool can_read_;
  bool can_write_;
  bool directory_;
};

// Writes all of `size` bytes to a host descriptor, retrying short writes.
// Returns 0 or the Win32 error (translated once, logged with `what`); *written
// counts what reached the descriptor either way.
DWORD WriteAllToHost(int fd, const void* data, std::size_t size, const std::string& what, std::size_t* written);

}  // namespace platform
