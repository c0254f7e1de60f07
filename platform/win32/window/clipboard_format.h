// Registered clipboard formats: one table for the whole machine, kept under
// the system root, so a format a process registers has the same number in
// every other process, as Windows' session-wide atoms give it.
//
//   UINT html = RegisterClipboardFormatW(u"HTML Format");   // 0xC000 and up
//   WCHAR name[64];
//   GetClipboardFormatNameW(html, name, 64);                 // "HTML Format"
//
// A name is matched without regard to case; registering it again gives the
// number it got first. The predefined formats (below 0xC000) have no name
// here: GetClipboardFormatNameW fails for them.
#pragma once

#include "platform/win32/kernel/types.h"

// 0 with ERROR_INVALID_PARAMETER for a null name, ERROR_INVALID_NAME for an
// empty one or one longer than 255 characters.
UINT WINAPI RegisterClipboardFormatW(LPCWSTR name);
UINT WINAPI RegisterClipboardFormatA(LPCSTR name);
// The name, cut to size - 1 characters and terminated; the count copied.
// 0 with ERROR_INVALID_PARAMETER for a format that is not registered or a
// buffer of no room.
int WINAPI GetClipboardFormatNameW(UINT format, LPWSTR name, int size);
// As the wide form; the count is of bytes of the ANSI text.
int WINAPI GetClipboardFormatNameA(UINT format, LPSTR name, int size);
