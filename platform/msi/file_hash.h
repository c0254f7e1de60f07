// MsiGetFileHashW: the 128-bit hash the installer keeps for an unversioned
// file in the MsiFileHash table.
//
//   MSIFILEHASHINFO hash{sizeof(MSIFILEHASHINFO), {}};
//   if (MsiGetFileHashW(u"C:\\src\\readme.txt", 0, &hash) == ERROR_SUCCESS) ... hash.dwData[0..3] ...
//
// The hash is the MD5 digest of the file's bytes read as four little-endian
// 32-bit numbers. Options other than 0, a missing record or a record whose
// size field is not that of MSIFILEHASHINFO give ERROR_INVALID_PARAMETER; a
// missing file ERROR_FILE_NOT_FOUND (ERROR_PATH_NOT_FOUND for a missing
// folder); a folder or an unreadable file ERROR_ACCESS_DENIED.
#pragma once

#include "platform/msi/msi_types.h"

struct MSIFILEHASHINFO {
  ULONG dwFileHashInfoSize;
  ULONG dwData[4];
};
using PMSIFILEHASHINFO = MSIFILEHASHINFO*;

UINT WINAPI MsiGetFileHashW(LPCWSTR file_path, DWORD options, PMSIFILEHASHINFO hash);
