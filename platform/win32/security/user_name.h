// The name of the user a thread runs as (GetUserNameW of advapi32,
// GetUserNameExW of secur32), and the machine's own name.
//
// The machine knows one account by name: the interactive user of its
// default tokens, "Operator" on the machine "WORKSTATION". A token of
// another user (a test's) has no name here: both calls fail with
// ERROR_NONE_MAPPED, as Windows does for a SID it cannot map.
//
//   WCHAR name[256];
//   ULONG size = 256;
//   GetUserNameExW(NameSamCompatible, name, &size);   // "WORKSTATION\Operator"
#pragma once

#include "platform/win32/kernel/types.h"

enum EXTENDED_NAME_FORMAT {
  NameUnknown = 0,
  NameFullyQualifiedDN = 1,
  NameSamCompatible = 2,
  NameDisplay = 3,
  NameUniqueId = 6,
  NameCanonical = 7,
  NameUserPrincipal = 8,
};

// *size: the buffer's characters in; the characters written, terminator
// included, out (ERROR_INSUFFICIENT_BUFFER with the size needed).
BOOL WINAPI GetUserNameW(LPWSTR buffer, LPDWORD size);
// Only NameSamCompatible is served ("DOMAIN\user"); the directory forms fail
// with ERROR_NONE_MAPPED, as on a machine outside a domain. *size: the
// characters written without the terminator (ERROR_MORE_DATA with the size
// needed, terminator included, when the buffer is short).
BOOLEAN WINAPI GetUserNameExW(EXTENDED_NAME_FORMAT format, LPWSTR buffer, ULONG* size);

// The machine's name, "WORKSTATION". *size: the buffer's characters in; the
// characters written without the terminator out (ERROR_BUFFER_OVERFLOW with
// the size needed, terminator included, when the buffer is short).
BOOL WINAPI GetComputerNameW(LPWSTR buffer, LPDWORD size);
// The same in bytes of the ANSI code page.
BOOL WINAPI GetComputerNameA(LPSTR buffer, LPDWORD size);
// Records the name the machine takes at its next start (the "ComputerName"
// value of HKLM\SYSTEM\CurrentControlSet\Control\ComputerName\ComputerName);
// GetComputerNameW keeps giving the running machine's name, as on Windows.
// 1 to 15 characters, letters, digits and ! @ # $ % ^ & ' ) ( . - _ { } ~
// only (ERROR_INVALID_PARAMETER otherwise); the registry's error when the
// value cannot be written (ERROR_ACCESS_DENIED for a user who may not).
inline constexpr DWORD MAX_COMPUTERNAME_LENGTH = 15;
BOOL WINAPI SetComputerNameW(LPCWSTR name);
// The same with the name in the ANSI code page.
BOOL WINAPI SetComputerNameA(LPCSTR name);
