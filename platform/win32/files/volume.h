// Win32 functions over the machine's drives and volumes.
//
// The drives are the layer's drive table (paths.h): C: and Z: always, and
// those a test adds with their kinds. Every local drive reports an NTFS
// volume; space figures are the host file system's under the drive.
#pragma once

#include "platform/win32/kernel/types.h"

using PULARGE_INTEGER = ULARGE_INTEGER*;

inline constexpr UINT DRIVE_UNKNOWN = 0;
inline constexpr UINT DRIVE_NO_ROOT_DIR = 1;
inline constexpr UINT DRIVE_REMOVABLE = 2;
inline constexpr UINT DRIVE_FIXED = 3;
inline constexpr UINT DRIVE_REMOTE = 4;
inline constexpr UINT DRIVE_CDROM = 5;
inline constexpr UINT DRIVE_RAMDISK = 6;

inline constexpr DWORD FILE_CASE_SENSITIVE_SEARCH = 0x1;
inline constexpr DWORD FILE_CASE_PRESERVED_NAMES = 0x2;
inline constexpr DWORD FILE_UNICODE_ON_DISK = 0x4;
inline constexpr DWORD FILE_PERSISTENT_ACLS = 0x8;
inline constexpr DWORD FILE_SUPPORTS_SPARSE_FILES = 0x40;
inline constexpr DWORD FILE_SUPPORTS_REPARSE_POINTS = 0x80;

// Bit 0 is A:.
DWORD WINAPI GetLogicalDrives();
// The drives' roots ("C:\\", then the others in letter order), each ended by
// a zero, the list by one more. Returns the length without the last zero;
// when `size` characters cannot hold the list, nothing is written and the
// result is the size needed, with it.
DWORD WINAPI GetLogicalDriveStringsW(DWORD size, LPWSTR buffer);
// The kind of the drive whose root is given ("C:\"; null: the current
// directory's drive; a UNC share root is remote). A root that is not one:
// DRIVE_NO_ROOT_DIR.
UINT WINAPI GetDriveTypeW(LPCWSTR root_path);
UINT WINAPI GetDriveTypeA(LPCSTR root_path);
BOOL WINAPI GetDiskFreeSpaceExW(LPCWSTR directory, PULARGE_INTEGER free_to_caller, PULARGE_INTEGER total,
                                PULARGE_INTEGER total_free);
// 512-byte sectors, 8 to a cluster; the counts are the host's space under the path.
BOOL WINAPI GetDiskFreeSpaceW(LPCWSTR root_path, LPDWORD sectors_per_cluster, LPDWORD bytes_per_sector,
                              LPDWORD free_clusters, LPDWORD total_clusters);
// The root of the volume holding the path ("C:\", "\\server\share\"), in the
// path's own long or short form. Every drive and share is one volume.
BOOL WINAPI GetVolumePathNameW(LPCWSTR file_name, LPWSTR volume_path_name, DWORD buffer_length);
// The root must end with a separator (ERROR_INVALID_NAME otherwise).
BOOL WINAPI GetVolumeInformationW(LPCWSTR root_path, LPWSTR volume_name, DWORD volume_name_size,
                                  LPDWORD serial_number, LPDWORD max_component_length, LPDWORD flags,
                                  LPWSTR file_system_name, DWORD file_system_name_size);
