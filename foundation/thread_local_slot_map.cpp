// The per-thread slot map over one process-wide TLS index.
#include "foundation/thread_local_slot_map.h"

#include <atomic>
#include <new>

#include "foundation/tls_slot.h"
#include "platform/win32/kernel/tls.h"

namespace Common {
namespace {

// 0 means "no index": an index of 0 is swapped for another on allocation.
std::atomic<std::uint32_t> g_index{0};
std::atomic<bool> g_shut_down{false};

// Allocates an index with the map's thread-exit clean-up; 0 when none can be
// had.
std::uint32_t AllocateIndex() {
  DWORD index = TlsSlotAlloc(&ThreadLocalSlotThreadExit);
  if (index == TLS_OUT_OF_INDEXES) return 0;
  if (index == 0) {
    DWORD second = TlsSlotAlloc(&ThreadLocalSlotThreadExit);
    TlsSlotFree(0);
    if (second == TLS_OUT_OF_INDEXES) return 0;
    index = second;
  }
  return index;
}

std::uint32_t MapIndex() {
  std::uint32_t index = g_index.load(std::memory_order_acquire);
  if (index != 0) return index;
  std::uint32_t mine = AllocateIndex();
  if (mine == 0) return 0;
  std::uint32_t expected = 0;
  if (g_index.compare_exchange_strong(expected, mine, std::memory_order_acq_rel)) return mine;
  TlsSlotFree(mine);  // another thread published first
  return expected;
}

// The calling thread's map without making one.
ThreadLocalMap* ExistingMap() {
  std::uint32_t index = g_index.load(std::memory_order_acquire);
  if (index == 0) return nullptr;
  return static_cast<ThreadLocalMap*>(TlsSlotGet(index));
}

// Runs once at process exit, after the exiting thread's own thread-local
// clean-ups.
struct MapShutdown {
  ~MapShutdown() { ShutdownThreadLocalSlotMap(); }
} g_map_shutdown;

}  // namespace

ThreadLocalMap* ThreadLocalSlotMap() {
  if (g_shut_down.load(std::memory_order_acquire)) return nullptr;
  std::uint32_t index = MapIndex();
  if (index == 0) return nullptr;
  auto* map = static_cast<ThreadLocalMap*>(TlsSlotGet(index));
  if (map != nullptr) return map;
  map = new (std::nothrow) ThreadLocalMap;
  if (map == nullptr) return nullptr;
  if (!TlsSlotSet(index, map)) {
    delete map;
    return nullptr;
  }
  return map;
}

void* ThreadLocalSlotGetValue(std::uint32_t key) {
  if (g_shut_down.load(std::memory_order_acquire)) return nullptr;
  ThreadLocalMap* map = ThreadLocalSlotMap();
  if (map == nullptr) return nullptr;
  auto found = map->find(key);
  return found == map->end() ? nullptr : found->second.value;
}

bool ThreadLocalSlotSetValue(std::uint32_t key, void* value, ThreadLocalCleanup cleanup) {
  if (g_shut_down.load(std::memory_order_acquire)) return false;
  ThreadLocalMap* map = ThreadLocalSlotMap();
  // Answering true here would tell the caller its value is kept when it is
  // not; the caller then owns the value and must be told.
  if (map == nullptr) return false;
  (*map)[key] = ThreadLocalEntry{value, cleanup};
  return true;
}

bool ThreadLocalSlotErase(std::uint32_t key) {
  if (g_shut_down.load(std::memory_order_acquire)) return false;
  ThreadLocalMap* map = ExistingMap();
  if (map == nullptr) return true;
  auto found = map->find(key);
  if (found == map->end()) return true;
  ThreadLocalEntry entry = found->second;
  // Removed before the clean-up runs, so a clean-up that touches the map
  // again finds a consistent one.
  map->erase(found);
  if (entry.value != nullptr && entry.cleanup != nullptr) entry.cleanup(entry.value);
  return true;
}

void ThreadLocalSlotThreadExit(void* map_value) {
  auto* map = static_cast<ThreadLocalMap*>(map_value);
  if (map == nullptr) return;
  for (auto& [key, entry] : *map) {
    if (entry.value != nullptr && entry.cleanup != nullptr) entry.cleanup(entry.value);
  }
  delete map;
}

void ShutdownThreadLocalSlotMap() {
  if (g_shut_down.load(std::memory_order_acquire)) return;
  std::uint32_t index = g_index.load(std::memory_order_acquire);
  if (index != 0) {
    void* map = TlsSlotGet(index);
    if (map != nullptr) {
      TlsSlotSet(index, nullptr);
      ThreadLocalSlotThreadExit(map);
    }
  }
  g_shut_down.store(true, std::memory_order_release);
}

std::uint32_t ThreadLocalSlotMapIndexForTesting() { return g_index.load(std::memory_order_acquire); }

void ResetThreadLocalSlotMapForTesting() {
  std::uint32_t index = g_index.exchange(0, std::memory_order_acq_rel);
  if (index != 0) {
    void* map = TlsSlotGet(index);
    TlsSlotSet(index, nullptr);
    ThreadLocalSlotThreadExit(map);
    TlsSlotFree(index);
  }
  g_shut_down.store(false, std::memory_order_release);
}

}  // namespace Common
