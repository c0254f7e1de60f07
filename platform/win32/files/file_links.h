// Hard links, reparse points, file security and compressed sizes of host entries.
//
// A junction is an empty directory that carries its reparse buffer (tag
// IO_REPARSE_TAG_MOUNT_POINT) in an extended attribute: it lists and reads
// back as a reparse point, but the host does not follow it. Symbolic links
// of the host read back as IO_REPARSE_TAG_SYMLINK buffers, relative ones
// with SYMLINK_FLAG_RELATIVE. Security descriptors of files live in an
// extended attribute as well; an entry without one is owned by the process
// token's user and has a null DACL (everyone may do everything).
//
//   HANDLE dir = CreateFileW(name, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
//                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
//   DeviceIoControl(dir, FSCTL_SET_REPARSE_POINT, buffer, size, nullptr, 0, &returned, nullptr);
#pragma once

#include <string>

#include "platform/win32/files/file.h"
#include "platform/win32/kernel/token.h"
#include "platform/win32/kernel/types.h"
#include "platform/win32/registry/registry.h"

inline constexpr DWORD FSCTL_SET_REPARSE_POINT = 0x000900A4;
inline constexpr DWORD FSCTL_GET_REPARSE_POINT = 0x000900A8;
inline constexpr DWORD MAXIMUM_REPARSE_DATA_BUFFER_SIZE = 16384;
inline constexpr DWORD SYMLINK_FLAG_RELATIVE = 1;

// A second name for an existing file. Directories cannot be linked
// (ERROR_ACCESS_DENIED), nor can files on another drive or share
// (ERROR_NOT_SAME_DEVICE); an existing new name fails with
// ERROR_ALREADY_EXISTS. The security record is not used.
BOOL WINAPI CreateHardLinkW(LPCWSTR new_name, LPCWSTR existing_name, LPSECURITY_ATTRIBUTES security);

// The bytes the file takes on disk: its size, or for a sparse file what is
// allocated of it; the high half goes to *high when given. On failure
// INVALID_FILE_SIZE with the last error (which is 0 on success, so a size
// whose low half is INVALID_FILE_SIZE is told apart).
DWORD WINAPI GetCompressedFileSizeW(LPCWSTR path, LPDWORD high);

// The asked parts of the entry's descriptor in self-relative form; with too
// small a buffer ERROR_INSUFFICIENT_BUFFER and *needed the size.
BOOL WINAPI GetFileSecurityW(LPCWSTR path, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor, DWORD length,
                             LPDWORD needed);
// Replaces the asked parts (owner, group, DACL) with those of `descriptor`;
// an owner the caller's token may not give is ERROR_INVALID_OWNER.
BOOL WINAPI SetFileSecurityW(LPCWSTR path, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor);
// The owner SID inside a descriptor of either form (null when it has none).
BOOL WINAPI GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID* owner, PBOOL defaulted);

namespace platform {

class FileObject;

// DeviceIoControl's FSCTL_SET_REPARSE_POINT and FSCTL_GET_REPARSE_POINT on
// an open entry: 0 or the Win32 error. Only mount points can be set, on an
// empty directory opened for writing.
DWORD ReparsePointControl(const FileObject& file, DWORD code, const void* in, DWORD in_size, void* out,
                          DWORD out_size, DWORD* returned);

// The tag of a junction's stored buffer, 0 for an entry without one.
DWORD StoredReparseTag(const std::string& host_path);

}  // namespace platform
