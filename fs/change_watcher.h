// The directory change watcher behind `i_dir::watch` of the Win32 directories.
//
// Worker threads, each serving up to 63 change-notification handles (the
// 64-handle limit of WaitForMultipleObjects less its wake event), wait for
// changes and call the registered listener with a new directory object for
// the watched directory. A notification disarms its registration until
// `watch_rearm`:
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

#include "platform/win32/types.h"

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

// With id 0: registers a change-notification handle (owned by the watcher
// from then on) for the directory and listener and returns the new id, or 0
// when the handle, directory or listener is missing or nothing can be
// allocated (the handle is closed in every failing case). With an existing
// id and no handle: replaces the listener (and the directory copy) when both
// are given and returns the id (0 when that entry is free); unregisters it
// when either is missing and returns 0. With an id and a handle: unregisters
// the id, closes the handle and returns 0.
std::uint32_t watch_register(std::uint32_t id, HANDLE handle, win32_dir* directory, change_listener* listener);

// Puts the registration's handle back into the wait set when it is open and
// not armed.
void watch_rearm(std::uint32_t id);

// The worker threads running now.
int WatcherThreadsForTesting();
