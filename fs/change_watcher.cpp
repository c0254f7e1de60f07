// Watcher blocks of 63 change handles, each served by its own worker thread.
//
// Locking: the global lock serializes registration, re-arming, unregistering
// and each worker's epilogue after a callback; it is always taken before a
// block's table guard. Only the guard's holder may touch the block's entry
// table. A waiting worker keeps the guard; any other thread sets the wake
// event and then waits for the guard, which the worker gives up on waking.
// The worker drops the guard around a callback, so a call made from inside
// the callback (on the worker thread) works on the table under the global
// lock only.
#include "fs/change_watcher.h"

#include <memory>
#include <new>
#include <vector>

#include "foundation/recursive_lock.h"
#include "foundation/semaphore.h"
#include "fs/win32_dir.h"
#include "platform/win32/modules/win32.h"

namespace {

constexpr std::uint32_t kEntriesPerBlock = 63;

struct Entry {
  bool armed = false;
  // nullptr: free; INVALID_HANDLE_VALUE: closed, still referenced by a callback.
  HANDLE handle = nullptr;
  // The watcher's own copy of the registering directory.
  std::unique_ptr<win32_dir> directory;
  change_listener* listener = nullptr;
  // The registration holds one; a running callback holds another on its
  // directory copy.
  std::uint32_t references = 0;
};

struct Block {
  Block* next = nullptr;
  std::uint32_t base = 0;  // the id of entry 0, less 1
  std::uint32_t used = 0;
  std::uint32_t armed = 0;
  Entry entries[kEntriesPerBlock];
  Common::Semaphore guard{1};
  HANDLE wake = nullptr;
  HANDLE thread = nullptr;
  DWORD thread_id = 0;
  bool stop = false;
};

struct Retired {
  HANDLE thread;
  DWORD id;
};

struct Watcher {
  Common::RecursiveLock lock;
  Block* head = nullptr;
  std::uint32_t registrations = 0;
  // Threads of blocks shut down, joined once the global lock is let go.
  std::vector<Retired> retired;
};

Watcher& TheWatcher() {
  // Never destroyed: worker threads may still be ending while the process exits.
  static Watcher* watcher = new Watcher;
  return *watcher;
}

std::atomic<int> g_live_workers{0};
thread_local int t_lock_depth = 0;

// The watcher's global lock, with the joining of retired threads when the outermost
// holder lets go (a thread must never wait for a worker while holding it:
// that worker's epilogue needs it).
class WatcherLock {
 public:
  WatcherLock() {
    TheWatcher().lock.Lock();
    ++t_lock_depth;
  }
  ~WatcherLock() {
    std::vector<Retired> joins;
    if (--t_lock_depth == 0) joins.swap(TheWatcher().retired);
    TheWatcher().lock.Unlock();
    for (const Retired& r : joins) {
      if (r.id != GetCurrentThreadId()) WaitForSingleObject(r.thread, INFINITE);
      CloseHandle(r.thread);
    }
  }
  WatcherLock(const WatcherLock&) = delete;
  WatcherLock& operator=(const WatcherLock&) = delete;
};

bool OnWorker(const Block* block) { return block->thread != nullptr && block->thread_id == GetCurrentThreadId(); }

// Takes the entry table from the block's worker; false when there was none
// to take it from (no thread, or the caller is the worker).
bool TakeTable(Block* block) {
  if (block->thread == nullptr || OnWorker(block)) return false;
  SetEvent(block->wake);
  block->guard.Wait();
  ResetEvent(block->wake);
  return true;
}

unsigned WINAPI Work(void* argument);

void GiveTable(Block* block, bool taken) {
  if (taken) {
    block->guard.Release();
    return;
  }
  if (block->thread != nullptr || block->armed == 0) return;
  if (block->wake == nullptr) block->wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (block->wake == nullptr) return;
  unsigned id = 0;
  std::uintptr_t thread = _beginthreadex(nullptr, 0, &Work, block, 0, &id);
  if (thread == 0) return;  // the entries stay armed; a later give tries again
  block->thread = reinterpret_cast<HANDLE>(thread);
  block->thread_id = id;
}

void FreeBlock(Block* block) {
  if (block->wake != nullptr) CloseHandle(block->wake);
  delete block;
}

// Under the global lock. A block with a worker is freed by the worker.
void ShutDown(Block* block) {
  if (block->thread == nullptr) {
    FreeBlock(block);
    return;
  }
  bool self = OnWorker(block);
  bool taken = TakeTable(block);
  Retired retired{block->thread, block->thread_id};
  block->thread = nullptr;
  block->stop = true;
  if (taken) block->guard.Release();
  if (self) {
    CloseHandle(retired.thread);
  } else {
    TheWatcher().retired.push_back(retired);
  }
}

Entry* FindEntry(std::uint32_t id, Block** block) {
  if (id == 0) return nullptr;
  std::uint32_t index = id - 1;
  for (Block* b = TheWatcher().head; b != nullptr; b = b->next) {
    if (index < kEntriesPerBlock) {
      *block = b;
      return &b->entries[index];
    }
    index -= kEntriesPerBlock;
  }
  return nullptr;
}

// Under the global lock.
void Unregister(std::uint32_t id) {
  Block* block = nullptr;
  Entry* entry = FindEntry(id, &block);
  if (entry == nullptr || entry->handle == nullptr) return;
  // The table is taken whether or not the entry is armed: between disarming
  // an entry and its callback the worker uses the entry's directory copy.
  bool taken = TakeTable(block);
  if (entry->armed) {
    entry->armed = false;
    --block->armed;
  }
  if (entry->handle != INVALID_HANDLE_VALUE) FindCloseChangeNotification(entry->handle);
  entry->handle = INVALID_HANDLE_VALUE;
  if (--entry->references == 0) {
    entry->listener->release();
    entry->listener = nullptr;
    entry->directory.reset();
    entry->handle = nullptr;
    --block->used;
    --TheWatcher().registrations;
  }
  GiveTable(block, taken);
  if (TheWatcher().registrations == 0) {
    Block* b = TheWatcher().head;
    TheWatcher().head = nullptr;
    while (b != nullptr) {
      Block* next = b->next;
      ShutDown(b);
      b = next;
    }
  }
}

unsigned WINAPI Work(void* argument) {
  auto* block = static_cast<Block*>(argument);
  g_live_workers.fetch_add(1);
  block->guard.Wait();
  while (!block->stop) {
    HANDLE handles[kEntriesPerBlock + 1];
    std::uint32_t indexes[kEntriesPerBlock + 1];
    DWORD count = 0;
    handles[count++] = block->wake;
    for (std::uint32_t i = 0; i < kEntriesPerBlock; ++i) {
      if (block->entries[i].armed) {
        indexes[count] = i;
        handles[count++] = block->entries[i].handle;
      }
    }
    DWORD result = WaitForMultipleObjects(count, handles, FALSE, INFINITE);
    if (result == WAIT_OBJECT_0 || result >= WAIT_OBJECT_0 + count) {
      // Let the waiting thread have the table, then take it back.
      block->guard.Release();
      SwitchToThread();
      block->guard.Wait();
      continue;
    }
    const std::uint32_t index = indexes[result - WAIT_OBJECT_0];
    Entry& entry = block->entries[index];
    entry.armed = false;
    --block->armed;
    change_listener* listener = entry.listener;
    listener->add_ref();
    const std::uint32_t id = block->base + index + 1;
    std::unique_ptr<win32_dir> fresh(entry.directory->open_subdir(u"."));
    if (!fresh) {
      listener->release();
      block->guard.Release();
      block->guard.Wait();
      continue;
    }
    ++entry.references;
    fresh->set_watch_id(id);
    block->guard.Release();
    listener->on_change(fresh.get());
    listener->release();

    WatcherLock lock;
    block->guard.Wait();
    if (fresh->watch_id() == id && entry.references > 1) {
      --entry.references;
      fresh->set_watch_id(0);
    }
    // Still carrying the id, the copy ends the registration it stood for.
    fresh.reset();
  }
  block->guard.Release();
  FreeBlock(block);
  g_live_workers.fetch_sub(1);
  return 0;
}

}  // namespace

std::uint32_t watch_register(std::uint32_t id, HANDLE handle, win32_dir* directory, change_listener* listener) {
  const bool has_handle = handle != nullptr && handle != INVALID_HANDLE_VALUE;
  if (id != 0) {
    if (has_handle) FindCloseChangeNotification(handle);
    if (has_handle || directory == nullptr || listener == nullptr) {
      WatcherLock lock;
      Unregister(id);
      return 0;
    }
    std::unique_ptr<win32_dir> copy(directory->open_subdir(u"."));
    WatcherLock lock;
    Block* block = nullptr;
    Entry* entry = FindEntry(id, &block);
    if (entry == nullptr || entry->handle == nullptr) return 0;
    bool taken = TakeTable(block);
    listener->add_ref();
    change_listener* old = entry->listener;
    entry->listener = listener;
    if (copy) entry->directory = std::move(copy);
    GiveTable(block, taken);
    old->release();
    return id;
  }
  if (!has_handle) return 0;
  if (directory == nullptr || listener == nullptr) {
    FindCloseChangeNotification(handle);
    return 0;
  }
  std::unique_ptr<win32_dir> copy(directory->open_subdir(u"."));
  if (!copy) {
    FindCloseChangeNotification(handle);
    return 0;
  }
  WatcherLock lock;
  Watcher& watcher = TheWatcher();
  std::uint32_t base = 0;
  Block** link = &watcher.head;
  while (*link != nullptr && (*link)->used == kEntriesPerBlock) {
    base += kEntriesPerBlock;
    link = &(*link)->next;
  }
  if (*link == nullptr) {
    Block* block = new (std::nothrow) Block;
    if (block == nullptr) {
      FindCloseChangeNotification(handle);
      return 0;
    }
    block->base = base;
    *link = block;
  }
  Block* block = *link;
  std::uint32_t index = 0;
  while (block->entries[index].handle != nullptr) ++index;
  bool taken = TakeTable(block);
  Entry& entry = block->entries[index];
  listener->add_ref();
  entry.listener = listener;
  entry.handle = handle;
  entry.references = 1;
  entry.armed = true;
  entry.directory = std::move(copy);
  ++block->used;
  ++block->armed;
  ++watcher.registrations;
  GiveTable(block, taken);
  return block->base + index + 1;
}

void watch_rearm(std::uint32_t id) {
  WatcherLock lock;
  Block* block = nullptr;
  Entry* entry = FindEntry(id, &block);
  if (entry == nullptr || entry->handle == nullptr || entry->handle == INVALID_HANDLE_VALUE || entry->armed) return;
  bool taken = TakeTable(block);
  entry->armed = true;
  ++block->armed;
  FindNextChangeNotification(entry->handle);
  GiveTable(block, taken);
}

int WatcherThreadsForTesting() { return g_live_workers.load(); }
