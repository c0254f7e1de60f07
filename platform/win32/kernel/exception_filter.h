// Structured exceptions as far as a crash handler sees them: the records and
// the process-wide unhandled-exception filter.
//
//   LONG WINAPI OnCrash(EXCEPTION_POINTERS* pointers) { ... return EXCEPTION_CONTINUE_SEARCH; }
//   SetUnhandledExceptionFilter(OnCrash);
//
// A fault of the process (an invalid memory access, an illegal instruction,
// an arithmetic fault, a bus error) reaches the filter on the faulting
// thread, whichever it is, with the exception record and the thread's
// registers; the filter runs on a stack of its own, one fault at a time. After
// EXCEPTION_CONTINUE_SEARCH or EXCEPTION_EXECUTE_HANDLER the system's default
// handling follows: the process ends by the fault, as an uncaught fault ends
// it here. EXCEPTION_CONTINUE_EXECUTION resumes the thread with the
// registers of the context record. There are no handlers inside a program
// (no __try): a filter is the one place a fault can be seen.
#pragma once

#include "platform/win32/kernel/types.h"

inline constexpr DWORD EXCEPTION_ACCESS_VIOLATION = 0xC0000005;
inline constexpr DWORD EXCEPTION_IN_PAGE_ERROR = 0xC0000006;
inline constexpr DWORD EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001D;
inline constexpr DWORD EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094;
inline constexpr DWORD EXCEPTION_NONCONTINUABLE = 0x1;
inline constexpr LONG EXCEPTION_EXECUTE_HANDLER = 1;
inline constexpr LONG EXCEPTION_CONTINUE_SEARCH = 0;
inline constexpr LONG EXCEPTION_CONTINUE_EXECUTION = -1;
inline constexpr DWORD EXCEPTION_MAXIMUM_PARAMETERS = 15;

inline constexpr DWORD CONTEXT_AMD64 = 0x00100000;
inline constexpr DWORD CONTEXT_CONTROL = CONTEXT_AMD64 | 0x1;
inline constexpr DWORD CONTEXT_INTEGER = CONTEXT_AMD64 | 0x2;
inline constexpr DWORD CONTEXT_SEGMENTS = CONTEXT_AMD64 | 0x4;

struct EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  EXCEPTION_RECORD* ExceptionRecord;
  PVOID ExceptionAddress;  // the faulting instruction
  DWORD NumberParameters;
  // For an access violation: 0 read, 1 write, 8 execute; then the address.
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};

// The registers of a thread of this machine's processor (x86-64).
struct CONTEXT {
  DWORD ContextFlags;
  DWORD MxCsr;
  WORD SegCs, SegDs, SegEs, SegFs, SegGs, SegSs;
  DWORD EFlags;
  DWORD64 Rax, Rcx, Rdx, Rbx, Rsp, Rbp, Rsi, Rdi;
  DWORD64 R8, R9, R10, R11, R12, R13, R14, R15;
  DWORD64 Rip;
};

struct EXCEPTION_POINTERS {
  EXCEPTION_RECORD* ExceptionRecord;
  CONTEXT* ContextRecord;
};
using PEXCEPTION_POINTERS = EXCEPTION_POINTERS*;
using LPTOP_LEVEL_EXCEPTION_FILTER = LONG(WINAPI*)(EXCEPTION_POINTERS* pointers);

// Installs the filter (null: none) and returns the one it replaces.
LPTOP_LEVEL_EXCEPTION_FILTER WINAPI SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);
// The calling thread's registers, as they are at the call.
void WINAPI RtlCaptureContext(CONTEXT* context);
