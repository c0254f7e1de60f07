// What Win32 directories use to implement `i_dir::watch`.
//
// A worker thread waits on up to 63 change-notification handles at a time
// (WaitForMultipleObjects takes 64, and one is the worker's wake event). On a
// change it calls the listener, passing a fresh directory object for the
// watched path; the registration then stays disarmed until `watch_rearm`:
//
//   class listener : public change_listener {
//     void on_change(i_dir* dir) override { reload(dir); dir->rearm_watch(); }
//   };
//   dir->watch(new listener);   // the watcher keeps its own reference
//
// Blocks and their threads exist only while something is registered. Each
// registration keeps its own copy of the registering directory, so the
// watcher never reaches a directory object it does not own.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/win32/kernel/types.h"

class i_dir;
class win32_dir;

// A listener is shared by reference count (it starts at 1, the creator's);
// the last release deletes it.
class change_listener {
 public:
  change_listener() = default;
  change_listener(const change_listener&) = delete;
  change_listener& operator=(const change_listener&) = delete;

  // Runs on a watcher thread with a directory owned by the watcher for the
  // length of the call. The listener may re-arm the watch, replace the
  // listener or end the registration through that directory.
  virtual void on_change(i_dir* directory) = 0;

  void add_ref() { references_.fetch_add(1, std::memory_order_relaxed); }
  void release() {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 protected:
  virtual ~change_listener() = default;

 private:
  std::atomic<std::int32_t> references_{1};
};

// One entry point for three jobs, told apart by its arguments:
// - id 0: a new registration. The watcher takes ownership of `handle` and
//   returns the new id; it returns 0, after closing `handle`, if any of
//   `handle`, `directory` and `listener` is null or allocation fails.
// - id, no handle: with both `directory` and `listener`, swaps them in and
//   returns the id (0 if the id is not registered); with either one null,
//   drops the registration and returns 0.
// - id and handle: drops the registration, closes `handle`, returns 0.
std::uint32_t watch_register(std::uint32_t id, HANDLE handle, win32_dir* directory, change_listener* listener);

// Re-arms a registration after a notification: its handle joins the
// worker's waits again (nothing happens if it is already armed or gone).
void watch_rearm(std::uint32_t id);

// The worker threads running now.
int WatcherThreadsForTesting();
