// Summary information of an open database: MsiGetSummaryInformationW and
// the property functions, over libmsi.
//
// Opened on a database handle, or (handle 0) on a database file by path:
// read-only with an update count of 0, else for update, and then
// MsiSummaryInfoPersist writes the file at once. Properties carry the types
// Windows gives them: the code page VT_I2; page, word and character counts
// and the security flags VT_I4; the four times VT_FILETIME; the others
// VT_LPSTR. A value of another type is ERROR_DATATYPE_MISMATCH and an id
// outside these is ERROR_UNKNOWN_PROPERTY. On a database handle
// MsiSummaryInfoPersist writes the stream into the open database; a
// transacted database keeps it with its next commit.
#pragma once

#include "platform/msi/msi_types.h"
#include "platform/win32/kernel/vartype.h"

UINT WINAPI MsiGetSummaryInformationW(MSIHANDLE database, LPCWSTR database_path, UINT update_count,
                                      MSIHANDLE* summary_info);
UINT WINAPI MsiSummaryInfoGetPropertyW(MSIHANDLE summary_info, UINT property, UINT* data_type, INT* int_value,
                                       FILETIME* filetime_value, LPWSTR buffer, DWORD* size);
UINT WINAPI MsiSummaryInfoSetPropertyW(MSIHANDLE summary_info, UINT property, UINT data_type, INT int_value,
                                       FILETIME* filetime_value, LPCWSTR value);
UINT WINAPI MsiSummaryInfoPersist(MSIHANDLE summary_info);
