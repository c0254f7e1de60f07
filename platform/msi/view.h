// Windows Installer views: execute with a parameter record, fetch, close and
// column information.
//
// Guards stand where libmsi would crash on a call Windows answers: column
// information of a view that is not SELECT, INSERT or UPDATE (a DELETE, a
// CREATE TABLE...) is a record with no fields, as Windows reports for such a
// view; executing a view whose SQL has "?" markers without a record, or with
// fewer fields than markers, is ERROR_FUNCTION_FAILED. The end of the rows is
// ERROR_NO_MORE_ITEMS; fetching from a view that is not executed is
// ERROR_FUNCTION_FAILED.
#pragma once

#include <memory>
#include "platform/msi/msi_handle_table.h"
#include "platform/msi/msi_types.h"


UINT WINAPI MsiViewExecute(MSIHANDLE view, MSIHANDLE record);
UINT WINAPI MsiViewFetch(MSIHANDLE view, MSIHANDLE* record);
UINT WINAPI MsiViewClose(MSIHANDLE view);
UINT WINAPI MsiViewGetColumnInfo(MSIHANDLE view, MSICOLINFO info, MSIHANDLE* record);
