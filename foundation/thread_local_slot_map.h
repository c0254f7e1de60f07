// One thread-local map per thread, keyed by 32-bit keys, over a single TLS index.
//
// TLS indexes are scarce, so the programs' per-thread values all share one:
// it points at this map, and each value is one key in it (the keys of
// `Common::ThreadLocalSlot` come from a process-wide counter). The index is
// allocated on first use; a thread's map is allocated on that thread's first
// use and cleaned up key by key, in ascending order, when the thread ends.
// At process exit the exiting thread is cleaned up the same way, after which
// every call is refused.
//
//   Common::ThreadLocalSlotSetValue(key, new Context, &FreeContext);
//   auto* context = static_cast<Context*>(Common::ThreadLocalSlotGetValue(key));
//   Common::ThreadLocalSlotErase(key);   // FreeContext runs here
//
// Nothing here raises. When no index can be had, every slot behaves as empty:
// Get answers null, Set answers false (it stored nothing), Erase answers true.
// No lock: a thread's map is only ever reached from that thread.
#pragma once

#include <cstdint>
#include <map>

namespace Common {

using ThreadLocalCleanup = void (*)(void* value);

struct ThreadLocalEntry {
  void* value = nullptr;
  ThreadLocalCleanup cleanup = nullptr;
};
using ThreadLocalMap = std::map<std::uint32_t, ThreadLocalEntry>;

// The calling thread's map (made on its first use), or null once the process
// is shutting down or when no TLS index could be had.
ThreadLocalMap* ThreadLocalSlotMap();

// The value stored under `key` for the calling thread, or null.
void* ThreadLocalSlotGetValue(std::uint32_t key);
// Sets `key` to (value, clean-up). An old entry is overwritten and its
// clean-up is not called. Answers false, storing nothing, after shutdown
// began or when no TLS index is available.
bool ThreadLocalSlotSetValue(std::uint32_t key, void* value, ThreadLocalCleanup cleanup);
// Removes the entry, first calling its clean-up on the value when it has both.
// Answers true (a missing key included) except after shutdown began.
bool ThreadLocalSlotErase(std::uint32_t key);
// Registered as the index's TLS clean-up: calls each entry's clean-up (where
// it has a value and a clean-up), in ascending key order, and frees the map.
void ThreadLocalSlotThreadExit(void* map);

// The process-exit step: cleans up the calling thread's map and refuses all
// access from then on. Runs once; later calls do nothing.
void ShutdownThreadLocalSlotMap();

// The map's TLS index, 0 while none is allocated.
std::uint32_t ThreadLocalSlotMapIndexForTesting();
// Frees the index (cleaning up the calling thread's map) and clears the
// shut-down state, so a test can watch the first use again. Only for a
// process where no other thread holds a map.
void ResetThreadLocalSlotMapForTesting();

}  // namespace Common
