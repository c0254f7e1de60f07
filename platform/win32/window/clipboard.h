// The clipboard: one for the whole machine, shared by every process through
// the system root.
//
// One window at a time has the clipboard open: OpenClipboard fails with
// ERROR_ACCESS_DENIED while a window of any process (or another thread of
// this one) holds it, until CloseClipboard or the holder's exit. Emptying it
// makes the window that opened it the owner (none for a null window, and then
// SetClipboardData fails); only the thread that opened it may empty, fill or
// read it. SetClipboardData takes movable global memory: on success the
// clipboard owns the block (the caller must not free it) and its bytes are on
// the clipboard for every process, also after the setting process ends.
//
//   if (OpenClipboard(GetDesktopWindow())) {
//     EmptyClipboard();
//     HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, n);  // ... filled through GlobalLock
//     if (!SetClipboardData(CF_UNICODETEXT, block)) GlobalFree(block);
//     CloseClipboard();
//   }
//
// Text is synthesised as on Windows: CF_TEXT read when only CF_UNICODETEXT
// was set is converted by the ANSI code page, and the other way round.
#pragma once

#include "platform/win32/kernel/window_types.h"

inline constexpr UINT CF_TEXT = 1;
inline constexpr UINT CF_OEMTEXT = 7;
inline constexpr UINT CF_UNICODETEXT = 13;

// A null window, the desktop window or a window of this process; else
// ERROR_INVALID_WINDOW_HANDLE.
BOOL WINAPI OpenClipboard(HWND window);
BOOL WINAPI CloseClipboard();
// Frees the blocks this process gave the clipboard. ERROR_CLIPBOARD_NOT_OPEN
// when the calling thread has not opened it.
BOOL WINAPI EmptyClipboard();
// The block, now the clipboard's; null with ERROR_CLIPBOARD_NOT_OPEN when the
// thread has not opened the clipboard or the opener is not its owner,
// ERROR_INVALID_HANDLE for a block that is no global memory. Rendering on
// request (a null block) is not served (ERROR_CALL_NOT_IMPLEMENTED).
HANDLE WINAPI SetClipboardData(UINT format, HANDLE memory);
// A movable block of the clipboard's, valid until the clipboard is closed or
// emptied; the caller must not free it. Null when the format is not there
// (last error 0) or the thread has not opened the clipboard.
HANDLE WINAPI GetClipboardData(UINT format);
// Needs no open clipboard.
BOOL WINAPI IsClipboardFormatAvailable(UINT format);
