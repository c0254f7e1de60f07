// The system's controls and the dialog helpers around them: the "BUTTON"
// class (push buttons and check boxes), message boxes, the tab order of a
// dialog's controls and the keyboard's state.
//
// A system class exists in every process without being registered, as on
// Windows: CreateWindowExW and GetClassInfoExW find "BUTTON" by name (so a
// program can superclass it). A button draws itself in the classic look (no
// visual styles), with the colours and brush its parent answers for
// WM_CTLCOLORSTATIC (check boxes) or WM_CTLCOLORBTN (push buttons), and into
// any device context it is given with WM_PRINT or WM_PRINTCLIENT, with the
// focus rectangle while it has the focus. A click, or the space bar while
// it has the focus, sends WM_COMMAND (BN_CLICKED) to the parent; an
// automatic check box toggles its state first.
//
//   HWND box = CreateWindowExW(0, u"BUTTON", u"Remove settings", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX,
//                              10, 10, 200, 20, dialog, (HMENU)7, nullptr, nullptr);
//   SendMessageW(box, BM_SETCHECK, BST_CHECKED, 0);
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win32/window/window.h"

// Button styles, messages, states and notifications.
inline constexpr DWORD BS_PUSHBUTTON = 0x0;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
inline constexpr DWORD BS_CHECKBOX = 0x2;
inline constexpr DWORD BS_AUTOCHECKBOX = 0x3;
inline constexpr DWORD BS_TYPEMASK = 0xF;
inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr UINT BM_GETSTATE = 0x00F2;
inline constexpr UINT BM_SETSTATE = 0x00F3;
inline constexpr UINT BM_CLICK = 0x00F5;
inline constexpr WPARAM BST_UNCHECKED = 0x0;
inline constexpr WPARAM BST_CHECKED = 0x1;
inline constexpr WPARAM BST_PUSHED = 0x4;
inline constexpr WPARAM BST_FOCUS = 0x8;
inline constexpr WORD BN_CLICKED = 0;

// Static styles (the dialog's WM_CTLCOLORSTATIC looks at the alignment bits).
inline constexpr DWORD SS_CENTER = 0x1;
inline constexpr DWORD SS_RIGHT = 0x2;

// WM_PRINT and WM_PRINTCLIENT: what to draw into the context in wParam.
inline constexpr LPARAM PRF_CHECKVISIBLE = 0x01;
inline constexpr LPARAM PRF_NONCLIENT = 0x02;
inline constexpr LPARAM PRF_CLIENT = 0x04;
inline constexpr LPARAM PRF_ERASEBKGND = 0x08;
inline constexpr LPARAM PRF_CHILDREN = 0x10;
inline constexpr LPARAM PRF_OWNED = 0x20;

// Message boxes: buttons, icons, default button and options.
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
inline constexpr UINT MB_YESNOCANCEL = 0x3;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_RETRYCANCEL = 0x5;
inline constexpr UINT MB_CANCELTRYCONTINUE = 0x6;
inline constexpr UINT MB_TYPEMASK = 0xF;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
inline constexpr UINT MB_ICONMASK = 0xF0;
inline constexpr UINT MB_DEFBUTTON2 = 0x100;
inline constexpr UINT MB_DEFBUTTON3 = 0x200;
inline constexpr UINT MB_DEFMASK = 0xF00;
inline constexpr UINT MB_SETFOREGROUND = 0x10000;
inline constexpr UINT MB_TOPMOST = 0x40000;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr int IDTRYAGAIN = 10;
inline constexpr int IDCONTINUE = 11;

inline constexpr UINT VK_SHIFT = 0x10;
inline constexpr UINT VK_LSHIFT = 0xA0;
inline constexpr UINT VK_RSHIFT = 0xA1;

// A modal message box over the owner (null or the desktop: none), which is
// disabled while the box is up; the id of the button that ended it (IDCANCEL
// also for the box's close). The box is a top-level window of the calling
// thread with a caption band, the icon, the text and the buttons of `type`.
// Every box is recorded (MessageBoxJournalForTesting). With a test's hook
// set, the hook is called once the box is shown and painted, and the box
// runs until one of its buttons is clicked (or the hook ends it); without a
// hook, when the machine has no display to show it on (DISPLAY unset),
// nobody can answer: the box is not shown, its caption and text are written
// to standard error and the default button's id is the answer.
int WINAPI MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

// The common controls' registration. The classes of the controls this
// layer draws exist in every process; the others are not served, so the
// call checks its record (size 8), writes the asked-for class flags to the
// layer's log and answers TRUE; FALSE for a null or malformed record.
struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};
BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);

// The next (or previous) visible, enabled control with WS_TABSTOP among the
// dialog's children, in creation order and around (the search descends into
// children with WS_EX_CONTROLPARENT); the control itself when there is no
// other. A control inside one of the dialog's windows is searched from that
// window's place; a null control, or one outside the dialog, from the first
// (last); null when the dialog has no tab stop. Null with
// ERROR_INVALID_WINDOW_HANDLE for a dialog or control that is no window.
HWND WINAPI GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);

// The focus rectangle: a dotted one-pixel frame just inside `rect`, in the
// context's text colour.
BOOL WINAPI DrawFocusRect(HDC dc, const RECT* rect);

// 0x8000 while the key is down (the input injector presses and releases
// keys); VK_SHIFT is down while either shift key is.
SHORT WINAPI GetAsyncKeyState(int virtual_key);
// The same as of the key message this thread retrieved last: what the
// handling of that message should look at (the injector, like a real
// keyboard, may have released the key since).
SHORT WINAPI GetKeyState(int virtual_key);

namespace platform {

struct MessageBoxRecord {
  std::u16string caption;
  std::u16string text;
  UINT type = 0;
  HWND owner = nullptr;
  int answer = 0;
};
// The boxes shown (or answered without a display) since the last clear.
std::vector<MessageBoxRecord> MessageBoxJournalForTesting();
void ClearMessageBoxJournalForTesting();
// Called with each box once it is shown and painted, on the box's thread;
// an empty function removes the hook.
void SetMessageBoxHookForTesting(std::function<void(HWND box)> hook);

}  // namespace platform
