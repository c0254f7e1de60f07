// The shell change notification proxy: watch registrations, the proxy thread and window, and the delivery of changed folders to listeners.
#include "fs/shell_notification_proxy.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "fs/change_watcher.h"
#include "fs/function_error.h"
#include "fs/id_list.h"
#include "fs/win32_shell_dir.h"
#include "platform/win32/modules/win32.h"
#include "platform/win32/window/window_ansi.h"

// Turns the shell's change notices into calls of a listener. `watch` finds or makes the listener's
// registration and has the shell post the directory's notices to the proxy window under that
// registration's message number. `WindowProcedure` works out the changed folder and queues it as
// pending, and `Deliver` binds that folder and calls the listener on the proxy thread, without the
// lock. `rearm` removes a delivered entry, so that the folder can be queued again. Registrations
// live by their use count, and dropping the last one closes the window and leaves the thread to be
// joined by `JoinEnded`.
struct shell_watch_registration {
  struct change {
    std::vector<std::uint8_t> list;
    // False while the entry waits for `Deliver`. Once true, the entry stays in the list to hold
    // back repeats until `rearm` erases it.
    bool delivered = false;
  };
  UINT message = 0;
  change_listener* listener = nullptr;  // one counted reference
  std::vector<change> pending;
  int use_count = 0;  // directories and deliveries using it
};

namespace {

constexpr UINT kFirstMessage = 1024;
constexpr char kProxyClass[] = "ShellNotificationProxy";

struct ProxyState {
  std::mutex lock;
  std::vector<std::unique_ptr<shell_watch_registration>> registrations;  // by message number
  // Equals the message of the last registration, or 0 when there is none, so `WindowProcedure` can
  // pass on higher messages without a search.
  UINT highest = 0;
  HWND window = nullptr;
  HANDLE thread = nullptr;
  DWORD thread_id = 0;
  // Threads told to end and not yet joined.
  std::vector<std::pair<HANDLE, DWORD>> ending;
  // Set while `Deliver` runs. A listener that pumps messages re-enters `WindowProcedure`, which
  // then only queues the folder; the outer loop picks it up.
  bool delivering = false;
};

ProxyState& Proxy() {
  static ProxyState* state = new ProxyState;  // the proxy may run until the process ends
  return *state;
}

// Lives on the stack of `StartLocked`. The thread fills in `window` before it signals `ready`, so
// the starter reads it only after its wait.
struct StartInfo {
  HANDLE ready = nullptr;
  HWND window = nullptr;
};

// Two lists may name one folder with different bytes, so the shell's own comparison is preferred;
// bytes are compared only when that export is absent.
bool SameList(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  const shell_state& state = TheShellState();
  if (state.il_is_equal != nullptr) {
    return state.il_is_equal(reinterpret_cast<LPCITEMIDLIST>(a.data()), reinterpret_cast<LPCITEMIDLIST>(b.data())) !=
           FALSE;
  }
  return a == b;
}

// The folder a notice changed: the item's parent for changes of an entry,
// the item itself for changes of a folder or drive as a whole; nothing for
// other events, an event with further bits among them.
bool ChangedFolder(LPITEMIDLIST* lists, LONG event, std::vector<std::uint8_t>* folder) {
  if (lists == nullptr || lists[0] == nullptr) return false;
  switch (event) {
    case SHCNE_RENAMEITEM:
    case SHCNE_CREATE:
    case SHCNE_DELETE:
    case SHCNE_MKDIR:
    case SHCNE_RMDIR:
    case SHCNE_DRIVEADD:
    case SHCNE_UPDATEITEM:
    case SHCNE_DRIVEADDGUI:
    case SHCNE_RENAMEFOLDER:
      *folder = ParentListBytes(lists[0]);
      return true;
    case SHCNE_MEDIAINSERTED:
    case SHCNE_MEDIAREMOVED:
    case SHCNE_DRIVEREMOVED:
    case SHCNE_UPDATEDIR:
      *folder = ListBytes(lists[0]);
      return true;
    default:
      return false;
  }
}

}  // namespace

// Everything here runs under the proxy's one lock unless it says otherwise.
class shell_notification_proxy {
 public:
  static void watch(win32_shell_dir* dir, change_listener* listener);
  static void rearm(win32_shell_dir* dir);
  static DWORD running_thread();

 private:
  static unsigned WINAPI ThreadMain(void* argument);
  static LRESULT WINAPI WindowProcedure(HWND window, UINT message, WPARAM w, LPARAM l);
  static void Deliver(std::unique_lock<std::mutex>& lock);
  // Drops one use; the listener to release (outside the lock) when the
  // registration went.
  static change_listener* DropLocked(shell_watch_registration* r);
  static void StartLocked(win32_shell_dir* dir);
  // Joins the threads of ended proxies (never the calling thread); without
  // the lock.
  static void JoinEnded();
};

// Needs the lock held. When the last use goes, `r` is destroyed and must not be touched again. The
// caller releases the returned listener after unlocking, since that may run its destructor, which
// could call back into the proxy and its non-recursive lock.
change_listener* shell_notification_proxy::DropLocked(shell_watch_registration* r) {
  ProxyState& p = Proxy();
  if (--r->use_count > 0) return nullptr;
  change_listener* listener = r->listener;
  auto it = std::find_if(p.registrations.begin(), p.registrations.end(),
                         [r](const std::unique_ptr<shell_watch_registration>& x) { return x.get() == r; });
  if (it != p.registrations.end()) p.registrations.erase(it);
  // With messages 1024, 1025 and 1026, dropping 1026 lowers this to 1025, while dropping 1025
  // leaves it at 1026.
  p.highest = p.registrations.empty() ? 0 : p.registrations.back()->message;
  if (p.registrations.empty() && p.window != nullptr) {
    // The last registration: the proxy's window and thread end.
    PostMessageA(p.window, WM_CLOSE, 0, 0);
    // Joining must wait until later: the proxy thread may be blocked on the lock held here, or may
    // be the very thread making this call.
    p.ending.emplace_back(p.thread, p.thread_id);
    p.window = nullptr;
    p.thread = nullptr;
    p.thread_id = 0;
  }
  return listener;
}

void shell_notification_proxy::JoinEnded() {
  ProxyState& p = Proxy();
  std::vector<HANDLE> joined;
  {
    std::lock_guard lock(p.lock);
    const DWORD self = GetCurrentThreadId();
    for (auto it = p.ending.begin(); it != p.ending.end();) {
      // A thread cannot wait for its own end, so its entry stays for a later call from another
      // thread.
      if (it->second == self) {
        ++it;
        continue;
      }
      // Taking the entry out under the lock gives each handle to one caller, who alone waits for
      // it and closes it.
      joined.push_back(it->first);
      it = p.ending.erase(it);
    }
  }
  for (HANDLE h : joined) {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
}

// Runs with the lock held until the new thread has its window. On failure the error is set on
// `dir` and `p.window` stays null, which is how `watch` notices.
void shell_notification_proxy::StartLocked(win32_shell_dir* dir) {
  ProxyState& p = Proxy();
  StartInfo start;
  start.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (start.ready == nullptr) {
    dir->set_error(MakeFunctionError(0x5E11F0C500000001, "CreateEventW", file_error::kOpen,
                                     FileErrorText(file_error::kOpen)));
    return;
  }
  unsigned id = 0;
  auto thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ThreadMain, &start, 0, &id));
  if (thread == nullptr) {
    CloseHandle(start.ready);
    dir->set_error(MakeFileError(0x5E11F0C500000002, file_error::kOpen));
    return;
  }
  // The thread's handle is waited for as well, because `ThreadMain` returns without signalling
  // `ready` when it gets no window; waiting for the event alone would then never end.
  HANDLE waits[2] = {start.ready, thread};
  DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  CloseHandle(start.ready);
  if (woke != WAIT_OBJECT_0) {
    // The thread ended before its window existed.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    dir->set_error(MakeFileError(0x5E11F0C500000003, file_error::kOpen));
    return;
  }
  p.window = start.window;
  p.thread = thread;
  p.thread_id = id;
}

// Ends the directory's present watch before starting the new one; a null listener only ends it.
// Any failure on the way leaves the directory unwatched, with its error set.
void shell_notification_proxy::watch(win32_shell_dir* dir, change_listener* listener) {
  ProxyState& p = Proxy();
  const shell_state& state = TheShellState();
  if (listener != nullptr && dir->registration_ != nullptr && dir->registration_->listener == listener) {
    dir->clear_error();
    return;
  }
  if (dir->notification_id_ != 0) {
    // Deregistered before the use is dropped, so that the shell stops posting for this directory
    // before its message number can pass to another listener.
    if (state.change_notify_deregister != nullptr) state.change_notify_deregister(dir->notification_id_);
    dir->notification_id_ = 0;
  }
  change_listener* released = nullptr;
  if (dir->registration_ != nullptr) {
    std::lock_guard lock(p.lock);
    released = DropLocked(dir->registration_);
    dir->registration_ = nullptr;
  }
  if (released != nullptr) released->release();
  JoinEnded();
  if (listener == nullptr) {
    dir->clear_error();
    return;
  }
  if (state.change_notify_register == nullptr) {
    dir->set_error(MakeFileError(0x5E11F0C500000004, file_error::kOpen));
    return;
  }
  shell_watch_registration* r = nullptr;
  HWND window = nullptr;
  {
    std::lock_guard lock(p.lock);
    // Checked and started under one hold of the lock, so two first watches cannot both start a
    // proxy.
    if (p.window == nullptr) {
      StartLocked(dir);
      if (p.window == nullptr) return;
    }
    for (auto& x : p.registrations) {
      if (x->listener == listener) r = x.get();
    }
    if (r == nullptr) {
      // The lowest free number, the list staying sorted.
      UINT message = kFirstMessage;
      auto at = p.registrations.begin();
      // With 1024, 1025 and 1027 taken, the walk passes two entries and stops at 1027 with
      // `message` at 1026, which is then inserted before it.
      while (at != p.registrations.end() && (*at)->message == message) {
        ++message;
        ++at;
      }
      auto made = std::unique_ptr<shell_watch_registration>(new (std::nothrow) shell_watch_registration);
      if (made == nullptr) {
        dir->set_error(MakeFileError(0x5E11F0C500000005, file_error::kNoMemory));
        return;
      }
      made->message = message;
      made->listener = listener;
      listener->add_ref();
      r = made.get();
      p.registrations.insert(at, std::move(made));
      p.highest = p.registrations.back()->message;
    }
    // Counted before the lock is let go: a drop elsewhere can then neither erase `r` nor close the
    // window during the shell call below.
    ++r->use_count;
    window = p.window;
  }
  // The new delivery flag has to agree with `WindowProcedure`, which picks its way of reading a
  // message by the same `notification_lock` pointer.
  const int sources =
      SHCNRF_InterruptLevel | SHCNRF_ShellLevel | (state.notification_lock != nullptr ? SHCNRF_NewDelivery : 0);
  // FALSE asks for the folder itself without the tree below it.
  SHChangeNotifyEntry entry{reinterpret_cast<LPCITEMIDLIST>(dir->list_.data()), FALSE};
  ULONG id = state.change_notify_register(window, sources, SHCNE_ALLEVENTS, r->message, 1, &entry);
  if (id == 0) {
    {
      // Takes back the use counted above. A registration made just for this call goes with it, and
      // so does the proxy if no other is left.
      std::lock_guard lock(p.lock);
      released = DropLocked(r);
    }
    if (released != nullptr) released->release();
    JoinEnded();
    dir->set_error(MakeFileError(0x5E11F0C500000006, file_error::kOpen));
    return;
  }
  dir->notification_id_ = id;
  dir->registration_ = r;
  dir->clear_error();
}

void shell_notification_proxy::rearm(win32_shell_dir* dir) {
  ProxyState& p = Proxy();
  std::lock_guard lock(p.lock);
  shell_watch_registration* r = dir->registration_;
  if (r == nullptr) return;
  for (auto it = r->pending.begin(); it != r->pending.end(); ++it) {
    // An undelivered entry is left alone, since its delivery is still to come. A folder is listed
    // at most once per registration, so the first match is enough.
    if (it->delivered && SameList(it->list, dir->list_)) {
      r->pending.erase(it);
      return;
    }
  }
}

DWORD shell_notification_proxy::running_thread() {
  JoinEnded();
  ProxyState& p = Proxy();
  std::lock_guard lock(p.lock);
  return p.window != nullptr ? p.thread_id : 0;
}

unsigned WINAPI shell_notification_proxy::ThreadMain(void* argument) {
  auto* start = static_cast<StartInfo*>(argument);
  WNDCLASSA window_class{};
  window_class.lpfnWndProc = WindowProcedure;
  window_class.lpszClassName = kProxyClass;
  // Registered by the first proxy of the process; later ones find it.
  RegisterClassA(&window_class);
  HWND window = CreateWindowExA(0, kProxyClass, "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (window == nullptr) return 1;
  start->window = window;
  SetEvent(start->ready);  // `start` belongs to the starter from here on
  MSG message;
  // The WM_CLOSE posted by `DropLocked` reaches the default procedure, which destroys the window;
  // WM_DESTROY then posts the quit message that makes `GetMessageA` answer 0.
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  if (IsWindow(window)) DestroyWindow(window);
  return 0;
}

LRESULT WINAPI shell_notification_proxy::WindowProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  // Messages below the registrations' range are the window's own (creation
  // among them, while the starter holds the lock).
  if (message < kFirstMessage) return DefWindowProcA(window, message, w, l);
  ProxyState& p = Proxy();
  std::unique_lock lock(p.lock);
  if (message > p.highest) {
    lock.unlock();
    return DefWindowProcA(window, message, w, l);
  }
  shell_watch_registration* r = nullptr;
  for (auto& x : p.registrations) {
    if (x->message == message) r = x.get();
  }
  // A notice can still be queued when its registration has gone, leaving a gap in the numbers; it
  // is dropped.
  if (r == nullptr) return 0;
  const shell_state& state = TheShellState();
  std::vector<std::uint8_t> folder;
  bool changed;
  if (state.notification_lock != nullptr) {
    LPITEMIDLIST* lists = nullptr;
    LONG event = 0;
    // Here `w` and `l` carry a handle and a process id, not the change itself. The lists are
    // readable only until the unlock, so `ChangedFolder` copies the bytes first.
    HANDLE held = state.notification_lock(reinterpret_cast<HANDLE>(w), static_cast<DWORD>(l), &lists, &event);
    if (held == nullptr) return 0;
    changed = ChangedFolder(lists, event, &folder);
    if (state.notification_unlock != nullptr) state.notification_unlock(held);
  } else {
    changed = ChangedFolder(reinterpret_cast<LPITEMIDLIST*>(w), static_cast<LONG>(l), &folder);
  }
  if (!changed) return 0;
  // A folder already listed, waiting or delivered, gets no second entry, so changes noticed before
  // `rearm` erases it add nothing.
  for (const auto& c : r->pending) {
    if (SameList(c.list, folder)) return 0;
  }
  r->pending.push_back({std::move(folder), false});
  if (!p.delivering) Deliver(lock);
  return 0;
}

// Entered and left with the lock held, but lets it go around each binding and listener call. The
// search starts afresh every round, because registrations and entries may have changed meanwhile.
void shell_notification_proxy::Deliver(std::unique_lock<std::mutex>& lock) {
  ProxyState& p = Proxy();
  p.delivering = true;
  for (;;) {
    shell_watch_registration* r = nullptr;
    std::vector<std::uint8_t> list;
    for (auto& x : p.registrations) {
      for (auto& c : x->pending) {
        if (!c.delivered) {
          // Marked before the listener runs, so that a `rearm_watch` inside the call finds a
          // delivered entry to erase. The list is copied for the same reason: the entry may vanish
          // during the call.
          c.delivered = true;
          r = x.get();
          list = c.list;
          break;
        }
      }
      if (r != nullptr) break;
    }
    if (r == nullptr) break;
    // Keeps `r` alive while the lock is free, even if every watching directory drops it.
    ++r->use_count;
    lock.unlock();
    IShellFolder* bound = nullptr;
    std::unique_ptr<win32_shell_dir> changed;
    if (SUCCEEDED(BindFromDesktop(reinterpret_cast<LPCITEMIDLIST>(list.data()), &bound))) {
      changed.reset(new (std::nothrow) win32_shell_dir(bound, list.data()));
      if (changed == nullptr) SafeRelease(bound);
    }
    if (changed != nullptr) {
      // The directory counts as the delivery's use of the registration and
      // drops it when it goes.
      changed->registration_ = r;
      r->listener->on_change(changed.get());
      changed.reset();
    } else {
      change_listener* released;
      {
        // No directory was made to carry the use, so it is dropped by hand.
        std::lock_guard relock(p.lock);
        released = DropLocked(r);
      }
      if (released != nullptr) released->release();
    }
    lock.lock();
  }
  p.delivering = false;
}

void win32_shell_dir::watch(change_listener* listener) { shell_notification_proxy::watch(this, listener); }

void win32_shell_dir::rearm_watch() { shell_notification_proxy::rearm(this); }

DWORD ShellNotificationProxyThreadForTesting() { return shell_notification_proxy::running_thread(); }
