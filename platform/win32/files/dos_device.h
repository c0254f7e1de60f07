// The names of MS-DOS devices: QueryDosDeviceW and QueryDosDeviceA.
//
// A drive letter names the NT device of its drive:
//
//   WCHAR target[MAX_PATH];
//   QueryDosDeviceW(u"C:", target, MAX_PATH);   // u"\\Device\\HarddiskVolume1" and a second zero
//
// Fixed and RAM drives are hard-disk volumes numbered in letter order,
// removable drives A: and B: floppy devices (other removable drives
// volumes), CD-ROM drives numbered CD-ROM devices, remote drives the
// network redirector.
#pragma once

#include "platform/win32/kernel/types.h"

// The device's targets, each ended by a zero, the list by one more; the
// result is the characters written. A name that is no device:
// ERROR_FILE_NOT_FOUND; a buffer too small: ERROR_INSUFFICIENT_BUFFER. A null
// name (the list of all devices) is not served: ERROR_INVALID_PARAMETER.
DWORD WINAPI QueryDosDeviceW(LPCWSTR device_name, LPWSTR target_path, DWORD max);
DWORD WINAPI QueryDosDeviceA(LPCSTR device_name, LPSTR target_path, DWORD max);
