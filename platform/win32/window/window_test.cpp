// Window classes, windows, the message queue, timers, input and dialogs on
// one thread.
#include "platform/win32/window/window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/system_info.h"
#include "platform/win32/kernel/thread.h"
#include "platform/win32/kernel/timing.h"

namespace {

struct Logged {
  HWND window;
  UINT message;
  WPARAM w;
  LPARAM l;
};

std::vector<Logged> g_wt_log;
LRESULT g_wt_create_answer = 0;

LRESULT CALLBACK WtRecordingProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  g_wt_log.push_back(Logged{window, message, w, l});
  if (message == WM_CREATE) return g_wt_create_answer;
  return DefWindowProcW(window, message, w, l);
}

constexpr char16_t kWtClass[] = u"WindowTestClass";

class WindowTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = WtRecordingProc;
    c.cbWndExtra = 2 * static_cast<int>(sizeof(LONG_PTR));
    c.lpszClassName = kWtClass;
    RegisterClassExW(&c);  // once per process; later tests find it registered
    g_wt_log.clear();
    g_wt_create_answer = 0;
  }
  void TearDown() override {
    for (HWND w : made_) {
      if (IsWindow(w)) DestroyWindow(w);
    }
    Drain();
    PlatformTest::TearDown();
  }

  HWND Make(DWORD style, int x, int y, int width, int height, HWND parent = nullptr, int id = 0) {
    HWND w = CreateWindowExW(0, kWtClass, u"title", style, x, y, width, height, parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    made_.push_back(w);
    return w;
  }

  // Dispatches what is queued; answers the messages seen.
  std::vector<UINT> Drain() {
    std::vector<UINT> seen;
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) break;
      seen.push_back(m.message);
      DispatchMessageW(&m);
    }
    return seen;
  }

  std::vector<UINT> LoggedFor(HWND window) const {
    std::vector<UINT> out;
    for (const Logged& e : g_wt_log) {
      if (e.window == window) out.push_back(e.message);
    }
    return out;
  }

  std::vector<HWND> made_;
};

TEST_F(WindowTest, RegistrationAndCreationFailWithWindowsCodes) {
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  c.lpfnWndProc = WtRecordingProc;
  c.lpszClassName = u"windowtestclass";  // names compare without case
  EXPECT_EQ(RegisterClassExW(&c), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

  EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
  EXPECT_EQ(CreateWindowExW(0, kWtClass, u"", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_TLW_WITH_WSCHILD);

  HWND gone = Make(WS_POPUP, 0, 0, 10, 10);
  ASSERT_TRUE(DestroyWindow(gone));
  struct Case {
    const char* name;
    bool ok;
  };
  RECT r;
  Case cases[] = {
      {"ShowWindow", ShowWindow(gone, SW_SHOW) != 0},
      {"GetWindowRect", GetWindowRect(gone, &r) != 0},
      {"PostMessageW", PostMessageW(gone, WM_USER, 0, 0) != 0},
      {"SetWindowTextW", SetWindowTextW(gone, u"x") != 0},
      {"InvalidateRect", InvalidateRect(gone, nullptr, TRUE) != 0},
      {"DestroyWindow", DestroyWindow(gone) != 0},
  };
  for (const Case& c2 : cases) {
    SCOPED_TRACE(c2.name);
    EXPECT_FALSE(c2.ok);
  }
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowTest, CreationAndDestructionSendTheirMessagesInOrder) {
  HWND parent = Make(WS_POPUP, 10, 20, 100, 50);
  HWND child = Make(WS_CHILD, 1, 2, 30, 40, parent, 7);
  EXPECT_EQ(LoggedFor(parent), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE}));
  EXPECT_EQ(GetParent(child), parent);
  EXPECT_EQ(GetDlgCtrlID(child), 7);
  EXPECT_EQ(GetDlgItem(parent, 7), child);

  g_wt_log.clear();
  ASSERT_TRUE(DestroyWindow(parent));
  std::vector<std::pair<HWND, UINT>> order;
  for (const Logged& e : g_wt_log) order.emplace_back(e.window, e.message);
  EXPECT_EQ(order, (std::vector<std::pair<HWND, UINT>>{
                       {parent, WM_DESTROY}, {child, WM_DESTROY}, {child, WM_NCDESTROY}, {parent, WM_NCDESTROY}}));
  EXPECT_FALSE(IsWindow(child));

  // A WM_CREATE answer of -1 fails the creation and leaves no window.
  g_wt_create_answer = -1;
  g_wt_log.clear();
  EXPECT_EQ(Make(WS_POPUP, 0, 0, 10, 10), nullptr);
  ASSERT_FALSE(g_wt_log.empty());
  EXPECT_FALSE(IsWindow(g_wt_log.front().window));
}

TEST_F(WindowTest, RetrievalTakesPostedThenPaintThenTimerMessages) {
  platform::SetVirtualTimeForTesting(true);
  HWND w = Make(WS_POPUP | WS_VISIBLE, 0, 0, 20, 20);
  Drain();
  ASSERT_NE(SetTimer(w, 1, 30, nullptr), 0u);
  platform::AdvanceClockForTesting(30);
  InvalidateRect(w, nullptr, FALSE);
  PostMessageW(w, WM_USER + 1, 0, 0);
  PostMessageW(w, WM_USER + 2, 0, 0);
  MSG m;
  // A range filter skips what lies outside it, and PM_NOREMOVE leaves it.
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_USER + 2, WM_USER + 2, PM_NOREMOVE));
  EXPECT_EQ(m.message, WM_USER + 2);
  std::vector<UINT> order;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
    order.push_back(m.message);
    DispatchMessageW(&m);
  }
  EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_PAINT, WM_TIMER}));
  // The default procedure validated the window while painting.
  EXPECT_FALSE(GetUpdateRect(w, nullptr, FALSE));

  PostQuitMessage(3);
  EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), 0);
  EXPECT_EQ(m.wParam, 3u);
  KillTimer(w, 1);
}

TEST_F(WindowTest, TimersRunOnTheVirtualClock) {
  platform::SetVirtualTimeForTesting(true);
  HWND w = Make(WS_POPUP, 0, 0, 20, 20);
  Drain();
  ASSERT_NE(SetTimer(w, 1000, 30, nullptr), 0u);
  DWORD start = GetTickCount();
  std::vector<DWORD> ticks;
  MSG m;
  // An idle loop moves the virtual clock to its next timer at once.
  while (ticks.size() < 3 && GetMessageW(&m, nullptr, 0, 0)) {
    if (m.message == WM_TIMER && m.wParam == 1000) ticks.push_back(GetTickCount() - start);
    DispatchMessageW(&m);
  }
  EXPECT_EQ(ticks, (std::vector<DWORD>{30, 60, 90}));
  EXPECT_TRUE(KillTimer(w, 1000));
  EXPECT_FALSE(KillTimer(w, 1000));
  EXPECT_EQ(GetLastError(), ERROR_TIMER_NOT_FOUND);
}

TEST_F(WindowTest, PointsMapThroughTheTreeAndHitTheDeepestVisibleWindow) {
  HWND top = Make(WS_POPUP | WS_VISIBLE, 100, 200, 300, 300);
  HWND panel = Make(WS_CHILD | WS_VISIBLE, 10, 20, 100, 100, top);
  HWND button = Make(WS_CHILD | WS_VISIBLE, 5, 5, 20, 10, panel);
  HWND hidden = Make(WS_CHILD, 50, 50, 20, 20, panel);
  POINT p{1, 1};
  ASSERT_TRUE(ClientToScreen(button, &p));
  EXPECT_EQ(p.x, 116);
  EXPECT_EQ(p.y, 226);
  ASSERT_TRUE(ScreenToClient(panel, &p));
  EXPECT_EQ(p.x, 6);
  EXPECT_EQ(p.y, 6);

  struct Case {
    POINT at;
    HWND expected;
  };
  Case cases[] = {{{116, 226}, button}, {{165, 275}, panel}, {{100, 200}, top}, {{99, 200}, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at.x);
    EXPECT_EQ(WindowFromPoint(c.at), c.expected);
  }
  EXPECT_FALSE(IsWindowVisible(hidden));
  ShowWindow(panel, SW_HIDE);
  EXPECT_FALSE(IsWindowVisible(button));
  EXPECT_EQ(WindowFromPoint(POINT{116, 226}), top);

  // A later window lies over an earlier one; the foreground window over both
  // (a window shown at its creation comes to the foreground: the last one
  // here lies elsewhere).
  HWND later = Make(WS_POPUP | WS_VISIBLE, 350, 450, 100, 100);
  Make(WS_POPUP | WS_VISIBLE, 700, 700, 10, 10);
  EXPECT_EQ(WindowFromPoint(POINT{360, 460}), later);
  ASSERT_TRUE(SetForegroundWindow(top));
  EXPECT_EQ(WindowFromPoint(POINT{360, 460}), top);
  EXPECT_EQ(WindowFromPoint(POINT{420, 460}), later);
}

TEST_F(WindowTest, InjectedInputReachesTheWindowUnderThePointerOrTheCapture) {
  HWND top = Make(WS_POPUP | WS_VISIBLE, 100, 100, 200, 200);
  HWND child = Make(WS_CHILD | WS_VISIBLE, 50, 50, 40, 40, top);
  Drain();
  g_wt_log.clear();
  platform::InjectClickForTesting(160, 170);
  Drain();
  std::vector<Logged> mouse;
  for (const Logged& e : g_wt_log) {
    if (e.message >= WM_MOUSEMOVE && e.message <= WM_LBUTTONUP) mouse.push_back(e);
  }
  ASSERT_EQ(mouse.size(), 3u);
  for (const Logged& e : mouse) {
    EXPECT_EQ(e.window, child);
    EXPECT_EQ(GET_X_LPARAM(e.l), 10);
    EXPECT_EQ(GET_Y_LPARAM(e.l), 20);
  }
  EXPECT_EQ(mouse[1].message, WM_LBUTTONDOWN);
  EXPECT_EQ(mouse[1].w & MK_LBUTTON, MK_LBUTTON);
  EXPECT_EQ(GetForegroundWindow(), top);

  // With the capture, a move far outside still goes to the capturing window.
  SetCapture(child);
  g_wt_log.clear();
  platform::InjectMouseMoveForTesting(10, 10);
  Drain();
  ASSERT_EQ(LoggedFor(child), std::vector<UINT>{WM_MOUSEMOVE});
  EXPECT_EQ(GET_X_LPARAM(g_wt_log.back().l), 10 - 150);
  g_wt_log.clear();
  ReleaseCapture();
  EXPECT_EQ(LoggedFor(child), std::vector<UINT>{WM_CAPTURECHANGED});
  EXPECT_EQ(GetCapture(), nullptr);

  // Keys go to the focus window of the foreground window's thread.
  SetFocus(child);
  g_wt_log.clear();
  platform::InjectKeyForTesting('A', true);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  EXPECT_EQ(LoggedFor(child), (std::vector<UINT>{WM_KEYDOWN, WM_CHAR}));
  EXPECT_EQ(g_wt_log.back().w, static_cast<WPARAM>('a'));
}

// A window that takes the capture on its press, as a scroll bar's thumb
// does, and gives it back on the release.
LRESULT CALLBACK WtCapturingProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  g_wt_log.push_back(Logged{window, message, w, l});
  if (message == WM_LBUTTONDOWN) SetCapture(window);
  if (message == WM_LBUTTONUP) ReleaseCapture();
  return DefWindowProcW(window, message, w, l);
}

// The input that comes in while a press still waits in the queue (the user
// was faster than the program) goes where it would have gone had the press
// been handled at once: to the window that takes the capture on it, over
// another window and off every window alike. Once the press has been
// handled, the pointer goes by the capture and by what lies under it again.
TEST_F(WindowTest, InputBehindAPressNotYetHandledFollowsThePress) {
  HWND grip = Make(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  HWND other = Make(WS_POPUP | WS_VISIBLE, 200, 0, 100, 100);
  SetWindowLongPtrW(grip, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WtCapturingProc));
  Drain();
  g_wt_log.clear();
  platform::InjectMouseMoveForTesting(50, 50);
  platform::InjectMouseButtonForTesting(platform::MouseButton::Left, true);
  platform::InjectMouseMoveForTesting(250, 50);
  platform::InjectMouseMoveForTesting(500, 500);
  platform::InjectMouseButtonForTesting(platform::MouseButton::Left, false);
  Drain();
  EXPECT_EQ(LoggedFor(grip), (std::vector<UINT>{WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_MOUSEMOVE, WM_LBUTTONUP,
                                                WM_CAPTURECHANGED}));
  EXPECT_EQ(LoggedFor(other), std::vector<UINT>{});
  // Off every window, in the capturing window's coordinates.
  LPARAM last_move = 0;
  for (const Logged& e : g_wt_log) {
    if (e.window == grip && e.message == WM_MOUSEMOVE) last_move = e.l;
  }
  EXPECT_EQ(GET_X_LPARAM(last_move), 500);

  // Handled: a press on a window that takes no capture leaves the pointer
  // to what lies under it.
  g_wt_log.clear();
  platform::InjectMouseMoveForTesting(250, 50);
  platform::InjectMouseButtonForTesting(platform::MouseButton::Left, true);
  Drain();
  platform::InjectMouseMoveForTesting(50, 50);
  platform::InjectMouseButtonForTesting(platform::MouseButton::Left, false);
  Drain();
  EXPECT_EQ(LoggedFor(other), (std::vector<UINT>{WM_MOUSEMOVE, WM_LBUTTONDOWN}));
  EXPECT_EQ(LoggedFor(grip), (std::vector<UINT>{WM_MOUSEMOVE, WM_LBUTTONUP}));
}

// The system's move loop, started by a press the program handles only after
// the whole drag has come in, moves the window from where the press was.
LRESULT CALLBACK WtLateDragProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_LBUTTONDOWN) {
    SendMessageW(window, WM_SYSCOMMAND, SC_MOVE | 2, 0);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

TEST_F(WindowTest, TheMoveLoopOfADragThatCameInWholeMovesTheWindowFromThePress) {
  HWND w = Make(WS_POPUP | WS_VISIBLE, 50, 20, 100, 100);
  SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WtLateDragProc));
  Drain();
  platform::InjectMouseMoveForTesting(60, 30);
  platform::InjectMouseButtonForTesting(platform::MouseButton::Left, true);
  platform::InjectMouseMoveForTesting(70, 35);
  platform::InjectMouseMoveForTesting(160, 80);
  platform::InjectMouseButtonForTesting(platform::MouseButton::Left, false);
  Drain();
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 150);
  EXPECT_EQ(r.top, 70);
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(WindowTest, WindowDataHoldsPointersTextsAndExtraBytes) {
  HWND w = Make(WS_POPUP, 0, 0, 10, 10);
  auto pointer = static_cast<LONG_PTR>(0x123456789ABCLL);
  SetWindowLongPtrW(w, GWLP_USERDATA, pointer);
  EXPECT_EQ(GetWindowLongPtrW(w, GWLP_USERDATA), pointer);
  EXPECT_EQ(SetWindowLongPtrW(w, sizeof(LONG_PTR), 5), 0);
  EXPECT_EQ(GetWindowLongPtrW(w, sizeof(LONG_PTR)), 5);
  EXPECT_EQ(GetWindowLongPtrW(w, 2 * sizeof(LONG_PTR)), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);

  ASSERT_TRUE(SetWindowTextW(w, u"Installer"));
  EXPECT_EQ(GetWindowTextLengthW(w), 9);
  WCHAR buffer[5];
  EXPECT_EQ(GetWindowTextW(w, buffer, 5), 4);
  EXPECT_EQ(std::u16string(buffer), u"Inst");
  EXPECT_EQ(FindWindowW(kWtClass, u"Installer"), w);
  EXPECT_EQ(FindWindowW(u"windowTESTclass", u"Installer"), w);
  EXPECT_EQ(FindWindowW(kWtClass, u"installer"), w);
  EXPECT_EQ(FindWindowW(kWtClass, u"Install"), nullptr);
  DWORD pid = 0;
  EXPECT_EQ(GetWindowThreadProcessId(w, &pid), GetCurrentThreadId());
  EXPECT_EQ(pid, GetCurrentProcessId());
}

// The system's move loop follows the pointer until the button goes up; the
// moves are injected from a timer the loop dispatches.
int g_wt_move_phase = 0;
LRESULT CALLBACK WtDragProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_LBUTTONDOWN) {
    SetTimer(window, 1, 10, nullptr);
    SendMessageW(window, WM_SYSCOMMAND, SC_MOVE | 2, 0);
    KillTimer(window, 1);
    return 0;
  }
  if (message == WM_TIMER) {
    if (g_wt_move_phase == 0) platform::InjectMouseMoveForTesting(75, 40);
    if (g_wt_move_phase == 1) platform::InjectMouseButtonForTesting(platform::MouseButton::Left, false);
    ++g_wt_move_phase;
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

TEST_F(WindowTest, TheMoveLoopDragsTheWindowWithThePointer) {
  platform::SetVirtualTimeForTesting(true);
  HWND w = Make(WS_POPUP | WS_VISIBLE, 50, 20, 100, 100);
  SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WtDragProc));
  g_wt_move_phase = 0;
  platform::InjectMouseMoveForTesting(60, 30);
  platform::InjectMouseButtonForTesting(platform::MouseButton::Left, true);
  Drain();
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 65);
  EXPECT_EQ(r.top, 30);
  EXPECT_EQ(GetCapture(), nullptr);
}

// Dialogs.
std::vector<BYTE> WtExtendedTemplate(DWORD style, WORD items) {
  std::vector<BYTE> t;
  auto word = [&](WORD v) {
    t.push_back(static_cast<BYTE>(v));
    t.push_back(static_cast<BYTE>(v >> 8));
  };
  auto dword = [&](DWORD v) {
    word(static_cast<WORD>(v));
    word(static_cast<WORD>(v >> 16));
  };
  word(1);
  word(0xFFFF);
  dword(0);                    // help id
  dword(WS_EX_CONTROLPARENT);  // extended style
  dword(style);
  word(items);
  word(0);
  word(0);
  word(178);
  word(135);
  word(0);  // no menu
  word(0);  // the dialog class
  for (char16_t c : std::u16string(u"Setup")) word(c);
  word(0);
  word(9);  // point size
  word(400);
  t.push_back(0);
  t.push_back(1);
  for (char16_t c : std::u16string(u"Segoe UI")) word(c);
  word(0);
  return t;
}

HWND g_wt_dialog = nullptr;
bool g_wt_dialog_was_visible = false;
INT_PTR CALLBACK WtDialogProc(HWND dialog, UINT message, WPARAM, LPARAM l) {
  if (message == WM_INITDIALOG) {
    g_wt_dialog = dialog;
    EXPECT_EQ(l, 42);
    SetTimer(dialog, 9, 100, nullptr);
    return TRUE;
  }
  if (message == WM_TIMER) {
    g_wt_dialog_was_visible = IsWindowVisible(dialog) != 0;
    KillTimer(dialog, 9);
    EndDialog(dialog, 7);
    return TRUE;
  }
  return FALSE;
}

// A modal dialog runs only where somebody can answer it; without a display
// (none is set for this process) nor a test that answers, it fails at once
// with the code of a window station that is not interactive.
TEST_F(WindowTest, AModalDialogRunsUntilItEndsWhereSomebodyCanAnswerIt) {
  unsetenv("DISPLAY");
  platform::SetVirtualTimeForTesting(true);
  HWND owner = Make(WS_POPUP | WS_VISIBLE, 0, 0, 50, 50);
  std::vector<BYTE> t = WtExtendedTemplate(WS_POPUP | WS_CLIPCHILDREN | DS_SETFONT, 0);
  struct Case {
    const char* answered_by;  // PLATFORM_TEST_DESKTOP, or null
    INT_PTR result;
    DWORD error;
  };
  for (const Case& c : {Case{nullptr, -1, ERROR_REQUIRES_INTERACTIVE_WINDOWSTATION}, Case{"", -1,
                         ERROR_REQUIRES_INTERACTIVE_WINDOWSTATION}, Case{"1", 7, 0}}) {
    SCOPED_TRACE(c.answered_by == nullptr ? "unset" : c.answered_by);
    if (c.answered_by == nullptr) {
      unsetenv("PLATFORM_TEST_DESKTOP");
    } else {
      setenv("PLATFORM_TEST_DESKTOP", c.answered_by, 1);
    }
    g_wt_dialog = nullptr;
    g_wt_dialog_was_visible = false;
    SetLastError(0);
    INT_PTR result =
        DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(t.data()), owner, WtDialogProc, 42);
    EXPECT_EQ(result, c.result);
    if (c.error != 0) {
      EXPECT_EQ(GetLastError(), c.error);
      EXPECT_EQ(g_wt_dialog, nullptr) << "the dialog was made";
    } else {
      EXPECT_TRUE(g_wt_dialog_was_visible);
      EXPECT_FALSE(IsWindow(g_wt_dialog));
    }
    EXPECT_TRUE(IsWindowEnabled(owner));
  }
  unsetenv("PLATFORM_TEST_DESKTOP");

  std::vector<BYTE> with_items = WtExtendedTemplate(WS_POPUP | DS_SETFONT, 1);
  EXPECT_EQ(CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(with_items.data()), nullptr,
                                       WtDialogProc, 0),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
}

}  // namespace
