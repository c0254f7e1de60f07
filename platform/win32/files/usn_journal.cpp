// The per-volume change journal: records appended by the file functions, the journal controls of volume handles, and the enumeration of a volume's file records.
#include "platform/win32/files/usn_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "platform/base/fault.h"
#include "platform/base/le.h"
#include "platform/base/path_chars.h"
#include "platform/base/utf.h"
#include "platform/win32/files/file.h"
#include "platform/win32/files/volume_state.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/handle_table.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/paths.h"

namespace platform {
namespace {

// Changes reach a volume's journal file through Append, which opens and locks it, writes one
// record at its end and closes it again. The file is a 64-byte header, holding this magic and at
// byte 8 the journal's identifier, followed by records laid end to end. A record's USN is its byte
// offset in the file, so readers can seek straight to a USN and the file size is the next one to
// be given out. Volume handles read the same file back through VolumeControl, while the reasons
// gathered per open file live in a process-wide map until the handle closes.
constexpr char kJournalMagic[8] = {'L', 'U', 'S', 'N', 'J', 'R', 'N', 'L'};
constexpr std::uint64_t kJournalHeader = 64;  // the first record's USN
constexpr std::uint64_t kMaximumSize = 32ull << 20;
constexpr std::uint64_t kAllocationDelta = 4ull << 20;
constexpr std::uint64_t kMaxUsn = 0x7FFFFFFFFFFF0000ull;

std::string JournalPath(char16_t letter) { return VolumeStateDir(letter) + "journal"; }

// An identifier of 0 from getrandom is treated like a failed call. The fallback mixes the clock
// with the process id, so that two processes creating journals at the same moment are likely to
// differ.
std::uint64_t NewJournalId() {
  std::uint64_t id = 0;
  if (::getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id) || id == 0) {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    id = static_cast<std::uint64_t>(now.tv_sec) * 1000000007ull ^ static_cast<std::uint64_t>(now.tv_nsec) ^
         (static_cast<std::uint64_t>(::getpid()) << 40);
  }
  return id;
}

// The journal file of a volume, locked while the object lives. `create`
// makes a missing journal (with a new identifier); without it a missing
// journal leaves the object not ok.
class JournalFile {
 public:
  // Opens, locks, checks and, with `create`, initialises the file. `create` takes the exclusive
  // lock even when `exclusive` is false, because the header may have to be written.
  JournalFile(char16_t letter, bool create, bool exclusive) {
    std::string path = JournalPath(letter);
    fd_ = ::open(path.c_str(), (create ? O_RDWR | O_CREAT : O_RDWR) | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    // A journal deleted by another process between open and lock is
    // replaced by a new one: check that the path still names this file.
    while (::flock(fd_, (create || exclusive) ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
    }
    struct stat opened, named;
    // The inode check has to follow the lock: FSCTL_DELETE_USN_JOURNAL unlinks the file while
    // holding it, so a waiter can wake up owning a file that no longer has a name. Records written
    // there would be lost.
    if (::fstat(fd_, &opened) != 0 || ::stat(path.c_str(), &named) != 0 || opened.st_ino != named.st_ino) {
      ::close(fd_);
      fd_ = -1;
      // The old descriptor is already closed and fd_ is -1, so the move assignment swaps -1 into
      // the temporary and its destructor closes nothing.
      if (create) *this = JournalFile(letter, create, exclusive);
      return;
    }
    // The size comes from an fstat made after flock, so it already counts records appended by
    // whoever held the lock before.
    size_ = static_cast<std::uint64_t>(opened.st_size);
    std::uint8_t header[kJournalHeader] = {};
    // A file that is too short or has the wrong magic counts as no journal: without `create` the
    // object ends up not ok, with it the content is discarded below and a fresh header is written.
    if (size_ >= kJournalHeader && ::pread(fd_, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
        std::memcmp(header, kJournalMagic, sizeof kJournalMagic) == 0) {
      id_ = GetLe64(header + 8);
      return;
    }
    if (!create) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    std::memset(header, 0, sizeof header);
    std::memcpy(header, kJournalMagic, sizeof kJournalMagic);
    // A new identifier tells readers that their saved USNs belong to an earlier journal;
    // ReadJournal refuses a request carrying the old one.
    id_ = NewJournalId();
    SetLe64(header + 8, id_);
    if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    size_ = kJournalHeader;
  }
  JournalFile(JournalFile&& other) noexcept { *this = std::move(other); }
  // Swapping hands this object's previous descriptor to `other`, whose destructor closes it, so
  // each descriptor keeps a single owner. The move constructor relies on fd_ starting at -1.
  JournalFile& operator=(JournalFile&& other) noexcept {
    std::swap(fd_, other.fd_);
    id_ = other.id_;
    size_ = other.size_;
    return *this;
  }
  // Closing the descriptor also drops the flock, so the lock lasts exactly as long as the object.
  ~JournalFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  std::uint64_t id() const { return id_; }
  std::uint64_t size() const { return size_; }
  void grew(std::uint64_t bytes) { size_ += bytes; }

 private:
  int fd_ = -1;
  std::uint64_t id_ = 0;
  std::uint64_t size_ = 0;
};

std::int64_t NowFileTime() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  FILETIME t = FileTimeFromHost(now.tv_sec, now.tv_nsec);
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

// Builds a version 2 USN record in little-endian form. `usn` must be the offset at which the
// record will be written, since IsRecordAt later compares the two; EnumFileRecords passes 0 for
// both `usn` and `reason` because its records are not in the journal.
std::vector<std::uint8_t> MakeRecord(const JournalEntry& e, std::uint64_t usn, DWORD reason) {
  // The name length is stored in 16 bits, so longer names are cut to 0xFFF0 bytes, an even number
  // that does not split a UTF-16 unit.
  std::size_t name_bytes = std::min<std::size_t>(e.name.size() * 2, 0xFFF0);
  // The length is rounded up to a multiple of 8, which keeps the next record's USN aligned. With
  // the name at offset 60, a five-unit name gives 60 + 10 = 70 and a record of 72 bytes; the
  // padding stays zero.
  std::size_t length = (kUsnRecordV2NameOffset + name_bytes + 7) & ~std::size_t{7};
  std::vector<std::uint8_t> r(length, 0);
  SetLe32(&r[0], static_cast<std::uint32_t>(length));
  SetLe16(&r[4], 2);
  SetLe16(&r[6], 0);
  SetLe64(&r[8], e.file);
  SetLe64(&r[16], e.parent);
  SetLe64(&r[24], usn);
  SetLe64(&r[32], static_cast<std::uint64_t>(NowFileTime()));
  SetLe32(&r[40], reason);
  SetLe32(&r[44], 0);
  SetLe32(&r[48], 0);
  SetLe32(&r[52], e.attributes);
  SetLe16(&r[56], static_cast<std::uint16_t>(name_bytes));
  SetLe16(&r[58], static_cast<std::uint16_t>(kUsnRecordV2NameOffset));
  for (std::size_t i = 0; i < name_bytes / 2; ++i) SetLe16(&r[kUsnRecordV2NameOffset + 2 * i], e.name[i]);
  return r;
}

// The exclusive lock spans both reading the size and writing the record, so two processes cannot
// give the same USN to different records. An entry without a volume is dropped, and a missing
// journal is created on the way.
void Append(const JournalEntry& e, DWORD reason) {
  if (e.volume == 0) return;
  JournalFile journal(e.volume, true, true);
  if (!journal.ok()) return;
  std::vector<std::uint8_t> record = MakeRecord(e, journal.size(), reason);
  // A failed append leaves the journal without this record; the change
  // itself has happened, as when NTFS cannot journal.
  if (::pwrite(journal.fd(), record.data(), record.size(), static_cast<off_t>(journal.size())) < 0) return;
}

// Never destroyed: a thread may still write or close a file while the
// process's exit handlers run.
std::mutex& HandleReasonsMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}
// Reasons already recorded for each open file, keyed by the object's address. Access it only with
// HandleReasonsMutex held.
std::map<const FileObject*, DWORD>& HandleReasons() {
  static auto* reasons = new std::map<const FileObject*, DWORD>;
  return *reasons;
}

// --- volumes ----------------------------------------------------------------

std::u16string VolumeGuid(const Drive& d) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  auto mix = [&h](unsigned char c) { h = (h ^ c) * 0x100000001B3ull; };
  mix(static_cast<unsigned char>(d.letter));
  for (char c : d.host_dir) mix(static_cast<unsigned char>(c));
  std::uint64_t g = h;
  // The second half is scrambled from the same hash; it fills the last two groups of the GUID
  // text.
  std::uint64_t k = (h ^ 0x9E3779B97F4A7C15ull) * 0xBF58476D1CE4E5B9ull;
  char text[40];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(g >> 32),
                static_cast<unsigned>((g >> 16) & 0xFFFF), static_cast<unsigned>(g & 0xFFFF),
                static_cast<unsigned>((k >> 48) & 0xFFFF),
                static_cast<unsigned long long>(k & 0xFFFFFFFFFFFFull));
  return u"\\\\?\\Volume{" + ToUtf16(text) + u"}";
}


char16_t UpperLetter(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// The drive letter of a volume device path, or 0.
char16_t VolumeLetterOfDevice(std::u16string_view path) {
  // Matches the six-character form such as \\.\c: or \\?\C:, with the letter at index 4.
  if (path.size() == 6 && IsPathSeparator(path[0]) && IsPathSeparator(path[1]) && (path[2] == u'.' || path[2] == u'?') &&
      IsPathSeparator(path[3]) && path[5] == u':') {
    char16_t letter = UpperLetter(path[4]);
    return FindDrive(Drives(), letter) != nullptr ? letter : 0;
  }
  // Names cannot be reversed from their hash, so the name of each drive is computed again and
  // compared without regard to case.
  std::u16string upper = UpcaseWide(path);
  for (const Drive& d : Drives()) {
    if (UpcaseWide(VolumeGuid(d)) == upper) return d.letter;
  }
  return 0;
}

// Holds just the letter and no open journal. Each control opens the file anew, so the handle stays
// usable after the journal is deleted and created again.
class VolumeObject : public KernelObject {
 public:
  explicit VolumeObject(char16_t letter) : letter_(letter) {}
  const char* KindName() const override { return "Volume"; }
  char16_t letter() const { return letter_; }

 private:
  char16_t letter_;
};

// Fills the seven 64-bit fields of USN_JOURNAL_DATA, so `out` needs at least 56 bytes. The first
// and the lowest valid USN are both the header size, where the first record starts, and the next
// USN is the file size.
void PutJournalData(const JournalFile& j, std::uint8_t* out) {
  SetLe64(out, j.id());
  SetLe64(out + 8, kJournalHeader);
  SetLe64(out + 16, j.size());
  SetLe64(out + 24, kJournalHeader);
  SetLe64(out + 32, kMaxUsn);
  SetLe64(out + 40, kMaximumSize);
  SetLe64(out + 48, kAllocationDelta);
}

// Tests whether a record starts at `usn`. The range and alignment checks come first to avoid a
// needless read; the decisive one is that the USN stored at byte 24 equals the position itself.
bool IsRecordAt(int fd, std::uint64_t usn, std::uint64_t end) {
  std::uint8_t head[32];
  if (usn < kJournalHeader || usn + sizeof head > end || (usn & 7) != 0) return false;
  if (::pread(fd, head, sizeof head, static_cast<off_t>(usn)) != static_cast<ssize_t>(sizeof head)) return false;
  return GetLe32(head) >= kUsnRecordV2NameOffset && GetLe16(head + 4) == 2 && GetLe64(head + 24) == usn;
}

// The first record at or after `usn`, walking from the start when `usn`
// is not a record's own position.
std::uint64_t RecordAtOrAfter(int fd, std::uint64_t usn, std::uint64_t end) {
  if (usn >= end || IsRecordAt(fd, usn, end)) return std::min(usn, end);
  std::uint64_t at = kJournalHeader;
  std::uint8_t head[4];
  // Hops from record to record by their lengths. With records at 64 and 136, a request for 100
  // steps 64, 136 and returns 136.
  while (at < end && at < usn) {
    if (::pread(fd, head, 4, static_cast<off_t>(at)) != 4) return end;
    std::uint32_t length = GetLe32(head);
    // A length too small for a record would make the walk crawl or, at zero, never end, so the
    // rest is treated as empty.
    if (length < kUsnRecordV2NameOffset) return end;
    at += length;
  }
  return std::min(at, end);
}

// The reply is a 64-bit USN to continue from, followed by whole records. The shared lock is held
// throughout, so appenders wait and `end` stays valid for the whole read.
BOOL ReadJournal(char16_t letter, const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned) {
  if (in == nullptr || in_size < kReadUsnJournalDataSize || out == nullptr || out_size < 8) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const auto* request = static_cast<const std::uint8_t*>(in);
  std::uint64_t start = GetLe64(request);
  DWORD mask = GetLe32(request + 8);
  bool only_on_close = GetLe32(request + 12) != 0;
  std::uint64_t id = GetLe64(request + 32);
  JournalFile journal(letter, false, false);
  if (!journal.ok()) return Fail(ERROR_JOURNAL_NOT_ACTIVE);
  if (id != journal.id()) return Fail(ERROR_INVALID_PARAMETER);
  // Zero asks for the oldest record. Other values below the header size lie before the first
  // possible USN and are reported as deleted entries.
  if (start != 0 && start < kJournalHeader) return Fail(ERROR_JOURNAL_ENTRY_DELETED);
  const std::uint64_t end = journal.size();
  std::uint64_t at = RecordAtOrAfter(journal.fd(), std::max(start, kJournalHeader), end);
  auto* reply = static_cast<std::uint8_t*>(out);
  DWORD filled = 8;
  // A caller already at the end gets its own USN back with just the 8-byte prefix, which counts as
  // success, so it can poll with the same value.
  std::uint64_t next = start >= end ? start : at;
  while (at < end) {
    // 44 bytes reach just past the reason field at offset 40, enough to filter a record before
    // copying it.
    std::uint8_t head[44];
    if (::pread(journal.fd(), head, sizeof head, static_cast<off_t>(at)) != static_cast<ssize_t>(sizeof head)) break;
    std::uint32_t length = GetLe32(head);
    if (length < kUsnRecordV2NameOffset || at + length > end) break;
    DWORD reason = GetLe32(head + 40);
    bool wanted = (reason & mask) != 0 && (!only_on_close || (reason & USN_REASON_CLOSE));
    if (wanted) {
      if (filled + length > out_size) {
        // Not even one matching record fits, so returning success would leave the caller asking
        // for the same USN forever. Once something has been copied, a full buffer just ends the
        // reply.
        if (filled == 8) return Fail(ERROR_INSUFFICIENT_BUFFER);
        break;
      }
      if (::pread(journal.fd(), reply + filled, length, static_cast<off_t>(at)) != static_cast<ssize_t>(length)) {
        break;
      }
      filled += length;
    }
    at += length;
    // `next` moves past filtered records too, so a later call does not scan them again. When the
    // buffer fills, the loop leaves before this step and `next` still names the record that did
    // not fit.
    next = at;
  }
  SetLe64(reply, next);
  *returned = filled;
  return TRUE;
}

struct VolumeEntry {
  std::uint64_t parent;
  std::u16string name;
  DWORD attributes;
};

// Walks the drive's host directory afresh on every call, sorts what it finds by inode number and
// returns records from the requested number on. The reply has the same shape as ReadJournal's: a
// 64-bit continuation value, then records.
BOOL EnumFileRecords(char16_t letter, const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned) {
  if (in == nullptr || in_size < kMftEnumDataSize || out == nullptr || out_size < 8) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const Drive* drive = nullptr;
  // A local copy of the drive list keeps the entry that `drive` points to alive during the walk.
  std::vector<Drive> drives = Drives();
  drive = FindDrive(drives, letter);
  if (drive == nullptr) return Fail(ERROR_INVALID_HANDLE);
  std::uint64_t start = GetLe64(static_cast<const std::uint8_t*>(in));
  std::map<std::uint64_t, VolumeEntry> entries;
  namespace fs = std::filesystem;
  std::error_code ec;
  struct stat root;
  if (::lstat(drive->host_dir.c_str(), &root) != 0) return Fail(ERROR_NOT_READY);
  // The walk yields only what lies below the directory, so the root is added by hand, as its own
  // parent and with an empty name.
  entries[root.st_ino] = {static_cast<std::uint64_t>(root.st_ino), u"", FILE_ATTRIBUTE_DIRECTORY};
  for (fs::recursive_directory_iterator it(drive->host_dir, fs::directory_options::skip_permission_denied, ec), last;
       !ec && it != last; it.increment(ec)) {
    const std::string path = it->path().string();
    // The size comparison limits the skip to drives whose directory path is shorter than the
    // system root's; a drive mapped to the system root itself or to somewhere below it is still
    // listed.
    if (path.compare(0, SystemRoot().size(), SystemRoot()) == 0 && drive->host_dir.size() < SystemRoot().size()) {
      it.disable_recursion_pending();  // the system root is not the machine's data
      continue;
    }
    struct stat st, parent;
    std::string parent_path = it->path().parent_path().string();
    if (::lstat(path.c_str(), &st) != 0 || ::lstat(parent_path.c_str(), &parent) != 0) continue;
    // Several hard links share one inode, and the map keeps the first path the walk meets. Numbers
    // below `start` were covered by earlier calls.
    if (st.st_ino < start || entries.count(st.st_ino) != 0) continue;
    HostFileInfo info;
    HostFileInformation(path, &info);
    entries[st.st_ino] = {static_cast<std::uint64_t>(parent.st_ino), ToUtf16(it->path().filename().string()),
                          info.attributes};
  }
  auto* reply = static_cast<std::uint8_t*>(out);
  DWORD filled = 8;
  std::uint64_t next = start;
  for (auto it = entries.lower_bound(start); it != entries.end(); ++it) {
    JournalEntry e{letter, it->first, it->second.parent, it->second.name, it->second.attributes};
    std::vector<std::uint8_t> record = MakeRecord(e, 0, 0);
    if (filled + record.size() > out_size) break;
    std::memcpy(reply + filled, record.data(), record.size());
    filled += static_cast<DWORD>(record.size());
    // Continuing at the last number plus one avoids repeats. If 12 and 15 fit but 20 does not,
    // `next` is 16 and the following call starts at 20.
    next = it->first + 1;
  }
  // No record was copied: either nothing is left from `start` on, which ends the enumeration, or
  // the first record is larger than the buffer.
  if (filled == 8) return Fail(entries.lower_bound(start) == entries.end() ? ERROR_HANDLE_EOF : ERROR_INSUFFICIENT_BUFFER);
  SetLe64(reply, next);
  *returned = filled;
  return TRUE;
}

}  // namespace

// Checks the form only; whether such a volume exists is decided in OpenVolumeHandle.
bool IsVolumeDevicePath(std::u16string_view path) {
  if (path.size() == 6 && IsPathSeparator(path[0]) && IsPathSeparator(path[1]) && (path[2] == u'.' || path[2] == u'?') &&
      IsPathSeparator(path[3]) && path[5] == u':') {
    return true;
  }
  return path.size() > 11 && IsPathSeparator(path[0]) && IsPathSeparator(path[1]) && path[2] == u'?' &&
         IsPathSeparator(path[3]) && UpcaseWide(path.substr(4, 7)) == u"VOLUME{" && !IsPathSeparator(path.back());
}

HANDLE OpenVolumeHandle(std::u16string_view path) {
  char16_t letter = VolumeLetterOfDevice(path);
  if (letter == 0) {
    SetLastErrorInternal(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  SetLastErrorInternal(ERROR_SUCCESS);
  return HandleTable::Instance().Insert(std::make_shared<VolumeObject>(letter));
}

// The return value says whether the handle is a volume at all; false leaves `returned` and
// `result` untouched for the caller to try something else. Once it is true, success or failure is
// in `result`.
bool VolumeControl(HANDLE handle, DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                   DWORD* returned, BOOL* result) {
  std::shared_ptr<KernelObject> object = HandleTable::Instance().Lookup(handle);
  auto* volume = dynamic_cast<VolumeObject*>(object.get());
  if (volume == nullptr) return false;
  const char16_t letter = volume->letter();
  *returned = 0;
  switch (code) {
    case FSCTL_QUERY_USN_JOURNAL: {
      if (out == nullptr || out_size < kUsnJournalDataSize) {
        *result = Fail(ERROR_INSUFFICIENT_BUFFER);
        return true;
      }
      // A query creates a missing journal, so a caller need not send FSCTL_CREATE_USN_JOURNAL
      // first.
      JournalFile journal(letter, true, false);
      if (!journal.ok()) {
        *result = Fail(ERROR_JOURNAL_NOT_ACTIVE);
        return true;
      }
      PutJournalData(journal, static_cast<std::uint8_t*>(out));
      *returned = kUsnJournalDataSize;
      *result = TRUE;
      return true;
    }
    case FSCTL_CREATE_USN_JOURNAL: {
      // Constructing the object is the whole operation. A valid existing journal keeps its
      // identifier and records.
      JournalFile journal(letter, true, true);
      *result = journal.ok() ? TRUE : Fail(ERROR_JOURNAL_NOT_ACTIVE);
      return true;
    }
    case FSCTL_DELETE_USN_JOURNAL: {
      if (in == nullptr || in_size < 16) {
        *result = Fail(ERROR_INVALID_PARAMETER);
        return true;
      }
      JournalFile journal(letter, false, true);
      if (!journal.ok()) {
        *result = Fail(ERROR_JOURNAL_NOT_ACTIVE);
        return true;
      }
      // The caller must name the journal it means to delete, so a stale identifier cannot remove a
      // newer journal. The unlink below runs with the exclusive lock still held, which the inode
      // check in JournalFile counts on.
      if (GetLe64(static_cast<const std::uint8_t*>(in)) != journal.id()) {
        *result = Fail(ERROR_INVALID_PARAMETER);
        return true;
      }
      *result = ::unlink(JournalPath(letter).c_str()) == 0 ? TRUE : Fail(ERROR_JOURNAL_DELETE_IN_PROGRESS);
      return true;
    }
    case FSCTL_READ_USN_JOURNAL:
      *result = ReadJournal(letter, in, in_size, out, out_size, returned);
      return true;
    case FSCTL_ENUM_USN_DATA:
      *result = EnumFileRecords(letter, in, in_size, out, out_size, returned);
      return true;
    default:
      *result = Fail(ERROR_INVALID_FUNCTION);
      return true;
  }
}

// Looks the path up at the time of the call, so it must exist: for a deletion, take the entry
// before removing the file. On a missing path it returns early, before any field is filled in.
JournalEntry JournalEntryOf(const std::string& host_path) {
  JournalEntry e;
  struct stat st, parent;
  std::string::size_type slash = host_path.rfind('/');
  if (slash == std::string::npos) return e;
  // For "/srv/c/a.txt" the parent is "/srv/c" and the name "a.txt"; for "/a" the slash is at 0 and
  // the parent must be "/" rather than an empty string.
  std::string parent_path = slash == 0 ? "/" : host_path.substr(0, slash);
  // lstat describes a symbolic link itself instead of its target, which the reparse point
  // attribute below depends on.
  if (::lstat(host_path.c_str(), &st) != 0 || ::lstat(parent_path.c_str(), &parent) != 0) return e;
  e.volume = VolumeLetterOf(host_path);
  e.file = st.st_ino;
  e.parent = parent.st_ino;
  e.name = ToUtf16(host_path.substr(slash + 1));
  // From the mode alone: callers hold the open-file table's lock, which the
  // full attribute lookup takes.
  e.attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (!(st.st_mode & S_IWUSR) && !S_ISLNK(st.st_mode)) e.attributes |= FILE_ATTRIBUTE_READONLY;
  if (S_ISLNK(st.st_mode)) e.attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  return e;
}

void JournalRecord(const JournalEntry& entry, DWORD reason, bool close) {
  Append(entry, close ? reason | USN_REASON_CLOSE : reason);
}

void JournalRecordPath(const std::string& host_path, DWORD reason, bool close) {
  JournalRecord(JournalEntryOf(host_path), reason, close);
}

void JournalNoteWrite(const FileObject& file) {
  // Each write of a log that only grows would otherwise ask the host for
  // the position and the size. A writer of the same file in another
  // process, which only a share mode without FILE_SHARE_WRITE keeps out,
  // is not seen between two writes of this handle.
  const std::uint64_t lookup = file.lookups();
  // Both stamps are taken before the position and size are read. Another change counted during
  // those calls gets a higher number than the one stored by MarkExtendedAt.
  const std::uint64_t change = JournalNoteFileChange();
  if (file.StillAtExtendedEnd(lookup, change)) {
    file.MarkExtendedAt(lookup, change);
    return;
  }
  {
    std::lock_guard lock(HandleReasonsMutex());
    auto it = HandleReasons().find(&file);
    constexpr DWORD kBoth = USN_REASON_DATA_OVERWRITE | USN_REASON_DATA_EXTEND;
    // With both bits recorded, JournalNoteHandleChange would add nothing whatever the answer, so
    // the two host calls are saved.
    if (it != HandleReasons().end() && (it->second & kBoth) == kBoth) return;
  }
  struct stat st;
  off_t position = ::lseek(file.fd(), 0, SEEK_CUR);
  // A position at or past the end counts as extending: 100 in a 100-byte file extends, 40
  // overwrites. If either call fails, the change is noted as an overwrite.
  bool extends = ::fstat(file.fd(), &st) == 0 && position >= st.st_size;
  JournalNoteHandleChange(file, extends ? USN_REASON_DATA_EXTEND : USN_REASON_DATA_OVERWRITE);
  if (extends) file.MarkExtendedAt(lookup, change);
}

// Hands out process-wide numbers starting at 1, each different, so a change made through another
// handle can be noticed by comparing them.
std::uint64_t JournalNoteFileChange() {
  static std::atomic<std::uint64_t> changes{0};
  return changes.fetch_add(1) + 1;
}

// Writes a record only when a reason is new for this handle, and that record carries all reasons
// so far. Extending (0x2) and then overwriting (0x1) gives records with 0x2 and 0x3, and further
// writes give none.
void JournalNoteHandleChange(const FileObject& file, DWORD reason) {
  DWORD reasons;
  {
    std::lock_guard lock(HandleReasonsMutex());
    DWORD& known = HandleReasons()[&file];
    if ((known & reason) == reason) return;
    known |= reason;
    reasons = known;
  }
  // The append happens after the mutex is released, since it may wait for another process's file
  // lock.
  Append(JournalEntryOf(file.host_path()), reasons);
}

// Ends the sequence with one record that joins the gathered reasons with the close flag. A handle
// that changed nothing has no map entry and leaves no record.
void JournalNoteHandleClose(const FileObject& file) {
  DWORD reasons = 0;
  {
    std::lock_guard lock(HandleReasonsMutex());
    auto it = HandleReasons().find(&file);
    if (it == HandleReasons().end()) return;
    reasons = it->second;
    // The entry must go now: the map is keyed by address, and a later FileObject at the same
    // address would inherit these reasons.
    HandleReasons().erase(it);
  }
  JournalEntry e = JournalEntryOf(file.host_path());
  // The path may have been renamed or replaced since the file was opened. Without the inode
  // comparison the close would be recorded against a different file.
  if (e.volume != 0 && e.file == file.inode()) Append(e, reasons | USN_REASON_CLOSE);
}

}  // namespace platform

BOOL WINAPI GetVolumeNameForVolumeMountPointW(LPCWSTR mount_point, LPWSTR volume_name, DWORD size) {
  using namespace platform;
  if (auto fault = CheckFault("GetVolumeNameForVolumeMountPointW")) return Fail(*fault);
  if (mount_point == nullptr || volume_name == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::u16string_view point(mount_point, WideLength(mount_point));
  // The mount point must end in a separator: "C:\" is accepted, "C:" is not.
  if (point.empty() || !IsPathSeparator(point.back())) return Fail(ERROR_INVALID_NAME);
  std::u16string_view rest = point;
  if (rest.size() >= 4 && IsPathSeparator(rest[0]) && IsPathSeparator(rest[1]) && rest[2] == u'?' && IsPathSeparator(rest[3])) {
    rest.remove_prefix(4);
  }
  if (rest.size() < 3 || rest[1] != u':' || !IsPathSeparator(rest[2])) return Fail(ERROR_INVALID_NAME);
  std::vector<Drive> drives = Drives();
  const Drive* drive = FindDrive(drives, rest[0]);
  if (drive == nullptr) return Fail(ERROR_FILE_NOT_FOUND);
  // Only drive roots are mount points here. An existing path below one is reported as not being a
  // reparse point, a missing one as not found.
  if (rest.size() > 3) {
    MappedPath m = MapPath(point);
    return Fail(m.error == 0 && m.exists ? ERROR_NOT_A_REPARSE_POINT : ERROR_FILE_NOT_FOUND);
  }
  std::u16string name = VolumeGuid(*drive) + u"\\";
  // `size` counts characters, not bytes. The name has 49 with its trailing backslash, so 50 are
  // needed with the terminator.
  if (size < name.size() + 1) return Fail(ERROR_FILENAME_EXCED_RANGE);
  std::copy(name.begin(), name.end(), volume_name);
  volume_name[name.size()] = 0;
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}
