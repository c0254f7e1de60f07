// ANSI forms of wide functions the layer serves, for programs that run the
// Windows 9x way: each converts its texts through the ANSI code page (1252)
// and calls the wide form.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/kernel/code_page.h"
#include "platform/win32/kernel/declared_types.h"
#include "platform/win32/kernel/types.h"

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

// Path, environment, module and user functions over their wide forms: texts
// in and out in the ANSI code page, counts and sizes in bytes, with the same
// buffer rules and errors as the wide forms.
DWORD WINAPI GetCurrentDirectoryA(DWORD size, LPSTR buffer);
BOOL WINAPI SetCurrentDirectoryA(LPCSTR path);
DWORD WINAPI GetTempPathA(DWORD size, LPSTR buffer);
// `name` has room for MAX_PATH bytes.
UINT WINAPI GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR name);
DWORD WINAPI GetLogicalDriveStringsA(DWORD size, LPSTR buffer);
UINT WINAPI GetSystemDirectoryA(LPSTR buffer, UINT size);
UINT WINAPI GetWindowsDirectoryA(LPSTR buffer, UINT size);
DWORD WINAPI GetShortPathNameA(LPCSTR long_path, LPSTR short_path, DWORD size);
DWORD WINAPI GetFullPathNameA(LPCSTR path, DWORD size, LPSTR buffer, LPSTR* file_part);
DWORD WINAPI ExpandEnvironmentStringsA(LPCSTR source, LPSTR destination, DWORD size);
HMODULE WINAPI LoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags);
BOOL WINAPI GetUserNameA(LPSTR buffer, LPDWORD size);
int WINAPI GetLocaleInfoA(DWORD locale, LCTYPE type, LPSTR buffer, int size);
int WINAPI GetDateFormatA(DWORD locale, DWORD flags, const SYSTEMTIME* date, LPCSTR format, LPSTR buffer, int size);
int WINAPI GetTimeFormatA(DWORD locale, DWORD flags, const SYSTEMTIME* time, LPCSTR format, LPSTR buffer, int size);

// The registry's ANSI forms: names, classes and the data of REG_SZ,
// REG_EXPAND_SZ and REG_MULTI_SZ values are ANSI text, their sizes bytes of
// that text.
LONG WINAPI RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD options, REGSAM desired, PHKEY result);
LONG WINAPI RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD reserved, LPSTR class_name, DWORD options, REGSAM desired,
                            LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition);
LONG WINAPI RegDeleteKeyA(HKEY key, LPCSTR sub_key);
LONG WINAPI RegDeleteValueA(HKEY key, LPCSTR value_name);
LONG WINAPI RegSetValueExA(HKEY key, LPCSTR value_name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LONG WINAPI RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
LONG WINAPI RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved, LPSTR class_name,
                          LPDWORD class_size, PFILETIME last_write);
LONG WINAPI RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved, LPDWORD type,
                          LPBYTE data, LPDWORD data_size);

// The shell's ANSI forms. ShellExecuteExA takes its own record size or the
// 60 bytes of the 32-bit record.
HINSTANCE WINAPI ShellExecuteA(HWND window, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT show);
BOOL WINAPI ShellExecuteExA(SHELLEXECUTEINFOA* info);

// Tool help with the executable name narrowed (cut and terminated at
// MAX_PATH bytes).
BOOL WINAPI Process32First(HANDLE snapshot, PROCESSENTRY32* entry);
BOOL WINAPI Process32Next(HANDLE snapshot, PROCESSENTRY32* entry);
// The module's name and path narrowed (cut and terminated at their sizes).
BOOL WINAPI Module32First(HANDLE snapshot, MODULEENTRY32* entry);

// Version resources as the ANSI functions give them on the NT family: the
// block is the wide one, followed by as much room again, where VerQueryValueA
// puts the ANSI form of a string value it is asked for; other values are
// answered from the block as they stand.
DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR file, LPDWORD handle);
BOOL WINAPI GetFileVersionInfoA(LPCSTR file, DWORD handle, DWORD size, LPVOID data);
BOOL WINAPI VerQueryValueA(LPCVOID block, LPCSTR sub_block, LPVOID* value, PUINT length);

namespace platform {

// The found entry of a wide search as its ANSI record: the names narrowed
// through the ANSI code page into the fixed arrays, cut and terminated where
// an array is too short.
void NarrowFindData(const WIN32_FIND_DATAW& wide, WIN32_FIND_DATAA* narrow);
// A font's ANSI record: the face name narrowed through the ANSI code page,
// cut and terminated where the array is too short.
void NarrowFont(const LOGFONTW& wide, LOGFONTA* narrow);

}  // namespace platform
