// Internals shared by the window system's files: the window and class
// tables, the per-thread queues and the top-level windows' images. One lock
// guards all of it; window procedures are never called while it is held.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/window/gdi.h"
#include "platform/win32/window/window.h"

namespace platform::window_internal {

// A top-level window's pixels: a premultiplied ARGB32 image, a surface of
// the drawing part (window_drawing.h; window_surface.h reads it).
class Image {
 public:
  Image(void* surface, int width, int height) : surface_(surface), width_(width), height_(height) {}
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  void* surface() const { return surface_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  void* surface_;
  int width_;
  int height_;
};

// A new window's pixels (at least 1 by 1), and pixels of a new size that keep
// what fits of `from`; null without the drawing part: the window then has no
// pixels and draws nowhere.
std::shared_ptr<Image> NewImage(int width, int height);
std::shared_ptr<Image> ResizedImage(const Image& from, int width, int height);

// A top-level window's entry in the machine's table of windows
// (window_remote.cpp); empty when the window is private to its process.
class Delivery;
struct RemoteLink {
  std::shared_ptr<Delivery> delivery;
  int slot = -1;
};

struct WindowClass {
  std::u16string name;
  ATOM atom = 0;
  WNDCLASSEXW info{};
};

struct Window {
  HWND handle = nullptr;
  DWORD thread_id = 0;
  std::shared_ptr<WindowClass> window_class;
  WNDPROC procedure = nullptr;
  DWORD style = 0;
  DWORD ex_style = 0;
  HWND parent = nullptr;  // the parent of a child window, the owner of a top-level one
  std::vector<HWND> children;  // creation order; later ones lie on top
  std::u16string text;
  RECT rect{};  // in the parent's client coordinates; screen coordinates for a top-level window
  LONG_PTR id = 0;
  LONG_PTR user_data = 0;
  HINSTANCE instance = nullptr;
  std::vector<LONG_PTR> extra;  // the class's extra bytes (a dialog's DWLP_ values), pointer-aligned
  std::size_t extra_bytes = 0;
  bool destroying = false;
  bool update_pending = false;
  bool erase_pending = false;
  RECT update{};  // client coordinates
  std::shared_ptr<Image> image;  // top-level windows only
  RemoteLink remote;             // top-level windows only
  std::u16string theme_app;
  std::u16string theme_list;
  // Dialogs.
  DLGPROC dialog_procedure = nullptr;
  bool dialog_ended = false;
  INT_PTR dialog_result = 0;
  int dialog_base_x = 0;
  int dialog_base_y = 0;
};

struct SentMessage {
  HWND window = nullptr;
  UINT message = 0;
  WPARAM w = 0;
  LPARAM l = 0;
  LRESULT result = 0;
  bool done = false;
  bool notify_only = false;  // SendNotifyMessage: nobody waits
  DWORD sender = 0;
  bool failed = false;  // a send to another process that no window answered
  // A message sent from another process: called with the lock held once it
  // has run (answered) or its thread went (not answered).
  std::function<void(LRESULT result, bool answered)> answer_elsewhere;
};

struct Timer {
  HWND window = nullptr;
  UINT_PTR id = 0;
  UINT elapse = 0;
  TIMERPROC procedure = nullptr;
  std::uint64_t due = 0;
};

struct Queue {
  DWORD thread_id = 0;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::vector<Timer> timers;
  bool quit = false;
  int quit_code = 0;
  int in_send = 0;  // nesting of sent messages being handled
  HWND focus = nullptr;
  HWND active = nullptr;
  // Where the pointer was when the message last retrieved was posted.
  POINT message_pos{};
  // The keyboard as of the key message last retrieved (GetKeyState).
  bool keys[256] = {};
  std::condition_variable wake;
};

struct State {
  std::mutex mutex;
  std::map<std::uintptr_t, std::shared_ptr<Window>> windows;
  std::vector<std::shared_ptr<WindowClass>> classes;
  std::map<DWORD, std::shared_ptr<Queue>> queues;
  std::uint32_t next_slot = 1;
  ATOM next_atom = 0xC000;
  UINT_PTR next_timer_id = 1;
  HWND capture = nullptr;
  HWND foreground = nullptr;
  POINT cursor{};
  bool left_down = false;
  bool right_down = false;
  // The window that took a press, until its thread has handled the press
  // (and could set a capture) or the last button is released; the pointer's
  // input goes to it meanwhile. Set when its thread has taken the press.
  HWND press_owner = nullptr;
  bool press_taken = false;
  HCURSOR current_cursor = nullptr;
  // The window that asked for WM_MOUSELEAVE (TrackMouseEvent), or none.
  HWND mouse_tracked = nullptr;
  // The keyboard as the injector left it: true while a key is down.
  bool keys[256] = {};
};

State& TheState();

// The state of each window of one of the system's controls, apart from the
// window table; its lock is never held while a window procedure runs.
template <typename T>
class ControlStates {
 public:
  T Copy(HWND window) {
    std::lock_guard lock(mutex_);
    return states_[window];
  }
  template <typename F>
  auto Update(HWND window, F f) {
    std::lock_guard lock(mutex_);
    return f(states_[window]);
  }
  void Forget(HWND window) {
    std::lock_guard lock(mutex_);
    states_.erase(window);
  }

 private:
  std::mutex mutex_;
  std::map<HWND, T> states_;
};

// The system's window classes (the drawing part's controls): the class of
// that name when the system provides it now ("BUTTON"; the rich-edit classes
// once their libraries are loaded), registered on first use; else null, as
// always in a program without the drawing part.
std::shared_ptr<WindowClass> SystemClassLocked(std::u16string_view name);

// Under the lock.
std::shared_ptr<Window> FindLocked(HWND window);
std::shared_ptr<Queue> QueueLocked(DWORD thread_id);  // made on first use
std::shared_ptr<Queue> CurrentQueueLocked();
HWND TopLevelLocked(HWND window);
HWND WindowFromPointLocked(POINT screen);
// The window's client origin in its top-level window's image, and its
// rectangle there clipped by its ancestors.
POINT ImageOriginLocked(const Window& window);
RECT VisibleImageRectLocked(const Window& window);
POINT ScreenOriginLocked(const Window& window);
bool IsVisibleLocked(const Window& window);
void InvalidateLocked(Window& window, const RECT* rect, bool erase);
void WakeLocked(DWORD thread_id);
std::uint32_t MessageTimeLocked();

// Under the lock: puts a posted message in a thread's queue.
void PostToLocked(DWORD thread_id, HWND window, UINT message, WPARAM w, LPARAM l);
// Under the lock: waits until `sent`, queued elsewhere, is answered,
// running the messages sent to this thread meanwhile; the answer, or 0 with
// *timed_out after `timeout_ms` of real time (INFINITE: no limit).
LRESULT WaitForAnswerLocked(std::unique_lock<std::mutex>& lock, Queue& me, const std::shared_ptr<SentMessage>& sent,
                            std::uint32_t timeout_ms, bool* timed_out);

// Window and class names compare without regard to (ASCII) case.
inline bool SameNameIgnoringCase(std::u16string_view a, std::u16string_view b) {
  auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) {
           return fold(x) == fold(y);
         });
}

// Top-level windows across processes (window_remote.cpp). Publishing and
// unpublishing are done without the lock; retitling under it or not.
RemoteLink PublishWindow(HWND handle, DWORD thread, const std::u16string& class_name, const std::u16string& title);
void RetitleWindow(const RemoteLink& link, const std::u16string& title);
void UnpublishWindow(RemoteLink& link);
// A live top-level window of another process of this session, by class and
// title (null matches any).
HWND FindRemoteWindowByName(const std::u16string* class_name, const std::u16string* title);
struct RemoteWindow {
  DWORD process = 0;
  DWORD thread = 0;
};
// A live window of another process, by handle.
std::optional<RemoteWindow> FindRemoteWindow(HWND handle);
// Posts or sends to a window of another process; on failure the last error
// is set (ERROR_INVALID_WINDOW_HANDLE, ERROR_NOT_ENOUGH_QUOTA for a full
// mailbox, ERROR_TIMEOUT, ERROR_MESSAGE_SYNC_ONLY for a post of a message
// whose parameters are pointers; such messages are not sent across either).
BOOL PostToOtherProcess(HWND window, UINT message, WPARAM w, LPARAM l);
bool SendToOtherProcess(HWND window, UINT message, WPARAM w, LPARAM l, UINT timeout_ms, LRESULT* result);

// Calls the window's procedure (without the lock).
LRESULT CallProcedure(HWND window, UINT message, WPARAM w, LPARAM l);
// Destroys what a dead thread left: its windows, timers and queue.
void ForgetThread(DWORD thread_id);
// Runs the move loop of WM_SYSCOMMAND SC_MOVE until the left button is up.
void RunMoveLoop(HWND window);

// Called after a top-level window's pixels changed or it was moved, shown,
// hidden, minimised, restored or retitled, so the X11 presenter (when the
// program has one and there is a display) shows it anew; after it was activated or put at the top of
// the z-order, so the display raises it (and, activated, gives it the
// keyboard).
void NotePixelsChanged(HWND top_level);
void NoteWindowGone(HWND top_level);
void NoteRaised(HWND top_level, bool activated);
// Before top-level windows are hidden or destroyed: waits, for at most two
// seconds in all and holding no lock, until the display has drawn the frames
// asked for so far (the last page a program painted is seen before its
// window goes). No wait without a display or once its connection is lost.
void WaitUntilOnScreen(const std::vector<HWND>& top_levels);
// Runs `hook` on the presentation's thread with the X11 window's id just
// before that window is unmapped or destroyed, after everything sent for it
// before has been flushed; an empty hook ends that. For tests.
void SetBeforeWindowLeavesDisplayForTesting(std::function<void(std::uint32_t)> hook);

// Input that comes from the display (window_presenter.cpp) into the
// injector (message_queue.cpp). A key of the keyboard whose focus is in
// `top_level`, by virtual key; the wheel at the pointer; the pointer gone
// off every window of this process.
void InjectKeyInto(HWND top_level, UINT virtual_key, bool down);
void InjectWheel(int delta);
void NotePointerLeft();
// The display gave the keyboard to `top_level` (a click, the window
// manager): it becomes the foreground and its thread's active window.
void NoteActivatedByDisplay(HWND top_level);
// A display shows the process's top-level windows: DISPLAY names an X11
// display that answered, and its connection is not lost
// (window_presenter.cpp; never without the drawing part).
bool DisplayShowsWindows();
// Somebody can answer a modal dialog: a display shows it, or a test answers
// the process's windows (PLATFORM_TEST_DESKTOP set in its environment).
bool DesktopCanBeAnswered();
// The modal loop of DialogBoxIndirectParamW without that question, for the
// system's own dialogs, which ask their own (message boxes, the chooser).
INT_PTR RunDialogBox(HINSTANCE instance, LPCDLGTEMPLATEW dialog, HWND parent, DLGPROC procedure, LPARAM init);

inline bool RectEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
inline RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (RectEmpty(r)) r = RECT{0, 0, 0, 0};
  return r;
}
inline RECT Union(const RECT& a, const RECT& b) {
  if (RectEmpty(a)) return b;
  if (RectEmpty(b)) return a;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

}  // namespace platform::window_internal
