// Win32 types named by the signatures of the functions that come in wide and
// ANSI forms: windows and messages, menus, the registry, fonts, dialogs,
// processes, the shell, tool help, version information and credentials.
//
// Structures are defined here in their Windows layouts, or declared here and
// defined beside the functions of their family (window_types.h,
// file_dialog.h, time_zone.h). Handles are distinct pointer types, as
// Windows' STRICT headers make them.
#pragma once

#include "platform/win32/kernel/types.h"

// Names and lays out the Win32 types that function signatures share. A handle tag such as HWND__
// exists only to make a distinct pointer type, so an HMENU passed where an HWND is wanted does not
// compile. Many structures come as a W and an A form with the same fields in the same order but
// different character types, and so different sizes. Field order, widths and array lengths are a
// binary contract with the code that fills or reads them: inserting or reordering a field breaks
// it.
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
struct HICON__;
using HICON = HICON__*;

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
// Left incomplete here: signatures can name pointers to it, but code that touches a field needs
// the header that defines it.
struct MSG;
using LPMSG = MSG*;
struct DLGTEMPLATE;
using LPCDLGTEMPLATEW = const DLGTEMPLATE*;
// One directory entry as a file search reports it.
struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  // The high half comes first. The size is the high half, widened to 64 bits and shifted left by
  // 32, plus the low half: high 1 and low 0 is 4294967296 bytes.
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;  // the reparse tag when FILE_ATTRIBUTE_REPARSE_POINT is set
  DWORD dwReserved1;
  // MAX_PATH includes the terminator.
  WCHAR cFileName[MAX_PATH];
  // Room for a short 8.3 name: 8 + 1 + 3 characters and a terminator take 13 of the 14.
  WCHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;
// The names are half as wide as in the W form, so one form cannot be cast to the other; the names
// have to be converted and the other fields copied.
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
  // The sign carries meaning: a negative height is matched against the character height, a
  // positive one against the cell height.
  LONG lfHeight;
  LONG lfWidth;
  // In tenths of a degree, so 900 is a quarter turn.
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
  // At most 31 characters and the terminator.
  WCHAR lfFaceName[32];
};
using LPLOGFONTW = LOGFONTW*;
struct LOGFONTA {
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
  CHAR lfFaceName[32];
};
using LPLOGFONTA = LOGFONTA*;
// Measurements of a realised font. The height is the ascent plus the descent; internal leading
// lies within it, external leading is added between rows.
struct TEXTMETRICW {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  WCHAR tmFirstChar;
  WCHAR tmLastChar;
  WCHAR tmDefaultChar;
  WCHAR tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
};
using LPTEXTMETRICW = TEXTMETRICW*;
struct TEXTMETRICA {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  // These four fields are single bytes here and WCHARs in the W form, so the fields after them
  // shift as well: with eleven 4-byte LONGs in front, tmItalic lies at offset 48 here and at 52
  // there.
  BYTE tmFirstChar;
  BYTE tmLastChar;
  BYTE tmDefaultChar;
  BYTE tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
};
using LPTEXTMETRICA = TEXTMETRICA*;
// The enumeration hands each font as an ENUMLOGFONTEX and a NEWTEXTMETRICEX,
// which begin with the LOGFONT and the TEXTMETRIC the callback types name.
using FONTENUMPROCW = int(CALLBACK*)(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM);
using FONTENUMPROCA = int(CALLBACK*)(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM);
struct NONCLIENTMETRICSW {
  // The caller sets this to the structure's size before the call; it tells the callee which layout
  // it was given.
  UINT cbSize;
  int iBorderWidth;
  int iScrollWidth;
  int iScrollHeight;
  int iCaptionWidth;
  int iCaptionHeight;
  LOGFONTW lfCaptionFont;
  int iSmCaptionWidth;
  int iSmCaptionHeight;
  LOGFONTW lfSmCaptionFont;
  int iMenuWidth;
  int iMenuHeight;
  LOGFONTW lfMenuFont;
  LOGFONTW lfStatusFont;
  LOGFONTW lfMessageFont;
  // Being last, it can be left out of cbSize to describe the older, shorter layout.
  int iPaddedBorderWidth;  // Windows Vista and later
};
struct NONCLIENTMETRICSA {
  UINT cbSize;
  int iBorderWidth;
  int iScrollWidth;
  int iScrollHeight;
  int iCaptionWidth;
  int iCaptionHeight;
  LOGFONTA lfCaptionFont;
  int iSmCaptionWidth;
  int iSmCaptionHeight;
  LOGFONTA lfSmCaptionFont;
  int iMenuWidth;
  int iMenuHeight;
  LOGFONTA lfMenuFont;
  LOGFONTA lfStatusFont;
  LOGFONTA lfMessageFont;
  int iPaddedBorderWidth;
};
// Defined in file_dialog.h, with the save-file dialog.
struct OPENFILENAMEW;
using LPOPENFILENAMEW = OPENFILENAMEW*;
struct STARTUPINFOW {
  // Size of the structure in bytes, set by the caller.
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
  // Says which other fields count: the standard handles, for one, are read only with
  // STARTF_USESTDHANDLES, and wShowWindow only with STARTF_USESHOWWINDOW.
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFOW = STARTUPINFOW*;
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
// Receives the result of creating a process. Both handles belong to the caller, who closes them;
// the ids are plain numbers that may be used again once the process or thread is gone.
struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;
struct SYSTEMTIME;
struct NUMBERFMTW {
  UINT NumDigits;
  UINT LeadingZero;
  // The decimal digits are read as group sizes: 3 gives 1,234,567 and 32 gives 12,34,567.
  UINT Grouping;
  LPWSTR lpDecimalSep;
  LPWSTR lpThousandSep;
  UINT NegativeOrder;
};
struct NUMBERFMTA {
  UINT NumDigits;
  UINT LeadingZero;
  UINT Grouping;
  LPSTR lpDecimalSep;
  LPSTR lpThousandSep;
  UINT NegativeOrder;
};
struct SHELLEXECUTEINFOW {
  DWORD cbSize;
  // Flags that say which of the optional members are valid. They also decide whether hProcess is
  // filled in; with SEE_MASK_NOCLOSEPROCESS it is, and the caller then closes it.
  ULONG fMask;
  HWND hwnd;
  LPCWSTR lpVerb;
  LPCWSTR lpFile;
  LPCWSTR lpParameters;
  LPCWSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  void* lpIDList;
  LPCWSTR lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  HANDLE hIcon;  // or hMonitor
  HANDLE hProcess;
};
using LPSHELLEXECUTEINFOW = SHELLEXECUTEINFOW*;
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
struct SHFILEINFOW {
  // An icon handed back here belongs to the receiver, who destroys it.
  HICON hIcon;
  int iIcon;
  DWORD dwAttributes;
  WCHAR szDisplayName[MAX_PATH];
  WCHAR szTypeName[80];
};
struct SHFILEINFOA {
  HICON hIcon;
  int iIcon;
  DWORD dwAttributes;
  CHAR szDisplayName[MAX_PATH];
  CHAR szTypeName[80];
};
struct ITEMIDLIST;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;
struct NOTIFYICONDATAW {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  // Says which of the later members hold data; the others are ignored.
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  WCHAR szTip[128];
  DWORD dwState;
  DWORD dwStateMask;
  WCHAR szInfo[256];
  UINT uTimeout;  // or uVersion
  WCHAR szInfoTitle[64];
  DWORD dwInfoFlags;
  GUID guidItem;
  HICON hBalloonIcon;
};
using PNOTIFYICONDATAW = NOTIFYICONDATAW*;
struct NOTIFYICONDATAA {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  CHAR szTip[128];
  DWORD dwState;
  DWORD dwStateMask;
  CHAR szInfo[256];
  UINT uTimeout;
  CHAR szInfoTitle[64];
  DWORD dwInfoFlags;
  GUID guidItem;
  HICON hBalloonIcon;
};
using PNOTIFYICONDATAA = NOTIFYICONDATAA*;
struct PROCESSENTRY32W {
  // Set to the structure's size before the first enumeration call, which fails otherwise.
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  WCHAR szExeFile[MAX_PATH];
};
using LPPROCESSENTRY32W = PROCESSENTRY32W*;
// The ANSI form, which has no A suffix in the tool-help names.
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
using LPPROCESSENTRY32 = PROCESSENTRY32*;
// Unlike MAX_PATH this leaves out the terminator, hence the + 1 in the arrays below.
inline constexpr int MAX_MODULE_NAME32 = 255;
struct MODULEENTRY32W {
  DWORD dwSize;
  DWORD th32ModuleID;
  DWORD th32ProcessID;
  DWORD GlblcntUsage;
  DWORD ProccntUsage;
  // An address in the process named by th32ProcessID, where the module spans modBaseSize bytes
  // from here; in another process it may point to something else.
  BYTE* modBaseAddr;
  DWORD modBaseSize;
  HMODULE hModule;
  WCHAR szModule[MAX_MODULE_NAME32 + 1];
  WCHAR szExePath[MAX_PATH];
};
using LPMODULEENTRY32W = MODULEENTRY32W*;
// The ANSI form, again without a suffix.
struct MODULEENTRY32 {
  DWORD dwSize;
  DWORD th32ModuleID;
  DWORD th32ProcessID;
  DWORD GlblcntUsage;
  DWORD ProccntUsage;
  BYTE* modBaseAddr;
  DWORD modBaseSize;
  HMODULE hModule;
  CHAR szModule[MAX_MODULE_NAME32 + 1];
  CHAR szExePath[MAX_PATH];
};
using LPMODULEENTRY32 = MODULEENTRY32*;
struct CREDENTIAL_ATTRIBUTEW {
  LPWSTR Keyword;
  DWORD Flags;
  // Counts bytes of Value, not characters.
  DWORD ValueSize;
  LPBYTE Value;
};
using PCREDENTIAL_ATTRIBUTEW = CREDENTIAL_ATTRIBUTEW*;
struct CREDENTIALW {
  DWORD Flags;
  DWORD Type;
  LPWSTR TargetName;
  LPWSTR Comment;
  FILETIME LastWritten;
  // Counts bytes, and the blob need not be terminated: eight UTF-16 units make 16.
  DWORD CredentialBlobSize;
  LPBYTE CredentialBlob;
  DWORD Persist;
  // The number of elements that Attributes points to.
  DWORD AttributeCount;
  PCREDENTIAL_ATTRIBUTEW Attributes;
  LPWSTR TargetAlias;
  LPWSTR UserName;
};
using PCREDENTIALW = CREDENTIALW*;
// Tells which of the three structures below an untyped credential pointer leads to, in the same
// order.
enum CRED_MARSHAL_TYPE : int {
  CertCredential = 1,
  UsernameTargetCredential = 2,
  BinaryBlobCredential = 3,
};
using PCRED_MARSHAL_TYPE = CRED_MARSHAL_TYPE*;
// The length of a SHA-1 hash in bytes.
inline constexpr int CERT_HASH_LENGTH = 20;
struct CERT_CREDENTIAL_INFO {
  ULONG cbSize;
  UCHAR rgbHashOfCert[CERT_HASH_LENGTH];
};
struct USERNAME_TARGET_CREDENTIAL_INFO {
  LPWSTR UserName;
};
// Points to its data instead of holding it, so the bytes must outlive the structure's use.
struct BINARY_BLOB_CREDENTIAL_INFO {
  ULONG cbBlob;
  LPBYTE pbBlob;
};
