// NTSTATUS, the status codes of the native (ntdll) functions.
#pragma once

#include "platform/win32/kernel/types.h"

using NTSTATUS = LONG;

inline constexpr NTSTATUS STATUS_SUCCESS = 0;
// From here on the literals have the top bit set and are unsigned; the cast turns them into
// negative LONG values (0xC0000002 is -1073741822), so these failures test below zero while
// STATUS_SUCCESS is 0.
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = static_cast<NTSTATUS>(0xC0000002);
inline constexpr NTSTATUS STATUS_INVALID_INFO_CLASS = static_cast<NTSTATUS>(0xC0000003);
inline constexpr NTSTATUS STATUS_INFO_LENGTH_MISMATCH = static_cast<NTSTATUS>(0xC0000004);
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000D);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022);
inline constexpr NTSTATUS STATUS_PRIVILEGE_NOT_HELD = static_cast<NTSTATUS>(0xC0000061);
