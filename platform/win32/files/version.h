// File version information: the version resource of a file and the user's
// language that picks one of its translations.
//
// For a PE file the block is the file's own RT_VERSION resource, found
// through the resource directory as Windows finds it. Our own programs are
// not PE files; for them (and any other file) the block is made from the
// machine's version table, $PLATFORM_ROOT/file_versions.txt, one line per
// string, fields separated by tabs:
//
//   C:\Program Files\Brenmark\Palisor.exe<TAB>040904b0<TAB>FileVersion<TAB>1.0.100
//
// (the Windows path, compared without case; the translation as language and
// code page in eight hexadecimal digits; the name; the value). Either way
// the block is a VS_VERSIONINFO in Windows' layout, so VerQueryValueW reads
// both alike:
//
//   DWORD size = GetFileVersionInfoSizeW(path, &handle);
//   std::vector<BYTE> block(size);
//   GetFileVersionInfoW(path, 0, size, block.data());
//   VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\CompanyName", &value, &length);
//
// A file with neither answers ERROR_RESOURCE_TYPE_NOT_FOUND, a missing file
// ERROR_FILE_NOT_FOUND.
#pragma once

#include "platform/win32/kernel/declared_types.h"
#include "platform/win32/kernel/types.h"

using LANGID = WORD;

DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR file, LPDWORD handle);
// Copies up to `size` bytes of the block (a shorter buffer gets the block's
// start).
BOOL WINAPI GetFileVersionInfoW(LPCWSTR file, DWORD handle, DWORD size, LPVOID data);
// "\" gives the VS_FIXEDFILEINFO, "\VarFileInfo\Translation" the pairs of
// language and code page, "\StringFileInfo\<translation>\<name>" a text
// (its length in characters, with the terminator). Keys match without case.
// A missing key: FALSE (ERROR_RESOURCE_TYPE_NOT_FOUND).
BOOL WINAPI VerQueryValueW(LPCVOID block, LPCWSTR sub_block, LPVOID* value, PUINT length);

// The user's language: U.S. English (0x0409) unless a test says otherwise.
LANGID WINAPI GetUserDefaultLangID();

namespace platform {
void SetUserDefaultLangIdForTesting(LANGID language);
}  // namespace platform
