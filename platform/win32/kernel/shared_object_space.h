// The kernel objects that the processes of the simulated machine share:
// named events, semaphores and mutexes, and what share modes and byte-range
// locks of open files need to hold across processes.
//
// Windows keeps one namespace of named objects for the machine; here it is a
// file under the system root ("objects/namespace"), mapped into every process
// that uses it, with one slot per named object. Every host mechanism was
// picked so that a process that dies, however it dies, leaves nothing the
// others must clean up or poll for:
//
// - The table is guarded by a robust, process-shared pthread mutex inside the
//   mapping. A process killed while holding it hands it to the next locker
//   (EOWNERDEAD) instead of leaving it locked for good.
// - A process that holds an object open holds a shared OFD lock on one byte
//   of the file (one byte per slot). The kernel drops it when the process
//   ends, so an object whose last holder is gone is free for the next
//   creator, as Windows deletes an object with its last handle; no reference
//   count in shared memory can be left behind by a dead process.
// - The thread that owns a named mutex also holds the slot's own robust
//   pthread mutex. When that thread or its process ends without releasing,
//   the kernel marks the lock's word owner-dead and wakes a waiter that has
//   flagged the word: the next waiter takes the mutex as abandoned
//   (WAIT_ABANDONED).
// - Waits block in one futex_waitv over the table's change counter (every
//   change by any process bumps it and wakes the waiters), this process's
//   own change counter and the lock words of the mutexes waited for, so no
//   wait looks again on a timer for something another process did.
//
// Slots are touched only with the table lock held (SharedObjectSpace::Guard).
// The proxies that stand for a slot in this process (the named event,
// semaphore and mutex objects of sync_objects.cpp) are unique per slot and
// hold the process's presence on it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/kernel/handle_table.h"
#include "platform/win32/kernel/types.h"

namespace platform {

inline constexpr std::size_t kSharedNameMax = 260;

enum class SharedKind : std::uint32_t { kFree = 0, kEvent = 1, kSemaphore = 2, kMutex = 3, kWindow = 4, kMailbox = 5 };

// A top-level window as other processes see it; its class name is the
// slot's name, its session the slot's name space.
struct SharedWindow {
  std::uint64_t handle;
  std::uint32_t process;
  std::uint32_t thread;
  std::uint32_t title_length;
  char16_t title[kSharedNameMax];
};

// A message on its way to a window of another process.
enum class MailState : std::uint32_t {
  kFree = 0,
  kPosted = 1,     // waits for the receiver to take it
  kSent = 2,       // waits for the receiver to take it; the sender waits for the answer
  kTaken = 3,      // the receiver is running it
  kAnswered = 4,   // the answer waits for the sender
  kAbandoned = 5,  // the sender stopped waiting; the receiver frees it when done
};
struct SharedMail {
  MailState state;
  std::uint32_t message;
  std::uint32_t serial;        // arrival order in the mailbox; tells a reused entry apart
  std::uint32_t sender;        // the sending process
  std::uint32_t reply_to;      // the slot of the sender's mailbox
  std::uint32_t failed;        // no window answered (it or its thread went)
  std::uint64_t window;
  std::uint64_t w;
  std::uint64_t l;
  std::int64_t result;
};
inline constexpr std::size_t kMailboxEntries = 32;
// One per process that has windows or waits for answers. The slot's hold
// lock is held by the process's delivery thread, so a sender waiting for an
// answer wakes when that process dies.
struct SharedMailbox {
  std::uint32_t process;
  std::uint32_t arrivals;  // bumped and woken for every new message or answer
  std::uint32_t next_serial;
  std::uint32_t room;  // bumped and woken whenever entries are freed
  SharedMail mail[kMailboxEntries];
};

// One named object in the mapping.
struct SharedSlot {
  SharedKind kind;
  std::uint32_t name_space;  // 0: the global names; N: session N's own names
  std::uint32_t name_length;
  char16_t name[kSharedNameMax];
  // Events.
  std::uint32_t manual_reset;
  std::uint32_t signalled;
  // Semaphores.
  std::int32_t count;
  std::int32_t maximum;
  // Mutexes: no owner process while free; the owner thread is the layer's
  // thread id in that process.
  std::uint32_t owner_process;
  std::uint32_t owner_thread;
  std::uint32_t recursion;
  std::uint32_t abandoned;
  pthread_mutex_t hold;
  // Windows and mailboxes (the window system's messages between processes).
  union {
    SharedWindow window;
    SharedMailbox mailbox;
  };
};

// A 32-bit word to block on until it changes or is woken.
struct FutexWord {
  std::uint32_t* address;
  std::uint32_t expected;
  bool shared;  // in a mapping other processes share
};

// Blocks until a word differs from its expected value or is woken, or until
// `timeout_ms` (real milliseconds) has passed; spurious returns are allowed.
void WaitOnFutexWords(const std::vector<FutexWord>& words, std::optional<std::uint64_t> timeout_ms);
// Wakes every waiter of a word.
void WakeFutexWord(std::uint32_t* address, bool shared);

class SharedObjectSpace {
 public:
  // The space of the current system root, made (file and mapping) on first
  // use; null with *error when the file cannot be had.
  static std::shared_ptr<SharedObjectSpace> ForCurrentRoot(DWORD* error);
  ~SharedObjectSpace();
  SharedObjectSpace(const SharedObjectSpace&) = delete;
  SharedObjectSpace& operator=(const SharedObjectSpace&) = delete;

  // The table lock, for a scope. Never drop a proxy while holding it: a
  // proxy's destructor takes it.
  class Guard {
   public:
    explicit Guard(SharedObjectSpace& space);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    SharedObjectSpace& space_;
  };

  // The rest is called with the guard held.

  // The slot of a live event, semaphore or mutex of that name, or -1.
  int Find(std::uint32_t name_space, std::u16string_view name);
  // Whether some process holds the slot.
  bool Live(int index);
  int slot_count() const;
  // A new slot for the name, set up empty for the kind (a mutex's hold lock
  // made afresh), or -1 when the table is full.
  int Claim(SharedKind kind, std::uint32_t name_space, std::u16string_view name);
  SharedSlot& slot(int index);
  // This process's presence on a slot: counted, so a proxy that is being
  // destroyed and a new one for the same slot overlap safely.
  void Hold(int index);
  void Drop(int index);
  // The process's proxy of a slot, while one lives.
  std::shared_ptr<KernelObject> Proxy(int index);
  void SetProxy(int index, const std::shared_ptr<KernelObject>& proxy);
  void ForgetProxy(int index, const KernelObject* proxy);
  // Bumps the change counter and wakes every process's waiters.
  void Changed();
  // The change counter's word and value, for a wait about to block; the
  // count of blocked waiters goes up until LeaveWait.
  FutexWord EnterWait();
  void LeaveWait();

  // Byte-range locks held anywhere: a hint that spares reads and writes the
  // cross-process lock check while no process has ever locked a range. A
  // process that dies holding locks leaves it high, which only costs checks.
  void CountRangeLocks(int delta);
  bool AnyRangeLocks() const;
  std::uint32_t WaitersNow() const;

  const std::string& root() const { return root_; }

 private:
  struct Header;
  static std::size_t SlotsOffset();
  SharedObjectSpace(std::string root, int fd, void* base, std::size_t size);
  bool LiveElsewhere(int index);
  Header& header() const;

  const std::string root_;
  const int fd_;
  void* const base_;
  const std::size_t size_;
  // Guarded by the table lock.
  std::vector<std::uint32_t> presence_;
  std::vector<std::weak_ptr<KernelObject>> proxies_;
};

// The lock word of a robust pthread mutex (glibc keeps the owner's host
// thread id there, with the owner-died and waiters flags).
std::uint32_t* RobustLockWord(pthread_mutex_t* mutex);
// Sets the waiters flag on a lock word held by another thread, so the kernel
// wakes this waiter when the owner dies; none when the word is free or its
// owner has died already (the caller should look again, not wait).
std::optional<FutexWord> FlagRobustLockWaiter(pthread_mutex_t* mutex);
// True when the owner of the lock died holding it.
bool RobustLockOwnerDied(pthread_mutex_t* mutex);

// An OFD lock request (F_OFD_SETLK, F_OFD_SETLKW or F_OFD_GETLK) over
// [start, start + length), a length of 0 reaching to the end of all files.
// GETLK answers 1 when another open file description's lock conflicts and
// 0 when none does; the others 0, or -1 with errno. Locks of one description
// never conflict with each other, and the kernel drops them all when the
// description's last descriptor closes (also when its process dies).
int OfdRangeLock(int fd, short type, std::int64_t start, std::int64_t length, int command);

// Waits of any process now blocked in the current root's space (a waiter
// killed while blocked stays counted); lets a test see that another process
// has reached its wait.
std::uint32_t SharedWaitersForTesting();

// The session the calling process runs in: the interactive user's unless it
// was started as a service (the PLATFORM_SESSION setting its starter gave).
DWORD CurrentSessionId();

}  // namespace platform
