// Buffered and unbuffered Win32 files: chunked reads and writes, positions, locks, requests.
#include "fs/win32_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "fs/file_time.h"
#include "fs/function_error.h"
#include "fs/ntdll_functions.h"
#include "platform/win32/modules/win32.h"

namespace {

// Carries out reads, writes, positioning, locks and control requests on one Win32 handle, which
// the file object owns and closes. Failures go into the object's error slot. Reading, writing,
// flushing, cutting, locking and `control` do nothing while an error is pending, whereas the
// position calls still run. Transfers report progress through `*count`, which can fall short
// without an error, so callers must look at both. The unbuffered file changes only `write`, which
// sends whole sectors and remembers a transfer size that worked.
constexpr std::uint32_t kSmallestReadChunk = 4096;

// Failures after which a write is taken as the count it reports and probed
// with smaller pieces. Access denied and write protection are not among
// them: a medium that refuses writes is an error, never a short count.
bool ProbesSmaller(DWORD error) {
  return error == ERROR_HANDLE_DISK_FULL || error == ERROR_DISK_FULL || error == ERROR_INVALID_PARAMETER ||
         error == ERROR_NO_SYSTEM_RESOURCES;
}

// The lock calls take the start of their range from this structure, split into halves: offset
// 0x100000010 becomes `Offset` 0x10 and `OffsetHigh` 1.
OVERLAPPED RangeStart(std::uint64_t offset) {
  OVERLAPPED overlapped{};
  overlapped.Offset = static_cast<DWORD>(offset);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return overlapped;
}

// The last Win32 error must still be that of the failing call, so nothing that could change it may
// run in between. `RaiseNt` and the unbuffered write set it again just before coming here.
Common::Error Raise(Common::LineTag tag, const char* function, std::uint32_t code) {
  return MakeFunctionError(tag, function, code, FileErrorText(code));
}

// The NT status as the last Win32 error, then the usual function error.
Common::Error RaiseNt(Common::LineTag tag, const char* function, std::uint32_t code, NTSTATUS status,
                      const ntdll_functions& nt) {
  SetLastError(nt.RtlNtStatusToDosError(status));
  return Raise(tag, function, code);
}

}  // namespace

win32_file::win32_file(HANDLE handle) : handle_(handle) {}

// Both null and INVALID_HANDLE_VALUE stand for no handle, since Win32 functions use either one to
// report failure.
win32_file::~win32_file() {
  if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

// Asks for the whole length at first and goes on piece by piece only if the system lacks resources
// for that. Bytes read before a failure stay in `*count`, so an error can come with a non-zero
// count.
void win32_file::read(void* buffer, std::uint32_t length, std::uint32_t* count) {
  *count = 0;
  if (error_pending()) return;
  auto* at = static_cast<unsigned char*>(buffer);
  std::uint32_t remaining = length;
  std::uint32_t chunk = length;
  while (remaining > 0) {
    DWORD ask = std::min(chunk, remaining);
    DWORD got = 0;
    BOOL ok = ReadFile(handle_, at, ask, &got, nullptr);
    // A range locked by someone else gets one immediate second try; a second refusal is reported
    // as a read error.
    if (!ok && GetLastError() == ERROR_LOCK_VIOLATION) ok = ReadFile(handle_, at, ask, &got, nullptr);
    if (ok) {
      *count += got;
      if (got < ask) return;  // the end of the data
      at += got;
      remaining -= got;
      continue;
    }
    // Neither `at` nor `remaining` has moved, so the same place is read again with a smaller
    // piece. From 10000 bytes the piece goes to 5000, then 4096, and a refusal at 4096 is an
    // error. The smaller size is kept for the rest of this read.
    if (GetLastError() == ERROR_NO_SYSTEM_RESOURCES && chunk > kSmallestReadChunk) {
      chunk = std::max((chunk + 1) / 2, kSmallestReadChunk);
      continue;
    }
    set_error(Raise(0x3A7F21C600000001, "ReadFile", file_error::kRead));
    return;
  }
}

// Writes as much as fits. When the medium is full the piece is halved until single bytes are
// refused, and the result is a short count with no error. With room for 60 of 100 bytes, and
// pieces that do not fit refused whole, pieces of 50, 7, 2 and 1 bytes succeed and `*count` ends
// at 60.
void win32_file::write(const void* buffer, std::uint32_t length, std::uint32_t* count) {
  *count = 0;
  if (error_pending()) return;
  const auto* at = static_cast<const unsigned char*>(buffer);
  std::uint32_t remaining = length;
  std::uint32_t chunk = length;
  while (remaining > 0) {
    DWORD written = 0;
    if (!WriteFile(handle_, at, chunk, &written, nullptr) && !ProbesSmaller(GetLastError())) {
      set_error(Raise(0x3A7F21C600000002, "WriteFile", file_error::kWrite));
      return;
    }
    // Nothing was taken, so the same bytes are offered in a smaller piece. Rounding up keeps the
    // piece above zero, and a refused single byte ends the search.
    if (written == 0) {
      if (chunk < 2) return;
      chunk = (chunk + 1) / 2;
      continue;
    }
    *count += written;
    remaining -= written;
    // A partly written piece already shows where the room ends, so no further probing is needed.
    if (remaining == 0 || written < chunk) return;
    at += written;
    // Reached only after a larger piece was refused, since the first piece is the full length.
    // Offering the whole rest again would probably fail too, so half of it is tried; this also
    // keeps the piece within the buffer.
    if (chunk >= remaining) chunk = (remaining + 1) / 2;
  }
}

void win32_file::flush() {
  if (error_pending()) return;
  if (!FlushFileBuffers(handle_)) set_error(Raise(0x3A7F21C600000003, "FlushFileBuffers", file_error::kWrite));
}

// Does not look at a pending error first. A failure returns 0, which is also a valid position, so
// callers must check the error slot.
std::uint64_t win32_file::move(std::int64_t distance, DWORD method) {
  LONG high = static_cast<LONG>(static_cast<std::uint64_t>(distance) >> 32);
  // 0xFFFFFFFF is both the failure value and a possible low half, for example at position
  // 0x1FFFFFFFF. Only the last error tells them apart, so it must be cleared before the call.
  SetLastError(ERROR_SUCCESS);
  DWORD low = SetFilePointer(handle_, static_cast<LONG>(static_cast<std::uint32_t>(distance)), &high, method);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) {
    set_error(Raise(0x3A7F21C600000004, "SetFilePointer", file_error::kSeek));
    return 0;
  }
  return (static_cast<std::uint64_t>(static_cast<DWORD>(high)) << 32) | low;
}

std::uint64_t win32_file::seek(std::int64_t position) { return move(position, FILE_BEGIN); }
// Moves relative to the current position, so only `tell(0)` leaves the pointer where it is.
std::uint64_t win32_file::tell(std::int64_t distance) { return move(distance, FILE_CURRENT); }
std::uint64_t win32_file::seek_end(std::int64_t distance) { return move(distance, FILE_END); }

// The system cuts or extends a file at its pointer, so the pointer is moved first and stays at
// `offset` afterwards.
void win32_file::set_end(std::uint64_t offset) {
  if (error_pending()) return;
  seek(static_cast<std::int64_t>(offset));
  // If the move failed, the pointer is still at its old place, and going on would cut the file
  // there.
  if (error_pending()) return;
  if (!SetEndOfFile(handle_)) set_error(Raise(0x3A7F21C600000005, "SetEndOfFile", file_error::kWrite));
}

// Any failure is reported as a lock conflict; the Win32 error tells the actual reason. Without
// LOCKFILE_FAIL_IMMEDIATELY the call waits until the range is free.
void win32_file::lock(std::uint64_t offset, std::uint64_t length, DWORD flags) {
  if (error_pending()) return;
  OVERLAPPED overlapped = RangeStart(offset);
  if (!LockFileEx(handle_, flags, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &overlapped)) {
    set_error(Raise(0x3A7F21C600000006, "LockFileEx", file_error::kLockConflict));
  }
}

void win32_file::lock_shared(std::uint64_t offset, std::uint64_t length, bool wait) {
  lock(offset, length, wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
}

void win32_file::lock_exclusive(std::uint64_t offset, std::uint64_t length, bool wait) {
  lock(offset, length, LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY));
}

// The range must be exactly one that was locked; Windows does not release part of a lock or two
// adjoining locks in one call.
void win32_file::unlock(std::uint64_t offset, std::uint64_t length) {
  if (error_pending()) return;
  OVERLAPPED overlapped = RangeStart(offset);
  if (!UnlockFileEx(handle_, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &overlapped)) {
    set_error(Raise(0x3A7F21C600000007, "UnlockFileEx", file_error::kLockConflict));
  }
}

// Translates the current file position into a sector number on the volume and the count of sectors
// that follow it contiguously. The caller has to seek first. The answer is a snapshot, since the
// file system may move the data later.
void win32_file::get_sector(gsec_request* request) {
  const ntdll_functions& nt = bind_ntdll();
  // The functions are bound at run time and may be absent. The status converter is required as
  // well because `RaiseNt` calls it.
  if (nt.NtQueryInformationFile == nullptr || nt.NtQueryVolumeInformationFile == nullptr ||
      nt.RtlNtStatusToDosError == nullptr) {
    set_error(MakeFileError(0x3A7F21C600000008, file_error::kNotSupported));
    return;
  }
  IO_STATUS_BLOCK io{};
  FILE_BASIC_INFORMATION basic{};
  NTSTATUS status = nt.NtQueryInformationFile(handle_, &io, &basic, sizeof basic, FileBasicInformation);
  if (status != STATUS_SUCCESS) {
    set_error(RaiseNt(0x3A7F21C600000009, "NtQueryInformationFile", file_error::kNotSupported, status, nt));
    return;
  }
  // Compressed and encrypted data does not lie on the disk as the file reads.
  if (basic.FileAttributes & (FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_ENCRYPTED)) {
    set_error(MakeFileError(0x3A7F21C60000000A, file_error::kNotSupported));
    return;
  }
  FILE_FS_SIZE_INFORMATION volume{};
  status = nt.NtQueryVolumeInformationFile(handle_, &io, &volume, sizeof volume, FileFsSizeInformation);
  if (status != STATUS_SUCCESS) {
    set_error(RaiseNt(0x3A7F21C60000000B, "NtQueryVolumeInformationFile", file_error::kNotSupported, status, nt));
    return;
  }
  const std::uint64_t bytes_per_sector = volume.BytesPerSector;
  const std::uint64_t sectors_per_cluster = volume.SectorsPerAllocationUnit;
  // Both values are divisors below.
  if (bytes_per_sector == 0 || sectors_per_cluster == 0) {
    set_error(MakeFileError(0x3A7F21C60000000C, file_error::kEnd));
    return;
  }
  std::int64_t position = static_cast<std::int64_t>(tell(0));
  if (error_pending()) return;
  if (position < 0 || static_cast<std::uint64_t>(position) % bytes_per_sector != 0) {
    set_error(MakeFileError(0x3A7F21C60000000D, file_error::kEnd));
    return;
  }
  // With 512-byte sectors and 8 per cluster, position 21504 is sector 42 of the file: cluster 5,
  // and sector 2 within it.
  const std::uint64_t sector = static_cast<std::uint64_t>(position) / bytes_per_sector;
  const std::int64_t vcn = static_cast<std::int64_t>(sector / sectors_per_cluster);
  STARTING_VCN_INPUT_BUFFER start{};
  start.StartingVcn.QuadPart = vcn;
  // Room for the header and a single extent. A fragmented file makes the call fail with
  // ERROR_MORE_DATA, which is accepted below because only the extent holding the position is
  // needed.
  unsigned char reply[32] = {};
  DWORD returned = 0;
  if (!DeviceIoControl(handle_, FSCTL_GET_RETRIEVAL_POINTERS, &start, sizeof start, reply, sizeof reply, &returned,
                       nullptr) &&
      GetLastError() != ERROR_MORE_DATA) {
    set_error(Raise(0x3A7F21C60000000E, "FSCTL_GET_RETRIEVAL_POINTERS", file_error::kEnd));
    return;
  }
  RETRIEVAL_POINTERS_BUFFER pointers;
  static_assert(sizeof pointers == sizeof reply);
  std::memcpy(&pointers, reply, sizeof pointers);
  const std::int64_t first_vcn = pointers.StartingVcn.QuadPart;
  const std::int64_t next_vcn = pointers.Extents[0].NextVcn.QuadPart;
  // The cluster must lie inside the returned extent, otherwise the subtractions below would give a
  // sector or run that does not belong to it.
  if (returned < sizeof reply || pointers.ExtentCount < 1 || first_vcn > vcn || vcn >= next_vcn) {
    set_error(MakeFileError(0x3A7F21C60000000F, file_error::kEnd));
    return;
  }
  const std::int64_t lcn = pointers.Extents[0].Lcn.QuadPart;
  const std::uint64_t within = sector % sectors_per_cluster;
  // An LCN of -1 marks a range with no place on the disk, such as a hole in a sparse file; the
  // sector is then all ones while the run still holds. Continuing the example, an extent of
  // clusters 4 to 9 at LCN 1000 gives sector (1000 + 5 - 4) * 8 + 2 = 8010 and a run of (10 - 5) *
  // 8 - 2 = 38.
  request->sector = lcn == -1 ? ~std::uint64_t{0}
                              : static_cast<std::uint64_t>(lcn + vcn - first_vcn) * sectors_per_cluster + within;
  request->run = static_cast<std::uint64_t>(next_vcn - vcn) * sectors_per_cluster - within;
  // Set last, so it marks a request whose other results are filled in.
  request->done = 1;
}

void win32_file::allocated(alcm_request* request) {
  // Cleared before anything can fail, so after an error the caller finds null rather than an old
  // block.
  request->ranges = nullptr;
  FILE_ALLOCATED_RANGE_BUFFER query{};
  query.FileOffset.QuadPart = static_cast<LONGLONG>(request->offset);
  query.Length.QuadPart = static_cast<LONGLONG>(request->length);
  std::vector<FILE_ALLOCATED_RANGE_BUFFER> reply(1);
  DWORD returned = 0;
  while (!DeviceIoControl(handle_, FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query, reply.data(),
                          static_cast<DWORD>(reply.size() * sizeof reply[0]), &returned, nullptr)) {
    if (GetLastError() != ERROR_MORE_DATA) {
      set_error(Raise(0x3A7F21C600000010, "FSCTL_QUERY_ALLOCATED_RANGES", file_error::kNotSupported));
      return;
    }
    // The query is unchanged, so the next round fetches the list from its start into 2, 4, 8 and
    // so on entries, and nothing from the short reply is kept.
    reply.resize(reply.size() * 2);
  }
  if (returned % sizeof reply[0] != 0) {
    set_error(MakeFileError(0x3A7F21C600000011, file_error::kNotSupported));
    return;
  }
  const std::size_t count = returned / sizeof reply[0];
  // Sized for at least one range, so an empty result still gives a real block with a count of 0.
  const std::size_t bytes = offsetof(allocated_ranges, ranges) + std::max<std::size_t>(count, 1) * sizeof(allocated_ranges::ranges[0]);
  auto* block = static_cast<allocated_ranges*>(LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, bytes));
  if (block == nullptr) {
    set_error(MakeFileError(0x3A7F21C600000012, file_error::kNoMemory));
    return;
  }
  block->count = static_cast<std::uint32_t>(count);
  for (std::size_t i = 0; i < count; ++i) {
    block->ranges[i].offset = static_cast<std::uint64_t>(reply[i].FileOffset.QuadPart);
    block->ranges[i].length = static_cast<std::uint64_t>(reply[i].Length.QuadPart);
  }
  // From here the block belongs to the requester, who releases it with `LocalFree`; the file keeps
  // no pointer to it.
  request->ranges = block;
}

// The leading code alone decides which structure the pointer is cast to, so a code that does not
// match its structure would make these branches read or write the wrong memory.
void win32_file::control(void* request) {
  if (error_pending()) return;
  DWORD returned = 0;
  switch (RequestCodeOf(request)) {
    case request::kGSEC:
      get_sector(static_cast<gsec_request*>(request));
      return;
    // Passes a raw device control through. Its failure is recorded in the request and not in the
    // error slot, so the file stays usable and the caller must check `win32_error`.
    case request::kWIOC: {
      auto* r = static_cast<wioc_request*>(request);
      if (DeviceIoControl(handle_, r->control_code, const_cast<void*>(r->in), r->in_size, r->out, r->out_size,
                          &returned, nullptr)) {
        r->returned = returned;
        r->win32_error = 0;
      } else {
        r->win32_error = GetLastError();
        r->returned = 0;
      }
      return;
    }
    case request::kSPHI: {
      const ntdll_functions& nt = bind_ntdll();
      if (nt.NtSetInformationFile == nullptr) {
        set_not_supported_sticky();
        return;
      }
      ULONG hint = static_cast<sphi_request*>(request)->hint;
      IO_STATUS_BLOCK io{};
      NTSTATUS status = nt.NtSetInformationFile(handle_, &io, &hint, sizeof hint, FileIoPriorityHintInformation);
      if (status != STATUS_SUCCESS) {
        // The NT status is attached directly as the cause, so this branch needs only one bound
        // function and not the status converter.
        Common::Error error = MakeFileError(0x3A7F21C600000013, file_error::kWrite);
        error.AddNtStatusCause(static_cast<std::uint32_t>(status));
        set_error(std::move(error));
      }
      return;
    }
    case request::kALCM:
      allocated(static_cast<alcm_request*>(request));
      return;
    case request::kSFTM: {
      const auto* r = static_cast<const sftm_request*>(request);
      FILETIME creation = FileZ::MillisecondsToFileTime(r->creation);
      FILETIME access = FileZ::MillisecondsToFileTime(r->last_access);
      FILETIME write = FileZ::MillisecondsToFileTime(r->last_write);
      // No pointer is null, so the three times are always handed over together; a caller changing
      // one of them must fill in the others too.
      if (!SetFileTime(handle_, &creation, &access, &write)) {
        set_error(Raise(0x3A7F21C600000014, "SetFileTime", file_error::kWrite));
      }
      return;
    }
    case request::kCMPR: {
      USHORT format = static_cast<const cmpr_request*>(request)->compress != 0 ? COMPRESSION_FORMAT_DEFAULT
                                                                               : COMPRESSION_FORMAT_NONE;
      if (!DeviceIoControl(handle_, FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0, &returned, nullptr)) {
        set_error(Raise(0x3A7F21C600000015, "FSCTL_SET_COMPRESSION", file_error::kNotSupported));
      }
      return;
    }
    case request::kSDAT: {
      const auto* r = static_cast<const sdat_request*>(request);
      // The file must be sparse before the range is zeroed, because only then can the file system
      // release the space instead of storing zeros. If the second step fails, the file remains
      // sparse.
      if (!DeviceIoControl(handle_, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr)) {
        set_error(Raise(0x3A7F21C600000016, "FSCTL_SET_SPARSE", file_error::kWrite));
        return;
      }
      FILE_ZERO_DATA_INFORMATION zero{};
      zero.FileOffset.QuadPart = static_cast<LONGLONG>(r->offset);
      // The end is exclusive: offset 4096 with length 8192 gives 12288.
      zero.BeyondFinalZero.QuadPart = static_cast<LONGLONG>(r->offset + r->length);
      if (!DeviceIoControl(handle_, FSCTL_SET_ZERO_DATA, &zero, sizeof zero, nullptr, 0, &returned, nullptr)) {
        set_error(Raise(0x3A7F21C600000017, "FSCTL_SET_ZERO_DATA", file_error::kWrite));
      }
      return;
    }
    default:
      file_object::control(request);
      return;
  }
}

win32_nocache_file::win32_nocache_file(HANDLE handle, std::uint32_t sector_size)
    : win32_file(handle), sector_size_(sector_size) {}

// Writes whole sectors only and leaves an incomplete tail to the caller, visible as a short count
// without an error. An unknown sector size of 0 writes nothing, also without an error.
void win32_nocache_file::write(const void* buffer, std::uint32_t length, std::uint32_t* count) {
  *count = 0;
  if (error_pending()) return;
  const std::uint64_t sector = sector_size_;
  if (sector == 0) return;
  const auto* at = static_cast<const unsigned char*>(buffer);
  std::uint64_t remaining = length;
  // `chunk_limit_` belongs to the object, so a size learned from an earlier refusal is used from
  // the start of later writes.
  std::uint64_t chunk = std::min<std::uint64_t>(length, chunk_limit_);
  bool working_set_raised = false;
  // Halves the chunk towards one sector and keeps it as the limit; false
  // when it is one sector already.
  auto shrink = [&]() {
    if (chunk <= sector) return false;
    // Averaging with one sector never goes below it. With 512-byte sectors and the rounding at the
    // head of the loop, 4096 goes to 2048, 1024 and then 512.
    chunk = (chunk + sector) / 2;
    chunk_limit_ = static_cast<std::uint32_t>(chunk);
    return true;
  };
  for (;;) {
    // Each new size passes through here, so the halving steps need not produce multiples
    // themselves. Less than one sector becomes 0 and ends the write.
    chunk = sector * (chunk / sector);
    if (chunk == 0) return;
    DWORD written = 0;
    BOOL ok = WriteFile(handle(), at, static_cast<DWORD>(chunk), &written, nullptr);
    DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    if (ok || error == ERROR_HANDLE_DISK_FULL || error == ERROR_DISK_FULL || error == ERROR_INVALID_PARAMETER) {
      if (written == 0) {
        if (chunk <= sector) return;
        // Unlike `shrink`, this leaves `chunk_limit_` alone: a full disk says nothing about the
        // transfer size later writes can use.
        chunk = (chunk + sector) / 2;
        continue;
      }
      *count += written;
      remaining -= written;
      if (remaining < sector || written != chunk) return;
      at += written;
      // At least one sector remains here, so the average never exceeds the rest and the next piece
      // stays within the buffer. With 1024 bytes left it is 768, rounded down to 512.
      if (chunk >= remaining) chunk = (sector + remaining) / 2;
      continue;
    }
    if (written == 0 && (error == ERROR_IO_DEVICE || error == ERROR_NO_SYSTEM_RESOURCES)) {
      if (shrink()) continue;
    } else if (written == 0 && error == ERROR_WORKING_SET_QUOTA) {
      // The process limits are raised by the size of the piece at most once per call, and the same
      // piece is then tried again. If that fails or does not help, smaller pieces follow.
      if (!working_set_raised) {
        SIZE_T minimum = 0, maximum = 0;
        if (GetProcessWorkingSetSize(GetCurrentProcess(), &minimum, &maximum) &&
            SetProcessWorkingSetSize(GetCurrentProcess(), minimum + chunk, maximum + chunk)) {
          working_set_raised = true;
          continue;
        }
      }
      if (shrink()) continue;
    }
    // The working-set calls may have changed the last error, so the one from the write is put back
    // for `Raise` to report.
    SetLastError(error);
    set_error(Raise(0x3A7F21C600000018, "WriteFileNoCache", file_error::kWrite));
    return;
  }
}
