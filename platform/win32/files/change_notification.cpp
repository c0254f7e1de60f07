// Change-notification handles, signalled by one process-wide inotify reader.
#include "platform/win32/files/change_notification.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/host_error.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/kernel/waitable.h"

namespace platform {
namespace {

constexpr DWORD kAllFilters = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                              FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                              FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_LAST_ACCESS |
                              FILE_NOTIFY_CHANGE_CREATION | FILE_NOTIFY_CHANGE_SECURITY;
// Every watch asks for the same events (a second inotify_add_watch on one
// directory replaces the mask); each handle filters for itself.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                                     IN_ONLYDIR | IN_EXCL_UNLINK;

// What Windows would report for an inotify event about an entry.
DWORD FiltersOf(std::uint32_t mask) {
  DWORD f = 0;
  bool dir = (mask & IN_ISDIR) != 0;
  if (mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) {
    f |= dir ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME;
    if (mask & IN_CREATE) f |= FILE_NOTIFY_CHANGE_CREATION;
  }
  if (mask & IN_MODIFY) f |= FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;
  if (mask & IN_ATTRIB) {
    f |= FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SECURITY | FILE_NOTIFY_CHANGE_LAST_WRITE |
         FILE_NOTIFY_CHANGE_LAST_ACCESS | FILE_NOTIFY_CHANGE_CREATION;
  }
  return f;
}

class ChangeObject;

// The one inotify instance and its reader thread, which lives from the first
// change handle to the end of the process (it holds no handle of its own and
// blocks in poll while nothing changes).
class ChangeService {
 public:
  static ChangeService& Instance() {
    static ChangeService* service = new ChangeService;  // outlives static destruction
    return *service;
  }

  // Adds the watches of a handle: its directory and, for a subtree, every
  // directory below. 0 or the Win32 error.
  DWORD Watch(ChangeObject* object, const std::string& host_dir, bool subtree);
  void Unwatch(ChangeObject* object);
  DWORD Observe(DirectoryObserver* observer, const std::string& host_dir);
  void Unobserve(DirectoryObserver* observer);

 private:
  ChangeService() = default;
  DWORD StartLocked();
  DWORD AddLocked(ChangeObject* object, const std::string& dir, bool subtree);
  void Run();

  std::mutex mutex_;
  int fd_ = -1;
  // Watch descriptor -> the handles it serves and the directory it watches.
  struct WatchEntry {
    std::string dir;
    std::vector<ChangeObject*> objects;
    std::vector<DirectoryObserver*> observers;
  };
  // Drops the watch when nothing uses it any more.
  std::map<int, WatchEntry>::iterator ReleaseLocked(std::map<int, WatchEntry>::iterator it);
  std::map<int, WatchEntry> watches_;
};

class ChangeObject : public WaitableObject {
 public:
  ChangeObject(DWORD filter, bool subtree) : filter_(filter), subtree_(subtree) {}
  ~ChangeObject() override { ChangeService::Instance().Unwatch(this); }
  const char* KindName() const override { return "ChangeNotification"; }
  bool Ready(DWORD) const override { return signalled_; }
  // A satisfied wait leaves the handle signalled until it is re-armed.
  bool Acquire(DWORD, bool* abandoned) override {
    *abandoned = false;
    return true;
  }
  void Unacquire(DWORD) override {}

  DWORD filter() const { return filter_; }
  bool subtree() const { return subtree_; }
  // Both with the dispatcher's lock held.
  void Signal() { signalled_ = true; }
  void Reset() { signalled_ = false; }

 private:
  const DWORD filter_;
  const bool subtree_;
  bool signalled_ = false;
};

DWORD ChangeService::StartLocked() {
  if (fd_ >= 0) return 0;
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return errno == EMFILE ? ERROR_NO_SYSTEM_RESOURCES : Win32ErrorFromErrno(errno, "inotify_init1", "");
  fd_ = fd;
  std::thread([this] { Run(); }).detach();
  return 0;
}

DWORD ChangeService::AddLocked(ChangeObject* object, const std::string& dir, bool subtree) {
  int wd = ::inotify_add_watch(fd_, dir.c_str(), kWatchMask);
  if (wd < 0) {
    int err = errno;
    return err == ENOSPC ? ERROR_NO_SYSTEM_RESOURCES : Win32ErrorFromErrno(err, "inotify_add_watch", dir);
  }
  WatchEntry& entry = watches_[wd];
  entry.dir = dir;
  entry.objects.push_back(object);
  if (!subtree) return 0;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return 0;  // gone meanwhile: nothing below to watch
  DWORD error = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string child = dir + "/" + name;
    struct stat st;
    if (::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      error = AddLocked(object, child, true);
      if (error != 0) break;
    }
  }
  ::closedir(d);
  return error;
}

DWORD ChangeService::Watch(ChangeObject* object, const std::string& host_dir, bool subtree) {
  std::lock_guard lock(mutex_);
  if (DWORD error = StartLocked()) return error;
  return AddLocked(object, host_dir, subtree);
}

std::map<int, ChangeService::WatchEntry>::iterator ChangeService::ReleaseLocked(
    std::map<int, WatchEntry>::iterator it) {
  if (!it->second.objects.empty() || !it->second.observers.empty()) return std::next(it);
  ::inotify_rm_watch(fd_, it->first);
  return watches_.erase(it);
}

void ChangeService::Unwatch(ChangeObject* object) {
  std::lock_guard lock(mutex_);
  for (auto it = watches_.begin(); it != watches_.end();) {
    std::erase(it->second.objects, object);
    it = ReleaseLocked(it);
  }
}

DWORD ChangeService::Observe(DirectoryObserver* observer, const std::string& host_dir) {
  std::lock_guard lock(mutex_);
  if (DWORD error = StartLocked()) return error;
  int wd = ::inotify_add_watch(fd_, host_dir.c_str(), kWatchMask);
  if (wd < 0) {
    int err = errno;
    return err == ENOSPC ? ERROR_NO_SYSTEM_RESOURCES : Win32ErrorFromErrno(err, "inotify_add_watch", host_dir);
  }
  WatchEntry& entry = watches_[wd];
  entry.dir = host_dir;
  entry.observers.push_back(observer);
  return 0;
}

void ChangeService::Unobserve(DirectoryObserver* observer) {
  std::lock_guard lock(mutex_);
  for (auto it = watches_.begin(); it != watches_.end();) {
    std::erase(it->second.observers, observer);
    it = ReleaseLocked(it);
  }
}

DWORD FileActionOf(std::uint32_t mask) {
  if (mask & IN_CREATE) return FILE_ACTION_ADDED;
  if (mask & IN_DELETE) return FILE_ACTION_REMOVED;
  if (mask & IN_MOVED_FROM) return FILE_ACTION_RENAMED_OLD_NAME;
  if (mask & IN_MOVED_TO) return FILE_ACTION_RENAMED_NEW_NAME;
  return FILE_ACTION_MODIFIED;
}

// Whether the last event of a read is the old name of a rename.
bool EndsWithOldName(const char* buffer, std::size_t size) {
  const struct inotify_event* last = nullptr;
  for (const char* at = buffer; at < buffer + size;) {
    last = reinterpret_cast<const struct inotify_event*>(at);
    at += sizeof(struct inotify_event) + last->len;
  }
  return last != nullptr && (last->mask & IN_MOVED_FROM) != 0;
}

void ChangeService::Run() {
  alignas(struct inotify_event) char buffer[16384];
  constexpr std::size_t kLargestEvent = sizeof(struct inotify_event) + NAME_MAX + 1;
  for (;;) {
    struct pollfd p = {fd_, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0) continue;
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) continue;
    // A rename queues its old name and then its new one; a read between the
    // two would split the pair into a removal and an addition. A read that
    // ends on an old name waits a moment (a move out of the watched folder
    // has no new name) for what follows.
    while (EndsWithOldName(buffer, static_cast<std::size_t>(n)) && sizeof buffer - n >= kLargestEvent) {
      struct pollfd more = {fd_, POLLIN, 0};
      if (::poll(&more, 1, 20) <= 0) break;
      ssize_t got = ::read(fd_, buffer + n, sizeof buffer - n);
      if (got <= 0) break;
      n += got;
    }
    std::lock_guard lock(mutex_);
    std::vector<ChangeObject*> signalled;
    std::vector<DirectoryObserver*> told;
    for (char* at = buffer; at < buffer + n;) {
      auto* event = reinterpret_cast<struct inotify_event*>(at);
      at += sizeof(struct inotify_event) + event->len;
      auto it = watches_.find(event->wd);
      if (it == watches_.end()) continue;
      if (event->mask & IN_IGNORED) {
        watches_.erase(it);  // the directory is gone; its handles stay unsignalled
        continue;
      }
      if (event->len == 0) continue;  // about the watched directory itself, not an entry
      DWORD filters = FiltersOf(event->mask);
      std::vector<ChangeObject*> objects = it->second.objects;
      if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO))) {
        // A new directory below a subtree watch is watched too.
        std::string child = it->second.dir + "/" + event->name;
        for (ChangeObject* o : objects) {
          if (o->subtree()) AddLocked(o, child, true);
        }
      }
      for (ChangeObject* o : objects) {
        if (o->filter() & filters) signalled.push_back(o);
      }
      for (DirectoryObserver* o : it->second.observers) {
        o->OnEntryChanged(FileActionOf(event->mask), ToUtf16(event->name), (event->mask & IN_ISDIR) != 0,
                          event->cookie);
        if (std::find(told.begin(), told.end(), o) == told.end()) told.push_back(o);
      }
    }
    for (DirectoryObserver* o : told) o->OnBatchEnd();
    if (signalled.empty()) continue;
    // The objects cannot go meanwhile: their destructors unwatch under this
    // service's lock, which is held here.
    std::lock_guard dispatcher(TheDispatcher().mutex);
    for (ChangeObject* o : signalled) o->Signal();
    NotifyWaiters();
  }
}

}  // namespace
}  // namespace platform

using namespace platform;

HANDLE WINAPI FindFirstChangeNotificationW(LPCWSTR path, BOOL watch_subtree, DWORD filter) {
  auto fail = [](DWORD code) {
    SetLastErrorInternal(code);
    return INVALID_HANDLE_VALUE;
  };
  if (auto fault = CheckFault("FindFirstChangeNotificationW")) return fail(*fault);
  if (path == nullptr || filter == 0 || (filter & ~kAllFilters) != 0) return fail(ERROR_INVALID_PARAMETER);
  MappedPath m = MapPath(std::u16string_view(path, WideLength(path)));
  if (m.error != 0) return fail(m.error);
  struct stat st;
  if (!m.exists || ::stat(m.host.c_str(), &st) != 0) {
    return fail(m.parent_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
  }
  if (!S_ISDIR(st.st_mode)) return fail(ERROR_DIRECTORY);
  auto object = std::make_shared<ChangeObject>(filter, watch_subtree != FALSE);
  if (DWORD error = ChangeService::Instance().Watch(object.get(), m.host, watch_subtree != FALSE)) {
    return fail(error);
  }
  SetLastErrorInternal(ERROR_SUCCESS);
  return HandleTable::Instance().Insert(std::move(object));
}

BOOL WINAPI FindNextChangeNotification(HANDLE change) {
  if (auto fault = CheckFault("FindNextChangeNotification")) return Fail(*fault);
  auto object = HandleTable::Instance().LookupAs<ChangeObject>(change);
  if (!object) return FALSE;
  std::lock_guard lock(TheDispatcher().mutex);
  object->Reset();
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

namespace platform {

DWORD WatchDirectoryEntries(const std::string& host_dir, DirectoryObserver* observer) {
  return ChangeService::Instance().Observe(observer, host_dir);
}

void UnwatchDirectoryEntries(DirectoryObserver* observer) { ChangeService::Instance().Unobserve(observer); }

}  // namespace platform

BOOL WINAPI FindCloseChangeNotification(HANDLE change) {
  if (auto fault = CheckFault("FindCloseChangeNotification")) return Fail(*fault);
  if (!HandleTable::Instance().LookupAs<ChangeObject>(change)) return FALSE;
  HandleTable::Instance().Remove(change);
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}
