// File-system device controls over host files: sparse ranges, extents, compression.
#include "platform/win32/files/device_io.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/base/fault.h"
#include "platform/win32/files/file_links.h"
#include "platform/win32/files/usn_journal.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/host_error.h"
#include "platform/win32/kernel/last_error.h"

namespace platform {
namespace {

// Answers file-system control codes for files kept on the host. DeviceIoControl offers each
// request to VolumeControl first, then looks up the file object and passes the code to a helper,
// which checks sizes and access before it acts. SetSparse changes the attribute that IsSparse
// reads, and that attribute decides whether allocated ranges follow the host's holes and whether
// zeroing may punch one. Positions are in bytes except in GetRetrievalPointers, which counts
// clusters of this size.
constexpr std::int64_t kClusterBytes = 4096;

struct Range {
  std::int64_t offset;
  std::int64_t length;
};

// Goes by the attribute, not by whether the host file really has holes. If the information cannot
// be read, the file counts as not sparse.
bool IsSparse(const FileObject& f) {
  HostFileInfo info;
  return HostFileInformation(f.host_path(), &info) == 0 && (info.attributes & FILE_ATTRIBUTE_SPARSE_FILE) != 0;
}

std::int64_t SizeOf(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? st.st_size : 0;
}

// The data ranges of [offset, end) as the host keeps them.
DWORD HostDataRanges(const FileObject& f, std::int64_t offset, std::int64_t end, std::vector<Range>* ranges) {
  std::int64_t at = offset;
  // Alternates between finding data and finding the hole after it. With data at 0-4096 and
  // 8192-12288, a query of [1000, 10000) gives {1000, 3096}, then jumps from 4096 to 8192 and
  // gives {8192, 1808}, cut at the query's end.
  while (at < end) {
    off_t data = ::lseek(f.fd(), at, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // no data after `at`
      return Win32ErrorFromErrno(errno, "lseek(SEEK_DATA)", f.host_path());
    }
    if (data >= end) break;
    off_t hole = ::lseek(f.fd(), data, SEEK_HOLE);
    if (hole < 0) return Win32ErrorFromErrno(errno, "lseek(SEEK_HOLE)", f.host_path());
    std::int64_t stop = std::min<std::int64_t>(hole, end);
    ranges->push_back({data, stop - data});
    at = stop;
  }
  return 0;
}

// Copies the value out because the caller's buffer need not be aligned for T. The buffer's size
// must have been checked before.
template <typename T>
T ReadIn(const void* buffer) {
  T value;
  std::memcpy(&value, buffer, sizeof value);
  return value;
}

BOOL QueryAllocatedRanges(FileObject& f, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size, LPDWORD returned) {
  if (in == nullptr || in_size < sizeof(FILE_ALLOCATED_RANGE_BUFFER)) return Fail(ERROR_INVALID_PARAMETER);
  if (!f.can_read()) return Fail(ERROR_ACCESS_DENIED);
  auto query = ReadIn<FILE_ALLOCATED_RANGE_BUFFER>(in);
  std::int64_t offset = query.FileOffset.QuadPart;
  std::int64_t length = query.Length.QuadPart;
  // Compared by subtraction so that the test itself cannot overflow; after it, offset + length is
  // known to fit.
  if (offset < 0 || length < 0 || offset > INT64_MAX - length) return Fail(ERROR_INVALID_PARAMETER);
  if (out_size < sizeof(FILE_ALLOCATED_RANGE_BUFFER)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  // Nothing past the end of the file is reported: in a file of 10000 bytes, offset 8000 with
  // length 4096 ends at 10000.
  std::int64_t end = std::min(offset + length, SizeOf(f.fd()));
  std::vector<Range> ranges;
  if (IsSparse(f)) {
    // The position of the handle is not the caller's business here.
    off_t kept = ::lseek(f.fd(), 0, SEEK_CUR);
    // The error is held until the position has been put back, so a failed search does not move the
    // handle either.
    DWORD error = HostDataRanges(f, offset, end, &ranges);
    ::lseek(f.fd(), kept, SEEK_SET);
    if (error != 0) return Fail(error);
  } else if (offset < end) {
    ranges.push_back({offset, end - offset});
  }
  // Only whole records are written. When some do not fit, the first ones are still delivered and
  // counted in bytes together with ERROR_MORE_DATA, so the caller can continue after the last one.
  std::size_t fit = std::min<std::size_t>(ranges.size(), out_size / sizeof(FILE_ALLOCATED_RANGE_BUFFER));
  auto* bytes = static_cast<unsigned char*>(out);
  for (std::size_t i = 0; i < fit; ++i) {
    FILE_ALLOCATED_RANGE_BUFFER r;
    r.FileOffset.QuadPart = ranges[i].offset;
    r.Length.QuadPart = ranges[i].length;
    std::memcpy(bytes + i * sizeof r, &r, sizeof r);
  }
  *returned = static_cast<DWORD>(fit * sizeof(FILE_ALLOCATED_RANGE_BUFFER));
  if (fit < ranges.size()) return Fail(ERROR_MORE_DATA);
  return TRUE;
}

BOOL SetSparse(FileObject& f, LPVOID in, DWORD in_size) {
  // The right to write attributes is enough here, since no data changes; SetZeroData asks for
  // can_write.
  if (!(f.access() & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES))) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  bool set = true;
  // The buffer is optional: without one, or with one too short, the request means "make it
  // sparse". Only a first byte of 0 clears the attribute.
  if (in != nullptr && in_size >= sizeof(FILE_SET_SPARSE_BUFFER)) set = static_cast<const BYTE*>(in)[0] != 0;
  DWORD error = set ? SetHostSystemAttributes(f.host_path(), FILE_ATTRIBUTE_SPARSE_FILE, 0)
                    : SetHostSystemAttributes(f.host_path(), 0, FILE_ATTRIBUTE_SPARSE_FILE);
  return error == 0 ? TRUE : Fail(error);
}

BOOL SetZeroData(FileObject& f, LPVOID in, DWORD in_size) {
  if (in == nullptr || in_size < sizeof(FILE_ZERO_DATA_INFORMATION)) return Fail(ERROR_INVALID_PARAMETER);
  if (!f.can_write()) return Fail(ERROR_ACCESS_DENIED);
  auto zero = ReadIn<FILE_ZERO_DATA_INFORMATION>(in);
  std::int64_t from = zero.FileOffset.QuadPart;
  // Cut to the file's size, so zeroing never makes the file longer.
  std::int64_t to = std::min(zero.BeyondFinalZero.QuadPart, SizeOf(f.fd()));
  // Checked against the caller's own end, not the cut one. In a file of 8000 bytes, 9000 to 12000
  // is valid and does nothing, while 9000 to 5000 is refused.
  if (from < 0 || zero.BeyondFinalZero.QuadPart < from) return Fail(ERROR_INVALID_PARAMETER);
  if (from >= to) return TRUE;
  if (IsSparse(f)) {
    // Linux accepts PUNCH_HOLE only together with KEEP_SIZE. A host file system that knows no
    // holes answers EOPNOTSUPP, and only then are zeros written instead.
    if (::fallocate(f.fd(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, to - from) == 0) return TRUE;
    if (errno != EOPNOTSUPP) return Fail(Win32ErrorFromErrno(errno, "fallocate", f.host_path()));
  }
  // Without holes the range is written with zeros, as on a file that is not sparse.
  std::vector<char> zeros(static_cast<std::size_t>(std::min<std::int64_t>(to - from, 1 << 20)), 0);
  for (std::int64_t at = from; at < to;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(to - at, static_cast<std::int64_t>(zeros.size())));
    // pwrite leaves the handle's position alone. At most 1 MiB goes out at a time, so 2500000
    // bytes take two full blocks and one of 402848, and a short write simply continues from where
    // it stopped.
    ssize_t written = ::pwrite(f.fd(), zeros.data(), n, at);
    if (written < 0) {
      if (errno == EINTR) continue;
      return Fail(Win32ErrorFromErrno(errno, "pwrite", f.host_path()));
    }
    at += written;
  }
  return TRUE;
}

BOOL GetRetrievalPointers(FileObject& f, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size, LPDWORD returned) {
  if (in == nullptr || in_size < sizeof(STARTING_VCN_INPUT_BUFFER)) return Fail(ERROR_INVALID_PARAMETER);
  constexpr std::size_t kHeader = offsetof(RETRIEVAL_POINTERS_BUFFER, Extents);
  constexpr std::size_t kExtent = sizeof(RETRIEVAL_POINTERS_BUFFER::Extents[0]);
  if (out == nullptr || out_size < kHeader + kExtent) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::int64_t vcn = ReadIn<STARTING_VCN_INPUT_BUFFER>(in).StartingVcn.QuadPart;
  std::int64_t size = SizeOf(f.fd());
  // Rounded up, so a file of 4097 bytes has 2 clusters. An empty file has none, and even cluster 0
  // is then past its end.
  std::int64_t clusters = (size + kClusterBytes - 1) / kClusterBytes;
  if (vcn < 0) return Fail(ERROR_INVALID_PARAMETER);
  if (vcn >= clusters) return Fail(ERROR_HANDLE_EOF);

  // The host's extents from the asked cluster on, written out first so that
  // delayed allocation has a place on the disk.
  constexpr std::size_t kMaxExtents = 256;
  std::vector<unsigned char> request(sizeof(struct fiemap) + kMaxExtents * sizeof(struct fiemap_extent), 0);
  auto* map = reinterpret_cast<struct fiemap*>(request.data());
  map->fm_start = static_cast<std::uint64_t>(vcn * kClusterBytes);
  map->fm_length = static_cast<std::uint64_t>(clusters * kClusterBytes) - map->fm_start;
  map->fm_flags = FIEMAP_FLAG_SYNC;
  map->fm_extent_count = kMaxExtents;
  if (::ioctl(f.fd(), FS_IOC_FIEMAP, map) != 0) {
    // The host's file system cannot map extents, which is reported as an unsupported function and
    // not as a failed read.
    if (errno == EOPNOTSUPP || errno == ENOTTY) return Fail(ERROR_INVALID_FUNCTION);
    return Fail(Win32ErrorFromErrno(errno, "ioctl(FS_IOC_FIEMAP)", f.host_path()));
  }
  struct Extent {
    std::int64_t start_vcn, next_vcn, lcn;
  };
  std::vector<Extent> extents;
  std::int64_t at = vcn;
  // Turns host extents into a gapless list from the asked cluster on, with -1 as the place of a
  // hole. For 10 clusters asked from 2, extents 0-4 at place 100 and 6-10 at place 200 become {2,
  // 4, 102}, {4, 6, -1} and {6, 10, 200}; the first place moves by the 2 clusters skipped.
  for (std::uint32_t i = 0; i < map->fm_mapped_extents && at < clusters; ++i) {
    const struct fiemap_extent& e = map->fm_extents[i];
    std::int64_t first = static_cast<std::int64_t>(e.fe_logical) / kClusterBytes;
    std::int64_t last = static_cast<std::int64_t>(e.fe_logical + e.fe_length + kClusterBytes - 1) / kClusterBytes;
    std::int64_t lcn = static_cast<std::int64_t>(e.fe_physical) / kClusterBytes;
    if (last <= at) continue;
    if (first > at) {
      extents.push_back({at, first, -1});
      at = first;
    }
    extents.push_back({at, std::min(last, clusters), lcn + (at - first)});
    at = std::min(last, clusters);
  }
  if (at < clusters) extents.push_back({at, clusters, -1});

  std::size_t fit = std::min<std::size_t>(extents.size(), (out_size - kHeader) / kExtent);
  auto* bytes = static_cast<unsigned char*>(out);
  DWORD count = static_cast<DWORD>(fit);
  LARGE_INTEGER start;
  // The list cannot be empty: the asked cluster lies before the end, so either the loop or the
  // line after it has added an entry.
  start.QuadPart = extents.front().start_vcn;
  std::memcpy(bytes + offsetof(RETRIEVAL_POINTERS_BUFFER, ExtentCount), &count, sizeof count);
  std::memcpy(bytes + offsetof(RETRIEVAL_POINTERS_BUFFER, StartingVcn), &start, sizeof start);
  for (std::size_t i = 0; i < fit; ++i) {
    LARGE_INTEGER next, lcn;
    next.QuadPart = extents[i].next_vcn;
    lcn.QuadPart = extents[i].lcn;
    // Each entry stores only where it ends; its start is the end of the one before, or StartingVcn
    // for the first. That is why holes need entries of their own.
    std::memcpy(bytes + kHeader + i * kExtent, &next, sizeof next);
    std::memcpy(bytes + kHeader + i * kExtent + sizeof next, &lcn, sizeof lcn);
  }
  *returned = static_cast<DWORD>(kHeader + fit * kExtent);
  if (fit < extents.size()) return Fail(ERROR_MORE_DATA);
  return TRUE;
}

BOOL SetCompression(FileObject& f, LPVOID in, DWORD in_size) {
  if (in == nullptr || in_size < sizeof(USHORT)) return Fail(ERROR_INVALID_PARAMETER);
  if (!(f.access() & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES))) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  auto format = ReadIn<USHORT>(in);
  if (format > COMPRESSION_FORMAT_LZNT1) return Fail(ERROR_INVALID_PARAMETER);
  // Only the attribute is changed here. The default format and LZNT1 have the same effect, as both
  // just mark the file compressed.
  DWORD error = format == COMPRESSION_FORMAT_NONE
                    ? SetHostSystemAttributes(f.host_path(), 0, FILE_ATTRIBUTE_COMPRESSED)
                    : SetHostSystemAttributes(f.host_path(), FILE_ATTRIBUTE_COMPRESSED, 0);
  if (error != 0) return Fail(error);
  // Reached only after the attribute was changed, so a failed request leaves no journal note.
  JournalNoteHandleChange(f, USN_REASON_COMPRESSION_CHANGE);
  return TRUE;
}

}  // namespace
}  // namespace platform

BOOL WINAPI DeviceIoControl(HANDLE device, DWORD control_code, LPVOID in_buffer, DWORD in_size, LPVOID out_buffer,
                            DWORD out_size, LPDWORD bytes_returned, LPOVERLAPPED overlapped) {
  using namespace platform;
  DWORD ignored = 0;
  // From here on the pointer is never null, so the helpers can store a count without checking. It
  // starts at 0 for the requests that return no data.
  if (bytes_returned == nullptr) bytes_returned = &ignored;
  *bytes_returned = 0;
  if (auto fault = CheckFault("DeviceIoControl")) return Fail(*fault);
  // The return value says whether the request was a volume's; the outcome itself is in result.
  // Other requests go on to the file lookup.
  if (BOOL result; VolumeControl(device, control_code, in_buffer, in_size, out_buffer, out_size, bytes_returned,
                                 &result)) {
    if (result) SetLastErrorInternal(ERROR_SUCCESS);
    return result;
  }
  auto f = HandleTable::Instance().LookupAs<FileObject>(device);
  if (!f) return FALSE;
  if (overlapped != nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (control_code == FSCTL_SET_REPARSE_POINT || control_code == FSCTL_GET_REPARSE_POINT) {
    DWORD error = ReparsePointControl(*f, control_code, in_buffer, in_size, out_buffer, out_size, bytes_returned);
    if (error != 0) return Fail(error);
    SetLastErrorInternal(ERROR_SUCCESS);
    return TRUE;
  }
  // Past the reparse requests above, compression is the only control a directory accepts; any
  // other code fails here before the switch is reached.
  if (f->is_directory() && control_code != FSCTL_SET_COMPRESSION) return Fail(ERROR_INVALID_PARAMETER);
  BOOL ok = FALSE;
  switch (control_code) {
    case FSCTL_QUERY_ALLOCATED_RANGES:
      ok = QueryAllocatedRanges(*f, in_buffer, in_size, out_buffer, out_size, bytes_returned);
      break;
    case FSCTL_SET_SPARSE: ok = SetSparse(*f, in_buffer, in_size); break;
    case FSCTL_SET_ZERO_DATA: ok = SetZeroData(*f, in_buffer, in_size); break;
    case FSCTL_GET_RETRIEVAL_POINTERS:
      ok = GetRetrievalPointers(*f, in_buffer, in_size, out_buffer, out_size, bytes_returned);
      break;
    case FSCTL_SET_COMPRESSION: ok = SetCompression(*f, in_buffer, in_size); break;
    default: return Fail(ERROR_INVALID_FUNCTION);
  }
  // The helpers set the error themselves when they fail, so only success is recorded here.
  if (ok) SetLastErrorInternal(ERROR_SUCCESS);
  return ok;
}
