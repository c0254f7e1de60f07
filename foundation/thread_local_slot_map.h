// One thread-local map per thread, keyed by 32-bit keys, over a single TLS index.
//
// Windows hands a process a limited number of TLS indexes, so every per-thread
// value of the programs lives under one key of this map instead (the keys of
// `Common::ThreadLocalSlot` come from a process-wide counter). The map spends
// one index for the whole process, made on first use; each thread's map is
// made on the thread's first use and its values are cleaned up, in key order,
// when the thread ends. At process exit the exiting thread's values are
// cleaned up and from then on the map refuses all access.
//
//   Common::ThreadLocalSlotSetValue(key, new Context, &FreeContext);
//   auto* context = static_cast<Context*>(Common::ThreadLocalSlotGetValue(key));
//   Common::ThreadLocalSlotErase(key);   // FreeContext runs here
//
// Nothing here raises. When no index can be had, every slot behaves as empty:
// Get answers null, Set answers false (it stored nothing), Erase answers true.
// Each map is touched only by its own thread, so no lock is taken.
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
// Stores the value and clean-up under `key`, replacing an earlier entry
// without running its clean-up. False when nothing was stored: the process
// is shutting down or no index could be had.
bool ThreadLocalSlotSetValue(std::uint32_t key, void* value, ThreadLocalCleanup cleanup);
// Runs the entry's clean-up on its value (when both are set) and removes it.
// False once the process is shutting down; true otherwise, also when there
// was no such entry.
bool ThreadLocalSlotErase(std::uint32_t key);
// Runs the clean-up of every entry whose value and clean-up are both set, in
// key order, then frees the map. The TLS clean-up of the map's index.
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
