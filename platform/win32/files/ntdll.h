// The few native (ntdll) functions that programs look up by name: file and
// volume information, the I/O priority hint, status translation.
//
// They are exported by the "ntdll" module (system_modules.h), where programs
// find them with GetProcAddress, as they do on Windows.
#pragma once

#include "platform/win32/kernel/nt_status.h"
#include "platform/win32/kernel/system_info.h"
#include "platform/win32/kernel/types.h"

struct IO_STATUS_BLOCK {
  union {
    NTSTATUS Status;
    PVOID Pointer;
  };
  ULONG_PTR Information;
};
using PIO_STATUS_BLOCK = IO_STATUS_BLOCK*;

enum FILE_INFORMATION_CLASS { FileBasicInformation = 4, FileIoPriorityHintInformation = 43 };
enum FS_INFORMATION_CLASS { FileFsSizeInformation = 3 };

struct FILE_BASIC_INFORMATION {
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  ULONG FileAttributes;
};

struct FILE_FS_SIZE_INFORMATION {
  LARGE_INTEGER TotalAllocationUnits;
  LARGE_INTEGER AvailableAllocationUnits;
  ULONG SectorsPerAllocationUnit;
  ULONG BytesPerSector;
};

enum IO_PRIORITY_HINT { IoPriorityVeryLow = 0, IoPriorityLow, IoPriorityNormal, IoPriorityHigh, IoPriorityCritical };

// Class FileBasicInformation only (STATUS_INVALID_INFO_CLASS for others).
NTSTATUS WINAPI NtQueryInformationFile(HANDLE file, PIO_STATUS_BLOCK status, PVOID information, ULONG length,
                                       FILE_INFORMATION_CLASS information_class);
// Class FileFsSizeInformation only: 512-byte sectors, 8 to a cluster.
NTSTATUS WINAPI NtQueryVolumeInformationFile(HANDLE file, PIO_STATUS_BLOCK status, PVOID information,
                                             ULONG length, FS_INFORMATION_CLASS information_class);
// Class FileIoPriorityHintInformation only; the host schedules I/O as it
// does, so a valid hint is accepted and has no further effect.
NTSTATUS WINAPI NtSetInformationFile(HANDLE file, PIO_STATUS_BLOCK status, PVOID information, ULONG length,
                                     FILE_INFORMATION_CLASS information_class);
// The Win32 code of a status; ERROR_MR_MID_NOT_FOUND for one without.
ULONG WINAPI RtlNtStatusToDosError(NTSTATUS status);

// NtShutdownSystem is declared with the machine's other shutdown requests
// (system_info.h).
