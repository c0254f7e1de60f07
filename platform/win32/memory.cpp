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
