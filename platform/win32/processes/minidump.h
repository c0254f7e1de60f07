// The debug-help library's minidump writer, for the calling process.
//
//   MINIDUMP_EXCEPTION_INFORMATION info{GetCurrentThreadId(), pointers, FALSE};
//   MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal, &info, nullptr, nullptr);
//
// The dump says what the process really is on this machine, as minidumps of
// Linux processes do, so that a debugger of this machine (lldb, or gdb over
// a converter) can read it: a Linux x86-64 system record, every thread with
// its registers and the memory of its stack, every loaded ELF object with
// its load range and its GNU build id as the code-view record ("BpEL"), the
// process id, and with exception information the exception stream, whose
// code is the fault's signal number as Linux dumps carry it. Only the
// calling process can be dumped (another is ERROR_CALL_NOT_IMPLEMENTED);
// only MiniDumpNormal is written; user streams and callbacks are not
// served (ERROR_CALL_NOT_IMPLEMENTED).
#pragma once

#include "platform/win32/kernel/exception_filter.h"
#include "platform/win32/kernel/types.h"

enum MINIDUMP_TYPE : DWORD { MiniDumpNormal = 0 };

struct MINIDUMP_EXCEPTION_INFORMATION {
  DWORD ThreadId;  // GetCurrentThreadId of the faulting thread
  PEXCEPTION_POINTERS ExceptionPointers;
  BOOL ClientPointers;  // must be FALSE: the pointers are this process's
};
using PMINIDUMP_EXCEPTION_INFORMATION = MINIDUMP_EXCEPTION_INFORMATION*;
struct MINIDUMP_USER_STREAM_INFORMATION;
struct MINIDUMP_CALLBACK_INFORMATION;

// Writes the dump at the file's position; FALSE with the last error when it
// cannot be written whole.
BOOL WINAPI MiniDumpWriteDump(HANDLE process, DWORD process_id, HANDLE file, MINIDUMP_TYPE type,
                              PMINIDUMP_EXCEPTION_INFORMATION exception,
                              MINIDUMP_USER_STREAM_INFORMATION* user_streams,
                              MINIDUMP_CALLBACK_INFORMATION* callback);
