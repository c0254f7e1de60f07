// Heap functions (LocalAlloc/LocalFree, the process heap), over the C heap, and
// the process's working-set limits.
#pragma once

#include "platform/win32/types.h"

using PSIZE_T = SIZE_T*;

inline constexpr UINT LMEM_FIXED = 0x0000;
inline constexpr UINT LMEM_ZEROINIT = 0x0040;
inline constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;

HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL WINAPI LocalFree(HLOCAL memory);

// The global heap, as the version functions' callers use it: fixed blocks
// only, like the local heap.
inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes);
HGLOBAL WINAPI GlobalFree(HGLOBAL memory);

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
