// An owned Win32 file handle in the file-object error discipline, which can
// delete its file or directory when it is closed.
//
//   FileHandle file(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, FILE_SHARE_READ);
//   if (!file.is_open()) return file.TakeError();   // code 7 (10 for creating)
//   file.delete_on_close = true;                     // for this file only
//
// UNC paths ("\\?\UNC\...") open under the network token, and every path
// with WOW64 redirection off.
#pragma once

#include <string>

#include "fs/file_object.h"
#include "platform/win32/kernel/types.h"

class FileHandle : public file_object {
 public:
  FileHandle() = default;
  // Opens at once; see open.
  FileHandle(const char16_t* path, DWORD access, DWORD disposition, DWORD flags, DWORD share);
  ~FileHandle() override;

  // Closes what is open first (deleting it when asked), remembers the path
  // and opens it. A failure replaces the error: code 7 for OPEN_EXISTING,
  // else code 10, with the Win32 error as cause. True when open.
  bool open(const char16_t* path, DWORD access, DWORD disposition, DWORD flags, DWORD share);
  // Closes the handle; with delete_on_close the remembered path is deleted
  // (as a file, else as a directory) and the flag goes back to false, so the
  // next file opened through this object is kept unless asked again.
  void close();
  bool is_open() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  const std::u16string& path() const { return path_; }

  bool delete_on_close = false;

 private:
  // A copy: the caller's text need not outlive the handle that deletes it.
  std::u16string path_;
  HANDLE handle_ = nullptr;
};
