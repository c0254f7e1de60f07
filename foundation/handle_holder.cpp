// Owner of one kernel handle.
#include "foundation/handle_holder.h"

#include "platform/win32/modules/win32.h"

namespace Common {

HandleHolder::~HandleHolder() { Close(); }

bool HandleHolder::CreateMutex(const char* name) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
  DWORD error = GetLastError();
  Reset(mutex);
  SetLastError(error);  // closing the old handle must not hide why, or "already exists"
  return mutex != nullptr;
}

void HandleHolder::Close() {
  if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  handle_ = nullptr;
}

void HandleHolder::Reset(HANDLE handle) {
  Close();
  handle_ = handle;
}

}  // namespace Common
