// Crash dumps of the process Corvane runs in: a process-wide unhandled
// exception filter writes a minidump beside Corvane's own file (the module
// this code is linked into, not the program that loaded it), or where the
// product's settings say, and then lets the system's crash handling go on.
//
//   InstallCrashDumpFilter();      // from the module's entry, while loaded
//   ...
//   RemoveCrashDumpFilter();       // at unload: no filter into a gone module
//
// Settings (HKEY_LOCAL_MACHINE\Software\Brenmark\Mivo\Settings, read at the
// crash): "DumpFilePath", a prefix that replaces the module's folder
// (Corvane's file name is appended to it as it stands, so a folder needs its
// trailing backslash), and "EnableDump", which adds a time stamp when it is 2.
#pragma once

#include <string>

#include "platform/win32/modules/win32.h"

namespace Common {

// Creates or replaces the file (null: "dump.dmp" in the current directory)
// and writes a minidump of the process into it, with the exception when
// `pointers` is given. True when the dump was written.
bool WriteMiniDump(const char16_t* path, EXCEPTION_POINTERS* pointers);
// The module's path, or the "DumpFilePath" prefix and the module's file
// name; the time stamp when "EnableDump" is 2; ".dmp".
std::u16string GetDumpFilePath();
// The local date and time in the thread locale's short date and time, with
// the characters a file name cannot hold made "_".
std::u16string MakeDumpTimeStamp();
// Writes the dump and answers EXCEPTION_CONTINUE_SEARCH.
LONG WINAPI CrashDumpFilter(EXCEPTION_POINTERS* pointers);
// Makes CrashDumpFilter the process's filter (the one before is not kept).
void InstallCrashDumpFilter();
// Sets no filter when CrashDumpFilter is still the process's filter.
void RemoveCrashDumpFilter();

}  // namespace Common
