// Thread-local slots with per-slot clean-up routines run at thread end.
#include "foundation/tls_slot.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/win32/modules/win32.h"

namespace Common {
namespace {

struct CleanupTable {
  std::mutex mutex;
  std::map<DWORD, TlsCleanup> routines;
};

CleanupTable& Cleanups() {
  static auto* table = new CleanupTable;  // still read by threads ending during exit
  return *table;
}

// Runs the clean-up routines for the ending thread. It is made on a thread's
// first TlsSlotSet, after the layer's storage for that thread exists, so it
// is destroyed first and still reads the thread's values. This plays the part
// of the program's TLS callback at thread and process detach.
struct ThreadDetach {
  ~ThreadDetach() {
    std::vector<std::pair<DWORD, TlsCleanup>> routines;
    {
      CleanupTable& t = Cleanups();
      std::lock_guard lock(t.mutex);
      routines.assign(t.routines.begin(), t.routines.end());
    }
    for (auto& [index, routine] : routines) {
      void* value = TlsGetValue(index);
      if (value == nullptr) continue;
      routine(value);
      TlsSetValue(index, nullptr);
    }
  }
};

void EnsureThreadDetach() {
  thread_local ThreadDetach detach;
  (void)detach;
}

}  // namespace

DWORD TlsSlotAlloc(TlsCleanup cleanup) {
  DWORD index = TlsAlloc();
  if (index == TLS_OUT_OF_INDEXES || cleanup == nullptr) return index;
  CleanupTable& t = Cleanups();
  std::lock_guard lock(t.mutex);
  // An index whose routine is still remembered was freed behind our back;
  // replacing that routine silently would leak the old slot's values, so the
  // allocation fails instead.
  if (!t.routines.emplace(index, cleanup).second) {
    TlsFree(index);
    return TLS_OUT_OF_INDEXES;
  }
  return index;
}

bool TlsSlotFree(DWORD index) {
  {
    CleanupTable& t = Cleanups();
    std::lock_guard lock(t.mutex);
    t.routines.erase(index);
  }
  return TlsFree(index) == TRUE;
}

void* TlsSlotGet(DWORD index) { return TlsGetValue(index); }

bool TlsSlotSet(DWORD index, void* value) {
  bool ok = TlsSetValue(index, value) == TRUE;
  if (ok) EnsureThreadDetach();
  return ok;
}

}  // namespace Common
