// The mapped namespace of shared kernel objects and the futex waits over it.
#include "platform/win32/kernel/shared_object_space.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/host_error.h"
#include "platform/win32/kernel/paths.h"

namespace platform {

// The start of the mapped file, shared by the processes that use the same root. The table's slots
// follow it at SlotsOffset().
struct SharedObjectSpace::Header {
  std::uint32_t magic;
  // Takes in the slot's size by itself; a change that keeps that size needs a different constant
  // in kSpaceLayout.
  std::uint32_t layout;
  std::uint32_t slot_count;
  // The futex word waiters block on. Changed() raises it, so a waiter holding an older value does
  // not fall asleep.
  std::uint32_t sequence;
  // Lets Changed() leave out the wake call when nobody waits.
  std::uint32_t waiters;
  std::uint32_t range_locks;
  pthread_mutex_t lock;
};

namespace {

constexpr std::uint32_t kSpaceMagic = 0x4F424A53;  // "SJBO"
// Changes whenever the layout of the header or the slots changes, so a file
// left by an older build is set up afresh instead of misread.
constexpr std::uint32_t kSpaceLayout = 0x10000 + sizeof(SharedSlot);
// Also the length of the per-process presence and proxy arrays. A file with another count is set
// up afresh.
constexpr std::uint32_t kSpaceSlots = 1024;
// The presence bytes lie far beyond the mapped data; a lock there touches no
// content.
constexpr off_t kPresenceBase = off_t{1} << 40;

// Goes through syscall(), so a failure is -1 with the reason in errno.
long FutexCall(std::uint32_t* address, int op, std::uint32_t value, const struct timespec* timeout) {
  return ::syscall(SYS_futex, address, op, value, timeout, nullptr, 0);
}

// The futex_waitv record (Linux 5.16), declared here so an older header does
// not stop the build; an older kernel answers ENOSYS.
struct FutexWaitvEntry {
  std::uint64_t val;
  std::uint64_t uaddr;
  std::uint32_t flags;
  std::uint32_t reserved;
};
constexpr std::uint32_t kFutexSize32 = 2;
constexpr std::uint32_t kFutexPrivate = 128;
#ifndef SYS_futex_waitv
constexpr long kSysFutexWaitv = 449;
#else
constexpr long kSysFutexWaitv = SYS_futex_waitv;
#endif

// Set once the kernel has answered ENOSYS and never cleared. Relaxed order is enough, as a thread
// that misses the change only makes one more failing call.
std::atomic<bool> g_futex_waitv_missing{false};

// Process-shared because the mutex lies in the mapped file. Robust so that a holder's death gives
// the next locker EOWNERDEAD instead of blocking it for good.
void MakeRobustMutex(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

std::mutex& SpacesMutex() {
  // Allocated and never freed, so it can still be used while static objects are destroyed at exit.
  static auto* mutex = new std::mutex;
  return *mutex;
}

// The process's spaces by root; weak, so a space goes with its last object.
std::map<std::string, std::weak_ptr<SharedObjectSpace>>& Spaces() {
  static auto* spaces = new std::map<std::string, std::weak_ptr<SharedObjectSpace>>;
  return *spaces;
}

}  // namespace

// Rounds the header's size up to a multiple of 64: 64 stays 64, and 70 becomes 128.
std::size_t SharedObjectSpace::SlotsOffset() { return (sizeof(Header) + 63) & ~std::size_t{63}; }

// Open-file-description locks belong to the open file, not the process, so closing another
// descriptor of the same file does not drop them. Returns 0 or -1 with errno; for F_OFD_GETLK, 1
// means that another holder conflicts.
int OfdRangeLock(int fd, short type, std::int64_t start, std::int64_t length, int command) {
  // Zeroed because the kernel wants l_pid to be 0 for these commands.
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(start);
  lock.l_len = static_cast<off_t>(length);
  int rc;
  do {
    rc = ::fcntl(fd, command, &lock);
  } while (rc != 0 && errno == EINTR);
  if (command == F_OFD_GETLK && rc == 0) return lock.l_type == F_UNLCK ? 0 : 1;
  return rc;
}

// Returns alike for a wake, a changed word, a timeout or a signal, and in the fallback also after
// a short pause. The caller must look at its condition again and keep count of its own time.
void WaitOnFutexWords(const std::vector<FutexWord>& words, std::optional<std::uint64_t> timeout_ms) {
  if (words.empty()) return;
  struct timespec deadline {};
  if (timeout_ms) {
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    // futex_waitv takes an absolute time. At 10.7 s a timeout of 1500 ms first gives 11 s and
    // 1200000000 ns, which the carry turns into 12.2 s. Both nanosecond parts are below a second,
    // so one carry is enough.
    deadline.tv_sec += static_cast<time_t>(*timeout_ms / 1000);
    deadline.tv_nsec += static_cast<long>(*timeout_ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
  }
  // futex_waitv takes at most 128 words; longer lists use the fallback.
  if (!g_futex_waitv_missing.load(std::memory_order_relaxed) && words.size() <= 128) {
    std::vector<FutexWaitvEntry> entries;
    entries.reserve(words.size());
    for (const FutexWord& w : words) {
      // The private flag must agree with the one used by WakeFutexWord, or the wake does not reach
      // this waiter.
      entries.push_back(FutexWaitvEntry{w.expected, reinterpret_cast<std::uintptr_t>(w.address),
                                        kFutexSize32 | (w.shared ? 0 : kFutexPrivate), 0});
    }
    long rc = ::syscall(kSysFutexWaitv, entries.data(), static_cast<unsigned>(entries.size()), 0u,
                        timeout_ms ? &deadline : nullptr, CLOCK_MONOTONIC);
    // Only a missing system call leads on to the fallback. Errors such as a changed word or a
    // timeout end the wait.
    if (rc >= 0 || errno != ENOSYS) return;
    g_futex_waitv_missing.store(true, std::memory_order_relaxed);
  }
  // Without futex_waitv, block on the first word only, briefly, so a change
  // of the others is seen at the next look.
  struct timespec brief {0, 5 * 1000000L};
  const FutexWord& first = words.front();
  // Unlike futex_waitv, this operation takes a relative time, hence the plain 5 ms.
  FutexCall(first.address, first.shared ? FUTEX_WAIT : FUTEX_WAIT_PRIVATE, first.expected, &brief);
}

void WakeFutexWord(std::uint32_t* address, bool shared) {
  FutexCall(address, shared ? FUTEX_WAKE : FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
}

// Reaches into glibc's mutex: for a robust one this word holds the owner's thread id together with
// the waiters and owner-died bits.
std::uint32_t* RobustLockWord(pthread_mutex_t* mutex) {
  return reinterpret_cast<std::uint32_t*>(&mutex->__data.__lock);
}

// Prepares a wait for a held lock without blocking in pthread_mutex_lock. The waiters bit makes
// the unlock, or the kernel at the owner's death, wake the word. For owner 1234 the word goes from
// 0x4D2 to 0x800004D2, and that is the value to wait on. No result means the lock is free or its
// owner died, so there is nothing to wait for.
std::optional<FutexWord> FlagRobustLockWaiter(pthread_mutex_t* mutex) {
  std::uint32_t* word = RobustLockWord(mutex);
  std::uint32_t value = __atomic_load_n(word, __ATOMIC_ACQUIRE);
  for (;;) {
    if ((value & FUTEX_TID_MASK) == 0 || (value & FUTEX_OWNER_DIED) != 0) return std::nullopt;
    if ((value & FUTEX_WAITERS) != 0) return FutexWord{word, value, true};
    std::uint32_t flagged = value | FUTEX_WAITERS;
    // On failure the exchange loads the current word into `value`, and the loop judges it anew.
    if (__atomic_compare_exchange_n(word, &value, flagged, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      return FutexWord{word, flagged, true};
    }
  }
}

// Also true for a lock nobody holds, since its thread id is 0.
bool RobustLockOwnerDied(pthread_mutex_t* mutex) {
  std::uint32_t value = __atomic_load_n(RobustLockWord(mutex), __ATOMIC_ACQUIRE);
  return (value & FUTEX_OWNER_DIED) != 0 || (value & FUTEX_TID_MASK) == 0;
}

DWORD CurrentSessionId() {
  const char* text = std::getenv("PLATFORM_SESSION");
  if (text == nullptr || *text == 0) return 1;
  char* end = nullptr;
  unsigned long value = std::strtoul(text, &end, 10);
  // The whole text must be a number below 65536; otherwise the session is 1. `7` gives 7, while
  // `7x` and `70000` give 1.
  return *end == 0 && value < 0x10000 ? static_cast<DWORD>(value) : 1;
}

// Gives the process one space per root, held under SpacesMutex from lookup to entry. A second
// space on the same file would have its own open file, and its presence locks would look like
// another process's. On failure the result is null and `error` is set.
std::shared_ptr<SharedObjectSpace> SharedObjectSpace::ForCurrentRoot(DWORD* error) {
  std::string root = SystemRoot();
  std::lock_guard lock(SpacesMutex());
  auto& spaces = Spaces();
  if (auto it = spaces.find(root); it != spaces.end()) {
    // An expired entry falls through: the file is opened again and the entry replaced below.
    if (auto space = it->second.lock()) return space;
  }
  std::string dir = root + "/objects";
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = Win32ErrorFromErrno(errno, "mkdir", dir);
    return nullptr;
  }
  std::string path = dir + "/namespace";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = Win32ErrorFromErrno(errno, "open", path);
    return nullptr;
  }
  // Setting up the file is done under a whole-file lock, so two processes
  // that start at once do not both make the table's lock.
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  const std::size_t size = SlotsOffset() + kSpaceSlots * sizeof(SharedSlot);
  struct stat st {};
  // Grows a short file but never cuts one. The added bytes read as zero, so a new file fails the
  // magic test below and is set up.
  if (::fstat(fd, &st) != 0 || (static_cast<std::size_t>(st.st_size) < size && ::ftruncate(fd, size) != 0)) {
    *error = Win32ErrorFromErrno(errno, "ftruncate", path);
    ::close(fd);
    return nullptr;
  }
  void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) {
    *error = Win32ErrorFromErrno(errno, "mmap", path);
    ::close(fd);
    return nullptr;
  }
  auto* header = static_cast<Header*>(base);
  if (header->magic != kSpaceMagic || header->layout != kSpaceLayout || header->slot_count != kSpaceSlots) {
    // Clears the magic along with the rest. It is stored again last, so a process that dies during
    // the setup leaves a file the next one sets up anew.
    std::memset(base, 0, size);
    header->layout = kSpaceLayout;
    header->slot_count = kSpaceSlots;
    MakeRobustMutex(&header->lock);
    __atomic_store_n(&header->magic, kSpaceMagic, __ATOMIC_RELEASE);
  }
  ::flock(fd, LOCK_UN);
  // From here the space owns the descriptor and the mapping, and its destructor releases both.
  std::shared_ptr<SharedObjectSpace> space(new SharedObjectSpace(root, fd, base, size));
  spaces[root] = space;
  return space;
}

SharedObjectSpace::SharedObjectSpace(std::string root, int fd, void* base, std::size_t size)
    : root_(std::move(root)), fd_(fd), base_(base), size_(size), presence_(kSpaceSlots), proxies_(kSpaceSlots) {}

SharedObjectSpace::~SharedObjectSpace() {
  ::munmap(base_, size_);
  ::close(fd_);  // drops any presence left
}

SharedObjectSpace::Header& SharedObjectSpace::header() const { return *static_cast<Header*>(base_); }

// Holds the table's lock, across processes, for the Guard's lifetime. After EOWNERDEAD the mutex
// must be marked consistent before it is unlocked, or every later lock attempt fails.
SharedObjectSpace::Guard::Guard(SharedObjectSpace& space) : space_(space) {
  int rc = pthread_mutex_lock(&space_.header().lock);
  // The previous holder died inside; its changes to the table are a few
  // fields each, which every reader takes as they stand.
  if (rc == EOWNERDEAD) pthread_mutex_consistent(&space_.header().lock);
}

SharedObjectSpace::Guard::~Guard() { pthread_mutex_unlock(&space_.header().lock); }

// The index is not checked: it must be from 0 to slot_count() - 1.
SharedSlot& SharedObjectSpace::slot(int index) {
  auto* slots = reinterpret_cast<SharedSlot*>(static_cast<char*>(base_) + SlotsOffset());
  return slots[index];
}

bool SharedObjectSpace::LiveElsewhere(int index) {
  // Holders keep read locks, which many processes can share, and a write-lock probe conflicts with
  // any of them. Slot 5 is tested at byte kPresenceBase + 5. Locks taken through this space's own
  // fd_ do not conflict, so they are not reported.
  return OfdRangeLock(fd_, F_WRLCK, kPresenceBase + index, 1, F_OFD_GETLK) == 1;
}

int SharedObjectSpace::Find(std::uint32_t name_space, std::u16string_view name) {
  for (int i = 0; i < static_cast<int>(kSpaceSlots); ++i) {
    SharedSlot& s = slot(i);
    // Relies on the order of SharedKind: kinds after kMutex are not found by name.
    if (s.kind == SharedKind::kFree || s.kind > SharedKind::kMutex) continue;
    if (s.name_space != name_space || s.name_length != name.size()) continue;
    // Compares code units exactly, so names differing in case are different objects.
    if (std::memcmp(s.name, name.data(), name.size() * sizeof(char16_t)) != 0) continue;
    // Tested last because it may need a system call. A slot whose users have ended keeps its name
    // but does not count as found.
    if (Live(i)) return i;
  }
  return -1;
}

// This process's own count has to be looked at separately, as the lock probe does not see its own
// holds.
bool SharedObjectSpace::Live(int index) { return presence_[index] > 0 || LiveElsewhere(index); }

int SharedObjectSpace::slot_count() const { return static_cast<int>(kSpaceSlots); }

// Does not look for an existing object of that name, so call Find first under the same Guard. The
// slot counts as live only after Hold, which must come before the Guard is released, or another
// process could claim it too. The result is -1 for a name that is too long as well as for a full
// table.
int SharedObjectSpace::Claim(SharedKind kind, std::uint32_t name_space, std::u16string_view name) {
  if (name.size() > kSharedNameMax) return -1;
  for (int i = 0; i < static_cast<int>(kSpaceSlots); ++i) {
    SharedSlot& s = slot(i);
    if (s.kind != SharedKind::kFree && Live(i)) continue;
    // Free, or left by processes that have all ended.
    std::memset(&s, 0, sizeof s);
    s.kind = kind;
    s.name_space = name_space;
    s.name_length = static_cast<std::uint32_t>(name.size());
    std::memcpy(s.name, name.data(), name.size() * sizeof(char16_t));
    // Made anew for every claim, since the slot's last users may have died holding the old one.
    MakeRobustMutex(&s.hold);
    return i;
  }
  return -1;
}

void SharedObjectSpace::Hold(int index) {
  // The kernel does not count repeated locks on a byte, so the count is kept here and only the
  // first hold takes the lock.
  if (presence_[index]++ == 0) OfdRangeLock(fd_, F_RDLCK, kPresenceBase + index, 1, F_OFD_SETLK);
}

void SharedObjectSpace::Drop(int index) {
  // A Drop without a Hold does nothing, so the count cannot go below zero.
  if (presence_[index] == 0) return;
  if (--presence_[index] == 0) OfdRangeLock(fd_, F_UNLCK, kPresenceBase + index, 1, F_OFD_SETLK);
}

std::shared_ptr<KernelObject> SharedObjectSpace::Proxy(int index) { return proxies_[index].lock(); }

// Kept weakly, so the table does not keep a proxy alive.
void SharedObjectSpace::SetProxy(int index, const std::shared_ptr<KernelObject>& proxy) { proxies_[index] = proxy; }

void SharedObjectSpace::ForgetProxy(int index, const KernelObject* proxy) {
  // A newer proxy of the slot may have taken the place already.
  auto current = proxies_[index].lock();
  if (!current || current.get() == proxy) proxies_[index].reset();
}

// Call after the state has changed. The sequence is raised before the waiters are read, while
// EnterWait counts itself before it reads the sequence. So either this call sees the waiter and
// wakes it, or the waiter already gets the new sequence.
void SharedObjectSpace::Changed() {
  Header& h = header();
  __atomic_add_fetch(&h.sequence, 1, __ATOMIC_SEQ_CST);
  if (__atomic_load_n(&h.waiters, __ATOMIC_SEQ_CST) != 0) WakeFutexWord(&h.sequence, true);
}

// The caller must test its condition after this call and only then block on the returned word; a
// change in between alters the sequence and the wait returns at once. Pair it with LeaveWait.
FutexWord SharedObjectSpace::EnterWait() {
  Header& h = header();
  __atomic_add_fetch(&h.waiters, 1, __ATOMIC_SEQ_CST);
  return FutexWord{&h.sequence, __atomic_load_n(&h.sequence, __ATOMIC_SEQ_CST), true};
}

void SharedObjectSpace::LeaveWait() {
  Header& h = header();
  // A count left too high costs only needless wake calls, while wrapping below 0 would leave it
  // huge.
  std::uint32_t now = __atomic_load_n(&h.waiters, __ATOMIC_SEQ_CST);
  // A waiter that died while blocked leaves the count high; never wrap.
  while (now != 0 && !__atomic_compare_exchange_n(&h.waiters, &now, now - 1, false, __ATOMIC_SEQ_CST,
                                                  __ATOMIC_SEQ_CST)) {
  }
}

void SharedObjectSpace::CountRangeLocks(int delta) {
  Header& h = header();
  std::uint32_t now = __atomic_load_n(&h.range_locks, __ATOMIC_SEQ_CST);
  for (;;) {
    // A decrease stops at 0: from 2, a delta of -1 gives 1 and a delta of -3 gives 0. Adding the
    // negative delta relies on unsigned arithmetic wrapping around.
    std::uint32_t next = delta < 0 ? (now >= static_cast<std::uint32_t>(-delta) ? now + delta : 0) : now + delta;
    if (__atomic_compare_exchange_n(&h.range_locks, &now, next, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) return;
  }
}

std::uint32_t SharedObjectSpace::WaitersNow() const { return __atomic_load_n(&header().waiters, __ATOMIC_SEQ_CST); }

// Opens the current root's space, creating its file if needed, and answers 0 when that fails.
std::uint32_t SharedWaitersForTesting() {
  DWORD error = 0;
  auto space = SharedObjectSpace::ForCurrentRoot(&error);
  return space ? space->WaitersNow() : 0;
}

// A momentary answer, read without the table's lock; the count may change right after.
bool SharedObjectSpace::AnyRangeLocks() const { return __atomic_load_n(&header().range_locks, __ATOMIC_SEQ_CST) != 0; }

}  // namespace platform
