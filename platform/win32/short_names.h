// Short (8.3) names that programs set on entries, kept per volume.
//
// The host has no short names, so the layer keeps the names set with
// SetFileShortNameW in a table per volume under the system root, keyed by
// the entry's file reference (its host inode) and its folder's:
//
//   HANDLE h = CreateFileW(u"C:\\data\\long name.txt", GENERIC_WRITE | DELETE, ...);
//   SetFileShortNameW(h, u"LONGNA~1.TXT");
//   // platform::ShortNameOf(host path) == u"LONGNA~1.TXT"
#pragma once

#include <string>

#include "platform/win32/types.h"

// Sets the short name of the entry open on `file` (opened with GENERIC_WRITE
// and DELETE, or GENERIC_ALL); an empty name removes it. A name that is not
// a valid 8.3 name fails with ERROR_INVALID_PARAMETER, one that another entry
// of the same folder carries with ERROR_ALREADY_EXISTS.
BOOL WINAPI SetFileShortNameW(HANDLE file, LPCWSTR short_name);

namespace platform {
// The short name set for a host entry, or empty.
std::u16string ShortNameOf(const std::string& host_path);
}  // namespace platform
