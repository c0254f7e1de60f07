// Events, semaphores and mutexes: unnamed ones in the process, named ones in
// the namespace the machine's processes share.
#include "platform/win32/kernel/sync_objects.h"

#include <cerrno>
#include <mutex>
#include <unistd.h>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/shared_object_space.h"
#include "platform/win32/kernel/thread.h"

namespace platform {

namespace {

// Implements the Win32 event, semaphore, mutex and critical section calls. A create call without a
// name puts an in-process object straight into the handle table; a named one goes through
// NamedObjectHandle, which finds or claims a slot in the shared space and wraps it in a proxy. The
// signalling calls look the handle up, tell the two sorts apart by dynamic cast, and change the
// state under the lock that guards it: the space's guard for proxies, the dispatcher's mutex for
// in-process objects. Waiting uses Ready, then Acquire, with Unacquire to undo an Acquire, and
// these methods expect that lock to be held already. Critical sections use none of this and are
// plain recursive mutexes.
class EventObject : public WaitableObject {
 public:
  EventObject(bool manual, bool signalled) : manual_(manual), signalled_(signalled) {}
  const char* KindName() const override { return "Event"; }
  bool Ready(DWORD) const override { return signalled_; }
  bool Acquire(DWORD, bool*) override {
    // An auto-reset event is used up by the wait it satisfies; a manual-reset one stays signalled
    // until it is reset.
    if (!manual_) signalled_ = false;
    return true;
  }
  // Puts back the signal that Acquire took. A manual-reset event lost nothing, so there is nothing
  // to restore.
  void Unacquire(DWORD) override {
    if (!manual_) signalled_ = true;
  }
  void Set(bool on) { signalled_ = on; }

 private:
  const bool manual_;
  bool signalled_;
};

class SemaphoreObject : public WaitableObject {
 public:
  SemaphoreObject(LONG count, LONG maximum) : count_(count), maximum_(maximum) {}
  const char* KindName() const override { return "Semaphore"; }
  bool Ready(DWORD) const override { return count_ > 0; }
  bool Acquire(DWORD, bool*) override {
    // The count is not checked here. The caller must have seen Ready return true under the same
    // lock, or the count would go below zero.
    --count_;
    return true;
  }
  void Unacquire(DWORD) override { ++count_; }
  LONG* count() { return &count_; }
  LONG maximum() const { return maximum_; }

 private:
  LONG count_;
  const LONG maximum_;
};

// 0, or why a release of `n` is refused (the count is then unchanged).
DWORD ReleaseSemaphoreCount(LONG* count, LONG maximum, LONG n, LONG* previous) {
  if (n <= 0) return ERROR_INVALID_PARAMETER;
  // Compares with the room left rather than adding first, because *count + n could overflow while
  // maximum - *count cannot for a count between 0 and maximum. With a maximum of 5 and a count of
  // 3 there is room for 2, so n = 2 passes and n = 3 is refused.
  if (n > maximum - *count) return ERROR_TOO_MANY_POSTS;
  // Written only once both checks have passed, so a refused release leaves the caller's variable
  // alone.
  if (previous != nullptr) *previous = *count;
  *count += n;
  return 0;
}

// What stands for one slot of a shared space in this process: it holds the
// process's presence on the slot while it lives.
class SharedProxy {
 public:
  SharedProxy(std::shared_ptr<SharedObjectSpace> space, int index) : space_(std::move(space)), index_(index) {
    space_->Hold(index_);  // the caller holds the space's lock
  }
  virtual ~SharedProxy() = default;
  SharedObjectSpace& space() const { return *space_; }
  SharedSlot& slot() const { return space_->slot(index_); }
  int index() const { return index_; }

 protected:
  // Called by the destructor of the most derived class, which knows the
  // KernelObject the space has on record.
  void Leave(const KernelObject* self) {
    // The last reference is already gone when this runs, so another thread may have made a new
    // proxy for the same slot before the lock is taken. Passing `self` tells the space which proxy
    // is leaving, and since presence is counted, Drop takes away only this proxy's share. The
    // guard ends with this method, before the destructor lets go of space_.
    SharedObjectSpace::Guard guard(*space_);
    space_->ForgetProxy(index_, self);
    space_->Drop(index_);
  }

 private:
  std::shared_ptr<SharedObjectSpace> space_;
  const int index_;
};

class SharedEventObject : public WaitableObject, public SharedProxy {
 public:
  using SharedProxy::SharedProxy;
  ~SharedEventObject() override { Leave(this); }
  const char* KindName() const override { return "Event"; }
  SharedObjectSpace* SharedSpace() const override { return &space(); }
  bool Ready(DWORD) const override { return slot().signalled != 0; }
  bool Acquire(DWORD, bool*) override {
    // The flag lives in the shared mapping, so clearing it under the space's lock uses up the
    // signal for the waiters of all processes at once.
    if (slot().manual_reset == 0) slot().signalled = 0;
    return true;
  }
  void Unacquire(DWORD) override {
    if (slot().manual_reset == 0) slot().signalled = 1;
  }
};

class SharedSemaphoreObject : public WaitableObject, public SharedProxy {
 public:
  using SharedProxy::SharedProxy;
  ~SharedSemaphoreObject() override { Leave(this); }
  const char* KindName() const override { return "Semaphore"; }
  SharedObjectSpace* SharedSpace() const override { return &space(); }
  bool Ready(DWORD) const override { return slot().count > 0; }
  bool Acquire(DWORD, bool*) override {
    // As with the in-process semaphore, this relies on Ready having been true under the same hold
    // of the space's lock.
    --slot().count;
    return true;
  }
  void Unacquire(DWORD) override { ++slot().count; }
};

// A named mutex. Its owner thread holds the slot's robust hold lock, so the
// kernel marks the lock when that thread's process dies without letting go.
class SharedMutexObject : public WaitableObject,
                          public OwnableObject,
                          public SharedProxy,
                          public std::enable_shared_from_this<SharedMutexObject> {
 public:
  using SharedProxy::SharedProxy;
  ~SharedMutexObject() override { Leave(this); }
  const char* KindName() const override { return "Mutex"; }
  SharedObjectSpace* SharedSpace() const override { return &space(); }

  // Thread ids are only meaningful within one process, so both the process and the thread must
  // match.
  bool OwnedBy(DWORD tid) const {
    return slot().owner_process == static_cast<std::uint32_t>(::getpid()) && slot().owner_thread == tid;
  }

  bool Ready(DWORD tid) const override {
    if (slot().owner_process == 0 || OwnedBy(tid)) return true;
    // A process that was killed could not clear its record, so owner_process still names it. The
    // robust lock is what shows that this owner is gone.
    return RobustLockOwnerDied(&slot().hold);
  }

  bool Acquire(DWORD tid, bool* abandoned) override {
    SharedSlot& s = slot();
    // A repeated acquire by the owner only deepens the recursion. It leaves *abandoned untouched,
    // so the caller has to initialise it.
    if (OwnedBy(tid)) {
      ++s.recursion;
      return true;
    }
    // Tries instead of blocking, because the caller holds the table lock and a wait here would
    // stall every process that needs the table.
    int rc = pthread_mutex_trylock(&s.hold);
    bool owner_died = false;
    if (rc == EOWNERDEAD) {
      // After EOWNERDEAD the lock is held but marked inconsistent. Unlocking it without this call
      // would make it unusable for good.
      pthread_mutex_consistent(&s.hold);
      // An owner recorded at its death had the mutex still; one that died
      // between clearing the record and letting go of the lock had released.
      owner_died = s.owner_process != 0;
    } else if (rc != 0) {
      // The lock is still held elsewhere. Nothing in the slot has been changed, so the caller can
      // treat the mutex as not taken.
      return false;
    }
    // Abandonment shows in two ways: the flag AbandonBy leaves when it gives up the mutex for a
    // thread, and the robust lock's report of a dead owner. The result is kept in the proxy so
    // that Unacquire can put it back.
    taken_abandoned_ = s.abandoned != 0 || owner_died;
    *abandoned = taken_abandoned_;
    // Cleared so that only one taker is told of the abandonment.
    s.abandoned = 0;
    s.owner_process = static_cast<std::uint32_t>(::getpid());
    s.owner_thread = tid;
    s.recursion = 1;
    // shared_from_this needs a shared_ptr to own the proxy already, so Acquire cannot be called
    // from a constructor. Only the first level of ownership is noted; recursive acquires returned
    // above.
    NoteMutexOwned(shared_from_this());
    return true;
  }

  void Unacquire(DWORD tid) override {
    SharedSlot& s = slot();
    // The test for ownership comes first, so a thread that is not the owner never changes the
    // recursion. For the owner, a depth of 2 drops to 1 and returns, while 1 drops to 0 and goes
    // on to free the mutex.
    if (!OwnedBy(tid) || --s.recursion > 0) return;
    s.owner_process = 0;
    s.owner_thread = 0;
    // An undone acquire must not swallow the abandonment it picked up, so the flag goes back for
    // the next taker.
    s.abandoned = taken_abandoned_ ? 1 : 0;
    pthread_mutex_unlock(&s.hold);
    NoteMutexReleased(this);
  }

  // With the space's lock held.
  DWORD Release(DWORD tid) {
    SharedSlot& s = slot();
    if (!OwnedBy(tid)) return ERROR_NOT_OWNER;
    // An inner release succeeds but leaves the mutex owned, so no waiter is woken for it.
    if (--s.recursion > 0) return 0;
    // The record is cleared before the unlock. If the thread dies between the two, the next
    // Acquire gets EOWNERDEAD with owner_process 0 and rightly does not report an abandoned mutex.
    // In the opposite order another thread could hold the lock while the slot still named the old
    // owner.
    s.owner_process = 0;
    s.owner_thread = 0;
    pthread_mutex_unlock(&s.hold);
    NoteMutexReleased(this);
    space().Changed();
    return 0;
  }

  // Gives up the mutex for a thread that ends while owning it. Unlike Release and Unacquire it
  // takes the space's lock itself. It has to run on the owning thread, since a robust pthread
  // mutex can only be unlocked by the thread that locked it.
  void AbandonBy(DWORD tid) override {
    SharedObjectSpace::Guard guard(space());
    SharedSlot& s = slot();
    if (!OwnedBy(tid)) return;
    s.owner_process = 0;
    s.owner_thread = 0;
    // Ownership goes in one step however deep the recursion was.
    s.recursion = 0;
    // The lock is released normally below, so the next trylock returns 0 and not EOWNERDEAD. This
    // flag is the only trace of the abandonment.
    s.abandoned = 1;
    pthread_mutex_unlock(&s.hold);
    space().Changed();
  }

  void AddWakeWords(DWORD tid, std::vector<FutexWord>* words) override {
    // A mutex that is free or already owned by this thread can be taken at once, so there is
    // nothing to block on.
    if (slot().owner_process == 0 || OwnedBy(tid)) return;
    // An ordinary release wakes waiters through the change counter, but a killed owner bumps no
    // counter; its lock word is what wakes them then. No word is added if the owner has died in
    // the meantime.
    if (auto word = FlagRobustLockWaiter(&slot().hold)) words->push_back(*word);
  }

 private:
  bool taken_abandoned_ = false;  // guarded by the space's lock
};

// Narrow object names are taken byte for byte; the names the programs use
// are ASCII.
std::u16string WidenObjectName(LPCSTR name) {
  std::u16string wide;
  // The cast stops sign extension where char is signed: byte 0xE9 becomes 0x00E9 and not 0xFFE9.
  for (const char* p = name; *p != '\0'; ++p) wide.push_back(static_cast<unsigned char>(*p));
  return wide;
}

struct ObjectName {
  DWORD error = 0;
  std::uint32_t name_space = 0;
  std::u16string name;
};

// Splits off the namespace prefix, which is matched with exact case. "Global\Foo" gives namespace
// 0 and "Foo"; "Local\Foo" and plain "Foo" both give the current session and "Foo". When the
// current session is 0, all three name the same object.
ObjectName ParseObjectName(std::u16string_view text) {
  static constexpr std::u16string_view kGlobal = u"Global\\";
  static constexpr std::u16string_view kLocal = u"Local\\";
  ObjectName out;
  // The limit applies to the whole text, prefix included. It also keeps the name within the slot's
  // array of kSharedNameMax characters.
  if (text.size() > MAX_PATH) {
    out.error = ERROR_FILENAME_EXCED_RANGE;
    return out;
  }
  out.name_space = CurrentSessionId();
  // substr shortens itself to the text's length, so names shorter than the prefix simply fail to
  // match.
  if (text.substr(0, kGlobal.size()) == kGlobal) {
    out.name_space = 0;
    text.remove_prefix(kGlobal.size());
  } else if (text.substr(0, kLocal.size()) == kLocal) {
    text.remove_prefix(kLocal.size());
  }
  // Checked after the prefix is removed, so "Global\" on its own counts as an empty name, and a
  // backslash still present, as in "Global\a\b", is refused.
  if (text.empty()) {
    out.error = ERROR_INVALID_NAME;
  } else if (text.find(u'\\') != std::u16string_view::npos) {
    out.error = ERROR_PATH_NOT_FOUND;
  }
  out.name = std::u16string(text);
  return out;
}

// The parameters of a named object made by this call.
struct NewShared {
  // A creator fills in only the fields of its own kind. The other state fields are copied into the
  // slot as well, with these defaults.
  bool manual_reset = false;
  bool signalled = false;
  LONG count = 0;
  LONG maximum = 0;
  bool take_mutex = false;
};

// Must be called with the space's lock held, since both the proxy's constructor and SetProxy work
// on the space. The space keeps only a weak reference, so the proxy lives only as long as the
// caller or a handle keeps the returned pointer.
std::shared_ptr<KernelObject> MakeProxy(SharedKind kind, const std::shared_ptr<SharedObjectSpace>& space, int index) {
  std::shared_ptr<KernelObject> proxy;
  switch (kind) {
    case SharedKind::kEvent: proxy = std::make_shared<SharedEventObject>(space, index); break;
    case SharedKind::kSemaphore: proxy = std::make_shared<SharedSemaphoreObject>(space, index); break;
    default: proxy = std::make_shared<SharedMutexObject>(space, index); break;
  }
  space->SetProxy(index, proxy);
  return proxy;
}

// Creates (with `fresh`) or opens the named object of `kind` and returns a
// handle to it; null with the last error set. A creation that finds the
// object sets ERROR_ALREADY_EXISTS.
HANDLE NamedObjectHandle(SharedKind kind, std::u16string_view text, const NewShared* fresh) {
  ObjectName name = ParseObjectName(text);
  if (name.error != 0) {
    SetLastErrorInternal(name.error);
    return nullptr;
  }
  DWORD error = 0;
  std::shared_ptr<SharedObjectSpace> space = SharedObjectSpace::ForCurrentRoot(&error);
  if (!space) {
    SetLastErrorInternal(error);
    return nullptr;
  }
  // Declared before the guard: a proxy dropped on a failing path takes the
  // space's lock in its destructor.
  std::shared_ptr<KernelObject> proxy;
  bool existed = false;
  {
    // One hold of the lock covers the search, the claim and the filling of the slot. Two processes
    // creating the same name therefore cannot both claim it, and neither sees a half-filled slot.
    SharedObjectSpace::Guard guard(*space);
    int index = space->Find(name.name_space, name.name);
    if (index >= 0) {
      // Events, semaphores and mutexes share one set of names, so creating an event under the name
      // of a live semaphore fails.
      if (space->slot(index).kind != kind) {
        SetLastErrorInternal(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      // The existing object keeps its state; whatever `fresh` asks for is ignored from here on.
      existed = true;
      // The process's existing proxy is reused because a mutex proxy has state of its own,
      // taken_abandoned_, which a second proxy would not share.
      proxy = space->Proxy(index);
      if (!proxy) proxy = MakeProxy(kind, space, index);
    } else {
      if (fresh == nullptr) {
        SetLastErrorInternal(ERROR_FILE_NOT_FOUND);
        return nullptr;
      }
      index = space->Claim(kind, name.name_space, name.name);
      if (index < 0) {
        SetLastErrorInternal(ERROR_NO_SYSTEM_RESOURCES);
        return nullptr;
      }
      SharedSlot& s = space->slot(index);
      s.manual_reset = fresh->manual_reset ? 1 : 0;
      s.signalled = fresh->signalled ? 1 : 0;
      s.count = fresh->count;
      s.maximum = fresh->maximum;
      proxy = MakeProxy(kind, space, index);
      if (fresh->take_mutex) {
        bool abandoned = false;
        // The cast holds because only CreateMutexCommon sets take_mutex. The slot's lock is newly
        // made and the table lock is still held, so no other thread can get in first.
        std::static_pointer_cast<SharedMutexObject>(proxy)->Acquire(GetCurrentThreadId(), &abandoned);
      }
    }
  }
  // The guard has ended by now; the local `proxy` keeps the slot held until the handle table has
  // its own reference.
  HANDLE handle = HandleTable::Instance().Insert(proxy);
  SetLastErrorInternal(existed && fresh != nullptr ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE CreateEventCommon(FaultName function, BOOL manual_reset, BOOL initial_state, const std::u16string& name) {
  if (auto fault = CheckFault(function)) {
    SetLastErrorInternal(*fault);
    return nullptr;
  }
  // A null name arrives here as an empty one, so both make an unnamed event that other processes
  // cannot open.
  if (name.empty()) {
    SetLastErrorInternal(ERROR_SUCCESS);
    return HandleTable::Instance().Insert(std::make_shared<EventObject>(manual_reset != FALSE, initial_state != FALSE));
  }
  NewShared fresh;
  fresh.manual_reset = manual_reset != FALSE;
  fresh.signalled = initial_state != FALSE;
  return NamedObjectHandle(SharedKind::kEvent, name, &fresh);
}

HANDLE OpenCommon(FaultName function, SharedKind kind, LPCWSTR name) {
  if (auto fault = CheckFault(function)) {
    SetLastErrorInternal(*fault);
    return nullptr;
  }
  // Opening needs a name, whereas creation takes a missing one to mean an unnamed object.
  if (name == nullptr || *name == 0) {
    SetLastErrorInternal(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The null `fresh` is what makes this open only: a name that is not found fails and claims no
  // slot.
  return NamedObjectHandle(kind, std::u16string_view(name, WideLength(name)), nullptr);
}

BOOL ChangeEvent(FaultName function, HANDLE event, bool on) {
  if (auto fault = CheckFault(function)) return Fail(*fault);
  std::shared_ptr<KernelObject> object = HandleTable::Instance().Lookup(event);
  if (!object) return FALSE;
  if (auto shared = std::dynamic_pointer_cast<SharedEventObject>(object)) {
    // The guard is declared inside the scope of `shared` and `object`, so it is released before
    // them. If another thread closes the handle meanwhile, dropping the last reference here runs
    // the proxy's destructor, which takes this same lock.
    SharedObjectSpace::Guard guard(shared->space());
    shared->slot().signalled = on ? 1 : 0;
    // Only setting an event can let a waiter through, so a reset wakes nobody.
    if (on) shared->space().Changed();
    return TRUE;
  }
  auto local = std::dynamic_pointer_cast<EventObject>(object);
  if (!local) return Fail(ERROR_INVALID_HANDLE);
  std::lock_guard lock(TheDispatcher().mutex);
  local->Set(on);
  if (on) NotifyWaiters();
  return TRUE;
}

HANDLE CreateSemaphoreCommon(FaultName function, LONG initial_count, LONG maximum_count, const std::u16string& name) {
  if (auto fault = CheckFault(function)) {
    SetLastErrorInternal(*fault);
    return nullptr;
  }
  // Establishes 0 <= count <= maximum, which ReleaseSemaphoreCount relies on. It applies even when
  // the name turns out to exist and the counts go unused.
  if (maximum_count <= 0 || initial_count < 0 || initial_count > maximum_count) {
    SetLastErrorInternal(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (name.empty()) {
    SetLastErrorInternal(ERROR_SUCCESS);
    return HandleTable::Instance().Insert(std::make_shared<SemaphoreObject>(initial_count, maximum_count));
  }
  NewShared fresh;
  fresh.count = initial_count;
  fresh.maximum = maximum_count;
  return NamedObjectHandle(SharedKind::kSemaphore, name, &fresh);
}

HANDLE CreateMutexCommon(FaultName function, BOOL initial_owner, const std::u16string& name) {
  if (auto fault = CheckFault(function)) {
    SetLastErrorInternal(*fault);
    return nullptr;
  }
  if (name.empty()) {
    auto mutex = std::make_shared<MutexObject>();
    if (initial_owner) {
      // The mutex has no handle yet, but Acquire also notes the ownership, and it runs under the
      // dispatcher's lock as other changes to in-process objects do.
      std::lock_guard lock(TheDispatcher().mutex);
      bool abandoned = false;
      mutex->Acquire(GetCurrentThreadId(), &abandoned);
    }
    SetLastErrorInternal(ERROR_SUCCESS);
    return HandleTable::Instance().Insert(mutex);
  }
  // The creator of a new mutex may take it at once; opening an existing one
  // ignores the request, as Windows does.
  NewShared fresh;
  fresh.take_mutex = initial_owner != FALSE;
  return NamedObjectHandle(SharedKind::kMutex, name, &fresh);
}

std::u16string WideNameOrEmpty(LPCWSTR name) {
  return name == nullptr ? std::u16string() : std::u16string(name, WideLength(name));
}

std::u16string NarrowNameOrEmpty(LPCSTR name) { return name == nullptr ? std::u16string() : WidenObjectName(name); }

}  // namespace

// Needs no check for a dead owner as the shared mutex does: the owner is a thread of this process,
// and AbandonBy clears it.
bool MutexObject::Ready(DWORD tid) const { return owner_ == 0 || owner_ == tid; }

bool MutexObject::Acquire(DWORD tid, bool* abandoned) {
  if (owner_ == tid) {
    ++recursion_;
    return true;
  }
  // Overwrites the owner without a check, so the caller must have seen Ready return true under the
  // dispatcher's lock.
  owner_ = tid;
  recursion_ = 1;
  // Remembered so that Unacquire can hand the abandonment on to the next taker.
  taken_abandoned_ = abandoned_;
  *abandoned = abandoned_;
  abandoned_ = false;
  NoteMutexOwned(shared_from_this());
  return true;
}

void MutexObject::Unacquire(DWORD tid) {
  // The recursion is lowered only for the owner, and the mutex is freed only when it reaches 0.
  if (owner_ != tid || --recursion_ > 0) return;
  owner_ = 0;
  abandoned_ = taken_abandoned_;
  NoteMutexReleased(this);
}

// Wakes nobody itself, unlike the shared mutex's Release; ReleaseMutex calls NotifyWaiters
// afterwards.
DWORD MutexObject::Release(DWORD tid) {
  if (owner_ != tid) return ERROR_NOT_OWNER;
  if (--recursion_ > 0) return 0;
  owner_ = 0;
  NoteMutexReleased(this);
  return 0;
}

// Takes no lock and wakes no waiters, unlike the shared mutex's version, so both are left to the
// caller.
void MutexObject::AbandonBy(DWORD tid) {
  if (owner_ != tid) return;
  owner_ = 0;
  recursion_ = 0;
  abandoned_ = true;
}

}  // namespace platform

// The security attributes are ignored here and in the other create calls, as are the access mask
// and inherit flag in the open calls.
HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCWSTR name) {
  return platform::CreateEventCommon("CreateEventW", manual_reset, initial_state, platform::WideNameOrEmpty(name));
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCSTR name) {
  return platform::CreateEventCommon("CreateEventA", manual_reset, initial_state, platform::NarrowNameOrEmpty(name));
}

HANDLE WINAPI OpenEventW(DWORD, BOOL, LPCWSTR name) {
  return platform::OpenCommon("OpenEventW", platform::SharedKind::kEvent, name);
}

HANDLE WINAPI OpenEventA(DWORD, BOOL, LPCSTR name) {
  // Kept in a local because OpenCommon gets only a pointer to the text, which must stay valid
  // until it returns.
  std::u16string wide = platform::NarrowNameOrEmpty(name);
  return platform::OpenCommon("OpenEventA", platform::SharedKind::kEvent, name == nullptr ? nullptr : wide.c_str());
}

BOOL WINAPI SetEvent(HANDLE event) { return platform::ChangeEvent("SetEvent", event, true); }
BOOL WINAPI ResetEvent(HANDLE event) { return platform::ChangeEvent("ResetEvent", event, false); }

HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initial_count, LONG maximum_count, LPCWSTR name) {
  return platform::CreateSemaphoreCommon("CreateSemaphoreW", initial_count, maximum_count,
                                         platform::WideNameOrEmpty(name));
}

HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initial_count, LONG maximum_count, LPCSTR name) {
  return platform::CreateSemaphoreCommon("CreateSemaphoreA", initial_count, maximum_count,
                                         platform::NarrowNameOrEmpty(name));
}

HANDLE WINAPI OpenSemaphoreW(DWORD, BOOL, LPCWSTR name) {
  return platform::OpenCommon("OpenSemaphoreW", platform::SharedKind::kSemaphore, name);
}

BOOL WINAPI ReleaseSemaphore(HANDLE semaphore, LONG release_count, LPLONG previous_count) {
  using namespace platform;
  if (auto fault = CheckFault("ReleaseSemaphore")) return Fail(*fault);
  std::shared_ptr<KernelObject> object = HandleTable::Instance().Lookup(semaphore);
  if (!object) return FALSE;
  if (auto shared = std::dynamic_pointer_cast<SharedSemaphoreObject>(object)) {
    SharedObjectSpace::Guard guard(shared->space());
    SharedSlot& s = shared->slot();
    if (DWORD error = ReleaseSemaphoreCount(&s.count, s.maximum, release_count, previous_count)) return Fail(error);
    // Wakes all waiters whatever the release count was; the count itself limits how many can get
    // through.
    shared->space().Changed();
    return TRUE;
  }
  auto local = std::dynamic_pointer_cast<SemaphoreObject>(object);
  if (!local) return Fail(ERROR_INVALID_HANDLE);
  std::lock_guard lock(TheDispatcher().mutex);
  if (DWORD error = ReleaseSemaphoreCount(local->count(), local->maximum(), release_count, previous_count)) {
    return Fail(error);
  }
  NotifyWaiters();
  return TRUE;
}

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCWSTR name) {
  return platform::CreateMutexCommon("CreateMutexW", initial_owner, platform::WideNameOrEmpty(name));
}

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCSTR name) {
  return platform::CreateMutexCommon("CreateMutexA", initial_owner, platform::NarrowNameOrEmpty(name));
}

HANDLE WINAPI OpenMutexW(DWORD, BOOL, LPCWSTR name) {
  return platform::OpenCommon("OpenMutexW", platform::SharedKind::kMutex, name);
}

BOOL WINAPI ReleaseMutex(HANDLE mutex) {
  using namespace platform;
  if (auto fault = CheckFault("ReleaseMutex")) return Fail(*fault);
  std::shared_ptr<KernelObject> object = HandleTable::Instance().Lookup(mutex);
  if (!object) return FALSE;
  if (auto shared = std::dynamic_pointer_cast<SharedMutexObject>(object)) {
    SharedObjectSpace::Guard guard(shared->space());
    // Release bumps the change counter itself when the mutex becomes free, so no wake-up is needed
    // here.
    if (DWORD error = shared->Release(GetCurrentThreadId())) return Fail(error);
    return TRUE;
  }
  auto local = std::dynamic_pointer_cast<MutexObject>(object);
  if (!local) return Fail(ERROR_INVALID_HANDLE);
  std::lock_guard lock(TheDispatcher().mutex);
  if (DWORD error = local->Release(GetCurrentThreadId())) return Fail(error);
  // Also runs after an inner release, when woken waiters find the mutex still owned.
  NotifyWaiters();
  return TRUE;
}

// Windows raises no error from these; a section used after deletion is the
// caller's fault there as here.
void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section) { section->Lock = new std::recursive_mutex; }

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section) {
  static_cast<std::recursive_mutex*>(section->Lock)->lock();
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section) {
  static_cast<std::recursive_mutex*>(section->Lock)->unlock();
}

// No thread may hold the section or wait for it at this point, since destroying a locked mutex is
// undefined.
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section) {
  delete static_cast<std::recursive_mutex*>(section->Lock);
  // With the pointer cleared, a second delete does nothing.
  section->Lock = nullptr;
}
