// Win32 types named by the signatures of functions the layer does not serve
// yet: windows and messages, menus, the registry, fonts, dialogs, processes,
// the shell, tool help, version information and credentials.
//
// Structures are declared, not defined; the change that first serves one of
// their functions defines the structure here in its Windows layout. Handles
// are distinct pointer types, as Windows' STRICT headers make them.
#pragma once

#include "platform/win32/types.h"

// The tag is only declared here, so a handle can be copied and compared but not dereferenced
// through this header. Because each tag is a separate type, passing an HMENU where an HWND is
// expected does not compile.
struct HWND__;
using HWND = HWND__*;
struct HMENU__;
using HMENU = HMENU__*;
struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
struct HDC__;
using HDC = HDC__*;
struct HFONT__;
using HFONT = HFONT__*;
struct HKL__;
using HKL = HKL__*;

using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using ATOM = WORD;
using REGSAM = DWORD;
using LCTYPE = DWORD;
using PUINT = UINT*;
using PFILETIME = FILETIME*;

using WNDPROC = LRESULT(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);
using DLGPROC = INT_PTR(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);

// Defined in window_types.h, with the window system's other structures.
struct WNDCLASSEXW;
struct MSG;
using LPMSG = MSG*;
struct DLGTEMPLATE;
using LPCDLGTEMPLATEW = const DLGTEMPLATE*;
// The names are stored inline rather than pointed to, so they stay valid for as long as the caller
// keeps the structure. With 2-byte WCHAR the structure takes 592 bytes: 44 for the fixed fields
// and 548 for the two name arrays.
struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  // The high half comes before the low half, so the two cannot be read as one little-endian 64-bit
  // value. Combine them as (high << 32) | low; high 1 and low 5 mean 4294967301 bytes.
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;  // the reparse tag when FILE_ATTRIBUTE_REPARSE_POINT is set
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;
// Unlike its wide counterpart it holds byte names, which makes it 320 bytes including tail
// padding. A pointer to one form must never be cast to the other.
struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAA = WIN32_FIND_DATAA*;
struct LOGFONTW {
  // By Windows convention a positive height measures the character cell and a negative one the
  // character itself, so the sign must survive any conversion.
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  // The 32 units include the terminator, which leaves 31 for the face name.
  WCHAR lfFaceName[32];
};
using LPLOGFONTW = LOGFONTW*;
// An incomplete type is enough for the callback signature below, which only passes a pointer to
// it.
struct TEXTMETRICW;
using LPTEXTMETRICW = TEXTMETRICW*;
using FONTENUMPROCW = int(CALLBACK*)(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM);
// Defined in file_dialog.h, with the save-file dialog.
struct OPENFILENAMEW;
using LPOPENFILENAMEW = OPENFILENAMEW*;
// The caller puts the structure's size in cb, as Windows versions its structures that way. Field
// order and widths are part of the binary layout and must not change.
struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFOW = STARTUPINFOW*;
// Only the string pointers differ from the wide form, so both have the same size and cb cannot
// tell them apart.
struct STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFOA = STARTUPINFOA*;
// On Windows the caller owns both handles after a successful process creation and closes each one;
// the ids need no release.
struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;
struct SYSTEMTIME;
struct NUMBERFMTW;
struct SHELLEXECUTEINFOW {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCWSTR lpVerb;
  LPCWSTR lpFile;
  LPCWSTR lpParameters;
  LPCWSTR lpDirectory;
  int nShow;
  // An output field, unlike the ones before it.
  HINSTANCE hInstApp;
  void* lpIDList;
  LPCWSTR lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  HANDLE hIcon;  // or hMonitor
  HANDLE hProcess;
};
using LPSHELLEXECUTEINFOW = SHELLEXECUTEINFOW*;
// Has the same size as the wide form, so cbSize does not reveal which one was passed.
struct SHELLEXECUTEINFOA {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCSTR lpVerb;
  LPCSTR lpFile;
  LPCSTR lpParameters;
  LPCSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  void* lpIDList;
  LPCSTR lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  HANDLE hIcon;
  HANDLE hProcess;
};
struct SHFILEINFOW;
struct ITEMIDLIST;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;
struct NOTIFYICONDATAW;
using PNOTIFYICONDATAW = NOTIFYICONDATAW*;
struct PROCESSENTRY32W {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  // Pointer-sized, so a 64-bit build places it at offset 16, with 4 bytes of padding after the
  // three DWORDs.
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  WCHAR szExeFile[MAX_PATH];
};
using LPPROCESSENTRY32W = PROCESSENTRY32W*;
// The name without a suffix is the narrow form here, with CHAR in szExeFile.
struct PROCESSENTRY32 {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  CHAR szExeFile[MAX_PATH];
};
struct MODULEENTRY32W;
using LPMODULEENTRY32W = MODULEENTRY32W*;
struct CREDENTIALW;
using PCREDENTIALW = CREDENTIALW*;
// The fixed underlying type gives the enumeration a known size before its values are listed. A
// later definition must repeat the same type.
enum CRED_MARSHAL_TYPE : int;
using PCRED_MARSHAL_TYPE = CRED_MARSHAL_TYPE*;
