// Owner of one kernel handle (a named mutex, a backup stream's file).
//
//   Common::HandleHolder mutex;
//   if (!mutex.CreateMutex("Global\\Name")) ... GetLastError() ...
//   bool already_there = GetLastError() == ERROR_ALREADY_EXISTS;
#pragma once

#include "foundation/non_copyable.h"
#include "platform/win32/kernel/types.h"

namespace Common {

class HandleHolder : public NonCopyable {
 public:
  HandleHolder() = default;
  explicit HandleHolder(HANDLE handle) : handle_(handle) {}
  ~HandleHolder() override;

  // A mutex of that name, not taken; replaces (and closes) the held handle.
  // False when it cannot be had; the last error tells why, and after success
  // it is ERROR_ALREADY_EXISTS when the mutex existed before.
  bool CreateMutex(const char* name);
  // Closes a held handle; null and INVALID_HANDLE_VALUE are left alone.
  void Close();
  HANDLE Get() const { return handle_; }
  void Reset(HANDLE handle);

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace Common
