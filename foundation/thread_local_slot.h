// A per-thread value stored under one key of the thread-local slot map.
//
// A slot spends no TLS index of its own: it is one key of the per-thread map
// (foundation/thread_local_slot_map.h). Slots are process-wide objects made
// during single-threaded start-up, which is why the key counter is a plain
// increment.
//
//   static Common::ThreadLocalSlot slot(&FreeTable, nullptr);
//   if (slot.Get() == nullptr) slot.Set(new Table);   // per calling thread
//
// A thread's value is cleaned up (the clean-up function runs on it) when it
// is erased or its thread ends; replacing a value with Set does not clean up
// the old one. Destroying the slot erases only the destroying thread's value.
#pragma once

#include <cstdint>

#include "foundation/non_copyable.h"
#include "foundation/thread_local_slot_map.h"

namespace Common {

// The next slot key: 0 for the first slot of the process, then 1, 2...
std::uint32_t NextThreadLocalKey();

class ThreadLocalSlot : public NonCopyable {
 public:
  // Takes the next key and stores `initial` for the calling thread; raises
  // module 0 code 6 ("Creation has failed.") when it cannot be stored.
  ThreadLocalSlot(ThreadLocalCleanup cleanup, void* initial);
  ~ThreadLocalSlot() override;

  // The calling thread's value, or null.
  void* Get() const;
  // Stores the calling thread's value; false when it could not be stored
  // (the process is shutting down, or no TLS index could be had), in which
  // case the caller still owns the value.
  bool Set(void* value);
  // Removes the calling thread's value, running the clean-up on it.
  bool Erase();

  std::uint32_t key() const { return key_; }

 private:
  std::uint32_t key_;
  ThreadLocalCleanup cleanup_;
};

}  // namespace Common
