// The simulated machine's system root, its drives and the mapping of Windows
// paths onto host paths.
//
// All machine state lives under the system root, the directory named by
// PLATFORM_ROOT (by default a folder under the user's state directory). Drive
// C: is the root's drive_c folder, Z: is the host's own root, and other drives
// can be added by tests; UNC names \\server\share\... live under the root's
// unc folder. Lookups are case-insensitive and keep the stored case, as on
// NTFS:
//
//   platform::MappedPath m = platform::MapPath(u"c:\\program files\\x.txt");
//   // m.host == "$PLATFORM_ROOT/drive_c/Program Files/x.txt"
//
// The mapping resolves "." and "..", never above a drive's or share's root,
// and refuses names that Windows refuses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/kernel/types.h"

namespace platform {

// The host directory of the system root; created, with drive C: and the
// special folders, on first use of each root.
std::string SystemRoot();

enum class DriveKind { Fixed, Removable, Remote, CdRom, RamDisk };

struct Drive {
  char16_t letter;  // upper case
  DriveKind kind;
  std::string host_dir;
};

// The drive table: C: and Z: always, then the drives a test added (kept in the
// root's "drives" file, so child processes see them too).
std::vector<Drive> Drives();
// The drive of a letter (either case) in a drive table, or null.
const Drive* FindDrive(const std::vector<Drive>& drives, char16_t letter);
void AddDriveForTesting(char16_t letter, DriveKind kind, const std::string& host_dir);

struct MappedPath {
  DWORD error = 0;               // 0, or why the path cannot be mapped
  std::string host;              // the host path (when error is 0)
  std::u16string windows;        // the full, normalised Windows path (also
                                 // for a drive or share that is not there)
  bool exists = false;           // the object itself exists
  bool parent_exists = false;    // the folder that would hold it exists
};

// Maps an absolute or relative Windows path ("C:\x", "x\y", "\x", "C:x",
// "\\?\C:\x", "\\server\share\x", "\\?\UNC\server\share\x"; "/" counts as
// "\"). Errors: ERROR_INVALID_NAME for a name Windows refuses,
// ERROR_PATH_NOT_FOUND for an unknown drive or device path, ERROR_BAD_NETPATH
// for an unknown server and ERROR_BAD_NET_NAME for an unknown share.
MappedPath MapPath(std::u16string_view windows_path);

// The Windows form of an absolute host path: under a drive's folder it is that
// drive's path, under the root's unc folder a UNC path, else a Z: path.
std::u16string HostToWindowsPath(std::string_view host_path);

// The process's current directory, in Windows form (initially the host's
// working directory).
std::u16string CurrentDirectory();

enum class SpecialFolder {
  Windows,           // C:\Windows
  System,            // C:\Windows\system32
  SystemWow64,       // C:\Windows\SysWOW64
  ProgramFiles,      // C:\Program Files (x86): what a 32-bit program sees
  ProgramFilesNative,// C:\Program Files
  ProgramData,       // C:\ProgramData
  UsersRoot,         // C:\Users
  UserProfile,       // C:\Users\<user>
  AppData,           // ...\AppData\Roaming
  LocalAppData,      // ...\AppData\Local
  Temp,              // ...\AppData\Local\Temp
  Desktop,           // ...\Desktop
  Documents,         // ...\Documents
  PublicProfile,     // C:\Users\Public
  CommonPrograms,    // C:\ProgramData\Microsoft\Windows\Start Menu\Programs
};

std::u16string SpecialFolderPath(SpecialFolder folder);

// The interactive user's account name on the simulated machine.
std::u16string MachineUserName();

}  // namespace platform

// The user's temporary folder (C:\Users\<user>\AppData\Local\Temp\), with
// its trailing backslash. Returns the length without the terminator; a
// buffer of `size` characters too small for it receives nothing and the
// result is the size needed, terminator included.
DWORD WINAPI GetTempPathW(DWORD size, LPWSTR buffer);

// "<path>\<first three characters of prefix><four hex digits>.tmp". With
// `unique` 0 a free number is chosen and the empty file made (exclusively);
// otherwise the name of that number is given and nothing made. Returns the
// number, or 0: ERROR_DIRECTORY when the folder is not there,
// ERROR_FILENAME_EXCED_RANGE when the name would not fit MAX_PATH.
UINT WINAPI GetTempFileNameW(LPCWSTR path_name, LPCWSTR prefix, UINT unique, LPWSTR temp_file_name);
