// Windows Installer records: MsiCreateRecord, the field functions, streams
// and MsiFormatRecordW without an installer session.
//
// Records are the layer's own objects, not libmsi's: each field keeps the kind
// Windows reports for it (null, integer, string, stream) and a stream keeps
// its read position, which libmsi records cannot tell. They are converted to
// and from libmsi records where a view takes or gives one.
//
//   MSIHANDLE r = MsiCreateRecord(2);
//   MsiRecordSetStringW(r, 1, u"ProductName");
//   DWORD n = 0;
//   MsiRecordGetStringW(r, 1, nullptr, &n);   // n == 11
#pragma once

#include "platform/msi/msi_handle_table.h"
#include "platform/msi/msi_types.h"


// Returns 0 for more than 65535 fields.
MSIHANDLE WINAPI MsiCreateRecord(UINT params);
// (UINT)-1 for a handle that is not a record.
UINT WINAPI MsiRecordGetFieldCount(MSIHANDLE record);
BOOL WINAPI MsiRecordIsNull(MSIHANDLE record, UINT field);
// Characters of a string, 4 for an integer, bytes of a stream; 0 for a null
// or missing field and for a bad handle.
UINT WINAPI MsiRecordDataSize(MSIHANDLE record, UINT field);
UINT WINAPI MsiRecordSetInteger(MSIHANDLE record, UINT field, int value);
// MSI_NULL_INTEGER for a null field, a missing one, a stream, a text that is
// no number and a bad handle.
int WINAPI MsiRecordGetInteger(MSIHANDLE record, UINT field);
// A null or empty text makes the field null.
UINT WINAPI MsiRecordSetStringW(MSIHANDLE record, UINT field, LPCWSTR value);
UINT WINAPI MsiRecordGetStringW(MSIHANDLE record, UINT field, LPWSTR buffer, DWORD* size);
// Loads the file as the field's stream; a null path rewinds the stream.
UINT WINAPI MsiRecordSetStreamW(MSIHANDLE record, UINT field, LPCWSTR file_path);
// Reads up to *size bytes from the stream's position and sets *size to the
// count read; with no buffer *size receives the stream's whole size.
UINT WINAPI MsiRecordReadStream(MSIHANDLE record, UINT field, char* buffer, DWORD* size);
UINT WINAPI MsiRecordClearData(MSIHANDLE record);
// Without a session (install handle 0): [n] is field n, [\c] the character
// c, other bracketed names (properties, files, components) are empty; a
// record with no template formats as "1: [1] 2: [2] ...". With the session
// of a running install, [NAME] is also the property or the directory's
// target path. Any other install handle is ERROR_INVALID_HANDLE.
UINT WINAPI MsiFormatRecordW(MSIHANDLE install, MSIHANDLE record, LPWSTR result, DWORD* size);
