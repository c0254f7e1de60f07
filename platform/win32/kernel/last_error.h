// The per-thread last error of Win32.
#pragma once

#include "platform/win32/kernel/types.h"

DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD error);

namespace platform {
void SetLastErrorInternal(DWORD error);
// Sets the last error and returns the value a failing BOOL function returns.
inline BOOL Fail(DWORD error) {
  SetLastErrorInternal(error);
  return 0;
}
}  // namespace platform
