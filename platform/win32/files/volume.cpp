// Drive list, drive kinds, free space and volume information.
#include "platform/base/path_chars.h"
#include "platform/win32/files/volume.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/host_error.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/paths.h"

namespace platform {
namespace {

// Answers questions about drives and volumes from the layer's drive list, the path mapping and the
// host's statvfs. Path arguments are either recognised as a drive root by RootLetter or resolved
// by MapPath, and the answer is derived from that result on every call, with no state kept here.
// GetDriveTypeA widens its text and hands over to GetDriveTypeW, and GetDiskFreeSpaceW converts
// the byte counts of GetDiskFreeSpaceExW, so a change to either target shows in both. Each
// exported function checks for an injected fault before it does anything else.
UINT KindCode(DriveKind kind) {
  switch (kind) {
    case DriveKind::Fixed: return DRIVE_FIXED;
    case DriveKind::Removable: return DRIVE_REMOVABLE;
    case DriveKind::Remote: return DRIVE_REMOTE;
    case DriveKind::CdRom: return DRIVE_CDROM;
    case DriveKind::RamDisk: return DRIVE_RAMDISK;
  }
  return DRIVE_UNKNOWN;
}


// The drive letter of a root text "X:\" (or "X:"), 0 when it is none.
char16_t RootLetter(std::u16string_view root, bool need_separator) {
  if (root.size() >= 4 && IsPathSeparator(root[0]) && IsPathSeparator(root[1]) && root[2] == u'?' && IsPathSeparator(root[3])) {
    root.remove_prefix(4);
  }
  if (root.size() < 2 || root[1] != u':') return 0;
  char16_t letter = UpcaseChar(root[0]);
  if (letter < u'A' || letter > u'Z') return 0;
  // A bare "C:" is a root for GetDriveTypeW but not for GetVolumeInformationW, which asks for the
  // separator.
  if (root.size() == 2) return need_separator ? 0 : letter;
  if (root.size() == 3 && IsPathSeparator(root[2])) return letter;
  return 0;
}

// Copies as much of the text as fits, always terminated.
void CopyTruncatedOut(std::u16string_view text, LPWSTR out, DWORD size) {
  // The zero test also protects the subtraction below, which would wrap to a huge size.
  if (out == nullptr || size == 0) return;
  // One place is kept for the terminator: "NTFS" into a buffer of 3 gives "NT".
  std::size_t n = std::min<std::size_t>(text.size(), size - 1);
  std::copy_n(text.data(), n, out);
  out[n] = 0;
}

}  // namespace
}  // namespace platform

using namespace platform;

DWORD WINAPI GetLogicalDrives() {
  if (auto fault = CheckFault("GetLogicalDrives")) {
    SetLastErrorInternal(*fault);
    return 0;
  }
  DWORD mask = 0;
  // Bit 0 stands for A, so drives C and D give 4 | 8 = 0xC. The shift depends on upper-case
  // letters.
  for (const Drive& d : Drives()) mask |= DWORD{1} << (d.letter - u'A');
  SetLastErrorInternal(ERROR_SUCCESS);
  return mask;
}

DWORD WINAPI GetLogicalDriveStringsW(DWORD size, LPWSTR buffer) {
  if (auto fault = CheckFault("GetLogicalDriveStringsW")) return Fail(*fault);
  std::vector<char16_t> letters;
  for (const Drive& d : Drives()) letters.push_back(d.letter);
  // Sorting gives alphabetical output and brings equal letters together, which std::unique needs
  // because it removes only adjacent duplicates.
  std::sort(letters.begin(), letters.end());
  letters.erase(std::unique(letters.begin(), letters.end()), letters.end());
  std::u16string list;
  for (char16_t letter : letters) {
    list.push_back(letter);
    list += u":\\";
    list.push_back(u'\0');
  }
  // The two results count differently: for C and D the list has 8 characters, so a short buffer is
  // told 9, with the final terminator, while success returns 8. Nothing is written to a short
  // buffer.
  if (buffer == nullptr || size < list.size() + 1) return static_cast<DWORD>(list.size() + 1);
  std::copy(list.begin(), list.end(), buffer);
  buffer[list.size()] = u'\0';
  SetLastErrorInternal(ERROR_SUCCESS);
  return static_cast<DWORD>(list.size());
}

UINT WINAPI GetDriveTypeW(LPCWSTR root_path) {
  if (auto fault = CheckFault("GetDriveTypeW")) {
    SetLastErrorInternal(*fault);
    return DRIVE_UNKNOWN;
  }
  // A null path means the root of the current directory, its first three characters, as in "C:\".
  std::u16string root = root_path != nullptr ? std::u16string(root_path, WideLength(root_path))
                                             : CurrentDirectory().substr(0, 3);
  std::vector<Drive> drives = Drives();
  // Once the text is a drive root the drive list alone decides; a letter that is not in it has no
  // root.
  if (char16_t letter = RootLetter(root, false)) {
    const Drive* d = FindDrive(drives, letter);
    return d != nullptr ? KindCode(d->kind) : DRIVE_NO_ROOT_DIR;
  }
  const bool long_form = root.size() >= 4 && IsPathSeparator(root[0]) && IsPathSeparator(root[1]) && root[2] == u'?' &&
                         IsPathSeparator(root[3]);
  const bool long_unc = long_form && root.size() >= 8 && UpcaseWide(root.substr(4, 4)) == u"UNC\\";
  if (long_form && !long_unc) return DRIVE_NO_ROOT_DIR;  // a folder below a drive, or an unknown device
  if (root.size() > 2 && IsPathSeparator(root[0]) && IsPathSeparator(root[1])) {
    // What is left is a network path, reported as remote only if it maps and exists.
    MappedPath m = MapPath(root);
    return m.error == 0 && m.exists ? DRIVE_REMOTE : DRIVE_NO_ROOT_DIR;
  }
  return DRIVE_NO_ROOT_DIR;
}

UINT WINAPI GetDriveTypeA(LPCSTR root_path) {
  if (auto fault = CheckFault("GetDriveTypeA")) {
    SetLastErrorInternal(*fault);
    return DRIVE_UNKNOWN;
  }
  if (root_path == nullptr) return GetDriveTypeW(nullptr);
  // Drive roots are ASCII; anything else is no root either way.
  std::u16string wide;
  // Going through unsigned char keeps high bytes from being sign-extended: 0xE9 becomes 0x00E9,
  // not 0xFFE9.
  for (const char* p = root_path; *p != 0; ++p) wide += static_cast<char16_t>(static_cast<unsigned char>(*p));
  return GetDriveTypeW(wide.c_str());
}

BOOL WINAPI GetDiskFreeSpaceExW(LPCWSTR directory, PULARGE_INTEGER free_to_caller, PULARGE_INTEGER total,
                                PULARGE_INTEGER total_free) {
  if (auto fault = CheckFault("GetDiskFreeSpaceExW")) return Fail(*fault);
  std::u16string path = directory != nullptr ? std::u16string(directory, WideLength(directory)) : u".";
  MappedPath m = MapPath(path);
  if (m.error != 0) return Fail(m.error);
  // Tells a missing last component from a missing folder above it.
  if (!m.exists) return Fail(m.parent_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
  struct statvfs vfs;
  if (::statvfs(m.host.c_str(), &vfs) != 0) return Fail(Win32ErrorFromErrno(errno, "statvfs", m.host));
  // The block counts of statvfs are in units of f_frsize; f_bsize stands in when a file system
  // reports that as 0.
  ULONGLONG unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  // f_bavail leaves out blocks reserved for privileged users while f_bfree includes them, so the
  // caller's figure can be lower than the total free.
  if (free_to_caller != nullptr) free_to_caller->QuadPart = unit * vfs.f_bavail;
  if (total != nullptr) total->QuadPart = unit * vfs.f_blocks;
  if (total_free != nullptr) total_free->QuadPart = unit * vfs.f_bfree;
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI GetVolumeInformationW(LPCWSTR root_path, LPWSTR volume_name, DWORD volume_name_size,
                                  LPDWORD serial_number, LPDWORD max_component_length, LPDWORD flags,
                                  LPWSTR file_system_name, DWORD file_system_name_size) {
  if (auto fault = CheckFault("GetVolumeInformationW")) return Fail(*fault);
  std::u16string root = root_path != nullptr ? std::u16string(root_path, WideLength(root_path))
                                             : CurrentDirectory().substr(0, 3);
  char16_t letter = RootLetter(root, true);
  bool unc = root.size() > 2 && IsPathSeparator(root[0]) && IsPathSeparator(root[1]) && root[2] != u'?';
  if (letter == 0 && !unc) {
    // A folder below a drive's root is a path, but not a volume's.
    std::u16string_view rest(root);
    if (rest.size() >= 4 && IsPathSeparator(rest[0]) && IsPathSeparator(rest[1]) && rest[2] == u'?') rest.remove_prefix(4);
    bool below_root = rest.size() > 3 && rest[1] == u':' && IsPathSeparator(rest[2]);
    // "C:\Windows" is a folder below a root and gets ERROR_DIR_NOT_ROOT; "C:" without its
    // separator gets ERROR_INVALID_NAME.
    return Fail(below_root ? ERROR_DIR_NOT_ROOT : ERROR_INVALID_NAME);
  }
  if (unc && !IsPathSeparator(root.back())) return Fail(ERROR_INVALID_NAME);
  MappedPath m = MapPath(root);
  if (m.error != 0) return Fail(m.error);
  // A letter can map to a path without an error and still not be a listed drive.
  if (letter != 0 && FindDrive(Drives(), letter) == nullptr) return Fail(ERROR_PATH_NOT_FOUND);
  if (!m.exists) return Fail(ERROR_PATH_NOT_FOUND);
  std::u16string key = UpcaseWide(m.windows);
  // The serial is computed from the upper-cased root path and not stored, so a root gives the same
  // number on each call and in either case. Overflow wraps at 32 bits on purpose; changing the
  // constants or the key would change the serial of every volume.
  DWORD serial = 0x811C9DC5u;
  for (char16_t c : key) serial = (serial ^ c) * 0x01000193u;
  CopyTruncatedOut(u"", volume_name, volume_name_size);
  if (serial_number != nullptr) *serial_number = serial;
  if (max_component_length != nullptr) *max_component_length = 255;
  if (flags != nullptr) {
    *flags = FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK | FILE_PERSISTENT_ACLS |
             FILE_SUPPORTS_SPARSE_FILES | FILE_SUPPORTS_REPARSE_POINTS;
  }
  // "NTFS" needs 5 places with its terminator. The test comes late, so the serial, component
  // length and flags are already filled in when this fails.
  if (file_system_name != nullptr && file_system_name_size < 5) return Fail(ERROR_MORE_DATA);
  CopyTruncatedOut(u"NTFS", file_system_name, file_system_name_size);
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI GetDiskFreeSpaceW(LPCWSTR root_path, LPDWORD sectors_per_cluster, LPDWORD bytes_per_sector,
                              LPDWORD free_clusters, LPDWORD total_clusters) {
  if (auto fault = CheckFault("GetDiskFreeSpaceW")) return Fail(*fault);
  ULARGE_INTEGER available{}, total{}, total_free{};
  // The inner call has already set the last error, so a failure is passed on as it is.
  if (!GetDiskFreeSpaceExW(root_path, &available, &total, &total_free)) return FALSE;
  // A fixed geometry of 8 sectors of 512 bytes, whatever block size the host uses; it must match
  // the two values reported below.
  constexpr ULONGLONG kCluster = 512 * 8;
  // Rounds down, so 10000 bytes count as 2 clusters, and caps at the largest DWORD instead of
  // wrapping on very large volumes.
  auto clusters = [](ULONGLONG bytes) { return static_cast<DWORD>(std::min<ULONGLONG>(bytes / kCluster, 0xFFFFFFFFu)); };
  if (sectors_per_cluster != nullptr) *sectors_per_cluster = 8;
  if (bytes_per_sector != nullptr) *bytes_per_sector = 512;
  // Reports the space available to the caller, not all free space.
  if (free_clusters != nullptr) *free_clusters = clusters(available.QuadPart);
  if (total_clusters != nullptr) *total_clusters = clusters(total.QuadPart);
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

// Works on the mapped path's text alone: whether the file exists is not checked, and "C:\a\b"
// gives "C:\".
BOOL WINAPI GetVolumePathNameW(LPCWSTR file_name, LPWSTR volume_path_name, DWORD buffer_length) {
  if (auto fault = CheckFault("GetVolumePathNameW")) return Fail(*fault);
  if (file_name == nullptr || volume_path_name == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::u16string_view name(file_name, WideLength(file_name));
  MappedPath m = MapPath(name);
  if (m.error != 0) return Fail(m.error);
  const std::u16string& full = m.windows;
  std::u16string root;
  if (full.size() >= 2 && full[1] == u':') {
    root = full.substr(0, 2) + u"\\";
  } else if (full.size() > 2 && IsPathSeparator(full[0]) && IsPathSeparator(full[1])) {
    std::size_t server_end = full.find(u'\\', 2);
    // A path without a share passes npos along, because a search from npos + 1 would start again
    // at 0. In "\\server\share\dir" the separators are found at 8 and 14, and the root is the
    // first 14 characters plus a separator.
    std::size_t share_end = server_end == std::u16string::npos ? server_end : full.find(u'\\', server_end + 1);
    root = (share_end == std::u16string::npos ? full : full.substr(0, share_end)) + u"\\";
  } else {
    return Fail(ERROR_INVALID_NAME);
  }
  bool long_form = name.size() >= 4 && IsPathSeparator(name[0]) && IsPathSeparator(name[1]) && name[2] == u'?' &&
                   IsPathSeparator(name[3]);
  // The result keeps the caller's long form. For a network root one of the two leading separators
  // is dropped, which gives "\\?\UNC\server\share\".
  if (long_form) root = root[1] == u':' ? u"\\\\?\\" + root : u"\\\\?\\UNC" + root.substr(1);
  // Checked with the terminator, so "C:\" needs 4 places and the copy below never truncates.
  if (root.size() + 1 > buffer_length) return Fail(ERROR_FILENAME_EXCED_RANGE);
  CopyTruncatedOut(root, volume_path_name, buffer_length);
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}
