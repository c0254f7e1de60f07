// The process's error mode and current directory, and the Windows folder, as Win32 reports them.
//
//   WCHAR buffer[MAX_PATH + 1];
//   DWORD n = GetCurrentDirectoryW(MAX_PATH + 1, buffer);   // n > MAX_PATH: the size needed
#pragma once

#include "platform/win32/kernel/types.h"

inline constexpr UINT SEM_FAILCRITICALERRORS = 0x0001;
inline constexpr UINT SEM_NOGPFAULTERRORBOX = 0x0002;
inline constexpr UINT SEM_NOOPENFILEERRORBOX = 0x8000;

// Sets the process's error mode (which system dialogs are suppressed) and
// returns the previous one; the mode starts at 0.
UINT WINAPI SetErrorMode(UINT mode);

// The current directory, without a final '\' except at a drive root. Returns
// the length without the terminator; when `size` characters cannot hold it
// and its terminator, nothing is written and the result is the size needed,
// terminator included. 0 with the last error on failure.
DWORD WINAPI GetCurrentDirectoryW(DWORD size, LPWSTR buffer);

// Changes the process's current directory to an existing folder;
// ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND when it is not there,
// ERROR_DIRECTORY when the name is a file's.
BOOL WINAPI SetCurrentDirectoryW(LPCWSTR path);

// C:\Windows, with the same size rules as GetCurrentDirectoryW.
UINT WINAPI GetWindowsDirectoryW(LPWSTR buffer, UINT size);
// C:\Windows\system32, with the same size rules.
UINT WINAPI GetSystemDirectoryW(LPWSTR buffer, UINT size);
