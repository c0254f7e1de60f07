// The native entry points that the Win32 file class uses, looked up once per process.
//
//   const ntdll_functions& nt = bind_ntdll();
//   if (nt.NtSetInformationFile == nullptr) ...  // an older Windows: not supported
#pragma once

#include "platform/win32/modules/win32.h"

struct ntdll_functions {
  NTSTATUS(WINAPI* NtQueryInformationFile)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS) = nullptr;
  NTSTATUS(WINAPI* NtQueryVolumeInformationFile)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                                 FS_INFORMATION_CLASS) = nullptr;
  ULONG(WINAPI* RtlNtStatusToDosError)(NTSTATUS) = nullptr;
  NTSTATUS(WINAPI* NtSetInformationFile)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS) = nullptr;
};

// Looks the entry points up in the already loaded "ntdll.dll" at the first
// call; each that is not exported stays null, and a missing module leaves
// them all null. The lookup is not repeated.
const ntdll_functions& bind_ntdll();

// Forgets the lookup, so that the next call looks again (after a test hid
// an export).
void ResetNtdllBindingForTesting();
