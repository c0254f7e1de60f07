// The per-thread last error.
#include "platform/win32/kernel/last_error.h"

namespace {
// One copy per thread, so a failure on one thread cannot overwrite the code another reads.
thread_local DWORD t_last_error = 0;
}

DWORD WINAPI GetLastError() { return t_last_error; }
void WINAPI SetLastError(DWORD error) { t_last_error = error; }

namespace platform {
void SetLastErrorInternal(DWORD error) { t_last_error = error; }
}  // namespace platform
