// What the shell tells about a file: SHGetFileInfoW and SHGetFileInfoA.
//
//   SHFILEINFOW info{};
//   SHGetFileInfoW(u"C:\\Backups\\report.txt", 0, &info, sizeof info, SHGFI_TYPENAME | SHGFI_DISPLAYNAME);
//   // info.szTypeName: the class's friendly name, or "TXT File"
#pragma once

#include "platform/win32/kernel/declared_types.h"
#include "platform/win32/kernel/types.h"

inline constexpr UINT SHGFI_LARGEICON = 0x000000;
inline constexpr UINT SHGFI_SMALLICON = 0x000001;
inline constexpr UINT SHGFI_OPENICON = 0x000002;
inline constexpr UINT SHGFI_SHELLICONSIZE = 0x000004;
inline constexpr UINT SHGFI_PIDL = 0x000008;
inline constexpr UINT SHGFI_USEFILEATTRIBUTES = 0x000010;
inline constexpr UINT SHGFI_ADDOVERLAYS = 0x000020;
inline constexpr UINT SHGFI_OVERLAYINDEX = 0x000040;
inline constexpr UINT SHGFI_ICON = 0x000100;
inline constexpr UINT SHGFI_DISPLAYNAME = 0x000200;
inline constexpr UINT SHGFI_TYPENAME = 0x000400;
inline constexpr UINT SHGFI_ATTRIBUTES = 0x000800;
inline constexpr UINT SHGFI_ICONLOCATION = 0x001000;
inline constexpr UINT SHGFI_EXETYPE = 0x002000;
inline constexpr UINT SHGFI_SYSICONINDEX = 0x004000;
inline constexpr UINT SHGFI_LINKOVERLAY = 0x008000;
inline constexpr UINT SHGFI_SELECTED = 0x010000;
inline constexpr UINT SHGFI_ATTR_SPECIFIED = 0x020000;

inline constexpr DWORD SFGAO_CANCOPY = 0x00000001;
inline constexpr DWORD SFGAO_CANMOVE = 0x00000002;
inline constexpr DWORD SFGAO_CANLINK = 0x00000004;
inline constexpr DWORD SFGAO_STORAGE = 0x00000008;
inline constexpr DWORD SFGAO_CANRENAME = 0x00000010;
inline constexpr DWORD SFGAO_CANDELETE = 0x00000020;
inline constexpr DWORD SFGAO_HASPROPSHEET = 0x00000040;
inline constexpr DWORD SFGAO_LINK = 0x00010000;
inline constexpr DWORD SFGAO_READONLY = 0x00040000;
inline constexpr DWORD SFGAO_HIDDEN = 0x00080000;
inline constexpr DWORD SFGAO_STREAM = 0x00400000;
inline constexpr DWORD SFGAO_STORAGEANCESTOR = 0x00800000;
inline constexpr DWORD SFGAO_VALIDATE = 0x01000000;
inline constexpr DWORD SFGAO_BROWSABLE = 0x08000000;
inline constexpr DWORD SFGAO_FILESYSANCESTOR = 0x10000000;
inline constexpr DWORD SFGAO_FOLDER = 0x20000000;
inline constexpr DWORD SFGAO_FILESYSTEM = 0x40000000;
inline constexpr DWORD SFGAO_HASSUBFOLDER = 0x80000000;

// A file or folder by path; with SHGFI_USEFILEATTRIBUTES the file is not
// looked at and `attributes` says whether it is a folder. Fills what the
// flags ask for: the display name (the last path component; for a drive
// root "Local Disk (C:)"), the type name (the friendly name of the
// extension's class in HKEY_CLASSES_ROOT, else "File folder", "<EXT> File"
// or "File"), the attributes (SFGAO_ flags of a file-system item) and the
// system image list's index (0 a document, 3 a closed folder, 4 an open
// one; SHGFI_ICON gives no icon handle, there are no icons here). Returns
// nonzero on success (with SHGFI_SYSICONINDEX a stand-in for the image
// list); with SHGFI_EXETYPE the program's kind ("MZ" 0x5A4D for .com, .bat
// and .cmd files; "PE" 0x4550 for a console PE program, with its subsystem
// version in the high word for a windowed one; 0 for anything else).
// 0 for a missing file (ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND), a
// null path or a short record (ERROR_INVALID_PARAMETER); item lists
// (SHGFI_PIDL) are the shell namespace's and not served here
// (ERROR_CALL_NOT_IMPLEMENTED).
DWORD_PTR WINAPI SHGetFileInfoW(LPCWSTR path, DWORD attributes, SHFILEINFOW* info, UINT size, UINT flags);
// The same with the path and the names in the ANSI code page.
DWORD_PTR WINAPI SHGetFileInfoA(LPCSTR path, DWORD attributes, SHFILEINFOA* info, UINT size, UINT flags);
