// Heap functions (LocalAlloc/LocalFree, the process heap), over the C heap, and
// the process's working-set limits.
#pragma once

#include "platform/win32/kernel/types.h"

using PSIZE_T = SIZE_T*;

inline constexpr UINT LMEM_FIXED = 0x0000;
inline constexpr UINT LMEM_ZEROINIT = 0x0040;
inline constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;

HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL WINAPI LocalFree(HLOCAL memory);

// The global heap: fixed blocks, whose handle is their address, and movable
// blocks, whose handle is reached through GlobalLock, which counts locks
// (GlobalUnlock: TRUE while still locked, FALSE with last error 0 once
// unlocked, FALSE with ERROR_NOT_LOCKED when it was not). The clipboard takes
// movable blocks.
inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
inline constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes);
// Null on success; the handle with ERROR_INVALID_HANDLE for one that is no
// block of the global heap.
HGLOBAL WINAPI GlobalFree(HGLOBAL memory);
// The block's address; null with ERROR_INVALID_HANDLE for an unknown handle.
LPVOID WINAPI GlobalLock(HGLOBAL memory);
BOOL WINAPI GlobalUnlock(HGLOBAL memory);
// The size asked for; 0 with ERROR_INVALID_HANDLE for an unknown handle.
SIZE_T WINAPI GlobalSize(HGLOBAL memory);

// The process heap. There is one heap: GetProcessHeap's handle is the only
// one HeapAlloc accepts. Like Windows, a failing HeapAlloc returns null
// without setting the last error (no HEAP_GENERATE_EXCEPTIONS here).
inline constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008;

HANDLE WINAPI GetProcessHeap();
LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID memory);

// The working-set limits of the current process (GetCurrentProcess). The
// host pages as it pleases, so the limits are only remembered: they start at
// Windows' defaults and SetProcessWorkingSetSize changes them (a minimum
// above the maximum is ERROR_INVALID_PARAMETER).
BOOL WINAPI GetProcessWorkingSetSize(HANDLE process, PSIZE_T minimum, PSIZE_T maximum);
BOOL WINAPI SetProcessWorkingSetSize(HANDLE process, SIZE_T minimum, SIZE_T maximum);
