// Module functions: the program's own file name.
#pragma once

#include "platform/win32/kernel/program_file.h"
#include "platform/win32/kernel/types.h"

// With a null module, the path of the running program in its Windows form
// (a Z: path, or a drive path when the program lies under a drive's folder;
// the installed file, for a process started as one); with a library's
// handle from LoadLibraryW, that library's path (else ERROR_MOD_NOT_FOUND).
// A short buffer receives a truncated, terminated text; the result is then
// `size` and the last error ERROR_INSUFFICIENT_BUFFER, as on Windows 7.
DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR file_name, DWORD size);
