// Local heap functions.
#include "platform/win32/memory.h"

#include <cstdlib>
#include <cstring>

#include "platform/base/fault.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/last_error.h"

HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes) {
  if (auto fault = platform::CheckFault("LocalAlloc")) {
    platform::SetLastErrorInternal(*fault);
    return nullptr;
  }
  if ((flags & ~LMEM_ZEROINIT) != LMEM_FIXED) {
    // Movable memory is not used by any program here.
    platform::SetLastErrorInternal(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) {
    platform::SetLastErrorInternal(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (flags & LMEM_ZEROINIT) std::memset(p, 0, bytes);
  return p;
}

HLOCAL WINAPI LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}

namespace {
// Any distinct non-null value serves: the handle is compared, never used.
int process_heap_marker;
}  // namespace

HANDLE WINAPI GetProcessHeap() { return &process_heap_marker; }

LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  if (platform::CheckFault("HeapAlloc")) return nullptr;
  if (heap != &process_heap_marker) return nullptr;
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p != nullptr && (flags & HEAP_ZERO_MEMORY)) std::memset(p, 0, bytes);
  return p;
}

BOOL WINAPI HeapFree(HANDLE heap, DWORD, LPVOID memory) {
  if (heap != &process_heap_marker) return platform::Fail(ERROR_INVALID_HANDLE);
  std::free(memory);
  return TRUE;
}
