// Windows Installer functions that read an install session's state: a
// property's value and a directory's resolved target path.
//
//   WCHAR empty[1] = {};
//   DWORD length = 0;
//   if (MsiGetPropertyW(install, u"ProductName", empty, &length) == ERROR_MORE_DATA) ... read length + 1 ...
//
// They answer only for install sessions. The layer opens none yet, so every
// handle (a database's included, as Windows refuses it too) gives
// ERROR_INVALID_HANDLE.
#pragma once

#include "platform/msi/msi_types.h"

UINT WINAPI MsiGetPropertyW(MSIHANDLE install, LPCWSTR name, LPWSTR value, DWORD* length);
UINT WINAPI MsiGetTargetPathW(MSIHANDLE install, LPCWSTR folder, LPWSTR path, DWORD* length);
