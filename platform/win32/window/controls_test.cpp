// The system's controls: buttons and check boxes drawn in their parent's
// colours and clicked through the injector, the tab order of a dialog, the
// keyboard's state, and message boxes shown, painted and answered.
#include "platform/win32/window/controls.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/testing/platform_test.h"
#include "platform/testing/std_capture.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/window/gdi.h"
#include "platform/win32/window/gdi_text.h"
#include "platform/win32/window/window_pixels_test_support.h"

namespace {

// The brush and the pixel counts share this value; the check box test looks for it with tolerance
// 0, so it must reach the screen unchanged.
constexpr COLORREF kCtBackground = RGB(0x00, 0x21, 0x4D);

// A WM_COMMAND taken apart: the low word of wParam is the control's id, the high word the
// notification code, and lParam the control's window.
struct CtCommand {
  WORD id;
  WORD code;
  HWND control;
};
// Global because the window procedure has no access to the fixture. SetUp empties it, and the
// keyboard test does so again before each step.
std::vector<CtCommand> g_ct_commands;

// The procedure of every ControlsTestParent window. It answers the colours for check boxes and
// records commands; the rest goes to DefWindowProcW, including WM_CLOSE, which destroys the
// window.
LRESULT CALLBACK CtParentProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_CTLCOLORSTATIC) {
    // As the installer's dialog answers: see-through text, white on its blue.
    SetBkMode(reinterpret_cast<HDC>(w), TRANSPARENT);
    SetTextColor(reinterpret_cast<HDC>(w), RGB(255, 255, 255));
    // Made on the first request and kept for the life of the process. The control gets the same
    // brush each time and must not delete it.
    static HBRUSH brush = CreateSolidBrush(kCtBackground);
    return reinterpret_cast<LRESULT>(brush);
  }
  if (message == WM_COMMAND) {
    g_ct_commands.push_back(CtCommand{LOWORD(w), HIWORD(w), reinterpret_cast<HWND>(l)});
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

class ControlsTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    WNDCLASSEXW c{};
    // SetUp runs for each test and nothing here unregisters the class, so a repeated registration
    // may be refused. The window below only needs the class to exist.
    c.cbSize = sizeof c;
    c.lpfnWndProc = CtParentProc;
    c.lpszClassName = u"ControlsTestParent";
    RegisterClassExW(&c);
    g_ct_commands.clear();
    // A popup without a frame, so its client area starts at (100, 100) on the screen. That is why
    // the tests add 100 to a client position before they inject the mouse there.
    parent_ = CreateWindowExW(0, u"ControlsTestParent", u"Parent", WS_POPUP | WS_VISIBLE, 100, 100, 300, 200, nullptr,
                              nullptr, nullptr, nullptr);
    platform::ClearMessageBoxJournalForTesting();
  }
  void TearDown() override {
    // The hook goes first because it may hold references to locals of a test that has ended. The
    // parent may be gone already, as after Alt+F4, and the DPI returns to 96 for the tests that
    // count on unscaled positions.
    platform::SetMessageBoxHookForTesting(nullptr);
    if (IsWindow(parent_)) DestroyWindow(parent_);
    Pump();
    platform::SetScreenDpiForTesting(96, 96);
    PlatformTest::TearDown();
  }
  // Handles what is queued and returns once the queue is empty, so it never waits. Queued painting
  // and injected input take effect here, which is why tests call it before they look at pixels or
  // commands.
  static void Pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }
  // Positions are in the parent's client area. For a child window the menu argument carries the
  // control's id, which comes back in the low word of WM_COMMAND.
  HWND Button(const char16_t* text, DWORD style, int x, int y, int width, int height, int id) {
    return CreateWindowExW(0, u"BUTTON", text, WS_CHILD | WS_VISIBLE | style, x, y, width, height, parent_,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  }
  static int Count(HWND top, RECT r, COLORREF colour, int tolerance) {
    return platform::testing::CountPixelsNear(top, r, colour, tolerance);
  }
  HWND parent_ = nullptr;
};

TEST_F(ControlsTest, TheButtonClassIsThereWithoutRegistration) {
  WNDCLASSEXW info{};
  // The lower-case name must find "BUTTON", since class names are compared without regard to case.
  ASSERT_NE(GetClassInfoExW(nullptr, u"button", &info), 0);
  EXPECT_NE(info.lpfnWndProc, nullptr);
  EXPECT_EQ(GetClassInfoExW(nullptr, u"RICHEDIT50W", &info), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
}

TEST_F(ControlsTest, ACheckBoxDrawsInItsParentsColoursAndTogglesOnAClick) {
  HWND box = Button(u"&Remove settings", BS_AUTOCHECKBOX | WS_TABSTOP, 10, 10, 200, 24, 7);
  ASSERT_NE(box, nullptr);
  Pump();
  // The parent's blue behind white text; the box itself white.
  EXPECT_GT(Count(parent_, RECT{30, 10, 210, 34}, RGB(255, 255, 255), 40), 20);
  // The area is 180 by 24, or 4320 pixels. More than 1000 must be exactly the parent's blue, which
  // leaves room for the letters and their smoothed edges.
  EXPECT_GT(Count(parent_, RECT{30, 10, 210, 34}, kCtBackground, 0), 1000);
  // The area is 8 by 8, so 64 means that every pixel inside the unchecked box is white.
  EXPECT_EQ(Count(parent_, RECT{12, 18, 20, 26}, RGB(255, 255, 255), 0), 64);
  EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_UNCHECKED));

  // The point (15, 22) of the parent is (5, 12) of the control, which lies on the box itself.
  platform::InjectClickForTesting(100 + 15, 100 + 22);
  Pump();
  EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_CHECKED));
  ASSERT_EQ(g_ct_commands.size(), 1u);
  EXPECT_EQ(g_ct_commands[0].id, 7);
  EXPECT_EQ(g_ct_commands[0].code, BN_CLICKED);
  EXPECT_EQ(g_ct_commands[0].control, box);
  // The tick is drawn in the box.
  EXPECT_GT(Count(parent_, RECT{10, 15, 23, 28}, RGB(0, 0, 0), 60), 6);
  // The click also brought the focus, which the space bar further down needs.
  EXPECT_EQ(GetFocus(), box);

  // A press that leaves the button before the release does not click.
  platform::InjectMouseMoveForTesting(100 + 15, 100 + 22);
  platform::InjectMouseButtonForTesting(platform::MouseButton::Left, true);
  Pump();
  // The release comes at (250, 150), outside the control's 10 to 210 by 10 to 34, so neither the
  // state nor the number of commands may change.
  platform::InjectMouseMoveForTesting(100 + 250, 100 + 150);
  platform::InjectMouseButtonForTesting(platform::MouseButton::Left, false);
  Pump();
  EXPECT_EQ(g_ct_commands.size(), 1u);
  EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_CHECKED));

  // The space bar clicks the focused button; BM_SETCHECK sends no command.
  platform::InjectKeyForTesting(VK_SPACE, true);
  platform::InjectKeyForTesting(VK_SPACE, false);
  Pump();
  EXPECT_EQ(g_ct_commands.size(), 2u);
  EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_UNCHECKED));
  SendMessageW(box, BM_SETCHECK, BST_CHECKED, 0);
  EXPECT_EQ(g_ct_commands.size(), 2u);
  EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_CHECKED));

  // A disabled box takes no clicks.
  EnableWindow(box, FALSE);
  platform::InjectClickForTesting(100 + 15, 100 + 22);
  Pump();
  EXPECT_EQ(g_ct_commands.size(), 2u);
}

TEST_F(ControlsTest, AButtonPrintsItselfIntoAnyContextAndKeepsItsFont) {
  HWND push = Button(u"OK", BS_DEFPUSHBUTTON, 10, 10, 80, 26, 1);
  LOGFONTW logical{};
  logical.lfHeight = -20;
  HFONT font = CreateFontIndirectW(&logical);
  // The control only borrows the font: the test keeps it and deletes it at the end.
  SendMessageW(push, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(push, WM_GETFONT, 0, 0)), font);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 80, 26);
  // A new memory context holds a one-pixel bitmap, so nothing useful can be drawn until this one
  // is selected. The old one is kept to be put back before the bitmap is deleted.
  HGDIOBJ old = SelectObject(memory, bitmap);
  SendMessageW(push, WM_PRINT, reinterpret_cast<WPARAM>(memory), PRF_CHECKVISIBLE | PRF_CLIENT);
  // Into a window of the memory's size: the default button's black frame
  // and its face.
  HWND copy = CreateWindowExW(0, u"ControlsTestParent", u"Copy", WS_POPUP | WS_VISIBLE, 500, 500, 80, 26, nullptr, nullptr,
                              nullptr, nullptr);
  // The new window's first painting must be over before the copy, or it could cover the copied
  // pixels.
  Pump();
  HDC target = GetDC(copy);
  BitBlt(target, 0, 0, 80, 26, memory, 0, 0, SRCCOPY);
  ReleaseDC(copy, target);
  EXPECT_EQ(platform::WindowPixelForTesting(copy, 0, 0), 0xFF000000u);
  EXPECT_EQ(platform::WindowPixelForTesting(copy, 5, 20), 0xFFF0F0F0u);
  EXPECT_GT(Count(copy, RECT{20, 3, 60, 23}, RGB(0, 0, 0), 60), 15);
  // A hidden button prints nothing when asked to check.
  ShowWindow(push, SW_HIDE);
  // The bitmap still holds the first print. Filling it with white makes any new drawing visible:
  // the corner, black before, must now stay white.
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  RECT all{0, 0, 80, 26};
  FillRect(memory, &all, white);
  SendMessageW(push, WM_PRINT, reinterpret_cast<WPARAM>(memory), PRF_CHECKVISIBLE | PRF_CLIENT);
  target = GetDC(copy);
  BitBlt(target, 0, 0, 80, 26, memory, 0, 0, SRCCOPY);
  ReleaseDC(copy, target);
  EXPECT_EQ(platform::WindowPixelForTesting(copy, 0, 0), 0xFFFFFFFFu);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteObject(white);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  DestroyWindow(copy);
  DeleteObject(font);
}

TEST_F(ControlsTest, TheTabOrderFollowsCreationAndSkipsWhatCannotTakeTheFocus) {
  HWND first = Button(u"1", WS_TABSTOP, 0, 0, 10, 10, 1);
  HWND no_stop = Button(u"2", 0, 0, 0, 10, 10, 2);
  HWND hidden = Button(u"3", WS_TABSTOP, 0, 0, 10, 10, 3);
  ShowWindow(hidden, SW_HIDE);
  HWND disabled = Button(u"4", WS_TABSTOP | WS_DISABLED, 0, 0, 10, 10, 4);
  HWND last = Button(u"5", WS_TABSTOP, 0, 0, 10, 10, 5);
  (void)no_stop;
  (void)disabled;
  // The controls in between are passed over for lack of WS_TABSTOP, for being hidden and for being
  // disabled. Only the first and the last remain, so each is the other's neighbour in both
  // directions.
  EXPECT_EQ(GetNextDlgTabItem(parent_, first, FALSE), last);
  EXPECT_EQ(GetNextDlgTabItem(parent_, last, FALSE), first);
  EXPECT_EQ(GetNextDlgTabItem(parent_, first, TRUE), last);
  // The starting control need not be a tab stop itself; the search goes on from its place in the
  // creation order.
  EXPECT_EQ(GetNextDlgTabItem(parent_, no_stop, FALSE), last);
  // A control inside a window of the dialog's starts from that window's
  // place; a control of another window at the beginning.
  HWND group = Button(u"6", 0, 0, 0, 10, 10, 6);
  HWND inside = CreateWindowExW(0, u"BUTTON", u"7", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 5, 5, group, nullptr, nullptr,
                                nullptr);
  EXPECT_EQ(GetNextDlgTabItem(parent_, inside, TRUE), last);
  EXPECT_EQ(GetNextDlgTabItem(parent_, inside, FALSE), first);
  HWND elsewhere = CreateWindowExW(0, u"ControlsTestParent", u"Else", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(GetNextDlgTabItem(parent_, elsewhere, FALSE), first);
  // The only tab stop is its own next one.
  ShowWindow(last, SW_HIDE);
  EXPECT_EQ(GetNextDlgTabItem(parent_, first, FALSE), first);
  EXPECT_EQ(GetNextDlgTabItem(nullptr, first, FALSE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  DestroyWindow(elsewhere);
}

TEST_F(ControlsTest, TheKeyboardStateFollowsTheInjector) {
  EXPECT_EQ(GetAsyncKeyState(VK_LSHIFT), 0);
  // No message is retrieved before the checks, because GetAsyncKeyState follows the injector at
  // once, whereas GetKeyState follows the messages the thread has retrieved.
  platform::InjectKeyForTesting(VK_RSHIFT, true);
  EXPECT_NE(GetAsyncKeyState(VK_RSHIFT) & 0x8000, 0);
  EXPECT_NE(GetAsyncKeyState(VK_SHIFT) & 0x8000, 0);
  EXPECT_EQ(GetAsyncKeyState(VK_LSHIFT), 0);
  platform::InjectKeyForTesting(VK_RSHIFT, false);
  EXPECT_EQ(GetAsyncKeyState(VK_SHIFT), 0);
  Pump();
}

// The dialog manager's keyboard over keys from the injector: Tab and
// Shift+Tab move the focus over the tab stops and wrap, Enter clicks the
// focused push button or else the default one, Escape is IDCANCEL, and
// Alt+F4 closes the window as its close box would.
TEST_F(ControlsTest, TheDialogManagersKeysMoveTheFocusAndClickTheButtons) {
  HWND box = Button(u"Keep settings", BS_AUTOCHECKBOX | WS_TABSTOP, 0, 0, 100, 20, 10);
  HWND install = Button(u"Install", BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 30, 100, 20, 11);
  // Disabled and created between Install and Cancel, so Tab has to jump over it.
  Button(u"Later", BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED, 0, 60, 100, 20, 12);
  HWND cancel = Button(u"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 0, 90, 100, 20, 13);
  SetFocus(box);
  // Held keys go down before the key and come up after it, all before the first message is
  // retrieved. By then Shift is up again, so the handling has to go by the state that belongs to
  // the message.
  auto press = [&](std::initializer_list<UINT> held, UINT key) {
    for (UINT h : held) platform::InjectKeyForTesting(h, true);
    platform::InjectKeyForTesting(key, true);
    platform::InjectKeyForTesting(key, false);
    for (UINT h : held) platform::InjectKeyForTesting(h, false);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      // A message the dialog manager has handled must not be dispatched again. The window is
      // checked each time because Alt+F4 destroys it while key messages may still be queued.
      if (IsWindow(parent_) && IsDialogMessageW(parent_, &m)) continue;
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  };
  struct Step {
    const char* name;
    std::initializer_list<UINT> held;
    UINT key;
    HWND focus;      // afterwards
    int command;     // the id it sent, or 0
  };
  // The steps build on one another: each starts with the focus where the one before left it, from
  // the check box to Install, Cancel and round again. A step moved or removed changes what the
  // later ones should expect.
  const Step steps[] = {
      {"Tab", {}, VK_TAB, install, 0},
      {"Tab past the disabled button", {}, VK_TAB, cancel, 0},
      {"Tab wraps", {}, VK_TAB, box, 0},
      {"Shift+Tab wraps back", {VK_SHIFT}, VK_TAB, cancel, 0},
      {"Enter on a push button clicks it", {}, VK_RETURN, cancel, 13},
      {"Shift+Tab", {VK_SHIFT}, VK_TAB, install, 0},
      {"Shift+Tab again", {VK_SHIFT}, VK_TAB, box, 0},
      {"Enter elsewhere clicks the default button", {}, VK_RETURN, box, 11},
      {"Escape", {}, VK_ESCAPE, box, IDCANCEL},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Cleared so that a recorded command can only come from this step; 0 in the table stands for
    // no command.
    g_ct_commands.clear();
    press(step.held, step.key);
    EXPECT_EQ(GetFocus(), step.focus);
    if (step.command == 0) {
      EXPECT_TRUE(g_ct_commands.empty());
    } else {
      ASSERT_EQ(g_ct_commands.size(), 1u);
      EXPECT_EQ(g_ct_commands[0].id, step.command);
    }
  }
  // Enter and Tab were the dialog's: the check box kept its state.
  EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  press({VK_MENU}, VK_F4);
  EXPECT_FALSE(IsWindow(parent_));
}

// The parameter is the screen's DPI, the same for both axes.
class MessageBoxTest : public ControlsTest, public ::testing::WithParamInterface<int> {};

TEST_P(MessageBoxTest, ABoxShowsItsTextAndButtonsAndAnswersTheOneClicked) {
  // Set before any box is made, since sizes are scaled by the screen's DPI.
  platform::SetScreenDpiForTesting(GetParam(), GetParam());
  struct Case {
    UINT type;
    std::vector<int> buttons;
    int clicked;  // index into buttons
  };
  const Case cases[] = {
      {MB_OK | MB_ICONERROR | MB_TOPMOST, {IDOK}, 0},
      {MB_YESNOCANCEL | MB_ICONWARNING, {IDYES, IDNO, IDCANCEL}, 1},
      {MB_ABORTRETRYIGNORE | MB_ICONINFORMATION, {IDABORT, IDRETRY, IDIGNORE}, 2},
      {MB_RETRYCANCEL | MB_ICONQUESTION, {IDRETRY, IDCANCEL}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::vector<int> ids;
    bool owner_disabled = false;
    std::uint32_t text_pixel_count = 0;
    // The hook runs inside MessageBoxW, so it may refer to this loop's locals. It has to end with
    // a click, because with a hook set the box stays up until a button is clicked or the hook ends
    // it.
    platform::SetMessageBoxHookForTesting([&](HWND box) {
      owner_disabled = !IsWindowEnabled(parent_);
      // The buttons, left to right, and the drawn text.
      RECT box_rect;
      GetWindowRect(box, &box_rect);
      std::vector<HWND> buttons;
      // Each child window is taken for a button, in the order of GW_HWNDNEXT. The comparison with
      // the table therefore fails on an extra child as well as on a wrong order.
      for (HWND b = GetWindow(box, GW_CHILD); b != nullptr; b = GetWindow(b, GW_HWNDNEXT)) {
        ids.push_back(GetDlgCtrlID(b));
        buttons.push_back(b);
      }
      text_pixel_count = static_cast<std::uint32_t>(
          Count(box, RECT{0, 30, box_rect.right - box_rect.left, box_rect.bottom - box_rect.top - 50}, RGB(0, 0, 0), 80));
      // The box must be topmost exactly when the type asks for it; only the first case does.
      EXPECT_EQ((GetWindowLongW(box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0, (c.type & MB_TOPMOST) != 0);
      EXPECT_TRUE(platform::SaveWindowPngForTesting(box, root() + "/box.png"));
      RECT r;
      // With too few buttons at() throws instead of reading past the end. The rectangle is in
      // screen coordinates, which the injector takes, and the click goes to its centre.
      GetWindowRect(buttons.at(static_cast<std::size_t>(c.clicked)), &r);
      platform::InjectClickForTesting((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    });
    int answer = MessageBoxW(parent_, u"The log could not be saved to the chosen folder.", u"Brenmark Vaultkeep", c.type);
    EXPECT_EQ(ids, c.buttons);
    EXPECT_EQ(answer, c.buttons[static_cast<std::size_t>(c.clicked)]);
    EXPECT_TRUE(owner_disabled);
    EXPECT_TRUE(IsWindowEnabled(parent_));
    EXPECT_GT(text_pixel_count, 40u);
  }
  auto journal = platform::MessageBoxJournalForTesting();
  // One record for each of the four cases. SetUp clears the journal, so the runs at other DPI
  // values add nothing. Record 1 is the Yes/No/Cancel box, whose clicked index 1 is IDNO.
  ASSERT_EQ(journal.size(), 4u);
  EXPECT_EQ(journal[1].caption, u"Brenmark Vaultkeep");
  EXPECT_EQ(journal[1].text, u"The log could not be saved to the chosen folder.");
  EXPECT_EQ(journal[1].type, MB_YESNOCANCEL | MB_ICONWARNING);
  EXPECT_EQ(journal[1].owner, parent_);
  EXPECT_EQ(journal[1].answer, IDNO);
}

// A size of 24 at 96 DPI becomes 30 at 120 and 36 at 144.
INSTANTIATE_TEST_SUITE_P(Dpi, MessageBoxTest, ::testing::Values(96, 120, 144));

TEST_F(ControlsTest, WithoutADisplayOrAHookABoxAnswersItsDefaultButtonAndSaysWhy) {
  const char* display = std::getenv("DISPLAY");
  // The value is copied because the pointer from getenv may no longer be valid after unsetenv.
  std::string kept = display != nullptr ? display : "";
  unsetenv("DISPLAY");
  std::string written;
  {
    // Captures descriptor 2, standard error, where a box that cannot be shown writes its caption
    // and text.
    platform::testing::StdCapture err(2);
    EXPECT_EQ(MessageBoxW(nullptr, u"Windows Installer 3.1 or later is needed.", u"Setup", MB_OK | MB_ICONERROR), IDOK);
    // The desktop as owner counts as none. MB_DEFBUTTON2 makes the second of Yes and No the
    // default, hence IDNO.
    EXPECT_EQ(MessageBoxW(GetDesktopWindow(), u"Stop?", u"Setup", MB_YESNO | MB_DEFBUTTON2), IDNO);
    written = err.Text();
  }
  // The checks before this line are EXPECTs, which do not end the test, so a failure among them
  // cannot skip putting the variable back.
  if (!kept.empty()) setenv("DISPLAY", kept.c_str(), 1);
  EXPECT_NE(written.find("Setup: Windows Installer 3.1 or later is needed."), std::string::npos);
  auto journal = platform::MessageBoxJournalForTesting();
  // Boxes answered without being shown are recorded as well.
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[1].answer, IDNO);
  // An owner that is no window is refused with 0, which is not the id of a button.
  EXPECT_EQ(MessageBoxW(reinterpret_cast<HWND>(0x7777), u"x", u"y", MB_OK), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

}  // namespace
