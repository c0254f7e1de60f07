// Native file and volume information over host files.
#include "platform/win32/files/ntdll.h"

#include <sys/statvfs.h>

#include <cstring>

#include "platform/base/fault.h"
#include "platform/win32/files/file.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"

namespace {

// With the sector count below this gives clusters of 512 * 8 = 4096 bytes, reported whatever block
// size the host file system has.
constexpr ULONG kBytesPerSector = 512;
constexpr ULONG kSectorsPerCluster = 8;

// Stores the outcome in the caller's status block, if there is one, and returns the same status,
// so that the two cannot disagree. Exits in the native file calls below go through it.
NTSTATUS Done(PIO_STATUS_BLOCK status, NTSTATUS result, ULONG_PTR information) {
  if (status != nullptr) {
    status->Status = result;
    status->Information = information;
  }
  return result;
}

// Yields null when the handle does not name a file object, which callers turn into
// STATUS_INVALID_HANDLE. The shared pointer keeps the object alive for the rest of the call.
std::shared_ptr<platform::FileObject> FileOf(HANDLE file) {
  DWORD kept = GetLastError();  // native calls leave the Win32 last error alone
  auto f = platform::HandleTable::Instance().LookupAs<platform::FileObject>(file);
  platform::SetLastErrorInternal(kept);
  return f;
}

LARGE_INTEGER Quad(const FILETIME& t) {
  LARGE_INTEGER q;
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 2 give 4294967298.
  q.QuadPart = static_cast<LONGLONG>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  return q;
}

}  // namespace

// Checks run in a fixed order: injected fault, handle, information class, then buffer. A call
// wrong in several ways reports the first of these, and the buffer is written only on success.
NTSTATUS WINAPI NtQueryInformationFile(HANDLE file, PIO_STATUS_BLOCK status, PVOID information, ULONG length,
                                       FILE_INFORMATION_CLASS information_class) {
  if (auto fault = platform::CheckFault("NtQueryInformationFile")) {
    // The injected number is returned as an NTSTATUS as it stands, so a test must register a
    // status here and not a Win32 error code.
    return Done(status, static_cast<NTSTATUS>(*fault), 0);
  }
  auto f = FileOf(file);
  if (!f) return Done(status, STATUS_INVALID_HANDLE, 0);
  if (information_class != FileBasicInformation) return Done(status, STATUS_INVALID_INFO_CLASS, 0);
  if (information == nullptr || length < sizeof(FILE_BASIC_INFORMATION)) {
    return Done(status, STATUS_INFO_LENGTH_MISMATCH, 0);
  }
  platform::HostFileInfo info;
  if (platform::HostFileInformation(f->host_path(), &info) != 0) return Done(status, STATUS_ACCESS_DENIED, 0);
  FILE_BASIC_INFORMATION basic{};
  basic.CreationTime = Quad(info.creation);
  basic.LastAccessTime = Quad(info.last_access);
  basic.LastWriteTime = Quad(info.last_write);
  // There is no separate change time in the host information used here, so the last write time
  // serves for both.
  basic.ChangeTime = Quad(info.last_write);
  basic.FileAttributes = info.attributes;
  // Copied as bytes, because the caller's pointer is untyped and its alignment is not known.
  std::memcpy(information, &basic, sizeof basic);
  return Done(status, STATUS_SUCCESS, sizeof basic);
}

NTSTATUS WINAPI NtQueryVolumeInformationFile(HANDLE file, PIO_STATUS_BLOCK status, PVOID information,
                                             ULONG length, FS_INFORMATION_CLASS information_class) {
  if (auto fault = platform::CheckFault("NtQueryVolumeInformationFile")) {
    return Done(status, static_cast<NTSTATUS>(*fault), 0);
  }
  auto f = FileOf(file);
  if (!f) return Done(status, STATUS_INVALID_HANDLE, 0);
  if (information_class != FileFsSizeInformation) return Done(status, STATUS_INVALID_INFO_CLASS, 0);
  if (information == nullptr || length < sizeof(FILE_FS_SIZE_INFORMATION)) {
    return Done(status, STATUS_INFO_LENGTH_MISMATCH, 0);
  }
  struct statvfs vfs;
  if (::fstatvfs(f->fd(), &vfs) != 0) return Done(status, STATUS_ACCESS_DENIED, 0);
  constexpr ULONGLONG kCluster = kBytesPerSector * kSectorsPerCluster;
  FILE_FS_SIZE_INFORMATION size{};
  // The host counts blocks in units of f_frsize, so the product is in bytes before it is divided
  // into clusters: 1000 blocks of 1024 bytes make 250 clusters. The available figure uses
  // f_bavail, which leaves out blocks reserved for privileged users.
  size.TotalAllocationUnits.QuadPart = static_cast<LONGLONG>(vfs.f_blocks * vfs.f_frsize / kCluster);
  size.AvailableAllocationUnits.QuadPart = static_cast<LONGLONG>(vfs.f_bavail * vfs.f_frsize / kCluster);
  size.SectorsPerAllocationUnit = kSectorsPerCluster;
  size.BytesPerSector = kBytesPerSector;
  std::memcpy(information, &size, sizeof size);
  return Done(status, STATUS_SUCCESS, sizeof size);
}

NTSTATUS WINAPI NtSetInformationFile(HANDLE file, PIO_STATUS_BLOCK status, PVOID information, ULONG length,
                                     FILE_INFORMATION_CLASS information_class) {
  if (auto fault = platform::CheckFault("NtSetInformationFile")) {
    return Done(status, static_cast<NTSTATUS>(*fault), 0);
  }
  auto f = FileOf(file);
  if (!f) return Done(status, STATUS_INVALID_HANDLE, 0);
  if (information_class != FileIoPriorityHintInformation) return Done(status, STATUS_INVALID_INFO_CLASS, 0);
  if (information == nullptr || length < sizeof(ULONG)) return Done(status, STATUS_INFO_LENGTH_MISMATCH, 0);
  ULONG hint;
  std::memcpy(&hint, information, sizeof hint);
  // The hint is unsigned, so one upper bound is enough: a negative value from the caller arrives
  // as a huge number and is refused. A valid hint is accepted but not stored.
  if (hint > IoPriorityCritical) return Done(status, STATUS_INVALID_PARAMETER, 0);
  return Done(status, STATUS_SUCCESS, 0);
}

// Searches a short table from the top. Two statuses share ERROR_INVALID_PARAMETER, so the mapping
// cannot be reversed.
ULONG WINAPI RtlNtStatusToDosError(NTSTATUS status) {
  struct Mapping {
    NTSTATUS status;
    ULONG win32;
  };
  static constexpr Mapping kMap[] = {
      {STATUS_SUCCESS, ERROR_SUCCESS},
      {STATUS_NOT_IMPLEMENTED, ERROR_INVALID_FUNCTION},
      {STATUS_INVALID_INFO_CLASS, ERROR_INVALID_PARAMETER},
      {STATUS_INFO_LENGTH_MISMATCH, ERROR_BAD_LENGTH},
      {STATUS_INVALID_HANDLE, ERROR_INVALID_HANDLE},
      {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
      {STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {STATUS_PRIVILEGE_NOT_HELD, ERROR_PRIVILEGE_NOT_HELD},
  };
  for (const Mapping& m : kMap) {
    if (m.status == status) return m.win32;
  }
  // A status without an entry gets this code, so a new status returned above needs its own row to
  // be translated.
  return ERROR_MR_MID_NOT_FOUND;
}
