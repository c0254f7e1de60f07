// Local heap functions and the remembered working-set limits.
#include "platform/win32/memory.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/base/fault.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/last_error.h"
#include "platform/win32/system_info.h"

namespace {

// Local and global memory share one form here: fixed blocks from the C heap,
// zeroed on request. Movable memory is not used by any program here.
void* FixedBlock(platform::FaultName function, UINT flags, UINT fixed, UINT zero_init, SIZE_T bytes) {
  if (auto fault = platform::CheckFault(function)) {
    platform::SetLastErrorInternal(*fault);
    return nullptr;
  }
  if ((flags & ~zero_init) != fixed) {
    platform::SetLastErrorInternal(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) {
    platform::SetLastErrorInternal(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (flags & zero_init) std::memset(p, 0, bytes);
  return p;
}

}  // namespace

HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes) {
  return FixedBlock("LocalAlloc", flags, LMEM_FIXED, LMEM_ZEROINIT, bytes);
}

HLOCAL WINAPI LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
  return FixedBlock("GlobalAlloc", flags, GMEM_FIXED, GMEM_ZEROINIT, bytes);
}

HGLOBAL WINAPI GlobalFree(HGLOBAL memory) {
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

namespace {
struct WorkingSet {
  std::mutex mutex;
  SIZE_T minimum = 200 * 1024;  // Windows' defaults
  SIZE_T maximum = 1380 * 1024;
};
WorkingSet& TheWorkingSet() {
  static WorkingSet working_set;
  return working_set;
}
bool IsThisProcess(HANDLE process) { return process == GetCurrentProcess(); }
}  // namespace

BOOL WINAPI GetProcessWorkingSetSize(HANDLE process, PSIZE_T minimum, PSIZE_T maximum) {
  if (auto fault = platform::CheckFault("GetProcessWorkingSetSize")) return platform::Fail(*fault);
  if (!IsThisProcess(process)) return platform::Fail(ERROR_INVALID_HANDLE);
  if (minimum == nullptr || maximum == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  WorkingSet& ws = TheWorkingSet();
  std::lock_guard lock(ws.mutex);
  *minimum = ws.minimum;
  *maximum = ws.maximum;
  return TRUE;
}

BOOL WINAPI SetProcessWorkingSetSize(HANDLE process, SIZE_T minimum, SIZE_T maximum) {
  if (auto fault = platform::CheckFault("SetProcessWorkingSetSize")) return platform::Fail(*fault);
  if (!IsThisProcess(process)) return platform::Fail(ERROR_INVALID_HANDLE);
  if (minimum > maximum) return platform::Fail(ERROR_INVALID_PARAMETER);
  WorkingSet& ws = TheWorkingSet();
  std::lock_guard lock(ws.mutex);
  ws.minimum = minimum;
  ws.maximum = maximum;
  return TRUE;
}
