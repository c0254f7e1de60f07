// Windows Installer databases over libmsi: open, commit, views, primary keys
// and table import.
//
// Packages are real MSI files that msitools can read. A path is a Windows
// path, mapped onto the host through the layer's drives; texts cross the
// edge as UTF-16 and reach libmsi as UTF-8.
//
//   MSIHANDLE db = 0;
//   if (MsiOpenDatabaseW(u"C:\\setup\\product.msi", MSIDBOPEN_TRANSACT, &db) == ERROR_SUCCESS) {
//     ... views ...
//     MsiDatabaseCommit(db);
//     MsiCloseHandle(db);
//   }
//
// Modes: MSIDBOPEN_READONLY, MSIDBOPEN_TRANSACT, MSIDBOPEN_DIRECT, and
// MSIDBOPEN_CREATE / MSIDBOPEN_CREATEDIRECT for a new database (ERROR_CREATE_FAILED
// when its folder does not exist; the file appears at the first commit or,
// direct, at the latest when the handle closes). Closing a transacted database
// without a commit drops its changes; closing a direct one keeps them. Changes
// made through a read-only database live in the open database only, and its
// commit does nothing. An output-file path in place of a mode answers
// ERROR_CALL_NOT_IMPLEMENTED.
#pragma once

#include "platform/msi/msi_handle_table.h"
#include "platform/msi/msi_types.h"


UINT WINAPI MsiOpenDatabaseW(LPCWSTR database_path, LPCWSTR persist, MSIHANDLE* database);
UINT WINAPI MsiDatabaseCommit(MSIHANDLE database);
UINT WINAPI MsiDatabaseOpenViewW(MSIHANDLE database, LPCWSTR query, MSIHANDLE* view);
// The record's field 0 is the table name, fields 1... its key columns in
// column order. A missing table is ERROR_INVALID_TABLE.
UINT WINAPI MsiDatabaseGetPrimaryKeysW(MSIHANDLE database, LPCWSTR table_name, MSIHANDLE* record);
// Imports the table file (.idt) named file_name in the folder folder_path.
// A folder or file that does not exist is ERROR_BAD_PATHNAME.
UINT WINAPI MsiDatabaseImportW(MSIHANDLE database, LPCWSTR folder_path, LPCWSTR file_name);
