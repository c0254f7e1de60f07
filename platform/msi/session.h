// Windows Installer functions that read an install session's state: a
// property's value and a directory's resolved target path.
//
//   WCHAR empty[1] = {};
//   DWORD length = 0;
//   if (MsiGetPropertyW(install, u"ProductName", empty, &length) == ERROR_MORE_DATA) ... read length + 1 ...
//
// They answer only for the session of a running install (install.h); any
// other handle, a database's included, as Windows refuses it too, gives
// ERROR_INVALID_HANDLE. A directory the package does not have is
// ERROR_DIRECTORY; an unset property is empty.
#pragma once

#include "platform/msi/msi_types.h"

UINT WINAPI MsiGetPropertyW(MSIHANDLE install, LPCWSTR name, LPWSTR value, DWORD* length);
UINT WINAPI MsiGetTargetPathW(MSIHANDLE install, LPCWSTR folder, LPWSTR path, DWORD* length);

// Sets a property of a running install; an empty or null value removes it.
// ERROR_INVALID_HANDLE for a handle that is no running install's session,
// ERROR_INVALID_PARAMETER for a missing or empty name.
UINT WINAPI MsiSetPropertyW(MSIHANDLE install, LPCWSTR name, LPCWSTR value);
