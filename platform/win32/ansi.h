// ANSI forms of wide functions the layer serves, for programs that run the
// Windows 9x way: each converts its texts through the ANSI code page (1252)
// and calls the wide form.
#pragma once

#include "platform/win32/types.h"

HANDLE WINAPI CreateFileA(LPCSTR file_name, DWORD desired_access, DWORD share_mode,
                          LPSECURITY_ATTRIBUTES security_attributes, DWORD creation_disposition,
                          DWORD flags_and_attributes, HANDLE template_file);
// As GetModuleFileNameW, counting bytes.
DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR file_name, DWORD size);
// FORMAT_MESSAGE_FROM_SYSTEM, with or without FORMAT_MESSAGE_ALLOCATE_BUFFER
// (then `buffer` receives a LocalAlloc block of bytes).
DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id, LPSTR buffer,
                            DWORD size, void* arguments);

// The console's output code page: the OEM code page, 437.
UINT WINAPI GetConsoleOutputCP();
// Bytes in the console output code page, written through WriteConsoleW; the
// count written is in bytes.
BOOL WINAPI WriteConsoleA(HANDLE console_output, const void* buffer, DWORD chars_to_write, LPDWORD chars_written,
                          LPVOID reserved);
