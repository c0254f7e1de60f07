// ANSI forms of the window functions: class and window names in the ANSI
// code page (1252), and the text messages a window procedure answers through
// DefWindowProcA converted between it and the window's wide text.
//
//   WNDCLASSA c = {};
//   c.lpfnWndProc = Procedure;          // called as for a wide window
//   c.lpszClassName = "Proxy";
//   RegisterClassA(&c);
//   HWND w = CreateWindowExA(0, "Proxy", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
//   MSG m; while (GetMessageA(&m, nullptr, 0, 0) > 0) { TranslateMessage(&m); DispatchMessageA(&m); }
//
// Messages travel unchanged: only WM_SETTEXT, WM_GETTEXT and
// WM_GETTEXTLENGTH given to DefWindowProcA carry ANSI text.
#pragma once

#include "platform/win32/window/window.h"

struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
};

struct WNDCLASSEXA {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
  HICON hIconSm;
};

// As RegisterClassExW. A menu or class name of 0xFFFF or below is a
// resource number or an atom and passes as it is.
ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* window_class);
// As RegisterClassExW.
ATOM WINAPI RegisterClassA(const WNDCLASSA* window_class);
BOOL WINAPI UnregisterClassA(LPCSTR class_name, HINSTANCE instance);
// As CreateWindowExW; a null name is no name.
HWND WINAPI CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y,
                            int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
BOOL WINAPI GetMessageA(LPMSG message, HWND window, UINT first, UINT last);
BOOL WINAPI PeekMessageA(LPMSG message, HWND window, UINT first, UINT last, UINT remove);
LRESULT WINAPI DispatchMessageA(const MSG* message);
BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM w, LPARAM l);
LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM w, LPARAM l);
LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM w, LPARAM l);
BOOL WINAPI SendNotifyMessageA(HWND window, UINT message, WPARAM w, LPARAM l);
LONG WINAPI GetWindowLongA(HWND window, int index);
LONG WINAPI SetWindowLongA(HWND window, int index, LONG value);
// The window's text from ANSI text.
BOOL WINAPI SetWindowTextA(HWND window, LPCSTR text);
// Dialog templates hold wide text in both forms, as on Windows.
HWND WINAPI CreateDialogIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEW dialog, HWND parent, DLGPROC procedure,
                                       LPARAM init);
