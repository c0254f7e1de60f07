// Short (8.3) names that programs set on entries, kept per volume.
//
// The host has no short names, so the layer keeps the names set with
// SetFileShortNameW in a table per volume under the system root, keyed by
// the entry's file reference (its host inode) and its folder's:
//
//   HANDLE h = CreateFileW(u"C:\\data\\long name.txt", GENERIC_WRITE | DELETE, ...);
//   SetFileShortNameW(h, u"LONGNA~1.TXT");
//   // FindFirstFileW(u"C:\\data\\*") gives cAlternateFileName u"LONGNA~1.TXT",
//   // GetShortPathNameW(u"C:\\data\\long name.txt") u"C:\\data\\LONGNA~1.TXT"
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/win32/kernel/types.h"

// Sets the short name of the entry open on `file` (opened with GENERIC_WRITE
// and DELETE, or GENERIC_ALL); an empty name removes it. A name that is not
// a valid 8.3 name fails with ERROR_INVALID_PARAMETER, one that another entry
// of the same folder carries with ERROR_ALREADY_EXISTS.
BOOL WINAPI SetFileShortNameW(HANDLE file, LPCWSTR short_name);

namespace platform {
// The short name set for a host entry, or empty. A name counts only while
// the entry stays in the folder it was set in.
std::u16string ShortNameOf(const std::string& host_path);
// The short names set on the entries of one host folder, by inode: one read
// of the table for a whole listing.
std::map<std::uint64_t, std::u16string> ShortNamesIn(const std::string& host_dir);
// Drops the short name of an entry that was deleted or renamed (NTFS keeps
// a short name with the name it was set beside), so that an entry that gets
// the inode later does not inherit it.
void ForgetShortName(char16_t volume, std::uint64_t inode);
}  // namespace platform
