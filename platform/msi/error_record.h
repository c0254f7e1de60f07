// The per-thread last-error record of the Windows Installer.
//
// A database function of the layer that fails on a database condition (a
// package that does not open, a query libmsi refuses, a missing table...)
// leaves a record describing it, as Windows does: field 1 holds the
// installer's internal message number, field 2 the database's path, field 3
// what the call worked on (the SQL text, the table, the file), field 4 the
// Windows result, field 0 (the template) stays null. Every such function
// drops the thread's record when it starts; MsiGetLastErrorRecord hands the
// record out once and then holds none. Without a session, MsiFormatRecordW
// of it reads "1: 2227 2: C:\x.msi 3: SELECT ... 4: 1615 ".
#pragma once

#include <string>
#include <string_view>

#include "platform/msi/msi_types.h"

// The calling thread's last-error record, as a new handle the caller closes;
// 0 when there is none.
MSIHANDLE WINAPI MsiGetLastErrorRecord();

namespace platform::msi {

// Internal message numbers of the layer's last-error records.
inline constexpr int kErrorOpenDatabase = 2203;
inline constexpr int kErrorBadQuery = 2227;
inline constexpr int kErrorUnknownTable = 2228;
inline constexpr int kErrorExecute = 2237;
inline constexpr int kErrorImport = 2219;
inline constexpr int kErrorCommit = 2259;
inline constexpr int kErrorSummary = 2262;

void ClearLastErrorRecord();
// Makes a copy of a record the calling thread's last-error record, so tests
// can give callers a record of any shape.
void SetLastErrorRecordForTesting(MSIHANDLE record);
void SetLastErrorRecord(int number, std::u16string_view database, std::u16string_view subject, UINT result);

}  // namespace platform::msi
