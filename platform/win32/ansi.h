// ANSI forms of wide functions the layer serves, for programs that run the
// Windows 9x way: each converts its texts through the ANSI code page (1252)
// and calls the wide form.
#pragma once

#include "platform/win32/declared_types.h"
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

// Directory functions over their wide forms; names are ANSI bytes.
BOOL WINAPI CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security_attributes);
BOOL WINAPI RemoveDirectoryA(LPCSTR path);
DWORD WINAPI GetFileAttributesA(LPCSTR file_name);
BOOL WINAPI SetFileAttributesA(LPCSTR file_name, DWORD attributes);
BOOL WINAPI DeleteFileA(LPCSTR file_name);
BOOL WINAPI MoveFileA(LPCSTR existing, LPCSTR new_name);
BOOL WINAPI CopyFileA(LPCSTR existing, LPCSTR new_name, BOOL fail_if_exists);
// The found entry's names are narrowed into the fixed arrays; a name longer
// than the array is cut and terminated, as the array bounds it.
HANDLE WINAPI FindFirstFileA(LPCSTR file_name, LPWIN32_FIND_DATAA find_data);
BOOL WINAPI FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA find_data);

namespace platform {

// The found entry of a wide search as its ANSI record: the names narrowed
// through the ANSI code page into the fixed arrays, cut and terminated where
// an array is too short.
void NarrowFindData(const WIN32_FIND_DATAW& wide, WIN32_FIND_DATAA* narrow);

}  // namespace platform
