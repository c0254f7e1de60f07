// Events, semaphores and mutexes, with named events in the process and named
// mutexes locked across processes.
#include "platform/win32/sync_objects.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/base/fault.h"
#include "platform/base/hex.h"
#include "platform/base/utf.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/host_error.h"
#include "platform/win32/last_error.h"
#include "platform/win32/paths.h"
#include "platform/win32/thread.h"

namespace platform {

namespace {

class EventObject : public WaitableObject {
 public:
  EventObject(bool manual, bool signalled) : manual_(manual), signalled_(signalled) {}
  const char* KindName() const override { return "Event"; }
  bool Ready(DWORD) const override { return signalled_; }
  bool Acquire(DWORD, bool*) override {
    if (!manual_) signalled_ = false;
    return true;
  }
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
    --count_;
    return true;
  }
  void Unacquire(DWORD) override { ++count_; }
  // 0, or why the release is refused (the count is then unchanged).
  DWORD Release(LONG n, LONG* previous) {
    if (n <= 0) return ERROR_INVALID_PARAMETER;
    if (n > maximum_ - count_) return ERROR_TOO_MANY_POSTS;
    if (previous != nullptr) *previous = count_;
    count_ += n;
    return 0;
  }

 private:
  LONG count_;
  const LONG maximum_;
};

// Narrow object names are taken byte for byte; the names the programs use
// are ASCII.
std::u16string WidenName(LPCSTR name) {
  std::u16string wide;
  for (const char* p = name; *p != '\0'; ++p) wide.push_back(static_cast<unsigned char>(*p));
  return wide;
}

// The names of the process's named mutexes; guarded by the dispatcher's lock.
std::map<std::u16string, std::weak_ptr<MutexObject>>& NamedMutexes() {
  static auto* names = new std::map<std::u16string, std::weak_ptr<MutexObject>>;
  return *names;
}

// "Local\" names the session's namespace, which is the one a bare name uses.
std::u16string NormaliseName(std::u16string name) {
  static const std::u16string kLocal = u"Local\\";
  if (name.compare(0, kLocal.size(), kLocal) == 0) name.erase(0, kLocal.size());
  return name;
}

// The host path stem of a name's lock files: the name's UTF-8 in hex, or for
// long names a 64-bit hash of it, so any name gives a valid file name.
std::string LockFileStem(const std::u16string& name) {
  std::string utf8 = ToUtf8(name);
  std::string stem;
  if (utf8.size() <= 100) {
    stem = "mutex-" + HexBytes(utf8.data(), utf8.size());
  } else {
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : utf8) h = (h ^ c) * 1099511628211ULL;
    stem = "mutex-h";
    AppendHex(&stem, h, 16);
  }
  return SystemRoot() + "/objects/" + stem;
}

int OpenLockFile(const std::string& path, DWORD* error) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) *error = Win32ErrorFromErrno(errno, "open", path);
  return fd;
}

int FlockRetry(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

enum class NamedMode { kCreate, kOpen };

// Finds or makes the process's object for a named mutex; the dispatcher's
// lock is held. *existed tells whether the mutex existed before (here or in
// another process). Null with *error when it cannot be had.
std::shared_ptr<MutexObject> NamedMutex(const std::u16string& name, NamedMode mode, bool* existed, DWORD* error) {
  auto& names = NamedMutexes();
  auto it = names.find(name);
  if (it != names.end()) {
    if (auto mutex = it->second.lock()) {
      *existed = true;
      return mutex;
    }
    names.erase(it);
  }
  std::string stem = LockFileStem(name);
  if (::mkdir((SystemRoot() + "/objects").c_str(), 0700) != 0 && errno != EEXIST) {
    *error = Win32ErrorFromErrno(errno, "mkdir", SystemRoot() + "/objects");
    return nullptr;
  }
  int presence_fd = OpenLockFile(stem + ".present", error);
  if (presence_fd < 0) return nullptr;
  // Some other process holds the mutex open when it keeps a shared lock on
  // the presence file, which makes an exclusive try fail.
  bool elsewhere = FlockRetry(presence_fd, LOCK_EX | LOCK_NB) != 0;
  if (!elsewhere) FlockRetry(presence_fd, LOCK_UN);
  if (!elsewhere && mode == NamedMode::kOpen) {
    ::close(presence_fd);
    *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  if (FlockRetry(presence_fd, LOCK_SH) != 0) {
    *error = Win32ErrorFromErrno(errno, "flock", stem + ".present");
    ::close(presence_fd);
    return nullptr;
  }
  int owner_fd = OpenLockFile(stem + ".owner", error);
  if (owner_fd < 0) {
    ::close(presence_fd);
    return nullptr;
  }
  auto mutex = std::make_shared<MutexObject>(name, owner_fd, presence_fd);
  names[name] = mutex;
  *existed = elsewhere;
  return mutex;
}

}  // namespace

MutexObject::MutexObject(std::u16string name, int owner_fd, int presence_fd)
    : name_(std::move(name)), owner_fd_(owner_fd), presence_fd_(presence_fd) {}

MutexObject::~MutexObject() {
  if (owner_fd_ >= 0) ::close(owner_fd_);
  if (presence_fd_ >= 0) ::close(presence_fd_);
}

bool MutexObject::Ready(DWORD tid) const { return owner_ == 0 || owner_ == tid; }

bool MutexObject::Acquire(DWORD tid, bool* abandoned) {
  if (owner_ == tid) {
    ++recursion_;
    return true;
  }
  if (owner_fd_ >= 0 && FlockRetry(owner_fd_, LOCK_EX | LOCK_NB) != 0) return false;
  owner_ = tid;
  recursion_ = 1;
  taken_abandoned_ = abandoned_;
  *abandoned = abandoned_;
  abandoned_ = false;
  NoteMutexOwned(shared_from_this());
  return true;
}

void MutexObject::Unacquire(DWORD tid) {
  if (owner_ != tid || --recursion_ > 0) return;
  owner_ = 0;
  abandoned_ = taken_abandoned_;
  if (owner_fd_ >= 0) FlockRetry(owner_fd_, LOCK_UN);
  NoteMutexReleased(this);
}

DWORD MutexObject::Release(DWORD tid) {
  if (owner_ != tid) return ERROR_NOT_OWNER;
  if (--recursion_ > 0) return 0;
  owner_ = 0;
  if (owner_fd_ >= 0) FlockRetry(owner_fd_, LOCK_UN);
  NoteMutexReleased(this);
  return 0;
}

void MutexObject::AbandonBy(DWORD tid) {
  if (owner_ != tid) return;
  owner_ = 0;
  recursion_ = 0;
  abandoned_ = true;
  if (owner_fd_ >= 0) FlockRetry(owner_fd_, LOCK_UN);
}

namespace {

// The process's named events; guarded by the dispatcher's lock.
std::map<std::u16string, std::weak_ptr<EventObject>>& NamedEvents() {
  static auto* names = new std::map<std::u16string, std::weak_ptr<EventObject>>;
  return *names;
}

HANDLE CreateEventCommon(FaultName function, BOOL manual_reset, BOOL initial_state, const std::u16string* name) {
  if (auto fault = CheckFault(function)) {
    SetLastErrorInternal(*fault);
    return nullptr;
  }
  if (name == nullptr || name->empty()) {
    SetLastErrorInternal(ERROR_SUCCESS);
    return HandleTable::Instance().Insert(std::make_shared<EventObject>(manual_reset != FALSE, initial_state != FALSE));
  }
  if (name->size() > MAX_PATH) {
    SetLastErrorInternal(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  std::shared_ptr<EventObject> event;
  bool existed = false;
  {
    std::lock_guard lock(TheDispatcher().mutex);
    auto& names = NamedEvents();
    std::u16string key = NormaliseName(*name);
    auto it = names.find(key);
    if (it != names.end()) event = it->second.lock();
    existed = event != nullptr;
    // Opening an existing event keeps its type and state, as on Windows.
    if (!existed) {
      event = std::make_shared<EventObject>(manual_reset != FALSE, initial_state != FALSE);
      names[key] = event;
    }
  }
  HANDLE handle = HandleTable::Instance().Insert(event);
  SetLastErrorInternal(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

BOOL ChangeEvent(FaultName function, HANDLE event, bool on) {
  if (auto fault = CheckFault(function)) return Fail(*fault);
  auto object = HandleTable::Instance().LookupAs<EventObject>(event);
  if (!object) return FALSE;
  std::lock_guard lock(TheDispatcher().mutex);
  object->Set(on);
  if (on) NotifyWaiters();
  return TRUE;
}

HANDLE CreateSemaphoreCommon(FaultName function, LONG initial_count, LONG maximum_count, bool named) {
  if (auto fault = CheckFault(function)) {
    SetLastErrorInternal(*fault);
    return nullptr;
  }
  if (maximum_count <= 0 || initial_count < 0 || initial_count > maximum_count) {
    SetLastErrorInternal(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (named) {
    SetLastErrorInternal(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
  }
  SetLastErrorInternal(ERROR_SUCCESS);
  return HandleTable::Instance().Insert(std::make_shared<SemaphoreObject>(initial_count, maximum_count));
}

HANDLE CreateMutexCommon(FaultName function, BOOL initial_owner, const std::u16string* name) {
  if (auto fault = CheckFault(function)) {
    SetLastErrorInternal(*fault);
    return nullptr;
  }
  std::shared_ptr<MutexObject> mutex;
  bool existed = false;
  Dispatcher& d = TheDispatcher();
  std::lock_guard lock(d.mutex);
  if (name == nullptr || name->empty()) {
    mutex = std::make_shared<MutexObject>(std::u16string(), -1, -1);
  } else {
    if (name->size() > MAX_PATH) {
      SetLastErrorInternal(ERROR_FILENAME_EXCED_RANGE);
      return nullptr;
    }
    DWORD error = 0;
    mutex = NamedMutex(NormaliseName(*name), NamedMode::kCreate, &existed, &error);
    if (!mutex) {
      SetLastErrorInternal(error);
      return nullptr;
    }
  }
  // The creator of a new mutex may take it at once; opening an existing one
  // ignores the request, as Windows does.
  if (initial_owner && !existed) {
    bool abandoned = false;
    mutex->Acquire(GetCurrentThreadId(), &abandoned);
  }
  HANDLE handle = HandleTable::Instance().Insert(mutex);
  SetLastErrorInternal(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

}  // namespace
}  // namespace platform

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCWSTR name) {
  std::u16string text = name == nullptr ? std::u16string() : std::u16string(name);
  return platform::CreateEventCommon("CreateEventW", manual_reset, initial_state, &text);
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCSTR name) {
  std::u16string text = name == nullptr ? std::u16string() : platform::WidenName(name);
  return platform::CreateEventCommon("CreateEventA", manual_reset, initial_state, &text);
}

BOOL WINAPI SetEvent(HANDLE event) { return platform::ChangeEvent("SetEvent", event, true); }
BOOL WINAPI ResetEvent(HANDLE event) { return platform::ChangeEvent("ResetEvent", event, false); }

HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initial_count, LONG maximum_count, LPCWSTR name) {
  return platform::CreateSemaphoreCommon("CreateSemaphoreW", initial_count, maximum_count, name != nullptr && *name != 0);
}

HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initial_count, LONG maximum_count, LPCSTR name) {
  return platform::CreateSemaphoreCommon("CreateSemaphoreA", initial_count, maximum_count, name != nullptr && *name != 0);
}

BOOL WINAPI ReleaseSemaphore(HANDLE semaphore, LONG release_count, LPLONG previous_count) {
  using namespace platform;
  if (auto fault = CheckFault("ReleaseSemaphore")) return Fail(*fault);
  auto object = HandleTable::Instance().LookupAs<SemaphoreObject>(semaphore);
  if (!object) return FALSE;
  std::lock_guard lock(TheDispatcher().mutex);
  if (DWORD error = object->Release(release_count, previous_count)) return Fail(error);
  NotifyWaiters();
  return TRUE;
}

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCWSTR name) {
  if (name == nullptr) return platform::CreateMutexCommon("CreateMutexW", initial_owner, nullptr);
  std::u16string wide(name, platform::WideLength(name));
  return platform::CreateMutexCommon("CreateMutexW", initial_owner, &wide);
}

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCSTR name) {
  if (name == nullptr) return platform::CreateMutexCommon("CreateMutexA", initial_owner, nullptr);
  std::u16string wide = platform::WidenName(name);
  return platform::CreateMutexCommon("CreateMutexA", initial_owner, &wide);
}

HANDLE WINAPI OpenMutexW(DWORD desired_access, BOOL inherit_handle, LPCWSTR name) {
  (void)desired_access;
  (void)inherit_handle;
  using namespace platform;
  if (auto fault = CheckFault("OpenMutexW")) {
    SetLastErrorInternal(*fault);
    return nullptr;
  }
  if (name == nullptr || *name == 0) {
    SetLastErrorInternal(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::u16string wide(name, WideLength(name));
  std::lock_guard lock(TheDispatcher().mutex);
  bool existed = false;
  DWORD error = 0;
  auto mutex = NamedMutex(NormaliseName(wide), NamedMode::kOpen, &existed, &error);
  if (!mutex) {
    SetLastErrorInternal(error);
    return nullptr;
  }
  SetLastErrorInternal(ERROR_SUCCESS);
  return HandleTable::Instance().Insert(mutex);
}

BOOL WINAPI ReleaseMutex(HANDLE mutex) {
  using namespace platform;
  if (auto fault = CheckFault("ReleaseMutex")) return Fail(*fault);
  auto object = HandleTable::Instance().LookupAs<MutexObject>(mutex);
  if (!object) return FALSE;
  std::lock_guard lock(TheDispatcher().mutex);
  if (DWORD error = object->Release(GetCurrentThreadId())) return Fail(error);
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

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section) {
  delete static_cast<std::recursive_mutex*>(section->Lock);
  section->Lock = nullptr;
}
