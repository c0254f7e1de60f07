// Window classes and windows: the table of windows, their tree, rectangles,
// styles, texts, visibility, focus and capture, and the default window
// procedure.
#include <cstring>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/system_info.h"
#include "platform/win32/kernel/thread.h"
#include "platform/win32/modules/resource.h"
#include "platform/win32/window/window_drawing.h"
#include "platform/win32/window/window_internal.h"

namespace platform::window_internal {

// Hands out the one State of the process: the window table, classes, queues, capture, foreground
// window and cursor that the functions here share. Public calls lock its mutex, look the handle up
// with FindLocked and change the record; helpers ending in Locked expect the caller to hold that
// mutex already. The mutex is released before messages are sent, because window procedures call
// back into these same functions. A handler may destroy the window meanwhile, so a record needed
// after a message is looked up again by its handle. Creation enters a window in the table and
// DestroyTree or ForgetThread takes it out.
State& TheState() {
  static State state;
  return state;
}

namespace {

// The handle's value holds the process id, so that a window handle names one
// window on the machine.
HWND HandleOfSlot(std::uint32_t slot) {
  // The process id sits above bit 24 and the slot is shifted by two: process 5 and slot 3 give
  // 0x500000C. A slot must stay below 2^22 to keep clear of the process id.
  return reinterpret_cast<HWND>((static_cast<std::uintptr_t>(GetCurrentProcessId()) << 24) |
                                (static_cast<std::uintptr_t>(slot) << 2));
}

// The desktop has no record in the window table, so functions that accept it must compare with
// this value before they call FindLocked.
HWND const kDesktop = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x10010));

// A null text becomes an empty string, since building a u16string from a null pointer is
// undefined.
std::u16string TextOf(LPCWSTR text) { return text == nullptr ? std::u16string() : std::u16string(text); }

// Removes a thread's record of its windows when the thread ends.
struct ThreadWindowsGuard {
  // Zero means that the thread has not asked for its own queue yet, and then there is nothing to
  // forget. CurrentQueueLocked fills it in.
  DWORD thread_id = 0;
  ~ThreadWindowsGuard() {
    if (thread_id != 0) ForgetThread(thread_id);
  }
};
thread_local ThreadWindowsGuard t_windows_guard;

// A class is named either by its atom or by text. Null has to be turned away first, because
// IS_INTRESOURCE also holds for it and it would be looked up as atom 0. Names registered here are
// tried before the system's classes, and only a name, not an atom, reaches SystemClassLocked.
std::shared_ptr<WindowClass> FindClassLocked(LPCWSTR name) {
  State& s = TheState();
  if (name == nullptr) return nullptr;
  if (IS_INTRESOURCE(name)) {
    ATOM atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
    for (auto& c : s.classes) {
      if (c->atom == atom) return c;
    }
    return nullptr;
  }
  std::u16string wanted(name);
  for (auto& c : s.classes) {
    if (SameNameIgnoringCase(c->name, wanted)) return c;
  }
  return SystemClassLocked(wanted);
}

// Lists the window first and then its descendants, each parent ahead of its own children.
// EnumChildWindows relies on this when it skips entry 0. An unknown handle adds nothing, so an
// empty list means that the window does not exist.
void CollectSubtreeLocked(HWND window, std::vector<HWND>* out) {
  auto w = FindLocked(window);
  if (!w) return;
  out->push_back(window);
  for (HWND child : w->children) CollectSubtreeLocked(child, out);
}

// Sends a message without waiting when the window belongs to another thread
// (the notices of capture and focus changes).
void Notify(HWND window, UINT message, WPARAM w, LPARAM l) { SendNotifyMessageW(window, message, w, l); }

// The old holder is read and replaced under one lock, so two threads cannot both take over from
// the same holder. The notice goes out after the lock is released, and not at all when there was
// no holder or the window already had the capture.
void SetCaptureTo(HWND window) {
  HWND old;
  {
    std::lock_guard lock(TheState().mutex);
    old = TheState().capture;
    TheState().capture = window;
  }
  if (old != nullptr && old != window) Notify(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(window));
}

// Destroys a window and what is below it: WM_DESTROY goes from the parent down, while WM_NCDESTROY
// goes out only after the children are gone. For a parent P with a child C the order is P
// WM_DESTROY, C WM_DESTROY, C WM_NCDESTROY, P WM_NCDESTROY. The record stays in the table until
// after the last message, so that handlers can still use the handle.
void DestroyTree(HWND window) {
  SendMessageW(window, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    std::lock_guard lock(TheState().mutex);
    // The list is copied because each child's own DestroyTree removes it from the parent's
    // children, which would upset a loop over the original.
    if (auto w = FindLocked(window)) children = w->children;
  }
  for (HWND child : children) DestroyTree(child);
  SendMessageW(window, WM_NCDESTROY, 0, 0);
  bool top_level = false;
  RemoteLink remote;
  {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    auto w = FindLocked(window);
    // The handlers ran without the lock, so the record may be gone by now.
    if (!w) return;
    top_level = (w->style & WS_CHILD) == 0;
    // The link is moved out so that it outlives the record and can be unpublished once the lock is
    // released.
    remote = std::move(w->remote);
    if (auto parent = FindLocked(w->parent); parent && (w->style & WS_CHILD) != 0) {
      auto& siblings = parent->children;
      // The window leaves its parent's list before the parent is invalidated; otherwise
      // InvalidateLocked would pass the area on to the window being removed.
      siblings.erase(std::remove(siblings.begin(), siblings.end(), window), siblings.end());
      if (IsVisibleLocked(*w)) {
        RECT r = w->rect;
        InvalidateLocked(*parent, &r, true);
      }
    }
    // Whatever still names the window is cleared together with its record: timers, focus, active
    // window, foreground, mouse tracking and the owner of a press. A new field in State or Queue
    // that holds a window handle needs the same treatment here, and in ForgetThread too.
    if (auto q = s.queues.find(w->thread_id); q != s.queues.end()) {
      auto& timers = q->second->timers;
      timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.window == window; }),
                   timers.end());
      if (q->second->focus == window) q->second->focus = nullptr;
      if (q->second->active == window) q->second->active = nullptr;
    }
    if (s.foreground == window) s.foreground = nullptr;
    if (s.mouse_tracked == window) s.mouse_tracked = nullptr;
    if (s.press_owner == window) s.press_owner = nullptr;
    s.windows.erase(reinterpret_cast<std::uintptr_t>(window));
  }
  UnpublishWindow(remote);
  if (top_level) NoteWindowGone(window);
}

// WM_SIZE and WM_MOVE are sent from here and not by DefWindowProcW, so a procedure that handles
// WM_WINDOWPOSCHANGED itself still receives them. Size comes before move, and each is sent only if
// that part changed.
LRESULT NotifyPositionChanged(HWND window, const WINDOWPOS& position, bool moved, bool sized) {
  // The message carries a pointer that can be written through, so the receiver gets a copy and the
  // caller's position stays as it was.
  WINDOWPOS copy = position;
  SendMessageW(window, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&copy));
  if (sized) SendMessageW(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(position.cx, position.cy));
  if (moved) SendMessageW(window, WM_MOVE, 0, MAKELPARAM(position.x, position.y));
  return 0;
}

}  // namespace

// The returned shared_ptr keeps the record alive even if it is erased from the table later, but
// its fields may be read or changed only while the mutex is held.
std::shared_ptr<Window> FindLocked(HWND window) {
  State& s = TheState();
  auto it = s.windows.find(reinterpret_cast<std::uintptr_t>(window));
  return it == s.windows.end() ? nullptr : it->second;
}

// Creates the queue on first use: the map's operator[] puts in an empty pointer, which is filled
// before it is returned. It does not arm the guard of the named thread, so a thread asking for its
// own queue should go through CurrentQueueLocked.
std::shared_ptr<Queue> QueueLocked(DWORD thread_id) {
  State& s = TheState();
  auto& q = s.queues[thread_id];
  if (!q) {
    q = std::make_shared<Queue>();
    q->thread_id = thread_id;
  }
  return q;
}

std::shared_ptr<Queue> CurrentQueueLocked() {
  DWORD id = GetCurrentThreadId();
  // Arms the guard whose destructor calls ForgetThread when this thread ends. CreateWindowExW
  // calls this function for that effect alone and ignores the queue it returns.
  t_windows_guard.thread_id = id;
  return QueueLocked(id);
}

// Climbs from parent to parent while the window has WS_CHILD. A top-level window gives itself,
// even when it has a parent handle, and an unknown handle gives null. If a parent is no longer in
// the table, the last window found is the answer.
HWND TopLevelLocked(HWND window) {
  auto w = FindLocked(window);
  while (w && (w->style & WS_CHILD) != 0) {
    auto parent = FindLocked(w->parent);
    if (!parent) break;
    w = parent;
  }
  return w ? w->handle : nullptr;
}

// Gives the window's position inside the image of its top-level window. Child rectangles are
// relative to their parent, so they are added up on the way; the top-level rectangle is in screen
// coordinates and is left out. A child at (10, 20) within a child at (5, 5) gives (15, 25).
POINT ImageOriginLocked(const Window& window) {
  POINT p{0, 0};
  const Window* w = &window;
  while ((w->style & WS_CHILD) != 0) {
    p.x += w->rect.left;
    p.y += w->rect.top;
    auto parent = FindLocked(w->parent);
    if (!parent) break;
    w = parent.get();
  }
  return p;
}

// Cuts the window's area down by each ancestor's area, all in coordinates of the top-level image.
// A child 50 wide at x 80 in a top-level window 100 wide spans 80 to 130 and keeps 80 to 100. Only
// ancestors clip here; siblings that overlap the window are not considered.
RECT VisibleImageRectLocked(const Window& window) {
  POINT origin = ImageOriginLocked(window);
  RECT r{origin.x, origin.y, origin.x + (window.rect.right - window.rect.left),
         origin.y + (window.rect.bottom - window.rect.top)};
  const Window* w = &window;
  while ((w->style & WS_CHILD) != 0) {
    auto parent = FindLocked(w->parent);
    if (!parent) break;
    POINT po = ImageOriginLocked(*parent);
    RECT pr{po.x, po.y, po.x + (parent->rect.right - parent->rect.left), po.y + (parent->rect.bottom - parent->rect.top)};
    r = Intersect(r, pr);
    w = parent.get();
  }
  return r;
}

POINT ScreenOriginLocked(const Window& window) {
  POINT p = ImageOriginLocked(window);
  HWND top = TopLevelLocked(window.handle);
  // The image origin leaves out the top-level window's own place on the screen, so it is added
  // here. For a top-level window the image origin is (0, 0) and this is the whole result.
  if (auto t = FindLocked(top)) {
    p.x += t->rect.left;
    p.y += t->rect.top;
  }
  return p;
}

// A window counts as visible only if it and each ancestor up to the top-level window have
// WS_VISIBLE. A child whose parent has gone from the table is judged by the windows found so far.
bool IsVisibleLocked(const Window& window) {
  const Window* w = &window;
  while (true) {
    if ((w->style & WS_VISIBLE) == 0) return false;
    if ((w->style & WS_CHILD) == 0) return true;
    auto parent = FindLocked(w->parent);
    if (!parent) return true;
    w = parent.get();
  }
}

// Adds an area, in the window's own coordinates, to what must be painted; a null rectangle means
// the whole window. The area is clipped first, and if nothing remains neither the window nor its
// children are touched. Visibility of the window itself is not checked, only that of the children.
// Successive areas merge into one rectangle, and a request to erase stays set until the area is
// validated.
void InvalidateLocked(Window& window, const RECT* rect, bool erase) {
  RECT client{0, 0, window.rect.right - window.rect.left, window.rect.bottom - window.rect.top};
  RECT area = rect == nullptr ? client : Intersect(*rect, client);
  if (RectEmpty(area)) return;
  window.update = Union(window.update, area);
  window.update_pending = true;
  window.erase_pending = window.erase_pending || erase;
  for (HWND child_handle : window.children) {
    auto child = FindLocked(child_handle);
    if (!child || (child->style & WS_VISIBLE) == 0) continue;
    // Shifts the area into the child's coordinates; the recursive call clips it. An area from x 0
    // to 50 and a child at x 30 give -30 to 20, of which 0 to 20 remains.
    RECT in_child{area.left - child->rect.left, area.top - child->rect.top, area.right - child->rect.left,
                  area.bottom - child->rect.top};
    InvalidateLocked(*child, &in_child, erase);
  }
  WakeLocked(window.thread_id);
}

// Clears up after a thread that has ended. It runs from the guard's destructor and sends the
// windows no WM_DESTROY. It works in three steps: wait for the visible top-level windows, remove
// records and queue under the lock, then unpublish and report the windows that are gone. The wait
// comes first because it needs the windows still in the table and the mutex free.
void ForgetThread(DWORD thread_id) {
  std::vector<HWND> gone;
  std::vector<RemoteLink> published;
  {
    std::vector<HWND> shown;
    {
      std::lock_guard lock(TheState().mutex);
      for (auto& [id, window] : TheState().windows) {
        if (window->thread_id == thread_id && (window->style & (WS_CHILD | WS_VISIBLE)) == WS_VISIBLE) {
          shown.push_back(window->handle);
        }
      }
    }
    WaitUntilOnScreen(shown);
  }
  {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    for (auto it = s.windows.begin(); it != s.windows.end();) {
      if (it->second->thread_id == thread_id) {
        if ((it->second->style & WS_CHILD) == 0) gone.push_back(it->second->handle);
        published.push_back(std::move(it->second->remote));
        if (s.capture == it->second->handle) s.capture = nullptr;
        if (s.foreground == it->second->handle) s.foreground = nullptr;
        if (s.mouse_tracked == it->second->handle) s.mouse_tracked = nullptr;
        if (s.press_owner == it->second->handle) s.press_owner = nullptr;
        // Erasing returns the next entry, so the loop steps forward by itself only for windows it
        // keeps.
        it = s.windows.erase(it);
      } else {
        ++it;
      }
    }
    if (auto q = s.queues.find(thread_id); q != s.queues.end()) {
      // Nobody will answer what was sent to this thread: its senders go on.
      for (auto& sent : q->second->sent) {
        // The sent message is marked done before its sender is woken, so that the sender finds it
        // finished and stops waiting. This must happen before the queue is erased, since the queue
        // holds the list.
        sent->done = true;
        if (sent->answer_elsewhere) sent->answer_elsewhere(0, false);
        WakeLocked(sent->sender);
      }
      s.queues.erase(q);
    }
    // Windows of other threads may have had children that belonged to the ended thread. Their
    // lists are filtered against the table, which is why this runs after the records are erased. A
    // surviving child of a removed window keeps its parent handle, and the functions that climb
    // the tree stop when that parent is not found.
    for (auto& [id, window] : s.windows) {
      auto& c = window->children;
      c.erase(std::remove_if(c.begin(), c.end(), [&](HWND h) { return !FindLocked(h); }), c.end());
    }
  }
  for (RemoteLink& link : published) UnpublishWindow(link);
  for (HWND h : gone) NoteWindowGone(h);
}

// The procedure is read under the lock but called without it, because it will usually call
// functions here that lock again. A message to a window that no longer exists is answered with 0,
// and a window without a procedure gets the default one.
LRESULT CallProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  WNDPROC procedure = nullptr;
  {
    std::lock_guard lock(TheState().mutex);
    auto record = FindLocked(window);
    if (!record) return 0;
    procedure = record->procedure;
  }
  return procedure == nullptr ? DefWindowProcW(window, message, w, l) : procedure(window, message, w, l);
}

}  // namespace platform::window_internal

using namespace platform::window_internal;

ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* window_class) {
  if (auto fault = platform::CheckFault("RegisterClassExW")) return static_cast<ATOM>(platform::Fail(*fault));
  if (window_class == nullptr || window_class->cbSize != sizeof(WNDCLASSEXW) || window_class->lpszClassName == nullptr ||
      window_class->lpfnWndProc == nullptr) {
    return static_cast<ATOM>(platform::Fail(ERROR_INVALID_PARAMETER));
  }
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  // The search covers the system's classes as well, so a name that SystemClassLocked answers for
  // cannot be registered again.
  if (FindClassLocked(window_class->lpszClassName)) return static_cast<ATOM>(platform::Fail(ERROR_CLASS_ALREADY_EXISTS));
  auto c = std::make_shared<WindowClass>();
  c->name = window_class->lpszClassName;
  c->atom = s.next_atom++;
  c->info = *window_class;
  // These two pointers belong to the caller and may not outlive the call. The name is kept as a
  // copy in the class record, and the menu name is not kept.
  c->info.lpszClassName = nullptr;
  c->info.lpszMenuName = nullptr;
  s.classes.push_back(c);
  return c->atom;
}

BOOL WINAPI UnregisterClassW(LPCWSTR class_name, HINSTANCE) {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  auto c = FindClassLocked(class_name);
  if (!c) return platform::Fail(ERROR_CLASS_DOES_NOT_EXIST);
  // A class stays registered while a window of this process uses it. Windows are compared by class
  // record and not by name, and the instance argument plays no part.
  for (auto& [id, w] : s.windows) {
    if (w->window_class == c) return platform::Fail(ERROR_CLASS_HAS_WINDOWS);
  }
  s.classes.erase(std::remove(s.classes.begin(), s.classes.end(), c), s.classes.end());
  return TRUE;
}

BOOL WINAPI GetClassInfoExW(HINSTANCE, LPCWSTR class_name, WNDCLASSEXW* window_class) {
  if (window_class == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(TheState().mutex);
  auto c = FindClassLocked(class_name);
  if (!c) return platform::Fail(ERROR_CLASS_DOES_NOT_EXIST);
  *window_class = c->info;
  // The stored name pointer is null, so the caller gets back the pointer it passed in. The menu
  // name comes back null.
  window_class->lpszClassName = class_name;
  return c->atom;
}

// Creates a window in stages: the record is made under the lock, a top-level window is published,
// and then WM_NCCREATE, WM_CREATE, WM_SIZE and WM_MOVE are sent with the lock released. The record
// must be in the table before the first message, as CallProcedure finds the procedure there.
// Either creation message can refuse the window, which is then destroyed and null returned.
HWND WINAPI CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y,
                            int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  if (auto fault = platform::CheckFault("CreateWindowExW")) {
    platform::Fail(*fault);
    return nullptr;
  }
  // The default in x decides for y too, and the default in width for height: whatever was passed
  // as y or height is then replaced.
  if (x == CW_USEDEFAULT) x = y = 0;
  if (width == CW_USEDEFAULT) width = height = 100;
  HWND handle;
  std::u16string class_text;
  {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    auto c = FindClassLocked(class_name);
    if (!c) {
      platform::Fail(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    auto p = parent == nullptr ? nullptr : FindLocked(parent);
    if (parent != nullptr && !p) {
      platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    // A child is placed relative to its parent and drawn in the image of its top-level window, so
    // it cannot exist without a parent.
    if ((style & WS_CHILD) != 0 && !p) {
      platform::Fail(ERROR_TLW_WITH_WSCHILD);
      return nullptr;
    }
    auto w = std::make_shared<Window>();
    w->handle = handle = HandleOfSlot(s.next_slot++);
    w->thread_id = GetCurrentThreadId();
    CurrentQueueLocked();
    w->window_class = c;
    class_text = c->name;
    w->procedure = c->info.lpfnWndProc;
    // The window is shown only after it is created.
    w->style = style & ~WS_VISIBLE;
    w->ex_style = ex_style;
    // Kept for top-level windows as well, where it is the parent passed by the caller. Only a
    // WS_CHILD window is also entered in the parent's children, so walks down the tree and
    // DestroyTree do not reach the others.
    w->parent = parent;
    w->text = TextOf(window_name);
    w->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
    w->instance = instance;
    w->extra_bytes = static_cast<std::size_t>(std::max(c->info.cbWndExtra, 0));
    // The extra bytes are held in whole LONG_PTR units, rounded up and zeroed. With 8-byte units,
    // 12 bytes take (12 + 7) / 8 = 2 units. Reads and writes are still checked against
    // extra_bytes, not against the rounded size.
    w->extra.assign((w->extra_bytes + sizeof(LONG_PTR) - 1) / sizeof(LONG_PTR), 0);
    if ((style & WS_CHILD) != 0) {
      // For a child the menu argument carries its control id, which GetDlgItem compares. For a
      // top-level window it is not stored in the record.
      w->id = reinterpret_cast<LONG_PTR>(menu);
      p->children.push_back(handle);
    } else {
      // Only top-level windows own an image. Children use an area of it, found with
      // ImageOriginLocked.
      w->image = NewImage(width, height);
    }
    s.windows[reinterpret_cast<std::uintptr_t>(handle)] = w;
  }
  // Other processes find a top-level window from its creation on.
  if ((style & WS_CHILD) == 0) {
    RemoteLink link = PublishWindow(handle, GetCurrentThreadId(), class_text, TextOf(window_name));
    std::unique_lock lock(TheState().mutex);
    // The lock was not held while publishing, so the record is looked up again. If the window has
    // gone in the meantime nobody else knows the link, and it has to be unpublished here.
    if (auto w = FindLocked(handle)) {
      w->remote = std::move(link);
    } else {
      lock.unlock();
      UnpublishWindow(link);
    }
  }
  // CREATESTRUCTW lists height before width and y before x, so the order differs from the
  // parameters. The structure lives on this stack and holds the caller's pointers, so a procedure
  // must not keep its address after the message.
  CREATESTRUCTW create{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style),
                       window_name, class_name, ex_style};
  // WM_NCCREATE refuses with 0 and WM_CREATE with -1. After a refusal by the first, the second is
  // not sent.
  if (!SendMessageW(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create)) ||
      SendMessageW(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(handle);
    return nullptr;
  }
  SendMessageW(handle, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
  SendMessageW(handle, WM_MOVE, 0, MAKELPARAM(x, y));
  // A handler of the earlier messages may have destroyed the window, so it is checked before
  // showing and again before the handle is returned. Showing comes last because the style was
  // stored without WS_VISIBLE.
  if ((style & WS_VISIBLE) != 0 && IsWindow(handle)) ShowWindow(handle, SW_SHOW);
  return IsWindow(handle) ? handle : nullptr;
}

// Only the thread that owns the window may destroy it. The whole subtree is marked under one lock
// before any message goes out, so a handler that calls DestroyWindow again on one of these windows
// gets an error and does not start a second teardown.
BOOL WINAPI DestroyWindow(HWND window) {
  if (window == nullptr) return platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
  std::vector<HWND> subtree;
  bool shown_top_level = false;
  {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    auto w = FindLocked(window);
    if (!w || w->destroying) return platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
    if (w->thread_id != GetCurrentThreadId()) return platform::Fail(ERROR_ACCESS_DENIED);
    shown_top_level = (w->style & (WS_CHILD | WS_VISIBLE)) == WS_VISIBLE;
    CollectSubtreeLocked(window, &subtree);
    for (HWND h : subtree) FindLocked(h)->destroying = true;
  }
  // The wait happens while the window is still in the table and visible, and with the mutex
  // released.
  if (shown_top_level) WaitUntilOnScreen({window});
  HWND capture = GetCapture();
  // The capture is given up before the teardown, so that WM_CAPTURECHANGED is sent while the
  // window's record still exists.
  if (std::find(subtree.begin(), subtree.end(), capture) != subtree.end()) ReleaseCapture();
  DestroyTree(window);
  return TRUE;
}

// Windows of this process are looked up first. The lock is dropped before the search goes on to
// other processes' windows, so TRUE does not mean that FindLocked will find the handle.
BOOL WINAPI IsWindow(HWND window) {
  {
    std::lock_guard lock(TheState().mutex);
    if (FindLocked(window)) return TRUE;
  }
  return FindRemoteWindow(window) ? TRUE : FALSE;
}

// Climbs from the window upwards, so a descendant at any depth counts, but a window is not its own
// child. The climb ends at the first window without WS_CHILD, so a top-level window is no child of
// the parent it was created with.
BOOL WINAPI IsChild(HWND parent, HWND window) {
  std::lock_guard lock(TheState().mutex);
  auto w = FindLocked(window);
  while (w && (w->style & WS_CHILD) != 0) {
    if (w->parent == parent) return TRUE;
    w = FindLocked(w->parent);
  }
  return FALSE;
}

HWND WINAPI GetParent(HWND window) {
  std::lock_guard lock(TheState().mutex);
  auto w = FindLocked(window);
  if (!w) {
    platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // For a top-level window this is the parent passed at creation. Null with no error set means
  // that it has none.
  return w->parent;
}

HWND WINAPI GetAncestor(HWND window, UINT flags) {
  std::lock_guard lock(TheState().mutex);
  auto w = FindLocked(window);
  if (!w) return nullptr;
  // The stored parent is given only for a child; a top-level window answers with the desktop.
  // Flags other than GA_PARENT lead to the top-level window.
  if (flags == GA_PARENT) return (w->style & WS_CHILD) != 0 ? w->parent : kDesktop;
  return TopLevelLocked(window);
}

HWND WINAPI GetDesktopWindow() { return kDesktop; }

HWND WINAPI GetWindow(HWND window, UINT command) {
  std::lock_guard lock(TheState().mutex);
  auto w = FindLocked(window);
  if (!w) {
    platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (command == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
  if (command == GW_HWNDNEXT && (w->style & WS_CHILD) != 0) {
    auto parent = FindLocked(w->parent);
    if (!parent) return nullptr;
    auto it = std::find(parent->children.begin(), parent->children.end(), window);
    // The iterator moves on before it is read, so the last sibling yields null and not the end of
    // the list.
    if (it != parent->children.end() && ++it != parent->children.end()) return *it;
  }
  return nullptr;
}

// Works on a list taken under the lock and calls the procedure without it, so the procedure may
// create or destroy windows. Windows created during the walk are not visited. A procedure that
// stops the walk early still leaves the result TRUE.
BOOL WINAPI EnumChildWindows(HWND parent, WNDENUMPROC procedure, LPARAM param) {
  std::vector<HWND> all;
  {
    std::lock_guard lock(TheState().mutex);
    CollectSubtreeLocked(parent, &all);
  }
  if (all.empty()) return FALSE;
  // Entry 0 is the parent itself, so the walk starts at 1. Each handle is checked just before its
  // call, because an earlier call may have destroyed it.
  for (std::size_t i = 1; i < all.size(); ++i) {
    if (IsWindow(all[i]) && !procedure(all[i], param)) break;
  }
  return TRUE;
}

DWORD WINAPI GetWindowThreadProcessId(HWND window, LPDWORD process_id) {
  {
    std::lock_guard lock(TheState().mutex);
    if (auto w = FindLocked(window)) {
      if (process_id != nullptr) *process_id = GetCurrentProcessId();
      return w->thread_id;
    }
  }
  std::optional<RemoteWindow> other = FindRemoteWindow(window);
  if (!other) {
    platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (process_id != nullptr) *process_id = other->process;
  return other->thread;
}

// This process's windows first, then those of the others; a class atom
// names a class of this process only.
HWND WINAPI FindWindowW(LPCWSTR class_name, LPCWSTR window_name) {
  {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    for (auto& [id, w] : s.windows) {
      // Children are not found by this search, and neither are windows whose destruction has
      // begun, although they are still in the table.
      if ((w->style & WS_CHILD) != 0 || w->destroying) continue;
      if (class_name != nullptr) {
        if (IS_INTRESOURCE(class_name) ? w->window_class->atom != static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(class_name))
                                       : !SameNameIgnoringCase(w->window_class->name, class_name)) {
          continue;
        }
      }
      if (window_name != nullptr && !SameNameIgnoringCase(w->text, window_name)) continue;
      return w->handle;
    }
  }
  if (IS_INTRESOURCE(class_name) && class_name != nullptr) return nullptr;
  const std::u16string wanted_class = TextOf(class_name), wanted_title = TextOf(window_name);
  // Null is passed on as null, meaning that any class or title will do, whereas an empty string
  // asks for an empty one.
  return FindRemoteWindowByName(class_name == nullptr ? nullptr : &wanted_class,
                                window_name == nullptr ? nullptr : &wanted_title);
}

LONG_PTR WINAPI GetWindowLongPtrW(HWND window, int index) {
  std::lock_guard lock(TheState().mutex);
  auto w = FindLocked(window);
  if (!w) {
    platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->procedure);
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_ID:
      return w->id;
    case GWL_STYLE:
      // The cast to LONG makes the 32-bit style a signed value before it is widened. WS_POPUP, the
      // top bit, therefore comes back negative where LONG_PTR has 64 bits.
      return static_cast<LONG>(w->style);
    case GWL_EXSTYLE:
      return static_cast<LONG>(w->ex_style);
    case GWLP_USERDATA:
      return w->user_data;
    default:
      break;
  }
  // The whole value must lie within the extra bytes. With 16 bytes and an 8-byte LONG_PTR, index 8
  // is accepted since 8 + 8 = 16, and index 9 is refused. The test for negatives comes first
  // because the cast would turn them into huge numbers.
  if (index < 0 || static_cast<std::size_t>(index) + sizeof(LONG_PTR) > w->extra_bytes) {
    platform::Fail(ERROR_INVALID_INDEX);
    return 0;
  }
  LONG_PTR value = 0;
  // Copied bytewise because the index need not be a multiple of the size of LONG_PTR.
  std::memcpy(&value, reinterpret_cast<const BYTE*>(w->extra.data()) + index, sizeof value);
  return value;
}

// Exchanges one value under the lock and returns the former one. Nothing is sent or redrawn:
// setting WS_VISIBLE here, for example, changes the record without the messages and invalidation
// of ShowWindow.
LONG_PTR WINAPI SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
  std::lock_guard lock(TheState().mutex);
  auto w = FindLocked(window);
  if (!w) {
    platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR old = 0;
  switch (index) {
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->procedure);
      // Takes effect with the next CallProcedure. The old procedure is returned so that the new
      // one can pass messages on to it through CallWindowProcW.
      w->procedure = reinterpret_cast<WNDPROC>(value);
      return old;
    case GWLP_HINSTANCE:
      old = reinterpret_cast<LONG_PTR>(w->instance);
      w->instance = reinterpret_cast<HINSTANCE>(value);
      return old;
    case GWLP_ID:
      old = w->id;
      w->id = value;
      return old;
    case GWL_STYLE:
      old = static_cast<LONG>(w->style);
      w->style = static_cast<DWORD>(value);
      return old;
    case GWL_EXSTYLE:
      old = static_cast<LONG>(w->ex_style);
      w->ex_style = static_cast<DWORD>(value);
      return old;
    case GWLP_USERDATA:
      old = w->user_data;
      w->user_data = value;
      return old;
    default:
      break;
  }
  if (index < 0 || static_cast<std::size_t>(index) + sizeof(LONG_PTR) > w->extra_bytes) {
    platform::Fail(ERROR_INVALID_INDEX);
    return 0;
  }
  BYTE* at = reinterpret_cast<BYTE*>(w->extra.data()) + index;
  std::memcpy(&old, at, sizeof old);
  std::memcpy(at, &value, sizeof value);
  return old;
}

LONG WINAPI GetWindowLongW(HWND window, int index) { return static_cast<LONG>(GetWindowLongPtrW(window, index)); }

LONG WINAPI SetWindowLongW(HWND window, int index, LONG value) {
  return static_cast<LONG>(SetWindowLongPtrW(window, index, value));
}

int WINAPI GetDlgCtrlID(HWND window) { return static_cast<int>(GetWindowLongPtrW(window, GWLP_ID)); }

HWND WINAPI GetDlgItem(HWND dialog, int id) {
  std::lock_guard lock(TheState().mutex);
  auto w = FindLocked(dialog);
  if (!w) {
    platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // Only direct children are searched, and the first match in the parent's list wins when ids
  // repeat.
  for (HWND child : w->children) {
    if (auto c = FindLocked(child); c && c->id == id) return child;
  }
  platform::Fail(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

BOOL WINAPI SetWindowTextW(HWND window, LPCWSTR text) {
  if (!IsWindow(window)) return platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
  // The text goes through the window's procedure, so a control can react to it or keep it in its
  // own way. The record's text changes only when the message reaches DefWindowProcW.
  return SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) != 0 ? TRUE : FALSE;
}

int WINAPI GetWindowTextW(HWND window, LPWSTR buffer, int size) {
  if (!IsWindow(window)) return platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
  if (buffer == nullptr || size <= 0) return 0;
  return static_cast<int>(SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int WINAPI GetWindowTextLengthW(HWND window) {
  if (!IsWindow(window)) return platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
  return static_cast<int>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0));
}

// Returns whether the window was visible before, not whether the call succeeded. There are three
// ways through: nothing changes and it returns at once; a visible window is minimised or restored
// in place; or visibility really changes, with WM_SHOWWINDOW sent before the style is altered.
BOOL WINAPI ShowWindow(HWND window, int command) {
  bool show = command != SW_HIDE;
  bool was_visible;
  bool top_level;
  bool minimized_changed = false;
  bool activated = false;
  WINDOWPOS position{};
  {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    auto w = FindLocked(window);
    if (!w) return platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
    was_visible = (w->style & WS_VISIBLE) != 0;
    top_level = (w->style & WS_CHILD) == 0;
    // A minimised window stays visible, with WS_MINIMIZE, until it is shown
    // again.
    const bool was_minimized = (w->style & WS_MINIMIZE) != 0;
    if (command == SW_MINIMIZE) {
      w->style |= WS_MINIMIZE;
    } else if (show) {
      w->style &= ~WS_MINIMIZE;
    }
    // For a visible minimised window and SW_RESTORE, WS_MINIMIZE is cleared and this becomes true,
    // so the call goes on although visibility stays the same. SW_HIDE leaves WS_MINIMIZE alone, so
    // hiding a hidden window ends at the check below.
    minimized_changed = was_minimized != ((w->style & WS_MINIMIZE) != 0);
    position = WINDOWPOS{window, nullptr, w->rect.left, w->rect.top, w->rect.right - w->rect.left,
                         w->rect.bottom - w->rect.top, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER};
    if (was_visible == show && !minimized_changed) return was_visible ? TRUE : FALSE;
  }
  if (was_visible == show) {
    // Minimised or restored in place: the window is told of its new state,
    // and the display shows it so.
    const bool minimized = command == SW_MINIMIZE;
    if (top_level) NotePixelsChanged(window);
    NotifyPositionChanged(window, position, false, false);
    SendMessageW(window, WM_SIZE, minimized ? SIZE_MINIMIZED : SIZE_RESTORED,
                 MAKELPARAM(position.cx, position.cy));
    return was_visible ? TRUE : FALSE;
  }
  SendMessageW(window, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  // A top-level window is waited for before WS_VISIBLE is removed, and with the mutex released.
  if (!show && top_level) WaitUntilOnScreen({window});
  {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    auto w = FindLocked(window);
    // The WM_SHOWWINDOW handler may have destroyed the window, so the record is fetched again.
    if (!w) return was_visible ? TRUE : FALSE;
    if (show) {
      w->style |= WS_VISIBLE;
      InvalidateLocked(*w, nullptr, true);
      // Only a top-level window becomes foreground and active, and neither happens with the two
      // commands that show without activating or with WS_EX_NOACTIVATE.
      if (top_level && command != SW_SHOWNA && command != SW_SHOWNOACTIVATE && (w->ex_style & WS_EX_NOACTIVATE) == 0) {
        s.foreground = window;
        QueueLocked(w->thread_id)->active = window;
        activated = true;
      }
    } else {
      w->style &= ~WS_VISIBLE;
      if (auto parent = FindLocked(w->parent); parent && !top_level) {
        RECT r = w->rect;
        // A hidden child leaves its area to the parent, which has to paint it again. The child no
        // longer has WS_VISIBLE, so the invalidation does not reach it.
        InvalidateLocked(*parent, &r, true);
      }
      if (s.foreground == window) s.foreground = nullptr;
    }
    position.flags |= show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW;
  }
  if (top_level) NotePixelsChanged(window);
  if (activated) NoteRaised(window, true);
  NotifyPositionChanged(window, position, false, false);
  return was_visible ? TRUE : FALSE;
}

BOOL WINAPI IsWindowVisible(HWND window) {
  std::lock_guard lock(TheState().mutex);
  auto w = FindLocked(window);
  return w && IsVisibleLocked(*w) ? TRUE : FALSE;
}

BOOL WINAPI EnableWindow(HWND window, BOOL enable) {
  bool was_disabled;
  {
    std::lock_guard lock(TheState().mutex);
    auto w = FindLocked(window);
    if (!w) return platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
    was_disabled = (w->style & WS_DISABLED) != 0;
    // Nothing is sent if the state stays as it is. An enabled window with a nonzero enable
    // compares false with false and returns here.
    if (was_disabled == !enable) return was_disabled ? TRUE : FALSE;
    if (enable) {
      w->style &= ~WS_DISABLED;
    } else {
      w->style |= WS_DISABLED;
    }
  }
  // A disabled window must not go on holding the mouse, so its capture is released before
  // WM_ENABLE tells it of the change.
  if (!enable && GetCapture() == window) ReleaseCapture();
  SendMessageW(window, WM_ENABLE, enable, 0);
  return was_disabled ? TRUE : FALSE;
}

BOOL WINAPI IsWindowEnabled(HWND window) {
  std::lock_guard lock(TheState().mutex);
  auto w = FindLocked(window);
  return w && (w->style & WS_DISABLED) == 0 ? TRUE : FALSE;
}

// Computes the new rectangle and invalidates under the lock, then shows or hides, informs the
// display and sends the notices without it. WM_WINDOWPOSCHANGED goes out even if neither place nor
// size changed.
BOOL WINAPI SetWindowPos(HWND window, HWND insert_after, int x, int y, int width, int height, UINT flags) {
  WINDOWPOS position{};
  bool moved = false;
  bool sized = false;
  bool top_level = false;
  {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    auto w = FindLocked(window);
    if (!w) return platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
    top_level = (w->style & WS_CHILD) == 0;
    RECT old = w->rect;
    RECT r = old;
    if ((flags & SWP_NOMOVE) == 0) {
      // Right and bottom are worked out while left and top are still the old ones, so the size is
      // kept. A window from 10 to 110 moved to x 50 gets 50 + 100 = 150 as its right edge.
      r.right = x + (r.right - r.left);
      r.bottom = y + (r.bottom - r.top);
      r.left = x;
      r.top = y;
    }
    if ((flags & SWP_NOSIZE) == 0) {
      // Measured from the left and top as they are after a move. Negative sizes become 0, so the
      // rectangle is never inverted.
      r.right = r.left + std::max(width, 0);
      r.bottom = r.top + std::max(height, 0);
    }
    moved = r.left != old.left || r.top != old.top;
    sized = (r.right - r.left) != (old.right - old.left) || (r.bottom - r.top) != (old.bottom - old.top);
    w->rect = r;
    if (sized && w->image) {
      w->image = ResizedImage(*w->image, r.right - r.left, r.bottom - r.top);
    }
    if ((flags & SWP_NOREDRAW) == 0 && (moved || sized)) {
      if (!top_level) {
        if (auto parent = FindLocked(w->parent)) {
          // The parent repaints both the place the child left and the place it now covers. Both
          // rectangles are in the parent's coordinates, as child rectangles are.
          InvalidateLocked(*parent, &old, true);
          InvalidateLocked(*parent, &r, true);
        }
      }
      if (sized) InvalidateLocked(*w, nullptr, true);
    }
    position = WINDOWPOS{window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, flags};
  }
  if ((flags & SWP_SHOWWINDOW) != 0) ShowWindow(window, (flags & SWP_NOACTIVATE) != 0 ? SW_SHOWNA : SW_SHOW);
  if ((flags & SWP_HIDEWINDOW) != 0) ShowWindow(window, SW_HIDE);
  if (top_level && (moved || sized)) NotePixelsChanged(window);
  // Only the top of the z-order is kept, and only by the display.
  if (top_level && (flags & SWP_NOZORDER) == 0 && (insert_after == HWND_TOP || insert_after == HWND_TOPMOST)) {
    NoteRaised(window, false);
  }
  NotifyPositionChanged(window, position, moved, sized);
  return TRUE;
}

BOOL WINAPI MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
  // HWND_TOP is itself null, so without SWP_NOZORDER the null passed here would raise a top-level
  // window.
  return SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL WINAPI GetWindowRect(HWND window, LPRECT rect) {
  if (rect == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  // The desktop is answered before the table is consulted, where it would be an unknown window.
  if (window == kDesktop) {
    *rect = RECT{0, 0, platform::ScreenWidth(), platform::ScreenHeight()};
    return TRUE;
  }
  std::lock_guard lock(TheState().mutex);
  auto w = FindLocked(window);
  if (!w) return platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
  POINT origin = ScreenOriginLocked(*w);
  *rect = RECT{origin.x, origin.y, origin.x + (w->rect.right - w->rect.left), origin.y + (w->rect.bottom - w->rect.top)};
  return TRUE;
}

// Windows have no frame of their own in this model: the client area is as large as the window
// rectangle, only starting at (0, 0).
BOOL WINAPI GetClientRect(HWND window, LPRECT rect) {
  if (rect == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  if (window == kDesktop) {
    *rect = RECT{0, 0, platform::ScreenWidth(), platform::ScreenHeight()};
    return TRUE;
  }
  std::lock_guard lock(TheState().mutex);
  auto w = FindLocked(window);
  if (!w) return platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
  *rect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  return TRUE;
}

BOOL WINAPI ClientToScreen(HWND window, LPPOINT point) {
  std::lock_guard lock(TheState().mutex);
  auto w = FindLocked(window);
  if (!w || point == nullptr) return platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
  // Client and window origin are the same point, so the screen origin is all that has to be added.
  // ScreenToClient subtracts the same value.
  POINT origin = ScreenOriginLocked(*w);
  point->x += origin.x;
  point->y += origin.y;
  return TRUE;
}

BOOL WINAPI ScreenToClient(HWND window, LPPOINT point) {
  std::lock_guard lock(TheState().mutex);
  auto w = FindLocked(window);
  if (!w || point == nullptr) return platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
  POINT origin = ScreenOriginLocked(*w);
  point->x -= origin.x;
  point->y -= origin.y;
  return TRUE;
}

namespace {

// Goes through the children from last to first, so that a later sibling wins where two overlap,
// and descends into the first one hit. Hidden and disabled children are passed over, which lets
// the point fall to a sibling beneath or to the window itself. Right and bottom edges are outside:
// a child from 0 to 10 contains 9 but not 10.
HWND DeepestAtLocked(const Window& window, POINT screen) {
  for (auto it = window.children.rbegin(); it != window.children.rend(); ++it) {
    auto child = FindLocked(*it);
    if (!child || (child->style & WS_VISIBLE) == 0 || (child->style & WS_DISABLED) != 0) continue;
    POINT o = ScreenOriginLocked(*child);
    if (screen.x >= o.x && screen.x < o.x + (child->rect.right - child->rect.left) && screen.y >= o.y &&
        screen.y < o.y + (child->rect.bottom - child->rect.top)) {
      return DeepestAtLocked(*child, screen);
    }
  }
  return window.handle;
}

}  // namespace

namespace platform::window_internal {

HWND WindowFromPointLocked(POINT point) {
  State& s = TheState();
  // The foreground window lies on top, then later windows over earlier ones.
  std::vector<std::shared_ptr<Window>> tops;
  for (auto& [id, w] : s.windows) {
    if ((w->style & WS_CHILD) == 0 && (w->style & WS_VISIBLE) != 0 && (w->ex_style & WS_EX_TRANSPARENT) == 0) {
      tops.push_back(w);
    }
  }
  std::reverse(tops.begin(), tops.end());
  // The sort only moves topmost windows and the foreground window to the front. It must be stable,
  // or the reversed table order within each group would be lost.
  std::stable_sort(tops.begin(), tops.end(), [&](const auto& a, const auto& b) {
    bool a_top = (a->ex_style & WS_EX_TOPMOST) != 0 || a->handle == s.foreground;
    bool b_top = (b->ex_style & WS_EX_TOPMOST) != 0 || b->handle == s.foreground;
    return a_top && !b_top;
  });
  for (auto& w : tops) {
    if (point.x >= w->rect.left && point.x < w->rect.right && point.y >= w->rect.top && point.y < w->rect.bottom) {
      // A disabled top-level window takes the point itself, without a search among its children,
      // so the point does not reach windows behind it.
      if ((w->style & WS_DISABLED) != 0) return w->handle;
      return DeepestAtLocked(*w, point);
    }
  }
  return nullptr;
}

}  // namespace platform::window_internal

HWND WINAPI WindowFromPoint(POINT point) {
  std::lock_guard lock(TheState().mutex);
  return WindowFromPointLocked(point);
}

BOOL WINAPI SetForegroundWindow(HWND window) {
  State& s = TheState();
  std::unique_lock lock(s.mutex);
  auto w = FindLocked(window);
  if (!w) return FALSE;
  HWND top = TopLevelLocked(window);
  s.foreground = top;
  // The window may belong to another thread, so its own thread's queue is changed and not the
  // caller's.
  QueueLocked(w->thread_id)->active = top;
  lock.unlock();
  NoteRaised(top, true);
  return TRUE;
}

BOOL WINAPI SwitchToThisWindow(HWND window, BOOL) { return SetForegroundWindow(window); }

HWND WINAPI GetForegroundWindow() {
  std::lock_guard lock(TheState().mutex);
  return TheState().foreground;
}

HWND WINAPI SetActiveWindow(HWND window) {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  auto w = FindLocked(window);
  // The active window is kept per thread, so a window of another thread is refused. Null can
  // therefore mean a refusal or that no window was active before.
  if (!w || w->thread_id != GetCurrentThreadId()) return nullptr;
  auto q = CurrentQueueLocked();
  HWND old = q->active;
  q->active = TopLevelLocked(window);
  return old;
}

HWND WINAPI GetActiveWindow() {
  std::lock_guard lock(TheState().mutex);
  return CurrentQueueLocked()->active;
}

// Focus is kept per thread, and null takes it away from the current holder. The queue is updated
// before the messages go out, so GetFocus in a WM_KILLFOCUS handler already gives the new window.
// Focus that stays where it is sends nothing.
HWND WINAPI SetFocus(HWND window) {
  HWND old;
  {
    std::lock_guard lock(TheState().mutex);
    auto q = CurrentQueueLocked();
    if (window != nullptr) {
      auto w = FindLocked(window);
      if (!w) {
        platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
      if (w->thread_id != GetCurrentThreadId()) {
        platform::Fail(ERROR_ACCESS_DENIED);
        return nullptr;
      }
    }
    old = q->focus;
    if (old == window) return old;
    q->focus = window;
  }
  if (old != nullptr) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
  if (window != nullptr) SendMessageW(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND WINAPI GetFocus() {
  std::lock_guard lock(TheState().mutex);
  return CurrentQueueLocked()->focus;
}

HWND WINAPI SetCapture(HWND window) {
  HWND old = GetCapture();
  // A handle that is no window leaves the capture as it is; giving it up is the task of
  // ReleaseCapture.
  if (!IsWindow(window)) return old;
  SetCaptureTo(window);
  return old;
}

BOOL WINAPI ReleaseCapture() {
  SetCaptureTo(nullptr);
  return TRUE;
}

HWND WINAPI GetCapture() {
  std::lock_guard lock(TheState().mutex);
  return TheState().capture;
}

BOOL WINAPI GetCursorPos(LPPOINT point) {
  if (point == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(TheState().mutex);
  *point = TheState().cursor;
  return TRUE;
}

BOOL WINAPI SetCursorPos(int x, int y) {
  platform::InjectMouseMoveForTesting(x, y);
  return TRUE;
}

BOOL WINAPI TrackMouseEvent(LPTRACKMOUSEEVENT track) {
  if (track == nullptr || track->cbSize != sizeof(TRACKMOUSEEVENT)) return platform::Fail(ERROR_INVALID_PARAMETER);
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  auto w = FindLocked(track->hwndTrack);
  if (!w) return platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
  if ((track->dwFlags & TME_CANCEL) != 0) {
    // Cancelling ends the tracking only if this window is the one tracked, since the state holds a
    // single window and it may be another's.
    if ((track->dwFlags & TME_LEAVE) != 0 && s.mouse_tracked == track->hwndTrack) s.mouse_tracked = nullptr;
    return TRUE;
  }
  // Only leave tracking is recorded; requests without TME_LEAVE succeed and change nothing.
  if ((track->dwFlags & TME_LEAVE) == 0) return TRUE;
  s.mouse_tracked = track->hwndTrack;
  return TRUE;
}

BOOL WINAPI InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  if (window == nullptr) {
    for (auto& [id, w] : s.windows) {
      // A null window means all windows of this process. Starting from the top-level ones is
      // enough, as InvalidateLocked descends to visible children. The rectangle is not used in
      // this case.
      if ((w->style & WS_CHILD) == 0) InvalidateLocked(*w, nullptr, erase != FALSE);
    }
    return TRUE;
  }
  auto w = FindLocked(window);
  if (!w) return platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
  InvalidateLocked(*w, rect, erase != FALSE);
  return TRUE;
}

BOOL WINAPI ValidateRect(HWND window, const RECT* rect) {
  std::lock_guard lock(TheState().mutex);
  auto w = FindLocked(window);
  if (!w) return platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
  // The update area is kept as one rectangle: it goes when the validated
  // rectangle covers it.
  if (rect == nullptr || (rect->left <= w->update.left && rect->top <= w->update.top &&
                          rect->right >= w->update.right && rect->bottom >= w->update.bottom)) {
    // These three belong together: the rectangle counts only while update_pending is set. A
    // validation that covers only part changes nothing, so with 0 to 100 pending, validating 0 to
    // 50 leaves 0 to 100.
    w->update_pending = false;
    w->erase_pending = false;
    w->update = RECT{};
  }
  return TRUE;
}

BOOL WINAPI GetUpdateRect(HWND window, LPRECT rect, BOOL) {
  std::lock_guard lock(TheState().mutex);
  auto w = FindLocked(window);
  if (!w) return platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
  if (rect != nullptr) *rect = w->update_pending ? w->update : RECT{};
  return w->update_pending ? TRUE : FALSE;
}

BOOL WINAPI UpdateWindow(HWND window) {
  bool pending;
  {
    std::lock_guard lock(TheState().mutex);
    auto w = FindLocked(window);
    if (!w) return platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
    // A hidden window gets no WM_PAINT, but its update area stays pending for when it is shown.
    pending = w->update_pending && IsVisibleLocked(*w);
  }
  if (pending) SendMessageW(window, WM_PAINT, 0, 0);
  return TRUE;
}

// Gives the standard answer to messages that a procedure does not handle. The text messages work
// on the record's text, and WM_SYSCOMMAND turns menu commands into calls. It takes the lock only
// for short stretches, because several cases send further messages or call functions that lock
// themselves.
LRESULT WINAPI DefWindowProcW(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_PAINT:
      // Without the drawing part the update area is validated all the same.
      if (const WindowDrawing* d = TheWindowDrawing()) {
        d->default_paint(window);
      } else {
        ValidateRect(window, nullptr);
      }
      return 0;
    case WM_ERASEBKGND: {
      HBRUSH brush = nullptr;
      {
        std::lock_guard lock(TheState().mutex);
        if (auto record = FindLocked(window)) brush = record->window_class->info.hbrBackground;
      }
      // Zero tells the sender that the background was not erased, which holds for a class without
      // a brush.
      if (brush == nullptr) return 0;
      if (const WindowDrawing* d = TheWindowDrawing()) d->erase_background(window, reinterpret_cast<HDC>(w), brush);
      return 1;
    }
    case WM_SETTEXT: {
      bool top_level;
      {
        std::lock_guard lock(TheState().mutex);
        auto record = FindLocked(window);
        if (!record) return FALSE;
        record->text = TextOf(reinterpret_cast<LPCWSTR>(l));
        RetitleWindow(record->remote, record->text);
        top_level = (record->style & WS_CHILD) == 0;
      }
      // The display shows the title.
      if (top_level) NotePixelsChanged(window);
      return TRUE;
    }
    case WM_GETTEXT: {
      std::lock_guard lock(TheState().mutex);
      auto record = FindLocked(window);
      if (!record || w == 0) return 0;
      // The size counts the terminating zero, so one place is kept for it; a size of 0 was turned
      // away above because the subtraction would wrap. For the text Hello and a size of 4, three
      // characters and the zero are written and 3 is returned.
      std::size_t n = std::min<std::size_t>(record->text.size(), static_cast<std::size_t>(w) - 1);
      auto* out = reinterpret_cast<LPWSTR>(l);
      std::copy_n(record->text.data(), n, out);
      out[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard lock(TheState().mutex);
      auto record = FindLocked(window);
      return record ? static_cast<LRESULT>(record->text.size()) : 0;
    }
    case WM_SYSCOMMAND:
      // The low four bits of the command are used by the system and must be masked off: 0xF012
      // becomes 0xF010, which is SC_MOVE.
      if ((w & 0xFFF0) == SC_MOVE) {
        RunMoveLoop(window);
      } else if ((w & 0xFFF0) == SC_CLOSE) {
        // Posted and not sent, so the window is closed from the message loop after this call has
        // returned, not in the middle of it.
        PostMessageW(window, WM_CLOSE, 0, 0);
      } else if ((w & 0xFFF0) == SC_MINIMIZE) {
        ShowWindow(window, SW_MINIMIZE);
      } else if ((w & 0xFFF0) == SC_RESTORE) {
        ShowWindow(window, SW_RESTORE);
      }
      return 0;
    case WM_SYSKEYDOWN:
      // Alt+F4 closes the top-level window as its close box would.
      if (w == VK_F4 && (l & (LPARAM{1} << 29)) != 0) {
        HWND top;
        {
          std::lock_guard lock(TheState().mutex);
          top = TopLevelLocked(window);
        }
        if (top != nullptr) SendMessageW(top, WM_SYSCOMMAND, SC_CLOSE, 0);
      }
      return 0;
    case WM_MOUSEWHEEL: {
      // A child that does not scroll hands the wheel to its parent.
      HWND parent = nullptr;
      {
        std::lock_guard lock(TheState().mutex);
        if (auto record = FindLocked(window); record && (record->style & WS_CHILD) != 0) parent = record->parent;
      }
      return parent != nullptr ? SendMessageW(parent, message, w, l) : 0;
    }
    default:
      return 0;
  }
}

LRESULT WINAPI CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM w, LPARAM l) {
  if (procedure == nullptr) return 0;
  return procedure(window, message, w, l);
}

HRESULT WINAPI SetWindowTheme(HWND window, LPCWSTR sub_app_name, LPCWSTR sub_id_list) {
  std::lock_guard lock(TheState().mutex);
  auto w = FindLocked(window);
  if (!w) return static_cast<HRESULT>(0x80070578);  // HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE)
  // The names are only stored in the record; a null name is kept as an empty string.
  w->theme_app = TextOf(sub_app_name);
  w->theme_list = TextOf(sub_id_list);
  return 0;
}

namespace {

// The system's cursors and the application icon: handles that name them.
HANDLE SystemImage(LPCWSTR name, ULONG_PTR kind) {
  // Resource ids lie below 0x10000, so the kind from bit 20 on cannot mix with them. IDC_ARROW and
  // IDI_APPLICATION are both 32512, or 0x7F00, and become 0x107F00 and 0x207F00.
  return reinterpret_cast<HANDLE>((kind << 20) | reinterpret_cast<ULONG_PTR>(name));
}

bool IsSystemCursor(LPCWSTR name) {
  // A name given as text is an address, so it must be turned away before it is compared as a
  // number. Null passes this test as id 0 and fails the range below.
  if (!IS_INTRESOURCE(name)) return false;
  auto id = reinterpret_cast<ULONG_PTR>(name);
  return id >= 32512 && id <= 32651;
}

}  // namespace

HCURSOR WINAPI LoadCursorW(HINSTANCE instance, LPCWSTR name) {
  // Only the system's cursors, asked for without a module, are available; other requests fail.
  if (instance == nullptr && IsSystemCursor(name)) return static_cast<HCURSOR>(SystemImage(name, 1));
  platform::Fail(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

HICON WINAPI LoadIconW(HINSTANCE instance, LPCWSTR name) {
  if (instance == nullptr) {
    if (name == IDI_APPLICATION) return static_cast<HICON>(SystemImage(name, 2));
    platform::Fail(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  // A module's icon is its icon group; the group's resource names it (the
  // last error is FindResourceW's when there is none).
  return reinterpret_cast<HICON>(FindResourceW(instance, name, RT_GROUP_ICON));
}

// Hands cursors and icons to their own loaders; the wanted size and the load flags have no
// influence. Other image types, bitmaps included, fail.
HANDLE WINAPI LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int, int, UINT) {
  if (type == IMAGE_CURSOR) return LoadCursorW(instance, name);
  if (type == IMAGE_ICON) return LoadIconW(instance, name);
  platform::Fail(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

HCURSOR WINAPI SetCursor(HCURSOR cursor) {
  std::lock_guard lock(TheState().mutex);
  HCURSOR old = TheState().current_cursor;
  TheState().current_cursor = cursor;
  return old;
}

HCURSOR WINAPI GetCursor() {
  std::lock_guard lock(TheState().mutex);
  return TheState().current_cursor;
}
