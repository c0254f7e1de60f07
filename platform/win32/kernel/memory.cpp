// Local heap functions and the remembered working-set limits.
#include "platform/win32/kernel/memory.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <cstring>
#include <mutex>

#include "platform/base/fault.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/system_info.h"

namespace {

// The blocks of the local heap and the data of global blocks: from the C
// heap, zeroed on request.
void* FixedBlock(platform::FaultName function, UINT flags, UINT fixed, UINT zero_init, SIZE_T bytes) {
  // A fault raised for the function's name becomes its last error and ends the call before
  // anything is allocated.
  if (auto fault = platform::CheckFault(function)) {
    platform::SetLastErrorInternal(*fault);
    return nullptr;
  }
  // With the zeroing bit masked off, what is left must equal the fixed flag exactly, so a single
  // unknown bit refuses the call: for LocalAlloc 0x0040 leaves 0 and passes, 0x0002 stays 2 and
  // fails.
  if ((flags & ~zero_init) != fixed) {
    platform::SetLastErrorInternal(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // malloc(0) may return null, which would read as out of memory; one byte gives an empty block a
  // real address that can be freed.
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

// Works on what LocalAlloc gave, as both use the C heap directly. Null is accepted because free
// ignores it, and the null result means success.
HLOCAL WINAPI LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}

namespace {

// Every block of the global heap, by handle: a fixed block's handle is its
// address, a movable block's a number of its own that is never 16-aligned,
// so never an address the C heap gives.
struct GlobalBlock {
  void* data;
  // The size asked for, so 0 for an empty block although its data holds one byte.
  SIZE_T size;
  bool movable;
  // Counted for movable blocks only; a fixed block's stays 0.
  LONG locks = 0;
};
// Guards both the block map and g_next_movable.
std::mutex g_global_mutex;
// Never destroyed: blocks may be freed by other objects' destructors at exit.
std::map<HGLOBAL, GlobalBlock>& GlobalBlocks() {
  static auto* blocks = new std::map<HGLOBAL, GlobalBlock>;
  return *blocks;
}
// Steps of 16 from here keep the low four bits at 4 (0x10004, 0x10014, ...), which is what keeps
// these handles apart from aligned heap addresses.
std::uintptr_t g_next_movable = 0x10004;

}  // namespace

// A movable block is the same C heap memory as a fixed one and never moves; only its handle
// differs. GMEM_MOVEABLE is taken out of the flags first because FixedBlock would refuse it.
HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
  const bool movable = (flags & GMEM_MOVEABLE) != 0;
  void* data = FixedBlock("GlobalAlloc", flags & ~GMEM_MOVEABLE, GMEM_FIXED, GMEM_ZEROINIT, bytes);
  if (data == nullptr) return nullptr;
  std::lock_guard lock(g_global_mutex);
  HGLOBAL handle = data;
  if (movable) {
    handle = reinterpret_cast<HGLOBAL>(g_next_movable);
    g_next_movable += 16;
  }
  GlobalBlocks()[handle] = GlobalBlock{data, bytes, movable};
  return handle;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL memory) {
  if (memory == nullptr) return nullptr;
  void* data = nullptr;
  {
    std::lock_guard lock(g_global_mutex);
    auto it = GlobalBlocks().find(memory);
    if (it == GlobalBlocks().end()) {
      platform::SetLastErrorInternal(ERROR_INVALID_HANDLE);
      return memory;
    }
    data = it->second.data;
    // The record goes before the memory does. Freed first, the address could be handed to another
    // thread's GlobalAlloc, and this erase would then drop that new block's record.
    GlobalBlocks().erase(it);
  }
  std::free(data);
  return nullptr;
}

LPVOID WINAPI GlobalLock(HGLOBAL memory) {
  if (auto fault = platform::CheckFault("GlobalLock")) {
    platform::SetLastErrorInternal(*fault);
    return nullptr;
  }
  std::lock_guard lock(g_global_mutex);
  auto it = GlobalBlocks().find(memory);
  if (it == GlobalBlocks().end()) {
    platform::SetLastErrorInternal(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (it->second.movable) ++it->second.locks;
  return it->second.data;
}

// After two GlobalLock calls on a movable block, the first unlock leaves 1 and returns TRUE, the
// second reaches 0 and returns FALSE with ERROR_SUCCESS, and a third finds 0 and reports
// ERROR_NOT_LOCKED.
BOOL WINAPI GlobalUnlock(HGLOBAL memory) {
  std::lock_guard lock(g_global_mutex);
  auto it = GlobalBlocks().find(memory);
  if (it == GlobalBlocks().end()) return platform::Fail(ERROR_INVALID_HANDLE);
  // A fixed block has no count to lower, so it answers as one just unlocked.
  if (!it->second.movable) return platform::Fail(ERROR_SUCCESS);
  if (it->second.locks == 0) return platform::Fail(ERROR_NOT_LOCKED);
  if (--it->second.locks > 0) return TRUE;
  return platform::Fail(ERROR_SUCCESS);
}

SIZE_T WINAPI GlobalSize(HGLOBAL memory) {
  std::lock_guard lock(g_global_mutex);
  auto it = GlobalBlocks().find(memory);
  if (it == GlobalBlocks().end()) {
    platform::SetLastErrorInternal(ERROR_INVALID_HANDLE);
    return 0;
  }
  return it->second.size;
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
// The two limits change together under the mutex, so a reader never gets the minimum of one call
// with the maximum of another.
struct WorkingSet {
  std::mutex mutex;
  SIZE_T minimum = 200 * 1024;  // Windows' defaults
  SIZE_T maximum = 1380 * 1024;
};
WorkingSet& TheWorkingSet() {
  static WorkingSet working_set;
  return working_set;
}
// Compares handle values: only one equal to what GetCurrentProcess returns is accepted.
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
  // Equal limits pass. A refused pair leaves the remembered limits as they were.
  if (minimum > maximum) return platform::Fail(ERROR_INVALID_PARAMETER);
  WorkingSet& ws = TheWorkingSet();
  std::lock_guard lock(ws.mutex);
  ws.minimum = minimum;
  ws.maximum = maximum;
  return TRUE;
}
