// Thread-local storage indexes: TlsAlloc, TlsGetValue, TlsSetValue, TlsFree.
//
// As on Windows there are 1088 indexes per process (64 plus the 1024 of the
// expansion slots); a new index reads as null on every thread, and freeing an
// index forgets every thread's value for it, so a later TlsAlloc that hands
// out the same index starts from null again. Once a thread's own storage is
// torn down (its clean-ups have run; for the thread running process exit,
// before the static destructors) its values read as null and only null can
// be stored.
#pragma once

#include "platform/win32/kernel/types.h"

inline constexpr DWORD TLS_OUT_OF_INDEXES = 0xFFFFFFFF;
inline constexpr DWORD TLS_MINIMUM_AVAILABLE = 64;

DWORD WINAPI TlsAlloc();
BOOL WINAPI TlsFree(DWORD index);
// Sets the last error to ERROR_SUCCESS on success, so a null value can be
// told from a failure.
LPVOID WINAPI TlsGetValue(DWORD index);
BOOL WINAPI TlsSetValue(DWORD index, LPVOID value);
