// The window system: window classes, windows, one message queue per thread,
// timers on the layer's clock, painting, capture and focus, dialogs built
// from an in-memory template, and an input injector for tests.
//
// Windows belong to the thread that created them. A message posted from any
// thread waits in the owner's queue until that thread's GetMessageW or
// PeekMessageW takes it; SendMessageW to a window of the calling thread calls
// the window procedure directly, and to a window of another thread it waits
// until the owner's message retrieval has run it (answering the owner's own
// sent messages meanwhile, so two threads sending to each other do not
// deadlock). WM_PAINT comes after posted messages, WM_TIMER last; timers run
// on the layer's clock, so in virtual time an idle message loop moves the
// clock to its next timer at once.
//
// Top-level windows are seen by the other processes of the machine (of the
// same session): FindWindowW, IsWindow and GetWindowThreadProcessId find
// them, and PostMessageW, SendMessageW and SendMessageTimeoutW reach them
// through the system root, where they run on the window's thread as any
// posted or sent message. Messages whose parameters point into the sender's
// memory (WM_SETTEXT, WM_GETTEXT, WM_CREATE, ...) are not carried across.
//
// A window has no non-client frame here: its client area is its whole
// rectangle. Top-level windows keep their pixels in a 32-bit image that a
// test saves as PNG; child windows draw into their top-level window's image.
// When DISPLAY is set, top-level windows are also shown on that X11 display,
// and its pointer's moves and presses come back as the windows' messages.
//
//   HWND w = CreateWindowExW(0, u"MyClass", u"", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
//   platform::InjectMouseButtonForTesting(platform::MouseButton::Left, true);
//   MSG m; while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/kernel/window_types.h"
#include "platform/win32/modules/screen.h"

// Classes. A class name is unique within the process (ERROR_CLASS_ALREADY_EXISTS).
ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* window_class);
BOOL WINAPI UnregisterClassW(LPCWSTR class_name, HINSTANCE instance);
BOOL WINAPI GetClassInfoExW(HINSTANCE instance, LPCWSTR class_name, WNDCLASSEXW* window_class);

// Windows. Creation sends WM_NCCREATE and WM_CREATE (a -1 answer to WM_CREATE,
// or FALSE to WM_NCCREATE, destroys the window and fails the call).
HWND WINAPI CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y,
                            int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// Only the owning thread may destroy a window (ERROR_ACCESS_DENIED otherwise).
BOOL WINAPI DestroyWindow(HWND window);
BOOL WINAPI IsWindow(HWND window);
BOOL WINAPI IsChild(HWND parent, HWND window);
HWND WINAPI GetParent(HWND window);
HWND WINAPI GetAncestor(HWND window, UINT flags);
inline constexpr UINT GA_PARENT = 1;
inline constexpr UINT GA_ROOT = 2;
HWND WINAPI GetDesktopWindow();
// Child windows in creation order: GW_CHILD gives the first, GW_HWNDNEXT the
// next sibling.
HWND WINAPI GetWindow(HWND window, UINT command);
inline constexpr UINT GW_HWNDNEXT = 2;
inline constexpr UINT GW_CHILD = 5;
using WNDENUMPROC = BOOL(CALLBACK*)(HWND, LPARAM);
BOOL WINAPI EnumChildWindows(HWND parent, WNDENUMPROC procedure, LPARAM param);
DWORD WINAPI GetWindowThreadProcessId(HWND window, LPDWORD process_id);
// A top-level window by class name and title (null matches any); case is
// ignored. The calling process's windows come first, then those of the
// other processes of its session (a class atom names a class of this
// process only).
HWND WINAPI FindWindowW(LPCWSTR class_name, LPCWSTR window_name);

LONG WINAPI GetWindowLongW(HWND window, int index);
LONG WINAPI SetWindowLongW(HWND window, int index, LONG value);
LONG_PTR WINAPI GetWindowLongPtrW(HWND window, int index);
LONG_PTR WINAPI SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
int WINAPI GetDlgCtrlID(HWND window);
HWND WINAPI GetDlgItem(HWND dialog, int id);

BOOL WINAPI SetWindowTextW(HWND window, LPCWSTR text);
int WINAPI GetWindowTextW(HWND window, LPWSTR buffer, int size);
int WINAPI GetWindowTextLengthW(HWND window);

BOOL WINAPI ShowWindow(HWND window, int command);
// Visible when the window and all its ancestors have WS_VISIBLE.
BOOL WINAPI IsWindowVisible(HWND window);
BOOL WINAPI EnableWindow(HWND window, BOOL enable);
BOOL WINAPI IsWindowEnabled(HWND window);
BOOL WINAPI MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL WINAPI SetWindowPos(HWND window, HWND insert_after, int x, int y, int width, int height, UINT flags);
BOOL WINAPI GetWindowRect(HWND window, LPRECT rect);
BOOL WINAPI GetClientRect(HWND window, LPRECT rect);
BOOL WINAPI ClientToScreen(HWND window, LPPOINT point);
BOOL WINAPI ScreenToClient(HWND window, LPPOINT point);
// The deepest visible, enabled window under a screen point.
HWND WINAPI WindowFromPoint(POINT point);
BOOL WINAPI SwitchToThisWindow(HWND window, BOOL alt_tab);
BOOL WINAPI SetForegroundWindow(HWND window);
HWND WINAPI GetForegroundWindow();
HWND WINAPI SetActiveWindow(HWND window);
HWND WINAPI GetActiveWindow();

// Focus and capture (one capture for the machine, as mouse input has one pointer).
HWND WINAPI SetFocus(HWND window);
HWND WINAPI GetFocus();
HWND WINAPI SetCapture(HWND window);
BOOL WINAPI ReleaseCapture();
HWND WINAPI GetCapture();
BOOL WINAPI GetCursorPos(LPPOINT point);
BOOL WINAPI SetCursorPos(int x, int y);

// WM_MOUSELEAVE once the pointer leaves the window (for another window, or
// off every window of the display); TME_CANCEL ends the tracking.
inline constexpr DWORD TME_LEAVE = 0x00000002;
inline constexpr DWORD TME_CANCEL = 0x80000000;
struct TRACKMOUSEEVENT {
  DWORD cbSize;
  DWORD dwFlags;
  HWND hwndTrack;
  DWORD dwHoverTime;
};
using LPTRACKMOUSEEVENT = TRACKMOUSEEVENT*;
BOOL WINAPI TrackMouseEvent(LPTRACKMOUSEEVENT track);

// Messages.
LRESULT WINAPI DefWindowProcW(HWND window, UINT message, WPARAM w, LPARAM l);
LRESULT WINAPI CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM w, LPARAM l);
LRESULT WINAPI SendMessageW(HWND window, UINT message, WPARAM w, LPARAM l);
// ERROR_TIMEOUT (answer 0) when the window's thread has not answered in time.
LRESULT WINAPI SendMessageTimeoutW(HWND window, UINT message, WPARAM w, LPARAM l, UINT flags, UINT timeout,
                                   PDWORD_PTR result);
BOOL WINAPI SendNotifyMessageW(HWND window, UINT message, WPARAM w, LPARAM l);
BOOL WINAPI PostMessageW(HWND window, UINT message, WPARAM w, LPARAM l);
BOOL WINAPI PostThreadMessageW(DWORD thread_id, UINT message, WPARAM w, LPARAM l);
void WINAPI PostQuitMessage(int exit_code);
// Answers 0 for WM_QUIT, -1 for a window filter that is no window, else non-zero.
BOOL WINAPI GetMessageW(LPMSG message, HWND window, UINT first, UINT last);
BOOL WINAPI PeekMessageW(LPMSG message, HWND window, UINT first, UINT last, UINT remove);
LRESULT WINAPI DispatchMessageW(const MSG* message);
BOOL WINAPI TranslateMessage(const MSG* message);
BOOL WINAPI WaitMessage();
BOOL WINAPI InSendMessage();

// Timers: WM_TIMER to the window (or the procedure) every `elapse` ms of the
// layer's clock; setting an existing id again restarts it.
UINT_PTR WINAPI SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure);
BOOL WINAPI KillTimer(HWND window, UINT_PTR id);

// Painting.
BOOL WINAPI InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL WINAPI ValidateRect(HWND window, const RECT* rect);
BOOL WINAPI GetUpdateRect(HWND window, LPRECT rect, BOOL erase);
BOOL WINAPI UpdateWindow(HWND window);
HDC WINAPI BeginPaint(HWND window, LPPAINTSTRUCT paint);
BOOL WINAPI EndPaint(HWND window, const PAINTSTRUCT* paint);

// Dialogs from an in-memory template (DLGTEMPLATE or DLGTEMPLATEEX with no
// controls beyond what the template lists; only the head, the menu, class,
// title and font fields are read). The dialog's window procedure calls the
// dialog procedure and falls back to DefWindowProcW when it answers FALSE.
// The modal loop hands its messages to IsDialogMessageW, the dialog
// manager's keyboard: Tab and Shift+Tab move the focus over the tab stops
// (GetNextDlgTabItem), Enter clicks the focused push button (BM_CLICK) or
// else the default one (BS_DEFPUSHBUTTON), else sends WM_COMMAND IDOK, and
// Escape sends WM_COMMAND IDCANCEL; a control keeps the keys its
// WM_GETDLGCODE answer asks for. A dialog whose WM_INITDIALOG answers TRUE
// gets the focus on its first tab stop.
// A modal dialog needs somebody to answer it: a display that shows this
// process's windows (DISPLAY naming an X11 display that answers, its
// connection not lost) or a test that answers them (PLATFORM_TEST_DESKTOP
// set in the environment, also of the programs a test starts). Without
// either, DialogBoxIndirectParamW fails at once (-1) with
// ERROR_REQUIRES_INTERACTIVE_WINDOWSTATION, before the dialog is made, as
// on a window station that is not interactive.
HWND WINAPI CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialog, HWND parent, DLGPROC procedure,
                                       LPARAM init);
INT_PTR WINAPI DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialog, HWND parent, DLGPROC procedure,
                                       LPARAM init);
BOOL WINAPI EndDialog(HWND dialog, INT_PTR result);
BOOL WINAPI IsDialogMessageW(HWND dialog, LPMSG message);
BOOL WINAPI MapDialogRect(HWND dialog, LPRECT rect);

// Cursors and icons: the system's cursors and application icon exist; a
// module's icon is found among its resources (an RT_GROUP_ICON of that
// name), else the call fails as FindResourceW does
// (ERROR_RESOURCE_TYPE_NOT_FOUND for a module without icons).
HCURSOR WINAPI LoadCursorW(HINSTANCE instance, LPCWSTR name);
HICON WINAPI LoadIconW(HINSTANCE instance, LPCWSTR name);
HANDLE WINAPI LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags);
HCURSOR WINAPI SetCursor(HCURSOR cursor);
HCURSOR WINAPI GetCursor();

// uxtheme: stores the theme names of the window (nothing is drawn themed here).
HRESULT WINAPI SetWindowTheme(HWND window, LPCWSTR sub_app_name, LPCWSTR sub_id_list);

namespace platform {

// The input injector: what a mouse and a keyboard would do. Moves and button
// presses go to the capture window if there is one, else, while a press
// waits in its thread's queue, to the window that took it, else to the
// deepest visible, enabled window under the pointer, as messages posted to
// that window's thread with client coordinates (the system's move loop
// starts from where its press was); the wheel goes to the window
// under the pointer (its DefWindowProcW hands it to the parent); keys go to
// the focus window, as WM_SYSKEYDOWN and WM_SYSKEYUP while Alt is down (and
// for F10), and DefWindowProcW turns Alt+F4 into WM_SYSCOMMAND SC_CLOSE to
// the top-level window.
enum class MouseButton { Left, Right };
void InjectMouseMoveForTesting(int screen_x, int screen_y);
void InjectMouseButtonForTesting(MouseButton button, bool down);
// Moves to the point, then presses and releases the left button.
void InjectClickForTesting(int screen_x, int screen_y);
void InjectKeyForTesting(UINT virtual_key, bool down);
void InjectCharForTesting(WCHAR c);
// One notch of the wheel is WHEEL_DELTA; positive turns it away from the user.
void InjectWheelForTesting(int delta);

// Waits in real time, without polling, until FindWindowW finds a window of
// that class and title (of any process); the window, or null after
// `timeout_ms`.
HWND WaitForWindowForTesting(LPCWSTR class_name, LPCWSTR title, DWORD timeout_ms);
// Messages of other processes in a process's mailbox, not yet taken or not
// yet answered (a sent message stays until its sender has its answer).
int MessagesInFlightForTesting(DWORD process_id);

// Saves a top-level window's current pixels as a PNG file; false when the
// window is no top-level window of this process or the file cannot be written.
bool SaveWindowPngForTesting(HWND window, const std::string& host_path);
// One pixel of a top-level window's image as 0xAARRGGBB (window coordinates).
std::uint32_t WindowPixelForTesting(HWND window, int x, int y);

// When DISPLAY is set, top-level windows are also shown as X11 windows.
// Waits until the display shows the window's latest pixels (false without a
// display); the X11 window's id, or 0 (see window_presenter.cpp for how
// they are shown).
bool WaitForPresentationForTesting(HWND window);
std::uint32_t PresentedWindowIdForTesting(HWND window);

}  // namespace platform
