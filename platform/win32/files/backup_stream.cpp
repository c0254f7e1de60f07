// Backup streams of files: BackupRead, BackupSeek and BackupWrite over data, sparse ranges, alternate streams, security and reparse data.
#include "platform/win32/files/backup_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform/base/fault.h"
#include "platform/base/le.h"
#include "platform/base/utf.h"
#include "platform/win32/files/alternate_streams.h"
#include "platform/win32/files/file.h"
#include "platform/win32/files/file_links.h"
#include "platform/win32/files/usn_journal.h"
#include "platform/win32/kernel/access_rights.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/handle_table.h"
#include "platform/win32/kernel/host_error.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/kernel/security_descriptor.h"

namespace platform {
namespace {

// Turns an open file or directory into one flat sequence of header, name and data bytes, and turns
// such bytes back into file contents. Reading first plans the whole sequence as a list of pieces
// in BuildPieces, then ReadPieces copies from that plan. Writing is a state machine: WriteBytes
// parses headers and names and hands each stream to BeginData, TakeData and EndData in that order.
// The three entry points keep their progress in a heap object behind the caller's context pointer,
// which lives until a call with abort set. DataStreamsOf and WriteDataStreams run the same two
// paths over a byte vector, without a context.
constexpr std::size_t kStreamHeader = 20;

// One stream of a backup stream: its header, name and leading bytes in
// memory, then `length` bytes of the file from `offset`.
struct BackupPiece {
  // Holds at least the 20 header bytes, so no piece is empty and ReadPieces moves forward on every
  // pass.
  std::vector<std::uint8_t> prefix;
  // BackupSeek compares its position with this to refuse a skip that starts inside the header or
  // name. For a sparse block it points at the 8-byte file offset, which counts as data.
  std::size_t data_start = 0;  // where the stream's data begins in prefix
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t total() const { return prefix.size() + length; }
};

// The reading context. Between calls, `at` is below the current piece's total, or index equals
// pieces.size() and everything has been delivered.
struct BackupReadState {
  std::vector<BackupPiece> pieces;
  std::size_t index = 0;
  std::uint64_t at = 0;  // inside pieces[index]
};

// Little-endian layout: identifier at byte 0, attributes at 4, data size at 8, name size at 16,
// name from 20. The name size counts bytes, not characters, so ":note:$DATA" with 11 characters is
// stored as 22 and the result is 42 bytes long.
std::vector<std::uint8_t> StreamHeader(DWORD id, DWORD attributes, std::uint64_t size, const std::u16string& name) {
  std::vector<std::uint8_t> h(kStreamHeader + 2 * name.size());
  SetLe32(&h[0], id);
  SetLe32(&h[4], attributes);
  SetLe64(&h[8], size);
  SetLe32(&h[16], static_cast<std::uint32_t>(2 * name.size()));
  for (std::size_t i = 0; i < name.size(); ++i) SetLe16(&h[kStreamHeader + 2 * i], name[i]);
  return h;
}

// The data goes into prefix and length stays 0, so ReadPieces serves the whole piece from memory
// and does not touch the file for it.
BackupPiece MemoryPiece(DWORD id, const std::u16string& name, const std::vector<std::uint8_t>& data) {
  BackupPiece p;
  p.prefix = StreamHeader(id, 0, data.size(), name);
  p.data_start = p.prefix.size();
  p.prefix.insert(p.prefix.end(), data.begin(), data.end());
  return p;
}

std::vector<std::uint8_t> ReadHostFile(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  std::uint8_t block[65536];
  for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;) bytes.insert(bytes.end(), block, block + n);
  ::close(fd);
  return bytes;
}

// The streams of an entry. `security` adds its descriptor, `reparse` its
// reparse data when it was opened as itself.
DWORD BuildPieces(const FileObject& f, bool security, bool reparse, std::vector<BackupPiece>* out) {
  struct stat link;
  if (::lstat(f.host_path().c_str(), &link) != 0) return Win32ErrorFromErrno(errno, "lstat", f.host_path());
  // True for a link or stored reparse point opened with the flag that stops it being followed.
  // Such an entry gets neither file data nor alternate streams, so when `reparse` is false as
  // well, the list can end up empty with no error.
  const bool as_itself = (f.open_flags() & FILE_FLAG_OPEN_REPARSE_POINT) != 0 &&
                         (S_ISLNK(link.st_mode) || StoredReparseTag(f.host_path()) != 0);
  if (security) {
    DWORD needed = 0;
    const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                      DACL_SECURITY_INFORMATION;
    // A first call with no buffer only asks for the size; the second one fetches the descriptor.
    // If either yields nothing, the security stream is left out and the backup goes on.
    GetFileSecurityW(f.windows_path().c_str(), what, nullptr, 0, &needed);
    std::vector<std::uint8_t> descriptor(needed);
    if (needed != 0 && GetFileSecurityW(f.windows_path().c_str(), what, descriptor.data(), needed, &needed)) {
      out->push_back(MemoryPiece(BACKUP_SECURITY_DATA, u"", descriptor));
    }
  }
  if (!as_itself && !f.is_directory()) {
    struct stat st;
    if (::fstat(f.fd(), &st) != 0) return Win32ErrorFromErrno(errno, "fstat", f.host_path());
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    HostFileInfo info;
    HostFileInformation(f.host_path(), &info);
    if (info.attributes & FILE_ATTRIBUTE_SPARSE_FILE) {
      // Each allocated range, then an empty block at the end, which carries
      // the size past the last range.
      off_t at = 0;
      while (static_cast<std::uint64_t>(at) < size) {
        off_t data = ::lseek(f.fd(), at, SEEK_DATA);
        // SEEK_DATA fails once no data follows `at`, which is how a trailing hole ends the loop. A
        // file that is one large hole yields no range blocks, just the end block.
        if (data < 0) break;
        off_t hole = ::lseek(f.fd(), data, SEEK_HOLE);
        if (hole < 0) hole = static_cast<off_t>(size);
        BackupPiece p;
        // The stated size covers the 8-byte offset plus the range. For data from 0 to 65536 the
        // header says 65544, of which 8 bytes sit in prefix and 65536 are read from the file
        // later.
        p.prefix = StreamHeader(BACKUP_SPARSE_BLOCK, STREAM_SPARSE_ATTRIBUTE, 8 + (hole - data), u"");
        p.data_start = p.prefix.size();
        std::uint8_t offset[8];
        SetLe64(offset, static_cast<std::uint64_t>(data));
        p.prefix.insert(p.prefix.end(), offset, offset + 8);
        p.offset = static_cast<std::uint64_t>(data);
        p.length = static_cast<std::uint64_t>(hole - data);
        out->push_back(std::move(p));
        at = hole;
      }
      std::vector<std::uint8_t> end(8);
      // This block's offset is the file size and it has no data after it. For a file of 1048576
      // bytes it holds 1048576 with a stated size of 8, from which EndData works out the full
      // length on restore.
      SetLe64(end.data(), size);
      BackupPiece last = MemoryPiece(BACKUP_SPARSE_BLOCK, u"", end);
      // MemoryPiece writes 0 as the attributes, so the field at byte 4 is patched to match the
      // range blocks.
      SetLe32(&last.prefix[4], STREAM_SPARSE_ATTRIBUTE);
      out->push_back(std::move(last));
    } else {
      BackupPiece p;
      p.prefix = StreamHeader(BACKUP_DATA, 0, size, u"");
      p.data_start = p.prefix.size();
      p.length = size;
      out->push_back(std::move(p));
    }
  }
  if (!as_itself) {
    for (const auto& [name, side] : AlternateStreamsOf(f.host_path())) {
      // The colon and the type suffix are part of the stored name; BeginData relies on that form
      // when it splits the name again.
      out->push_back(MemoryPiece(BACKUP_ALTERNATE_DATA, u":" + name + u":$DATA", ReadHostFile(side)));
    }
  }
  if (as_itself && reparse) {
    std::vector<std::uint8_t> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    if (ReparsePointControl(f, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                            static_cast<DWORD>(buffer.size()), &got) == 0) {
      // The buffer was allocated at the largest permitted size, so it is cut to the bytes returned
      // before its length becomes the stream's stated size.
      buffer.resize(got);
      out->push_back(MemoryPiece(BACKUP_REPARSE_DATA, u"", buffer));
    }
  }
  return 0;
}

// Fills the buffer across as many pieces as fit and keeps the position in `s`, so a header may be
// split between two calls. *done is 0 with a nonzero length only at the end or on an error.
DWORD ReadPieces(const FileObject& f, BackupReadState& s, std::uint8_t* buffer, DWORD length, DWORD* done) {
  *done = 0;
  while (*done < length && s.index < s.pieces.size()) {
    BackupPiece& p = s.pieces[s.index];
    // Positions below prefix.size() come from memory; those above map to the file at p.offset plus
    // the distance past the prefix.
    if (s.at < p.prefix.size()) {
      std::size_t n = std::min<std::uint64_t>(p.prefix.size() - s.at, length - *done);
      std::memcpy(buffer + *done, p.prefix.data() + s.at, n);
      *done += static_cast<DWORD>(n);
      s.at += n;
    } else if (s.at < p.total()) {
      std::uint64_t in_range = s.at - p.prefix.size();
      std::size_t n = std::min<std::uint64_t>(p.length - in_range, length - *done);
      // The offset is explicit, so the result does not depend on where the descriptor's own file
      // position stands between calls.
      ssize_t got = ::pread(f.fd(), buffer + *done, n, static_cast<off_t>(p.offset + in_range));
      if (got < 0) return Win32ErrorFromErrno(errno, "pread", f.host_path());
      if (got == 0) {
        // The file shrank while it was read: the rest reads as zeros, so the
        // stream keeps the size its header stated.
        std::memset(buffer + *done, 0, n);
        got = static_cast<ssize_t>(n);
      }
      *done += static_cast<DWORD>(got);
      s.at += static_cast<std::uint64_t>(got);
    }
    // Stepping on as soon as a piece is used up lets the same call continue with the next header.
    if (s.at >= p.total()) {
      ++s.index;
      s.at = 0;
    }
  }
  return 0;
}

// --- writing -------------------------------------------------------------

struct BackupWriteState {
  // Collects the header over several calls, because a caller's buffer may end anywhere inside it.
  std::uint8_t header[kStreamHeader] = {};
  std::size_t header_got = 0;
  DWORD id = 0;
  std::uint64_t size = 0;
  std::uint32_t name_size = 0;
  std::vector<std::uint8_t> name;
  std::uint64_t data_got = 0;
  bool in_data = false;
  // Security and reparse data are gathered here whole, as they can only be applied once complete.
  // A sparse block keeps just its leading 8 offset bytes here.
  std::vector<std::uint8_t> collected;
  // Owned by this state while an alternate stream is being written, and -1 otherwise.
  int stream_fd = -1;
  std::uint64_t data_offset = 0;  // BACKUP_DATA's next byte, or a sparse block's
  // Closes the side file when the context is released in the middle of an alternate stream, before
  // EndData had its turn.
  ~BackupWriteState() {
    if (stream_fd >= 0) ::close(stream_fd);
  }
};

// Expects an even number of bytes, which WriteBytes ensures by rejecting odd name sizes.
std::u16string NameOf(const std::vector<std::uint8_t>& bytes) {
  std::u16string name(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < name.size(); ++i) name[i] = GetLe16(&bytes[2 * i]);
  return name;
}

// Writes all n bytes or returns an error. pwrite may take fewer bytes than asked, so pointer,
// count and offset move on together, and an interrupted call is repeated.
DWORD WriteAt(int fd, const std::uint8_t* data, std::size_t n, std::uint64_t offset, const std::string& what) {
  JournalNoteFileChange();
  while (n > 0) {
    ssize_t put = ::pwrite(fd, data, n, static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      return Win32ErrorFromErrno(errno, "pwrite", what);
    }
    data += put;
    n -= static_cast<std::size_t>(put);
    offset += static_cast<std::uint64_t>(put);
  }
  return 0;
}

// Runs once a stream's header and name are complete and before any of its data. It checks access
// and opens what TakeData will write to; on an error WriteBytes does not enter the data state.
DWORD BeginData(const FileObject& f, BackupWriteState& s) {
  // Both are cleared so that a stream starts without the previous one's offset bytes or write
  // position.
  s.collected.clear();
  s.data_offset = 0;
  switch (s.id) {
    case BACKUP_DATA:
      // Accepted without write access, because TakeData drops the bytes for a directory.
      if (f.is_directory()) return 0;
      if (!f.can_write()) return ERROR_ACCESS_DENIED;
      return 0;
    case BACKUP_SPARSE_BLOCK:
      if (!f.can_write() || f.is_directory()) return ERROR_ACCESS_DENIED;
      return SetHostSystemAttributes(f.host_path(), FILE_ATTRIBUTE_SPARSE_FILE, 0);
    case BACKUP_ALTERNATE_DATA: {
      if (!f.can_write() && !f.is_directory()) return ERROR_ACCESS_DENIED;
      std::u16string main, stream;
      // The stored name has only the stream part, such as ":note:$DATA". A placeholder file name
      // is put in front so that the path splitter gets the form "\x:note:$DATA"; only `stream` is
      // used afterwards.
      if (!SplitStreamName(u"\\x" + NameOf(s.name), &main, &stream)) return ERROR_INVALID_DATA;
      std::string side = AlternateStreamFile(f.host_path(), stream, true);
      if (side.empty()) return ERROR_PATH_NOT_FOUND;
      // O_TRUNC makes the restored stream replace earlier contents instead of overlaying them.
      s.stream_fd = ::open(side.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (s.stream_fd < 0) return Win32ErrorFromErrno(errno, "open", side);
      return 0;
    }
    default:
      return 0;
  }
}

// Selects the parts the descriptor actually contains and checks the handle's granted access for
// each one. All checks come before SetFileSecurityW, so a missing right for the DACL also keeps
// the owner from being changed.
DWORD ApplySecurity(const FileObject& f, const std::vector<std::uint8_t>& descriptor) {
  SecurityParts parts;
  if (!ReadSecurityDescriptor(descriptor.data(), &parts)) return ERROR_INVALID_SECURITY_DESCR;
  SECURITY_INFORMATION what = 0;
  const DWORD access = f.access();
  const bool all = (access & GENERIC_ALL) != 0;
  if (!parts.owner.empty()) {
    if (!all && !(access & WRITE_OWNER)) return ERROR_ACCESS_DENIED;
    what |= OWNER_SECURITY_INFORMATION;
  }
  if (!parts.group.empty()) {
    if (!all && !(access & WRITE_OWNER)) return ERROR_ACCESS_DENIED;
    what |= GROUP_SECURITY_INFORMATION;
  }
  if (parts.dacl_present) {
    if (!all && !(access & WRITE_DAC)) return ERROR_ACCESS_DENIED;
    what |= DACL_SECURITY_INFORMATION;
  }
  if (what == 0) return 0;
  // SetFileSecurityW takes a non-const pointer, hence the private copy.
  std::vector<std::uint8_t> copy = descriptor;
  if (!SetFileSecurityW(f.windows_path().c_str(), what, copy.data())) return GetLastError();
  return 0;
}

// Runs when the last byte of a stream has been taken. Security and reparse data take effect here,
// in one step, from the collected bytes.
DWORD EndData(const FileObject& f, BackupWriteState& s, bool process_security) {
  switch (s.id) {
    case BACKUP_SECURITY_DATA:
      // Without process_security the stream is still consumed, so parsing stays aligned, but
      // nothing is applied.
      return process_security ? ApplySecurity(f, s.collected) : 0;
    case BACKUP_REPARSE_DATA: {
      DWORD returned = 0;
      return ReparsePointControl(f, FSCTL_SET_REPARSE_POINT, s.collected.data(),
                                 static_cast<DWORD>(s.collected.size()), nullptr, 0, &returned);
    }
    case BACKUP_ALTERNATE_DATA:
      if (s.stream_fd >= 0) ::close(s.stream_fd);
      s.stream_fd = -1;
      JournalNoteHandleChange(f, USN_REASON_STREAM_CHANGE);
      return 0;
    case BACKUP_SPARSE_BLOCK: {
      // Also guards the subtraction below: 8 collected bytes mean that s.size is at least 8.
      if (s.collected.size() < 8) return ERROR_INVALID_DATA;
      // End of the block in the file. Offset 65536 with a stated size of 4104 gives 65536 + 4096 =
      // 69632; the closing block with size 8 gives the offset itself, which is the whole file's
      // length.
      std::uint64_t end = GetLe64(s.collected.data()) + (s.size - 8);
      struct stat st;
      // The file is only ever lengthened here, which recreates a trailing hole without writing
      // zeros. Ordinary range blocks have usually reached `end` through their own writes.
      if (::fstat(f.fd(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) < end &&
          ::ftruncate(f.fd(), static_cast<off_t>(end)) != 0) {
        return Win32ErrorFromErrno(errno, "ftruncate", f.host_path());
      }
      JournalNoteFileChange();
      return 0;
    }
    default:
      return 0;
  }
}

// Takes the next n bytes of the current stream, with n above 0 and within its stated size. It may
// be called many times for one stream, so positions are carried in `s`.
DWORD TakeData(const FileObject& f, BackupWriteState& s, const std::uint8_t* data, std::size_t n) {
  switch (s.id) {
    case BACKUP_DATA:
      if (f.is_directory()) return 0;
      if (DWORD e = WriteAt(f.fd(), data, n, s.data_offset, f.host_path())) return e;
      s.data_offset += n;
      JournalNoteHandleChange(f, USN_REASON_DATA_EXTEND);
      return 0;
    case BACKUP_SPARSE_BLOCK: {
      std::size_t head = 0;
      if (s.collected.size() < 8) {
        // The 8 offset bytes may arrive in parts. With 5 already collected and 100 new bytes, head
        // is 3, the offset becomes known, and the other 97 bytes are written there.
        head = std::min<std::size_t>(8 - s.collected.size(), n);
        s.collected.insert(s.collected.end(), data, data + head);
        if (s.collected.size() == 8) s.data_offset = GetLe64(s.collected.data());
      }
      if (n > head) {
        if (DWORD e = WriteAt(f.fd(), data + head, n - head, s.data_offset, f.host_path())) return e;
        s.data_offset += n - head;
      }
      return 0;
    }
    case BACKUP_ALTERNATE_DATA: {
      std::size_t written = 0;
      return WriteAllToHost(s.stream_fd, data, n, "alternate stream", &written, false);
    }
    case BACKUP_SECURITY_DATA:
    case BACKUP_REPARSE_DATA:
      // Bounds the memory used at 1 MiB, since the size in a header is a 64-bit number supplied by
      // the input.
      if (s.collected.size() + n > (1u << 20)) return ERROR_INVALID_DATA;
      s.collected.insert(s.collected.end(), data, data + n);
      return 0;
    default:
      return 0;  // streams this machine does not keep are skipped
  }
}

// Goes through header, name and data for one stream after another, resuming from `s` wherever the
// last call stopped. *consumed counts the bytes accepted before any error, and BackupWrite reports
// it to its caller.
DWORD WriteBytes(const FileObject& f, BackupWriteState& s, const std::uint8_t* bytes, std::size_t n,
                 bool process_security, std::size_t* consumed) {
  *consumed = 0;
  while (*consumed < n) {
    if (!s.in_data && s.header_got < kStreamHeader) {
      std::size_t take = std::min(kStreamHeader - s.header_got, n - *consumed);
      std::memcpy(s.header + s.header_got, bytes + *consumed, take);
      s.header_got += take;
      *consumed += take;
      if (s.header_got < kStreamHeader) break;
      s.id = GetLe32(s.header);
      // The attributes at bytes 4 to 7 are not read; a sparse block is recognised by its
      // identifier alone.
      s.size = GetLe64(s.header + 8);
      s.name_size = GetLe32(s.header + 16);
      // The name is UTF-16, so an odd byte count cannot be right. The upper limit keeps a damaged
      // header from making the name buffer grow without bound.
      if (s.name_size > 65536 || s.name_size % 2 != 0) return ERROR_INVALID_DATA;
      s.name.clear();
      continue;
    }
    if (!s.in_data && s.name.size() < s.name_size) {
      std::size_t take = std::min<std::size_t>(s.name_size - s.name.size(), n - *consumed);
      s.name.insert(s.name.end(), bytes + *consumed, bytes + *consumed + take);
      *consumed += take;
      if (s.name.size() < s.name_size) break;
    }
    if (!s.in_data) {
      if (DWORD e = BeginData(f, s)) return e;
      s.in_data = true;
      s.data_got = 0;
    }
    // Stops at the end of the stream even if the buffer goes on. With size 10, 7 bytes already
    // taken and 50 left in the buffer, take is 3 and the remaining 47 start the next header.
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(s.size - s.data_got, n - *consumed));
    if (take > 0) {
      if (DWORD e = TakeData(f, s, bytes + *consumed, take)) return e;
      s.data_got += take;
      *consumed += take;
    }
    if (s.data_got == s.size) {
      if (DWORD e = EndData(f, s, process_security)) return e;
      s.in_data = false;
      // Together with in_data being false, this makes the next byte the first of a new header.
      s.header_got = 0;
    }
  }
  return 0;
}

}  // namespace

// Gathers the complete sequence in memory, 64 KiB at a time. If reading fails midway, the bytes so
// far are returned with *error set, so callers must look at *error before using the result.
std::vector<std::uint8_t> DataStreamsOf(const FileObject& file, DWORD* error) {
  std::vector<BackupPiece> pieces;
  std::vector<std::uint8_t> bytes;
  *error = BuildPieces(file, false, false, &pieces);
  if (*error != 0) return bytes;
  BackupReadState state;
  state.pieces = std::move(pieces);
  std::uint8_t block[65536];
  for (DWORD got = 0;;) {
    if ((*error = ReadPieces(file, state, block, sizeof block, &got)) != 0 || got == 0) break;
    bytes.insert(bytes.end(), block, block + got);
  }
  return bytes;
}

DWORD WriteDataStreams(const FileObject& file, const std::uint8_t* bytes, std::size_t size) {
  BackupWriteState state;
  std::size_t consumed = 0;
  // Security streams in the input are parsed and dropped, because process_security is false.
  if (DWORD e = WriteBytes(file, state, bytes, size, false, &consumed)) return e;
  // Input cut short inside a header or name leaves header_got nonzero, and input cut inside the
  // data leaves in_data set.
  return state.in_data || state.header_got != 0 ? ERROR_INVALID_DATA : 0;
}

// Expects 20 fixed bytes, with the offsets and lengths of both names at 8 to 15 and the flags at
// 16, followed by the name text. Everything is validated and the target worked out before the
// existing entry is touched.
DWORD SetSymlinkReparse(const FileObject& file, const std::uint8_t* b, DWORD size) {
  if (size < 20) return ERROR_INVALID_REPARSE_DATA;
  const DWORD print_offset = GetLe16(b + 12), print_length = GetLe16(b + 14);
  const DWORD sub_offset = GetLe16(b + 8), sub_length = GetLe16(b + 10);
  const bool relative = (GetLe32(b + 16) & SYMLINK_FLAG_RELATIVE) != 0;
  // All four values are 16-bit, so the sums reach at most 20 + 65535 + 65535 = 131090 and cannot
  // wrap in a DWORD.
  if (20 + sub_offset + sub_length > size || 20 + print_offset + print_length > size) {
    return ERROR_INVALID_REPARSE_DATA;
  }
  auto text = [b](DWORD offset, DWORD length) {
    std::u16string t(length / 2, u'\0');
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = GetLe16(b + 20 + offset + 2 * i);
    return t;
  };
  std::u16string target = print_length != 0 ? text(print_offset, print_length) : text(sub_offset, sub_length);
  if (!relative && target.compare(0, 4, u"\\??\\") == 0) target.erase(0, 4);
  std::string host_target;
  // A relative target is not mapped to a host path, so it stays relative to the link's own folder:
  // "..\data\a.txt" becomes "../data/a.txt".
  if (relative) {
    host_target = ToUtf8(target);
    std::replace(host_target.begin(), host_target.end(), '\\', '/');
  } else {
    MappedPath m = MapPath(target);
    if (m.error != 0) return m.error;
    host_target = m.host;
  }
  if (!file.can_write()) return ERROR_ACCESS_DENIED;
  const std::string& host = file.host_path();
  struct stat st;
  if (::lstat(host.c_str(), &st) != 0) return Win32ErrorFromErrno(errno, "lstat", host);
  // symlink() fails if the name exists, so the old entry must go first. Links are replaced,
  // folders must be empty for rmdir to succeed, and other files must have size 0, so no contents
  // are lost.
  if (S_ISLNK(st.st_mode)) {
    if (::unlink(host.c_str()) != 0) return Win32ErrorFromErrno(errno, "unlink", host);
  } else if (S_ISDIR(st.st_mode)) {
    if (::rmdir(host.c_str()) != 0) return errno == ENOTEMPTY ? ERROR_DIR_NOT_EMPTY : Win32ErrorFromErrno(errno, "rmdir", host);
  } else {
    if (st.st_size != 0) return ERROR_INVALID_REPARSE_DATA;
    if (::unlink(host.c_str()) != 0) return Win32ErrorFromErrno(errno, "unlink", host);
  }
  if (::symlink(host_target.c_str(), host.c_str()) != 0) return Win32ErrorFromErrno(errno, "symlink", host);
  JournalRecordPath(host, USN_REASON_REPARSE_POINT_CHANGE);
  return 0;
}

}  // namespace platform

using namespace platform;

BOOL WINAPI BackupRead(HANDLE file, BYTE* buffer, DWORD bytes_to_read, LPDWORD bytes_read, BOOL abort,
                       BOOL process_security, LPVOID* context) {
  if (bytes_read != nullptr) *bytes_read = 0;
  if (context == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  auto* state = static_cast<BackupReadState*>(*context);
  // Handled before the handle is looked up, so a context can be released after its file was
  // closed. Deleting a null state is harmless.
  if (abort) {
    delete state;
    *context = nullptr;
    SetLastErrorInternal(ERROR_SUCCESS);
    return TRUE;
  }
  if (auto fault = CheckFault("BackupRead")) return Fail(*fault);
  auto f = HandleTable::Instance().LookupAs<FileObject>(file);
  if (!f) return FALSE;
  if (bytes_read == nullptr || (buffer == nullptr && bytes_to_read != 0)) return Fail(ERROR_INVALID_PARAMETER);
  // The first call fixes the list of pieces and their sizes; process_security has no effect on
  // later calls with the same context. If building fails, the context stays null and a later call
  // starts afresh.
  if (state == nullptr) {
    auto made = std::make_unique<BackupReadState>();
    if (DWORD error = BuildPieces(*f, process_security != FALSE, true, &made->pieces)) return Fail(error);
    state = made.release();
    *context = state;
  }
  std::optional<std::uint32_t> byte_fault;
  std::size_t allowed = CheckByteFault("BackupRead", bytes_to_read, &byte_fault);
  if (byte_fault) return Fail(*byte_fault);
  DWORD done = 0;
  DWORD error = ReadPieces(*f, *state, buffer, static_cast<DWORD>(allowed), &done);
  *bytes_read = done;
  if (error != 0) return Fail(error);
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI BackupSeek(HANDLE file, DWORD low, DWORD high, LPDWORD seeked_low, LPDWORD seeked_high,
                       LPVOID* context) {
  if (seeked_low != nullptr) *seeked_low = 0;
  if (seeked_high != nullptr) *seeked_high = 0;
  if (auto fault = CheckFault("BackupSeek")) return Fail(*fault);
  auto f = HandleTable::Instance().LookupAs<FileObject>(file);
  if (!f) return FALSE;
  if (context == nullptr || *context == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // The context must be one made by BackupRead, as the cast has no way to check its type.
  auto* state = static_cast<BackupReadState*>(*context);
  const std::uint64_t asked = (static_cast<std::uint64_t>(high) << 32) | low;
  std::uint64_t moved = 0;
  if (state->index < state->pieces.size()) {
    BackupPiece& p = state->pieces[state->index];
    // Inside a header or name nothing is skipped, so a nonzero request fails with ERROR_SEEK and
    // the position stays put.
    if (state->at >= p.data_start) {
      // Limited to the rest of the current stream. With 100 data bytes, 30 of them read and 200
      // asked, moved is 70, the position goes to the next header, and the call reports 70 along
      // with ERROR_SEEK.
      moved = std::min(asked, p.total() - state->at);
      state->at += moved;
      if (state->at >= p.total()) {
        ++state->index;
        state->at = 0;
      }
    }
  }
  if (seeked_low != nullptr) *seeked_low = static_cast<DWORD>(moved);
  if (seeked_high != nullptr) *seeked_high = static_cast<DWORD>(moved >> 32);
  if (moved < asked) return Fail(ERROR_SEEK);
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI BackupWrite(HANDLE file, BYTE* buffer, DWORD bytes_to_write, LPDWORD bytes_written, BOOL abort,
                        BOOL process_security, LPVOID* context) {
  if (bytes_written != nullptr) *bytes_written = 0;
  if (context == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  auto* state = static_cast<BackupWriteState*>(*context);
  if (abort) {
    delete state;
    *context = nullptr;
    SetLastErrorInternal(ERROR_SUCCESS);
    return TRUE;
  }
  if (auto fault = CheckFault("BackupWrite")) return Fail(*fault);
  auto f = HandleTable::Instance().LookupAs<FileObject>(file);
  if (!f) return FALSE;
  if (bytes_written == nullptr || (buffer == nullptr && bytes_to_write != 0)) return Fail(ERROR_INVALID_PARAMETER);
  // The context is stored before any byte is processed, so it remains allocated even if this call
  // fails. The caller still has to release it with abort.
  if (state == nullptr) {
    state = new BackupWriteState;
    *context = state;
  }
  std::size_t consumed = 0;
  DWORD error = WriteBytes(*f, *state, buffer, bytes_to_write, process_security != FALSE, &consumed);
  *bytes_written = static_cast<DWORD>(consumed);
  if (error != 0) return Fail(error);
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}
