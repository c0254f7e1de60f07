// Win32 functions over names in the file system: attributes, listing with
// wildcards, directories, deleting and moving.
//
// Symbolic links on the host show as reparse points (FILE_ATTRIBUTE_REPARSE_POINT,
// tag IO_REPARSE_TAG_SYMLINK in the find data's dwReserved0) and are never
// followed by deleting or removing: RemoveDirectoryW of a link to a directory
// removes the link. Deleting, moving and replacing honour the share modes of
// the handles that hold the object open (ERROR_SHARING_VIOLATION).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/files/file.h"
#include "platform/win32/kernel/declared_types.h"
#include "platform/win32/kernel/types.h"

inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
inline constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x4;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;


enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0, GetFileExMaxInfoLevel = 1 };

struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
};

DWORD WINAPI GetFileAttributesW(LPCWSTR file_name);
BOOL WINAPI GetFileAttributesExW(LPCWSTR file_name, GET_FILEEX_INFO_LEVELS level, LPVOID information);
// Read-only follows the host entry's write permission; the other settable
// attributes are kept with the entry. FILE_ATTRIBUTE_DIRECTORY and the like
// cannot be set and are ignored, as on Windows.
BOOL WINAPI SetFileAttributesW(LPCWSTR file_name, DWORD attributes);

// Lists the entries of a directory whose names match the last component of
// `file_name` ('*' any run, '?' one character, case-insensitive; "*.*" is
// every name; an entry also matches by the short name set on it, which
// cAlternateFileName carries). The entries are taken when the search starts,
// sorted as NTFS sorts names, with "." and ".." first below a drive's root. No match:
// ERROR_FILE_NOT_FOUND; past the last entry: ERROR_NO_MORE_FILES.
HANDLE WINAPI FindFirstFileW(LPCWSTR file_name, LPWIN32_FIND_DATAW find_data);
BOOL WINAPI FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW find_data);
BOOL WINAPI FindClose(HANDLE find);

BOOL WINAPI CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security_attributes);
BOOL WINAPI RemoveDirectoryW(LPCWSTR path);
BOOL WINAPI DeleteFileW(LPCWSTR file_name);
// Renames or moves a file or directory. Across drives a file is copied when
// MOVEFILE_COPY_ALLOWED is given (else ERROR_NOT_SAME_DEVICE). With
// MOVEFILE_DELAY_UNTIL_REBOOT nothing moves: the operation is appended, as
// Windows keeps it, to the REG_MULTI_SZ value PendingFileRenameOperations of
// HKLM\SYSTEM\CurrentControlSet\Control\Session Manager: the source as an NT
// path ("\??\C:\x"), then the target ("!" in front with
// MOVEFILE_REPLACE_EXISTING), or an empty string for a deletion (a null
// target). This machine never replays them.
BOOL WINAPI MoveFileExW(LPCWSTR existing, LPCWSTR new_name, DWORD flags);
// MoveFileExW with MOVEFILE_COPY_ALLOWED, as Windows moves a file.
BOOL WINAPI MoveFileW(LPCWSTR existing, LPCWSTR new_name);
// Copies a file's content and attributes through the file functions, so
// share modes and locks hold: a source another handle refuses reading, or a
// destination held open, fails with ERROR_SHARING_VIOLATION. With
// `fail_if_exists` an existing destination fails with ERROR_FILE_EXISTS; a
// read-only one always fails with ERROR_ACCESS_DENIED. A copy of an installed
// program file (program_table.h) stands for the same built program.
BOOL WINAPI CopyFileW(LPCWSTR existing, LPCWSTR new_name, BOOL fail_if_exists);
// The full, normalised Windows path of a name (relative names against the
// current directory), whether or not the object, its drive or its share
// exists (only the name is read, as on Windows); *file_part (when
// asked) points at its last component, or is null for a name ending in '\'.
// Returns the length without the terminator; when `size` characters cannot
// hold it, nothing is written and the result is the size needed with it.
DWORD WINAPI GetFullPathNameW(LPCWSTR file_name, DWORD size, LPWSTR buffer, LPWSTR* file_part);
// The short form of an existing path. This machine's volumes generate no 8.3
// names (as NTFS volumes with short-name generation off): each component
// that was given one with SetFileShortNameW is replaced by it, the others
// and the separators stay as given. Returns its length without the terminator; when the
// buffer is too small, the size it needs with the terminator and nothing
// written. A missing object: 0 with ERROR_FILE_NOT_FOUND, or
// ERROR_PATH_NOT_FOUND when its folder is missing too.
DWORD WINAPI GetShortPathNameW(LPCWSTR long_path, LPWSTR short_path, DWORD size);

namespace platform {

// True when `name` matches the Windows wildcard `pattern`.
bool MatchesWildcard(std::u16string_view pattern, std::u16string_view name);

}  // namespace platform
