// The per-thread message queues: sent, posted, paint and timer messages, the
// retrieval loop over the layer's clock, dispatching, the window move loop,
// and the input injector.
#include <algorithm>
#include <chrono>

#include "platform/base/clock.h"
#include "platform/base/fault.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/thread.h"
#include "platform/win32/kernel/waitable.h"
#include "platform/win32/window/controls.h"
#include "platform/win32/window/window_internal.h"

namespace platform::window_internal {

// Carries messages between threads through one queue per thread, with all queues guarded by the
// mutex in TheState(). Posting and sending append to the target's queue and notify its condition
// variable. Retrieve, behind GetMessageW, PeekMessageW and WaitMessage, runs on the owning thread
// and takes sent messages first, then posted ones, the quit flag, paints and due timers;
// DispatchMessageW passes the message on to the window's procedure. The injector updates the
// shared pointer, button and key state and posts matching input. Functions ending in Locked need
// the caller to hold the mutex, which window procedures must run without.
void WakeLocked(DWORD thread_id) {
  State& s = TheState();
  auto it = s.queues.find(thread_id);
  if (it != s.queues.end()) it->second->wake.notify_all();
}

// Milliseconds cut to 32 bits, so the value wraps to 0 after 2^32 ms, about 49.7 days; compare two
// times by unsigned subtraction.
std::uint32_t MessageTimeLocked() { return static_cast<std::uint32_t>(MonotonicMs()); }

namespace {

HWND const kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));

// A test's advance of the virtual clock wakes every message loop, so that
// timers that fell due run.
void EnsureClockHook() {
  // The function-local static registers the hook once per process, however many threads call this.
  // The hook takes the state's mutex, so whoever moves the clock must not hold it.
  static const std::uint64_t id = RegisterClockWaiter([] {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    for (auto& [thread, queue] : s.queues) queue->wake.notify_all();
  });
  (void)id;
}

// Climbs the parent chain only while the window has WS_CHILD, so an owned popup does not count as
// part of its owner.
bool IsSelfOrChildLocked(HWND filter, HWND window) {
  if (filter == window) return true;
  auto w = FindLocked(window);
  while (w && (w->style & WS_CHILD) != 0) {
    if (w->parent == filter) return true;
    w = FindLocked(w->parent);
  }
  return false;
}

// A null filter lets window and thread messages through, and kThreadMessagesOnly lets through just
// those without a window. The range 0 to 0 means no range; otherwise both ends are included.
bool MatchesLocked(HWND hwnd, UINT message, HWND filter, UINT first, UINT last) {
  if (filter == kThreadMessagesOnly) {
    if (hwnd != nullptr) return false;
  } else if (filter != nullptr && !IsSelfOrChildLocked(filter, hwnd)) {
    return false;
  }
  if (first == 0 && last == 0) return true;
  return message >= first && message <= last;
}

// Runs one message sent to this thread; called and returns with the lock held.
void RunSentLocked(std::unique_lock<std::mutex>& lock, Queue& queue) {
  std::shared_ptr<SentMessage> sent = queue.sent.front();
  queue.sent.pop_front();
  ++queue.in_send;
  // The procedure may call back into functions that take this mutex, which is not recursive. While
  // it is free, more messages can arrive and nested sends can run, so the record is popped
  // beforehand and in_send is a counter, not a flag.
  lock.unlock();
  LRESULT result = CallProcedure(sent->window, sent->message, sent->w, sent->l);
  lock.lock();
  --queue.in_send;
  sent->result = result;
  sent->done = true;
  // Runs with the lock held, so the callback must not take the state's mutex itself.
  if (sent->answer_elsewhere) sent->answer_elsewhere(result, true);
  if (!sent->notify_only) WakeLocked(sent->sender);
}

// Quit is set apart from Message for the quit flag; PeekMessageW reports both as a message.
enum class Got { Nothing, Message, Quit };

Got Retrieve(MSG* out, HWND filter, UINT first, UINT last, UINT remove, bool wait) {
  EnsureClockHook();
  State& s = TheState();
  std::unique_lock lock(s.mutex);
  auto queue = CurrentQueueLocked();
  // The press this thread took has been handled.
  if (s.press_taken) {
    // The press counts as handled when its thread comes back for another message, which includes a
    // nested loop inside the handler. Another thread leaves the mark alone unless the owner window
    // is gone.
    if (auto owner = FindLocked(s.press_owner); !owner || owner->thread_id == queue->thread_id) {
      s.press_owner = nullptr;
      s.press_taken = false;
    }
  }
  while (true) {
    // Sent messages run here whatever the filter says and are not returned to the caller. The loop
    // starts over after each one, because the lock was released and the queues may have changed.
    if (!queue->sent.empty()) {
      RunSentLocked(lock, *queue);
      continue;
    }
    for (auto it = queue->posted.begin(); it != queue->posted.end(); ++it) {
      if (!MatchesLocked(it->hwnd, it->message, filter, first, last)) continue;
      *out = *it;
      if ((remove & PM_REMOVE) != 0) {
        // The owner is only marked here, not cleared: the handler has yet to run and may set a
        // capture, so following input must still go to this window.
        if (it->hwnd == s.press_owner && (it->message == WM_LBUTTONDOWN || it->message == WM_RBUTTONDOWN)) {
          s.press_taken = true;
        }
        queue->message_pos = it->pt;
        if (it->message == WM_KEYDOWN || it->message == WM_SYSKEYDOWN || it->message == WM_KEYUP ||
            it->message == WM_SYSKEYUP) {
          // The thread's own key table changes as the key message is removed, not when the key was
          // injected, so GetKeyState agrees with the message being handled. A look without
          // PM_REMOVE changes nothing.
          queue->keys[it->wParam & 0xFF] = it->message == WM_KEYDOWN || it->message == WM_SYSKEYDOWN;
        }
        queue->posted.erase(it);
      }
      return Got::Message;
    }
    // Checked after the posted messages, so those that match the filter are delivered before the
    // quit. A filter on one window hides the quit and leaves the flag set for a later call.
    if (queue->quit && (filter == nullptr || filter == kThreadMessagesOnly)) {
      *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue->quit_code), 0, MessageTimeLocked(), s.cursor};
      if ((remove & PM_REMOVE) != 0) queue->quit = false;
      return Got::Quit;
    }
    // Paint messages are made up from the window's state and not queued. PM_REMOVE has no effect
    // on them: the same window is reported again until its update_pending is cleared.
    for (auto& [id, w] : s.windows) {
      if (w->thread_id != queue->thread_id || !w->update_pending || w->destroying || !IsVisibleLocked(*w)) continue;
      if (!MatchesLocked(w->handle, WM_PAINT, filter, first, last)) continue;
      *out = MSG{w->handle, WM_PAINT, 0, 0, MessageTimeLocked(), s.cursor};
      return Got::Message;
    }
    std::uint64_t now = MonotonicMs();
    std::uint64_t next_due = UINT64_MAX;
    for (auto& t : queue->timers) {
      if (!MatchesLocked(t.window, WM_TIMER, filter, first, last)) continue;
      if (t.due <= now) {
        *out = MSG{t.window, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.procedure), static_cast<DWORD>(now), s.cursor};
        // The next due time counts from now and not from the old one, so missed periods are not
        // made up. With an elapse of 100 and a due time of 1000, a read at 1350 gives one message
        // and sets 1450.
        if ((remove & PM_REMOVE) != 0) t.due = now + t.elapse;
        return Got::Message;
      }
      next_due = std::min(next_due, t.due);
    }
    if (!wait) return Got::Nothing;
    // No timer matches the filter, so only a notification can end the wait. After any wake the
    // whole scan runs again, which also covers spurious wakes.
    if (next_due == UINT64_MAX) {
      BlockedCall blocked("GetMessageW");
      queue->wake.wait(lock);
    } else if (IsVirtualTime()) {
      // An idle loop in virtual time moves the clock to its next timer, as
      // an expiring wait does.
      lock.unlock();
      // Unlocked, because the clock hook takes the same mutex and other threads must be able to
      // post meanwhile. Timers already due have returned above, so the difference is above zero,
      // and it fits 32 bits because an elapse is a UINT.
      SleepMs(static_cast<std::uint32_t>(next_due - now));
      lock.lock();
    } else {
      queue->wake.wait_for(lock, std::chrono::milliseconds(next_due - now));
    }
  }
}

// For a target on another thread only: a thread that queued a message to itself here would wait on
// its own queue. The record is shared, so it outlives a sender that gives up. timed_out is written
// only on a timeout, so the caller sets it to false first.
LRESULT SendAcross(const std::shared_ptr<Window>& target, UINT message, WPARAM w, LPARAM l, std::uint32_t timeout_ms,
                   bool* timed_out) {
  State& s = TheState();
  std::unique_lock lock(s.mutex);
  auto me = CurrentQueueLocked();
  auto sent = std::make_shared<SentMessage>();
  sent->window = target->handle;
  sent->message = message;
  sent->w = w;
  sent->l = l;
  sent->sender = me->thread_id;
  auto queue = QueueLocked(target->thread_id);
  queue->sent.push_back(sent);
  queue->wake.notify_all();
  return WaitForAnswerLocked(lock, *me, sent, timeout_ms, timed_out);
}

}  // namespace

// Time and pointer position are taken at posting, so a message read late still tells where the
// pointer was when it was queued.
void PostToLocked(DWORD thread_id, HWND window, UINT message, WPARAM w, LPARAM l) {
  State& s = TheState();
  auto queue = QueueLocked(thread_id);
  queue->posted.push_back(MSG{window, message, w, l, MessageTimeLocked(), s.cursor});
  queue->wake.notify_all();
}

LRESULT WaitForAnswerLocked(std::unique_lock<std::mutex>& lock, Queue& me, const std::shared_ptr<SentMessage>& sent,
                            std::uint32_t timeout_ms, bool* timed_out) {
  // Fixed once, so wakes and messages run in between do not extend the wait. It is not used when
  // the timeout is INFINITE.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  BlockedCall blocked("SendMessageW");
  while (!sent->done) {
    // Serving its own sent messages while it waits keeps two threads from blocking each other:
    // when A sends to B and B's procedure sends back to A, A answers here and B can then finish.
    if (!me.sent.empty()) {
      RunSentLocked(lock, me);
      continue;
    }
    if (timeout_ms == INFINITE) {
      me.wake.wait(lock);
    } else if (me.wake.wait_until(lock, deadline) == std::cv_status::timeout && !sent->done) {
      // The record stays queued; its answer, if it comes, is dropped.
      sent->notify_only = true;
      *timed_out = true;
      return 0;
    }
  }
  return sent->result;
}

// Runs a nested message loop on the calling thread until the left button's release, a quit, a
// GetMessageW error or the window's end. It moves the top-level window, not necessarily the one
// passed in.
void RunMoveLoop(HWND window) {
  HWND top;
  POINT start;
  RECT start_rect{};
  {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    // The button is down, or its release still waits in this thread's queue
    // behind the moves of the drag.
    auto queue = CurrentQueueLocked();
    const bool released_later = std::any_of(queue->posted.begin(), queue->posted.end(),
                                            [](const MSG& m) { return m.message == WM_LBUTTONUP; });
    if (!s.left_down && !released_later) return;
    top = TopLevelLocked(window);
    // From where the press was, which the pointer may have left already.
    start = queue->message_pos;
    if (auto t = FindLocked(top)) start_rect = t->rect;
  }
  SetCapture(window);
  MSG m;
  while (true) {
    BOOL got = GetMessageW(&m, nullptr, 0, 0);
    if (got == 0) {
      // The nested GetMessageW used up the quit, so it is raised again with its code for the outer
      // loop to end on.
      PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    if (got == -1) break;
    if (m.message == WM_LBUTTONUP) break;
    if (m.message == WM_MOUSEMOVE) {
      // Computed from the starting rectangle and not from the last position, so errors do not add
      // up. With left 100, a press at x 130 and the pointer at x 150, the new left is 100 + 20 =
      // 120.
      SetWindowPos(top, nullptr, start_rect.left + (m.pt.x - start.x), start_rect.top + (m.pt.y - start.y), 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      continue;
    }
    // Other messages from WM_MOUSEMOVE to 0x020D are dropped during the drag; everything else,
    // such as paints and timers, is dispatched so that windows stay alive.
    if (m.message >= WM_MOUSEMOVE && m.message <= 0x020D) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
    if (!IsWindow(window)) return;
  }
  if (GetCapture() == window) ReleaseCapture();
}

}  // namespace platform::window_internal

using namespace platform::window_internal;

// The mutex covers just the lookup, as CallProcedure must run without it. A handle not found here
// is offered to other processes, and 0 is returned when that fails, which a caller can't tell from
// an answer of 0.
LRESULT WINAPI SendMessageW(HWND window, UINT message, WPARAM w, LPARAM l) {
  std::shared_ptr<Window> target;
  {
    std::lock_guard lock(TheState().mutex);
    target = FindLocked(window);
  }
  if (!target) {
    LRESULT answer = 0;
    return SendToOtherProcess(window, message, w, l, INFINITE, &answer) ? answer : 0;
  }
  if (target->thread_id == GetCurrentThreadId()) return CallProcedure(window, message, w, l);
  bool timed_out = false;
  return SendAcross(target, message, w, l, INFINITE, &timed_out);
}

// The flags are ignored, and the timeout does not limit a call to a window of the calling thread.
// On failure 0 is returned and *result stays untouched.
LRESULT WINAPI SendMessageTimeoutW(HWND window, UINT message, WPARAM w, LPARAM l, UINT, UINT timeout,
                                   PDWORD_PTR result) {
  std::shared_ptr<Window> target;
  {
    std::lock_guard lock(TheState().mutex);
    target = FindLocked(window);
  }
  LRESULT answer = 0;
  if (!target) {
    if (!SendToOtherProcess(window, message, w, l, timeout, &answer)) return 0;
  } else if (target->thread_id == GetCurrentThreadId()) {
    answer = CallProcedure(window, message, w, l);
  } else {
    bool timed_out = false;
    answer = SendAcross(target, message, w, l, timeout, &timed_out);
    if (timed_out) {
      platform::Fail(ERROR_TIMEOUT);
      return 0;
    }
  }
  if (result != nullptr) *result = static_cast<DWORD_PTR>(answer);
  return 1;
}

BOOL WINAPI SendNotifyMessageW(HWND window, UINT message, WPARAM w, LPARAM l) {
  std::shared_ptr<Window> target;
  {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    target = FindLocked(window);
    if (!target) return platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
    if (target->thread_id != GetCurrentThreadId()) {
      auto sent = std::make_shared<SentMessage>();
      sent->window = window;
      sent->message = message;
      sent->w = w;
      sent->l = l;
      // Nobody waits for this record, so RunSentLocked skips waking a sender, and none is filled
      // in.
      sent->notify_only = true;
      auto queue = QueueLocked(target->thread_id);
      queue->sent.push_back(sent);
      queue->wake.notify_all();
      return TRUE;
    }
  }
  CallProcedure(window, message, w, l);
  return TRUE;
}

BOOL WINAPI PostMessageW(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (auto fault = platform::CheckFault("PostMessageW")) return platform::Fail(*fault);
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  if (window == nullptr) {
    PostToLocked(GetCurrentThreadId(), nullptr, message, w, l);
    return TRUE;
  }
  auto target = FindLocked(window);
  if (!target) return PostToOtherProcess(window, message, w, l);
  PostToLocked(target->thread_id, window, message, w, l);
  return TRUE;
}

BOOL WINAPI PostThreadMessageW(DWORD thread_id, UINT message, WPARAM w, LPARAM l) {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  // Windows needs the thread to have a queue already.
  if (s.queues.find(thread_id) == s.queues.end()) return platform::Fail(ERROR_INVALID_THREAD_ID);
  PostToLocked(thread_id, nullptr, message, w, l);
  return TRUE;
}

// The quit is a flag and not a queued message: a second call before it is read just replaces the
// exit code.
void WINAPI PostQuitMessage(int exit_code) {
  std::lock_guard lock(TheState().mutex);
  auto queue = CurrentQueueLocked();
  queue->quit = true;
  queue->quit_code = exit_code;
  queue->wake.notify_all();
}

// Three outcomes besides the null check: 1 for a message, 0 for a quit and -1 for a bad window
// handle. A loop that tests only for nonzero treats -1 as a message.
BOOL WINAPI GetMessageW(LPMSG message, HWND window, UINT first, UINT last) {
  if (message == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  if (window != nullptr && window != reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)) && !IsWindow(window)) {
    platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  // A posted WM_QUIT ends the loop as PostQuitMessage's does.
  Got got = Retrieve(message, window, first, last, PM_REMOVE, true);
  return got == Got::Quit || message->message == WM_QUIT ? FALSE : TRUE;
}

BOOL WINAPI PeekMessageW(LPMSG message, HWND window, UINT first, UINT last, UINT remove) {
  if (message == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  return Retrieve(message, window, first, last, remove, false) == Got::Nothing ? FALSE : TRUE;
}

// Leaves what it finds in place for the next read. Sent messages are run during the wait but do
// not end it.
BOOL WINAPI WaitMessage() {
  MSG m;
  Retrieve(&m, nullptr, 0, 0, PM_NOREMOVE, true);
  return TRUE;
}

BOOL WINAPI InSendMessage() {
  std::lock_guard lock(TheState().mutex);
  return CurrentQueueLocked()->in_send > 0 ? TRUE : FALSE;
}

LRESULT WINAPI DispatchMessageW(const MSG* message) {
  if (message == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  if (message->message == WM_TIMER && message->lParam != 0) {
    // Retrieve put the SetTimer procedure in lParam. It is called directly, before the window
    // check, so timers without a window work too.
    reinterpret_cast<TIMERPROC>(message->lParam)(message->hwnd, WM_TIMER, message->wParam, message->time);
    return 0;
  }
  if (message->hwnd == nullptr) return 0;
  {
    std::lock_guard lock(TheState().mutex);
    auto w = FindLocked(message->hwnd);
    if (!w) return platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
    if (w->thread_id != GetCurrentThreadId()) return platform::Fail(ERROR_WINDOW_OF_OTHER_THREAD);
  }
  return CallProcedure(message->hwnd, message->message, message->wParam, message->lParam);
}

BOOL WINAPI TranslateMessage(const MSG* message) {
  if (message == nullptr || (message->message != WM_KEYDOWN && message->message != WM_SYSKEYDOWN)) return FALSE;
  auto key = static_cast<UINT>(message->wParam);
  // GetKeyState reads the thread's table, which follows removed messages, so shift is as it was at
  // this key press even if it has since been released.
  const bool shift = (GetKeyState(static_cast<int>(VK_SHIFT)) & 0x8000) != 0;
  WCHAR c = 0;
  if (key >= 'A' && key <= 'Z') {
    // Letter keys carry the capital's code: key 65 gives 'A' with shift and 65 + 32 = 97, 'a',
    // without.
    c = static_cast<WCHAR>(shift ? key : key + 32);
  } else if ((key >= '0' && key <= '9') || key == VK_SPACE || key == VK_BACK || key == VK_RETURN || key == VK_ESCAPE || key == VK_TAB) {
    c = static_cast<WCHAR>(key);
  }
  if (c == 0) return FALSE;
  PostMessageW(message->hwnd, message->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR, c, message->lParam);
  return TRUE;
}

UINT_PTR WINAPI SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure) {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  std::shared_ptr<Queue> queue;
  if (window != nullptr) {
    auto w = FindLocked(window);
    if (!w) {
      platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (w->thread_id != GetCurrentThreadId()) {
      platform::Fail(ERROR_ACCESS_DENIED);
      return 0;
    }
  } else {
    // Without a window the caller's id is ignored and a fresh one is given, so such a call adds a
    // timer and does not restart one.
    id = s.next_timer_id++;
  }
  queue = CurrentQueueLocked();
  elapse = std::max<UINT>(elapse, 10);
  for (auto& t : queue->timers) {
    // The same window and id restart the existing timer with the new period, counted from now.
    if (t.window == window && t.id == id) {
      t.elapse = elapse;
      t.procedure = procedure;
      t.due = platform::MonotonicMs() + elapse;
      queue->wake.notify_all();
      return window == nullptr ? id : 1;
    }
  }
  queue->timers.push_back(Timer{window, id, elapse, procedure, platform::MonotonicMs() + elapse});
  queue->wake.notify_all();
  return window == nullptr ? id : (id == 0 ? 1 : id);
}

// Finds only timers of the calling thread. Timer messages are made from this list at retrieval, so
// none is produced after the erase.
BOOL WINAPI KillTimer(HWND window, UINT_PTR id) {
  std::lock_guard lock(TheState().mutex);
  auto queue = CurrentQueueLocked();
  for (auto it = queue->timers.begin(); it != queue->timers.end(); ++it) {
    if (it->window == window && it->id == id) {
      queue->timers.erase(it);
      return TRUE;
    }
  }
  return platform::Fail(ERROR_TIMER_NOT_FOUND);
}

namespace {

// Either side's key makes VK_SHIFT read as down. A plain VK_SHIFT also counts as the left key but
// not as the right one. Only the high bit is reported.
SHORT KeyStateIn(const bool* keys, int virtual_key) {
  bool down = keys[virtual_key & 0xFF];
  if (virtual_key == static_cast<int>(VK_SHIFT)) down = down || keys[VK_LSHIFT] || keys[VK_RSHIFT];
  if (virtual_key == static_cast<int>(VK_LSHIFT)) down = down || keys[VK_SHIFT];
  return down ? static_cast<SHORT>(0x8000) : 0;
}

}  // namespace

// Reads the shared table that PostKey changes at once, so an injected key shows here before its
// message is read.
SHORT WINAPI GetAsyncKeyState(int virtual_key) {
  std::lock_guard lock(TheState().mutex);
  return KeyStateIn(TheState().keys, virtual_key);
}

SHORT WINAPI GetKeyState(int virtual_key) {
  std::lock_guard lock(TheState().mutex);
  return KeyStateIn(CurrentQueueLocked()->keys, virtual_key);
}

namespace platform::window_internal {
namespace {

// Makes a top-level window the foreground and its thread's active window,
// unless it asks not to be activated. The caller holds the state's mutex.
bool ActivateLocked(HWND top_level) {
  State& s = TheState();
  auto t = FindLocked(top_level);
  if (!t || (t->ex_style & WS_EX_NOACTIVATE) != 0) return false;
  s.foreground = top_level;
  QueueLocked(t->thread_id)->active = top_level;
  return true;
}

void PostMouseLocked(HWND target, UINT message, POINT screen) {
  State& s = TheState();
  auto w = FindLocked(target);
  if (!w) return;
  POINT origin = ScreenOriginLocked(*w);
  // The buttons are read at this point, so callers set left_down and right_down first. Coordinates
  // become relative to the window's origin: screen 150,90 with origin 100,50 gives 50,40.
  WPARAM keys = (s.left_down ? MK_LBUTTON : 0) | (s.right_down ? MK_RBUTTON : 0);
  PostToLocked(w->thread_id, target, message, keys, MAKELPARAM(screen.x - origin.x, screen.y - origin.y));
}

void PostMouse(HWND target, UINT message, POINT screen) {
  std::lock_guard lock(TheState().mutex);
  PostMouseLocked(target, message, screen);
}

// The capture, else the window that took a press its thread has not handled
// yet (the injector goes on while the press waits in that thread's queue,
// so the moves and the release that follow it reach the window that may
// still set a capture as it handles the press, as they would if the window
// were found when its thread reads them), else the window under the
// pointer.
HWND MouseTargetLocked(POINT screen) {
  State& s = TheState();
  // A capture or press owner whose window no longer exists is passed over.
  if (s.capture != nullptr && FindLocked(s.capture)) return s.capture;
  if (s.press_owner != nullptr && FindLocked(s.press_owner)) return s.press_owner;
  return WindowFromPointLocked(screen);
}

HWND MouseTarget(POINT screen) {
  std::lock_guard lock(TheState().mutex);
  return MouseTargetLocked(screen);
}

// The window that asked to hear of the pointer's leaving gets WM_MOUSELEAVE
// once the pointer is over another window (or none), and is forgotten.
void LeaveUnless(HWND under) {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  HWND tracked = s.mouse_tracked;
  if (tracked == nullptr || tracked == under) return;
  // Cleared before posting, so one request yields at most one message.
  s.mouse_tracked = nullptr;
  if (auto w = FindLocked(tracked)) PostToLocked(w->thread_id, tracked, WM_MOUSELEAVE, 0, 0);
}

// The focus window when it lies in `top` (or `top` is null: the foreground
// window's), else that top-level window itself.
HWND KeyTargetLocked(HWND top) {
  State& s = TheState();
  auto t = FindLocked(top != nullptr ? top : s.foreground);
  if (!t) return nullptr;
  auto queue = QueueLocked(t->thread_id);
  if (queue->focus != nullptr && TopLevelLocked(queue->focus) == t->handle) return queue->focus;
  return t->handle;
}

void PostKey(HWND top, UINT virtual_key, bool down) {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  bool* keys = s.keys;
  const bool was_down = keys[virtual_key & 0xFF];
  // The shared table changes even when no window is there to get the message. was_down is saved
  // first, to recognise repeats and the release of Alt.
  keys[virtual_key & 0xFF] = down;
  HWND target = KeyTargetLocked(top);
  auto w = FindLocked(target);
  if (!w) return;
  // Alt makes every key a system key, as does F10; Ctrl+Alt does not.
  const bool alt = keys[VK_MENU] || (virtual_key == VK_MENU && !down && was_down);
  // Releasing Alt has already cleared its entry, so alt relies on was_down to make that release a
  // WM_SYSKEYUP.
  const bool system = (alt && !keys[VK_CONTROL]) || virtual_key == VK_F10;
  UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
  // Bit 0 is a repeat count of 1, bit 29 Alt, bit 30 the earlier state and bit 31 a release. A
  // repeated press with Alt gives 0x60000001, a plain release 0xC0000001.
  LPARAM l = 1;
  if (alt) l |= LPARAM{1} << 29;
  if (down && was_down) l |= LPARAM{1} << 30;
  if (!down) l |= static_cast<LPARAM>(0xC0000000u);
  PostToLocked(w->thread_id, target, message, virtual_key, l);
}

}  // namespace

void InjectKeyInto(HWND top_level, UINT virtual_key, bool down) { PostKey(top_level, virtual_key, down); }

// Goes to the window under the pointer, regardless of capture, press owner and focus.
void InjectWheel(int delta) {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  POINT p = s.cursor;
  HWND target = WindowFromPointLocked(p);
  auto w = FindLocked(target);
  if (!w) return;
  WPARAM keys = (s.left_down ? MK_LBUTTON : 0) | (s.right_down ? MK_RBUTTON : 0);
  // The wheel's message carries screen coordinates.
  PostToLocked(w->thread_id, target, WM_MOUSEWHEEL, MAKEWPARAM(static_cast<int>(keys), delta), MAKELPARAM(p.x, p.y));
}

void NotePointerLeft() { LeaveUnless(nullptr); }

void NoteActivatedByDisplay(HWND top_level) {
  std::lock_guard lock(TheState().mutex);
  ActivateLocked(top_level);
}

}  // namespace platform::window_internal

namespace platform {

using window_internal::LeaveUnless;
using window_internal::MouseTarget;
using window_internal::MouseTargetLocked;
using window_internal::PostMouseLocked;
using window_internal::PostMouse;

void InjectMouseMoveForTesting(int screen_x, int screen_y) {
  POINT p{screen_x, screen_y};
  {
    std::lock_guard lock(TheState().mutex);
    TheState().cursor = p;
  }
  // The lock is released first, since LeaveUnless and MouseTarget take it themselves. The leave
  // message is posted before the move.
  LeaveUnless(WindowFromPoint(p));
  if (HWND target = MouseTarget(p)) PostMouse(target, WM_MOUSEMOVE, p);
}

void InjectMouseButtonForTesting(MouseButton button, bool down) {
  HWND activated = nullptr;
  {
    // The button's state changes as its message is queued, so that nothing
    // sees the one without the other (the move loop looks for the release
    // when the button is up).
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    const POINT p = s.cursor;
    HWND target = MouseTargetLocked(p);
    (button == MouseButton::Left ? s.left_down : s.right_down) = down;
    // Only the first button of a chord sets the owner; a second press keeps it.
    if (down && s.press_owner == nullptr) {
      s.press_owner = target;
      s.press_taken = false;
    }
    // The target was picked above, so this last release still reaches the press owner although the
    // owner is forgotten here.
    if (!s.left_down && !s.right_down) {
      s.press_owner = nullptr;
      s.press_taken = false;
    }
    if (target == nullptr) return;
    if (down) {
      // A press activates the window's top-level window.
      HWND top = TopLevelLocked(target);
      if (ActivateLocked(top)) activated = top;
    }
    UINT message = button == MouseButton::Left ? (down ? WM_LBUTTONDOWN : WM_LBUTTONUP)
                                               : (down ? WM_RBUTTONDOWN : WM_RBUTTONUP);
    PostMouseLocked(target, message, p);
  }
  if (activated != nullptr) window_internal::NoteRaised(activated, true);
}

void InjectClickForTesting(int screen_x, int screen_y) {
  InjectMouseMoveForTesting(screen_x, screen_y);
  InjectMouseButtonForTesting(MouseButton::Left, true);
  InjectMouseButtonForTesting(MouseButton::Left, false);
}

void InjectKeyForTesting(UINT virtual_key, bool down) { window_internal::PostKey(nullptr, virtual_key, down); }

// Posts the character alone: no key message is made and no key table changes.
void InjectCharForTesting(WCHAR c) {
  HWND target;
  {
    std::lock_guard lock(TheState().mutex);
    target = window_internal::KeyTargetLocked(nullptr);
  }
  if (target == nullptr) return;
  PostMessageW(target, WM_CHAR, c, 1);
}

void InjectWheelForTesting(int delta) { window_internal::InjectWheel(delta); }

}  // namespace platform
