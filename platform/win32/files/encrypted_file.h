// File encryption as the layer keeps it: an attribute of the entry.
//
// The host does not encrypt, so an encrypted file is a file whose attribute
// FILE_ATTRIBUTE_ENCRYPTED is set; its bytes stay as they are. The raw
// encrypted form of a file (what a backup carries without decrypting) is the
// layer's own: the entry's backup stream of data and alternate streams
// behind a short header, so that importing it rebuilds the same file.
//
//   EncryptFileW(u"C:\\data\\secret.txt");
//   PVOID raw = nullptr;
//   OpenEncryptedFileRawW(u"C:\\data\\secret.txt", 0, &raw);
//   ReadEncryptedFileRaw(export_callback, state, raw);
//   CloseEncryptedFileRaw(raw);
#pragma once

#include "platform/win32/kernel/types.h"

inline constexpr ULONG CREATE_FOR_IMPORT = 1;
inline constexpr ULONG CREATE_FOR_DIR = 2;
inline constexpr ULONG OVERWRITE_HIDDEN = 4;

using PFE_EXPORT_FUNC = DWORD(WINAPI*)(BYTE* data, PVOID state, ULONG length);
using PFE_IMPORT_FUNC = DWORD(WINAPI*)(BYTE* data, PVOID state, ULONG* length);

// Sets or clears the encrypted attribute of a file or directory (which then
// is no longer compressed). A read-only file fails with ERROR_FILE_READ_ONLY.
BOOL WINAPI EncryptFileW(LPCWSTR file_name);
BOOL WINAPI DecryptFileW(LPCWSTR file_name, DWORD reserved);

// A context for exporting (flags 0) or importing (CREATE_FOR_IMPORT) the raw
// form of a file, or of a directory with CREATE_FOR_DIR. Returns a Win32
// error (0 on success). An empty name fails with ERROR_FILE_NOT_FOUND.
DWORD WINAPI OpenEncryptedFileRawW(LPCWSTR file_name, ULONG flags, PVOID* context);
// Hands the raw form to the callback in pieces; a callback result other
// than 0 ends the export with that result.
DWORD WINAPI ReadEncryptedFileRaw(PFE_EXPORT_FUNC callback, PVOID state, PVOID context);
// Asks the callback for the raw form until it answers a length of 0, then
// writes the file; a callback result other than 0 ends the import with
// that result and the file unchanged. A raw form that is not whole fails with
// ERROR_INVALID_DATA.
DWORD WINAPI WriteEncryptedFileRaw(PFE_IMPORT_FUNC callback, PVOID state, PVOID context);
void WINAPI CloseEncryptedFileRaw(PVOID context);
