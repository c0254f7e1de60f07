// Text files of the layer's stores that processes change in turn: a lock
// held across processes, a whole read and a whole replacement by rename.
//
//   CrossProcessLock lock(root + "/things.lock");
//   if (lock.error() != 0) return lock.error();
//   DWORD error;
//   std::optional<std::string> text = ReadWholeFile(path, &error);
//   ...
//   return ReplaceWholeFile(path, new_text);
//
// A reader needs no lock: the file is only ever replaced whole, so it sees
// the old version or the new one, and a process killed mid-write leaves the
// previous version in place.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/kernel/types.h"

namespace platform {

// An exclusive flock on the lock file (made when absent) for its lifetime.
class CrossProcessLock {
 public:
  explicit CrossProcessLock(const std::string& path);
  ~CrossProcessLock();
  CrossProcessLock(const CrossProcessLock&) = delete;
  CrossProcessLock& operator=(const CrossProcessLock&) = delete;
  // The Win32 error of opening or locking the file; 0 when it is held.
  DWORD error() const { return error_; }

 private:
  int fd_ = -1;
  DWORD error_ = 0;
};

// The whole file; none with *error 0 when it does not exist, none with the
// host error otherwise.
std::optional<std::string> ReadWholeFile(const std::string& path, DWORD* error);

// Writes `text` to "<path>.tmp" and renames it over `path`; on failure the
// temporary file is removed and the old file stays. `mid_write`, when set,
// runs with half the text written (tests kill or race a writer there). Only
// one writer at a time may call it for a path (the lock's holder).
DWORD ReplaceWholeFile(const std::string& path, const std::string& text,
                       const std::function<void()>& mid_write = {});

// The lines of a table file split at tabs (a line's closing "\r" dropped,
// empty lines left out); nothing when the file cannot be read.
std::vector<std::vector<std::string>> ReadTabSeparatedLines(const std::string& path);

}  // namespace platform
