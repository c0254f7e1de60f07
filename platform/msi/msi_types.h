// Windows Installer scalar types and constants, as msi.h and msiquery.h give them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32/kernel/types.h"

// MSIHANDLE is a 32-bit number in Windows' interface: an index into the
// installer's own handle table, never an address.
using MSIHANDLE = std::uint32_t;
using PMSIHANDLE = MSIHANDLE*;

// Persistence modes of MsiOpenDatabaseW; Windows passes them as small values
// in the pointer-typed argument, and a real pointer names an output file.
#define MSIDBOPEN_READONLY (reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(0)))
#define MSIDBOPEN_TRANSACT (reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(1)))
#define MSIDBOPEN_DIRECT (reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(2)))
#define MSIDBOPEN_CREATE (reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(3)))
#define MSIDBOPEN_CREATEDIRECT (reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(4)))
#define MSIDBOPEN_PATCHFILE (32 / sizeof(WCHAR))

enum MSICOLINFO {
  MSICOLINFO_NAMES = 0,
  MSICOLINFO_TYPES = 1,
};

inline constexpr int MSI_NULL_INTEGER = static_cast<int>(0x80000000u);

// Summary information property ids.
inline constexpr UINT PID_DICTIONARY = 0;
inline constexpr UINT PID_CODEPAGE = 1;
inline constexpr UINT PID_TITLE = 2;
inline constexpr UINT PID_SUBJECT = 3;
inline constexpr UINT PID_AUTHOR = 4;
inline constexpr UINT PID_KEYWORDS = 5;
inline constexpr UINT PID_COMMENTS = 6;
inline constexpr UINT PID_TEMPLATE = 7;
inline constexpr UINT PID_LASTAUTHOR = 8;
inline constexpr UINT PID_REVNUMBER = 9;
inline constexpr UINT PID_EDITTIME = 10;
inline constexpr UINT PID_LASTPRINTED = 11;
inline constexpr UINT PID_CREATE_DTM = 12;
inline constexpr UINT PID_LASTSAVE_DTM = 13;
inline constexpr UINT PID_PAGECOUNT = 14;
inline constexpr UINT PID_WORDCOUNT = 15;
inline constexpr UINT PID_CHARCOUNT = 16;
inline constexpr UINT PID_THUMBNAIL = 17;
inline constexpr UINT PID_APPNAME = 18;
inline constexpr UINT PID_SECURITY = 19;

// Install states of products, features and components (msi.h's INSTALLSTATE).
enum INSTALLSTATE : int {
  INSTALLSTATE_NOTUSED = -7,
  INSTALLSTATE_BADCONFIG = -6,
  INSTALLSTATE_INCOMPLETE = -5,
  INSTALLSTATE_SOURCEABSENT = -4,
  INSTALLSTATE_MOREDATA = -3,
  INSTALLSTATE_INVALIDARG = -2,
  INSTALLSTATE_UNKNOWN = -1,
  INSTALLSTATE_BROKEN = 0,
  INSTALLSTATE_ADVERTISED = 1,
  INSTALLSTATE_REMOVED = 1,
  INSTALLSTATE_ABSENT = 2,
  INSTALLSTATE_LOCAL = 3,
  INSTALLSTATE_SOURCE = 4,
  INSTALLSTATE_DEFAULT = 5,
};

// The longest feature name the installer takes.
inline constexpr std::size_t MAX_FEATURE_CHARS = 38;
