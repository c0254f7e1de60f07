// Attributes, wildcard listings, directories, deleting and moving by name.
#include "platform/win32/files/alternate_streams.h"
#include "platform/win32/files/directory.h"
#include "platform/win32/files/usn_journal.h"
#include "platform/win32/kernel/text_out.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/win32/files/file.h"
#include "platform/win32/files/program_table.h"
#include "platform/win32/files/short_names.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/handle_table.h"
#include "platform/win32/kernel/host_error.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/registry/registry.h"

namespace platform {
namespace {

// Carries out Win32 calls that take a path on the host file system: attributes, wildcard listings,
// creating and removing directories, and deleting, moving and copying files. A typical call asks
// CheckFault for an error to return instead, maps the Windows path to a host path, refuses what
// Windows would refuse, makes the host call and sets the last error. Removals and renames capture
// the journal entry before the host call and record it once that call has succeeded. A listing is
// read in full into this object when the search opens, and later calls step through that snapshot
// under its mutex until the handle is closed.
class FindObject : public KernelObject {
 public:
  const char* KindName() const override { return "Find"; }
  std::vector<WIN32_FIND_DATAW> entries;
  // Index of the entry to hand out next. FindFirstFileW delivers entry 0 itself and stores 1 here;
  // after that it is read and advanced under mutex.
  std::size_t next = 0;
  std::mutex mutex;
};

std::u16string_view View(LPCWSTR text) { return std::u16string_view(text, WideLength(text)); }

// lstat looks at the entry itself, so a link whose target is gone still counts as present.
bool LinkExists(const std::string& host) {
  struct stat st;
  return ::lstat(host.c_str(), &st) == 0;
}

// With follow, a link to a directory counts as a directory; without it the link itself is judged
// and does not. RemoveDirectoryW needs both answers to tell a directory link from a real folder.
bool IsHostDir(const std::string& host, bool follow) {
  struct stat st;
  int r = follow ? ::stat(host.c_str(), &st) : ::lstat(host.c_str(), &st);
  return r == 0 && S_ISDIR(st.st_mode);
}

bool IsHostLink(const std::string& host) {
  struct stat st;
  return ::lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Maps a path whose object must exist: ERROR_FILE_NOT_FOUND when only its
// folder does, ERROR_PATH_NOT_FOUND when that is missing too.
DWORD MapExisting(LPCWSTR path, MappedPath* m) {
  if (path == nullptr) return ERROR_INVALID_PARAMETER;
  *m = MapPath(View(path));
  if (m->error != 0) return m->error;
  if (!m->exists || !LinkExists(m->host)) return m->parent_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  return 0;
}

// Trailing slashes are dropped from the drive's folder, down to a lone "/", so a drive at
// "/data/c/" matches "/data/c". The comparison is plain text, so host must come without a trailing
// slash.
bool IsDriveRoot(const std::string& host) {
  for (const Drive& d : Drives()) {
    std::string dir = d.host_dir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir == host) return true;
  }
  return false;
}

void FillFindData(const std::u16string& name, const HostFileInfo& info, WIN32_FIND_DATAW* out) {
  // Zeroing first supplies the terminator of cFileName and leaves the alternate name empty for
  // entries that have none.
  std::memset(out, 0, sizeof *out);
  out->dwFileAttributes = info.attributes;
  out->ftCreationTime = info.creation;
  out->ftLastAccessTime = info.last_access;
  out->ftLastWriteTime = info.last_write;
  // The 64-bit size is split into two halves: 5 GiB, 0x140000000, gives 1 in the high part and
  // 0x40000000 in the low one.
  out->nFileSizeHigh = static_cast<DWORD>(info.size >> 32);
  out->nFileSizeLow = static_cast<DWORD>(info.size);
  out->dwReserved0 = (info.attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? info.reparse_tag : 0;
  // A longer name is cut to 259 characters, so the last element stays zero.
  std::size_t n = std::min<std::size_t>(name.size(), MAX_PATH - 1);
  std::copy_n(name.data(), n, out->cFileName);
}

constexpr const char16_t* kSessionManagerKey = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr const char16_t* kPendingRenamesValue = u"PendingFileRenameOperations";

// Stands in for rename when source and target lie on different host file systems. Returns 0 or a
// Win32 error.
DWORD CopyHostFile(const std::string& from, const std::string& to, bool replace) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Win32ErrorFromErrno(errno, "open", from);
  struct stat st;
  ::fstat(in, &st);
  // Without replace, O_EXCL makes the open fail if the target has appeared since the caller's
  // check, and that is reported as ERROR_ALREADY_EXISTS. A new file gets the source's permission
  // bits, less the process's umask.
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL), st.st_mode & 07777);
  if (out < 0) {
    DWORD e = errno == EEXIST ? ERROR_ALREADY_EXISTS : Win32ErrorFromErrno(errno, "open", to);
    ::close(in);
    return e;
  }
  char buf[65536];
  DWORD error = 0;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    // A read interrupted by a signal before it delivered data is tried again and not counted as a
    // failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = Win32ErrorFromErrno(errno, "read", from);
      break;
    }
    if (n == 0) break;
    std::size_t written = 0;
    error = WriteAllToHost(out, buf, static_cast<std::size_t>(n), to, &written);
    if (error != 0) break;
  }
  ::close(in);
  ::close(out);
  // A partial copy must not stay behind under the target's name, where it would pass for the whole
  // file.
  if (error != 0) ::unlink(to.c_str());
  return error;
}

// The path with each component that has a short name replaced by it; the
// others, and the separators, stay as given.
std::u16string ShortForm(std::u16string_view path) {
  std::u16string out;
  // The <= allows one last round with an empty part when the path ends in a separator. Setting
  // start to end + 1 then passes path.size() and ends the loop.
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = std::min(path.find_first_of(u"\\/", start), path.size());
    std::u16string_view part = path.substr(start, end - start);
    std::u16string short_name;
    // Drive letters, "\\?\", "." and ".." name no entry of a folder.
    if (!part.empty() && part != u"." && part != u".." && part != u"?" && part.find(u':') == part.npos) {
      // Each component is looked up by the prefix that ends with it: "C:\dir\file.txt" is mapped
      // as "C:\dir" and then as the whole path. The prefix is cut from the given path, not from
      // out, so names already shortened play no part in later lookups.
      MappedPath m = MapPath(path.substr(0, end));
      if (m.error == 0 && m.exists) short_name = ShortNameOf(m.host);
    }
    out += short_name.empty() ? part : std::u16string_view(short_name);
    if (end < path.size()) out += path[end];
    start = end + 1;
  }
  return out;
}

// An entry deleted or renamed: the journal's record, and its short name,
// which stays with the name it was set beside, is gone.
void NoteEntryGone(const JournalEntry& entry, DWORD reason, bool close = true) {
  // close is false for the first half of a rename, whose record is followed by one for the new
  // name. The entry has to be taken before the host call, while the old name still leads to the
  // object.
  JournalRecord(entry, reason, close);
  ForgetShortName(entry.volume, entry.file);
}

}  // namespace

// Matches without regard to case and without recursion. star remembers the latest '*' and mark the
// point where the text it covers ends; on a mismatch the star takes one more character and
// matching resumes behind it. For "a*c" and "abcc" the star covers nothing, then "b", then "bc",
// when the last 'c' ends both strings.
bool MatchesWildcard(std::u16string_view pattern, std::u16string_view name) {
  // Taken as a whole, "*.*" also matches names without a dot, as on Windows; the loop below would
  // insist on the dot.
  if (pattern == u"*.*" || pattern == u"*") return true;
  // "x." asks for names without an extension.
  if (pattern.size() > 1 && pattern.back() == u'.' && name.find(u'.') == std::u16string_view::npos) {
    // For the name "README" the pattern "README." loses its dot and matches. For "README.txt" the
    // dot stays and the match fails, because the pattern ends before the name does.
    pattern.remove_suffix(1);
  }
  std::size_t p = 0, n = 0, star = std::u16string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || UpcaseChar(pattern[p]) == UpcaseChar(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      mark = n;
    } else if (star != std::u16string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  // Stars left at the end match empty text. Another leftover character means the name was too
  // short.
  return p == pattern.size();
}

}  // namespace platform

using namespace platform;

// Failure is the value INVALID_FILE_ATTRIBUTES, not FALSE, so errors are set by hand here and not
// returned through Fail.
DWORD WINAPI GetFileAttributesW(LPCWSTR file_name) {
  if (auto fault = CheckFault("GetFileAttributesW")) {
    SetLastErrorInternal(*fault);
    return INVALID_FILE_ATTRIBUTES;
  }
  MappedPath m;
  if (DWORD error = MapExisting(file_name, &m)) {
    SetLastErrorInternal(error);
    return INVALID_FILE_ATTRIBUTES;
  }
  HostFileInfo info;
  if (DWORD error = HostFileInformation(m.host, &info)) {
    SetLastErrorInternal(error);
    return INVALID_FILE_ATTRIBUTES;
  }
  SetLastErrorInternal(ERROR_SUCCESS);
  return info.attributes;
}

BOOL WINAPI GetFileAttributesExW(LPCWSTR file_name, GET_FILEEX_INFO_LEVELS level, LPVOID information) {
  if (auto fault = CheckFault("GetFileAttributesExW")) return Fail(*fault);
  if (level != GetFileExInfoStandard || information == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  MappedPath m;
  if (DWORD error = MapExisting(file_name, &m)) return Fail(error);
  HostFileInfo info;
  if (DWORD error = HostFileInformation(m.host, &info)) return Fail(error);
  // The caller's structure is filled after both lookups have succeeded, so a failed call leaves it
  // untouched.
  auto* out = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(information);
  out->dwFileAttributes = info.attributes;
  out->ftCreationTime = info.creation;
  out->ftLastAccessTime = info.last_access;
  out->ftLastWriteTime = info.last_write;
  out->nFileSizeHigh = static_cast<DWORD>(info.size >> 32);
  out->nFileSizeLow = static_cast<DWORD>(info.size);
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI SetFileAttributesW(LPCWSTR file_name, DWORD attributes) {
  if (auto fault = CheckFault("SetFileAttributesW")) return Fail(*fault);
  MappedPath m;
  if (DWORD error = MapExisting(file_name, &m)) return Fail(error);
  if (DWORD error = SetHostAttributes(m.host, attributes)) return Fail(error);
  // Recorded once the host has accepted the attributes, so a refused change leaves no journal
  // record.
  JournalRecordPath(m.host, USN_REASON_BASIC_INFO_CHANGE);
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

// Reads the folder once, filters and sorts it, and keeps the result in a FindObject. Entries
// created or deleted afterwards do not change a running search.
HANDLE WINAPI FindFirstFileW(LPCWSTR file_name, LPWIN32_FIND_DATAW find_data) {
  auto fail = [](DWORD code) {
    SetLastErrorInternal(code);
    return INVALID_HANDLE_VALUE;
  };
  if (auto fault = CheckFault("FindFirstFileW")) return fail(*fault);
  if (file_name == nullptr || find_data == nullptr) return fail(ERROR_INVALID_PARAMETER);
  std::u16string_view text = View(file_name);
  std::size_t cut = text.find_last_of(u"\\/");
  // "C:*.txt" has no separator, so it is cut after the colon into folder "C:" and pattern "*.txt".
  // A bare "*.txt" is looked for in ".".
  if (cut == std::u16string_view::npos && text.size() >= 2 && text[1] == u':') cut = 1;
  std::u16string_view pattern = cut == std::u16string_view::npos ? text : text.substr(cut + 1);
  // The cut character stays with the folder: "C:\*" must search the root "C:\", whereas "C:" alone
  // means the drive's current folder in Windows paths.
  std::u16string folder(cut == std::u16string_view::npos ? std::u16string_view(u".") : text.substr(0, cut + 1));
  // A trailing separator names no entry to look for.
  if (pattern.empty()) return fail(ERROR_FILE_NOT_FOUND);
  MappedPath dir = MapPath(folder);
  if (dir.error != 0) return fail(dir.error);
  // Links are followed here, so a link to a directory can be listed like the directory.
  if (!dir.exists || !IsHostDir(dir.host, true)) return fail(ERROR_PATH_NOT_FOUND);

  auto find = std::make_shared<FindObject>();
  DIR* d = ::opendir(dir.host.c_str());
  if (d == nullptr) return fail(Win32ErrorFromErrno(errno, "opendir", dir.host));
  bool root = IsDriveRoot(dir.host);
  // Keeps paths built below the host's root folder from starting with two slashes.
  const std::string slash = dir.host == "/" ? "" : "/";
  // As on Windows, a pattern also finds an entry by its short name.
  const std::map<std::uint64_t, std::u16string> short_names = ShortNamesIn(dir.host);
  // Short names are keyed by inode number, so each lookup costs an lstat. The empty test spares
  // that cost in folders without short names.
  auto short_name_matches = [&](const std::string& host_name) {
    struct stat st;
    if (short_names.empty() || ::lstat((dir.host + slash + host_name).c_str(), &st) != 0) return false;
    auto found = short_names.find(st.st_ino);
    return found != short_names.end() && MatchesWildcard(pattern, found->second);
  };
  std::vector<std::pair<std::u16string, std::string>> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string host_name = e->d_name;
    // On Windows a drive's root has no "." and ".." entries, while other folders list them.
    if (root && (host_name == "." || host_name == "..")) continue;
    std::u16string name = ToUtf16(host_name);
    // The long name is tried first, so the lstat behind the short name runs when the long one does
    // not match.
    if (MatchesWildcard(pattern, name) || short_name_matches(host_name)) {
      // Both spellings are kept: the UTF-16 name goes to the caller, and the host's own bytes are
      // needed to reach the entry again below.
      names.emplace_back(std::move(name), std::move(host_name));
    }
  }
  ::closedir(d);
  // readdir promises no order. Sorting by the upper-cased name gives a steady, caseless listing.
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
    return CompareWide(UpcaseWide(a.first), UpcaseWide(b.first)) < 0;
  });
  for (const auto& [name, host_name] : names) {
    HostFileInfo info;
    std::string host = dir.host + slash + host_name;
    if (HostFileInformation(host, &info) != 0) continue;  // gone meanwhile
    WIN32_FIND_DATAW data;
    FillFindData(name, info, &data);
    // The short name is reported even when the pattern matched the long one. The cut keeps the
    // last element free for the terminator that FillFindData zeroed.
    if (auto found = short_names.find(info.file_index); found != short_names.end()) {
      std::size_t n = std::min<std::size_t>(found->second.size(), std::size(data.cAlternateFileName) - 1);
      std::copy_n(found->second.data(), n, data.cAlternateFileName);
    }
    find->entries.push_back(data);
  }
  // Tested after the loop because matched entries may have vanished before their information was
  // read. An empty result is an error and gets no handle.
  if (find->entries.empty()) return fail(ERROR_FILE_NOT_FOUND);
  *find_data = find->entries[0];
  find->next = 1;
  SetLastErrorInternal(ERROR_SUCCESS);
  return HandleTable::Instance().Insert(find);
}

BOOL WINAPI FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW find_data) {
  if (auto fault = CheckFault("FindNextFileW")) return Fail(*fault);
  auto f = HandleTable::Instance().LookupAs<FindObject>(find);
  if (!f) return FALSE;
  if (find_data == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // The lock covers both the range check and the increment, so threads sharing one handle receive
  // different entries and none reads past the end.
  std::lock_guard lock(f->mutex);
  if (f->next >= f->entries.size()) return Fail(ERROR_NO_MORE_FILES);
  *find_data = f->entries[f->next++];
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI FindClose(HANDLE find) {
  if (auto fault = CheckFault("FindClose")) return Fail(*fault);
  // The lookup by type keeps a handle of another kind, such as an open file, from being removed
  // here.
  if (!HandleTable::Instance().LookupAs<FindObject>(find)) return FALSE;
  HandleTable::Instance().Remove(find);
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security_attributes) {
  (void)security_attributes;
  if (auto fault = CheckFault("CreateDirectoryW")) return Fail(*fault);
  if (path == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  MappedPath m = MapPath(View(path));
  if (m.error != 0) return Fail(m.error);
  if (m.exists) return Fail(ERROR_ALREADY_EXISTS);
  // One level is created at a time; a missing parent is an error and is not made along the way.
  if (!m.parent_exists) return Fail(ERROR_PATH_NOT_FOUND);
  if (::mkdir(m.host.c_str(), 0755) != 0) return Fail(Win32ErrorFromErrno(errno, "mkdir", m.host));
  JournalRecordPath(m.host, USN_REASON_FILE_CREATE);
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI RemoveDirectoryW(LPCWSTR path) {
  if (auto fault = CheckFault("RemoveDirectoryW")) return Fail(*fault);
  MappedPath m;
  if (DWORD error = MapExisting(path, &m)) return Fail(error);
  // Links are handled first because rmdir does not remove a symbolic link: the link itself has to
  // go through unlink, and the directory it points to stays.
  if (IsHostLink(m.host)) {
    // A link to a directory is removed as a directory is, without entering it.
    if (!IsHostDir(m.host, true)) return Fail(ERROR_DIRECTORY);
    JournalEntry gone = JournalEntryOf(m.host);
    if (::unlink(m.host.c_str()) != 0) return Fail(Win32ErrorFromErrno(errno, "unlink", m.host));
    NoteEntryGone(gone, USN_REASON_FILE_DELETE);
    SetLastErrorInternal(ERROR_SUCCESS);
    return TRUE;
  }
  if (!IsHostDir(m.host, false)) return Fail(ERROR_DIRECTORY);
  if (IsDriveRoot(m.host)) return Fail(ERROR_ACCESS_DENIED);
  struct stat st;
  // A missing owner write bit stands for the read-only attribute. It has to be tested here because
  // rmdir asks for write permission on the parent folder, not on the directory itself.
  if (::lstat(m.host.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR)) return Fail(ERROR_ACCESS_DENIED);
  if (DWORD sharing = CheckDeleteSharing(m.host)) return Fail(sharing);
  JournalEntry gone = JournalEntryOf(m.host);
  // rmdir refuses a directory that still has entries, so no content is deleted along with it.
  if (::rmdir(m.host.c_str()) != 0) return Fail(Win32ErrorFromErrno(errno, "rmdir", m.host));
  NoteEntryGone(gone, USN_REASON_FILE_DELETE);
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI DeleteFileW(LPCWSTR file_name) {
  if (auto fault = CheckFault("DeleteFileW")) return Fail(*fault);
  MappedPath m;
  if (DWORD error = MapExisting(file_name, &m)) return Fail(error);
  // Follows links, so a link to a directory is refused as well and is left to RemoveDirectoryW.
  if (IsHostDir(m.host, true)) return Fail(ERROR_ACCESS_DENIED);
  struct stat st;
  // Links are exempt because the mode bits of a link say nothing about read-only. For other files
  // the test is needed, as unlink itself ignores the file's own write bit.
  if (::lstat(m.host.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  if (DWORD sharing = CheckDeleteSharing(m.host)) return Fail(sharing);
  // The journal entry and the stream folder are both worked out while the file still exists. The
  // streams are dropped after unlink has succeeded, so a failed deletion keeps them.
  JournalEntry gone = JournalEntryOf(m.host);
  std::string streams = AlternateStreamFolderToDrop(m.host);
  if (::unlink(m.host.c_str()) != 0) return Fail(Win32ErrorFromErrno(errno, "unlink", m.host));
  DropAlternateStreams(streams);
  NoteEntryGone(gone, USN_REASON_FILE_DELETE);
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

// Takes one of three ways: a delayed move is written to the registry, an ordinary one is a host
// rename, and a move between host file systems becomes a copy followed by deleting the source.
BOOL WINAPI MoveFileExW(LPCWSTR existing, LPCWSTR new_name, DWORD flags) {
  if (auto fault = CheckFault("MoveFileExW")) return Fail(*fault);
  // A null target means deletion and is accepted with the delay flag alone. Unknown flags are
  // refused, and so is delaying combined with copying, as in Win32.
  if (existing == nullptr || (new_name == nullptr && !(flags & MOVEFILE_DELAY_UNTIL_REBOOT)) ||
      (flags & ~(MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_DELAY_UNTIL_REBOOT |
                 MOVEFILE_WRITE_THROUGH)) != 0 ||
      ((flags & MOVEFILE_DELAY_UNTIL_REBOOT) && (flags & MOVEFILE_COPY_ALLOWED))) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
    // The names are mapped but not looked up, so a delayed move may name a source that does not
    // exist yet.
    MappedPath from = MapPath(View(existing));
    if (from.error != 0) return Fail(from.error);
    // Kept where the session manager reads them at start-up: pairs of NT
    // paths, the target empty for a deletion and marked with '!' when it
    // may replace an existing file.
    std::u16string target;
    if (new_name != nullptr) {
      MappedPath to = MapPath(View(new_name));
      if (to.error != 0) return Fail(to.error);
      target = std::u16string((flags & MOVEFILE_REPLACE_EXISTING) ? u"!" : u"") + u"\\??\\" + to.windows;
    }
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, nullptr, 0,
                                     KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status == ERROR_SUCCESS) {
      // Source and target are added in one call, so the list remains a sequence of pairs, even
      // when the target is empty.
      status = AppendToMultiStringValue(key, kPendingRenamesValue, {u"\\??\\" + from.windows, target});
      RegCloseKey(key);
    }
    if (status != ERROR_SUCCESS) return Fail(static_cast<DWORD>(status));
    SetLastErrorInternal(ERROR_SUCCESS);
    return TRUE;
  }
  MappedPath from;
  if (DWORD error = MapExisting(existing, &from)) return Fail(error);
  MappedPath to = MapPath(View(new_name));
  if (to.error != 0) return Fail(to.error);
  if (!to.parent_exists) return Fail(ERROR_PATH_NOT_FOUND);
  bool same = to.exists && LinkExists(to.host);
  bool one_object = false;
  if (same) {
    struct stat a, b;
    // A change of case only, or two names of one object.
    one_object = ::lstat(from.host.c_str(), &a) == 0 && ::lstat(to.host.c_str(), &b) == 0 &&
                 a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    // Another object holds the target name. It gives way if the caller asked for replacement,
    // neither side is a directory, and the target is neither read-only nor held by a sharing
    // conflict. For one and the same object these rules are skipped, so "a.txt" can become "A.txt"
    // without the replace flag.
    if (!one_object) {
      if (!(flags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
      if (IsHostDir(to.host, false) || IsHostDir(from.host, false)) return Fail(ERROR_ACCESS_DENIED);
      if (!S_ISLNK(b.st_mode) && !(b.st_mode & S_IWUSR)) return Fail(ERROR_ACCESS_DENIED);
      if (DWORD sharing = CheckDeleteSharing(to.host)) return Fail(sharing);
    }
  }
  if (DWORD sharing = CheckDeleteSharing(from.host)) return Fail(sharing);
  std::string target = to.host;
  if (one_object) {
    // Keep the new spelling of the last component (a rename that changes case).
    std::string dir = to.host.substr(0, to.host.rfind('/'));
    std::u16string leaf = to.windows.substr(to.windows.find_last_of(u'\\') + 1);
    // For "a.txt" renamed to "A.txt" the folder comes from the host path and the leaf "A.txt" from
    // the Windows path, which holds the spelling the caller gave.
    target = dir + "/" + ToUtf8(leaf);
  }
  JournalEntry old_name = JournalEntryOf(from.host);
  if (::rename(from.host.c_str(), target.c_str()) == 0) {
    // The old name's record is left open, since the next line adds the new name's record for the
    // same rename.
    NoteEntryGone(old_name, USN_REASON_RENAME_OLD_NAME, false);
    JournalRecordPath(target, USN_REASON_RENAME_NEW_NAME);
    SetLastErrorInternal(ERROR_SUCCESS);
    return TRUE;
  }
  int err = errno;
  // EXDEV is the one failure with a way round it: the names lie on different host file systems.
  // Other errors end the call here.
  if (err != EXDEV) return Fail(Win32ErrorFromErrno(err, "rename", from.host));
  if (!(flags & MOVEFILE_COPY_ALLOWED)) return Fail(ERROR_NOT_SAME_DEVICE);
  // The fallback copies a single file's data, so a directory cannot be moved this way.
  if (IsHostDir(from.host, false)) return Fail(ERROR_ACCESS_DENIED);
  if (DWORD error = CopyHostFile(from.host, target, (flags & MOVEFILE_REPLACE_EXISTING) != 0)) return Fail(error);
  JournalRecordPath(target, USN_REASON_FILE_CREATE);
  // The source is removed last, after a complete copy, so an earlier failure leaves the original
  // in place. If this step fails, both files remain and the call reports the error.
  if (::unlink(from.host.c_str()) != 0) return Fail(Win32ErrorFromErrno(errno, "unlink", from.host));
  NoteEntryGone(old_name, USN_REASON_FILE_DELETE);
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

DWORD WINAPI GetShortPathNameW(LPCWSTR long_path, LPWSTR short_path, DWORD size) {
  if (auto fault = CheckFault("GetShortPathNameW")) {
    SetLastErrorInternal(*fault);
    return 0;
  }
  MappedPath m;
  if (DWORD error = MapExisting(long_path, &m)) {
    SetLastErrorInternal(error);
    return 0;
  }
  std::u16string path = ShortForm(View(long_path));
  DWORD length = CopyTextOut(path, short_path, size);
  // Success is set when the returned length equals the text's own length. With another length the
  // last error is left as CopyTextOut set it or found it.
  if (length == path.size()) SetLastErrorInternal(ERROR_SUCCESS);
  return length;
}

// Copying between file systems is allowed but replacing is not, so a target that is a different
// existing object fails with ERROR_ALREADY_EXISTS.
BOOL WINAPI MoveFileW(LPCWSTR existing, LPCWSTR new_name) {
  if (auto fault = CheckFault("MoveFileW")) return Fail(*fault);
  return MoveFileExW(existing, new_name, MOVEFILE_COPY_ALLOWED);
}

// Copies through Win32 handles and not through CopyHostFile, so the share modes of other open
// handles are respected on both sides.
BOOL WINAPI CopyFileW(LPCWSTR existing, LPCWSTR new_name, BOOL fail_if_exists) {
  if (auto fault = CheckFault("CopyFileW")) return Fail(*fault);
  if (existing == nullptr || new_name == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // Read before anything is opened: they reject a missing source or a directory early, and are
  // given to the copy at the end.
  const DWORD attributes = GetFileAttributesW(existing);
  if (attributes == INVALID_FILE_ATTRIBUTES) return FALSE;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(ERROR_ACCESS_DENIED);
  HANDLE from = CreateFileW(existing, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  // A source another handle writes to is opened again sharing writes, as
  // Windows does, so a file still being written (a log) can be copied.
  if (from == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION) {
    from = CreateFileW(existing, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
  }
  if (from == INVALID_HANDLE_VALUE) return FALSE;
  const DWORD target = GetFileAttributesW(new_name);
  // A read-only target is refused before it can be emptied. With fail_if_exists the test is left
  // out, so that CREATE_NEW reports the existing file instead.
  if (target != INVALID_FILE_ATTRIBUTES && !fail_if_exists && (target & FILE_ATTRIBUTE_READONLY)) {
    CloseHandle(from);
    return Fail(ERROR_ACCESS_DENIED);
  }
  // Share mode 0 keeps other handles away from the target while it is incomplete.
  HANDLE to = CreateFileW(new_name, GENERIC_WRITE, 0, nullptr, fail_if_exists ? CREATE_NEW : CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  if (to == INVALID_HANDLE_VALUE) {
    // Saved before CloseHandle, which may set the last error itself.
    DWORD error = GetLastError();
    CloseHandle(from);
    return Fail(error);
  }
  std::vector<char> chunk(64 * 1024);
  DWORD error = 0;
  for (;;) {
    DWORD got = 0, put = 0;
    if (!ReadFile(from, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) {
      error = GetLastError();
      break;
    }
    // A successful read of zero bytes marks the end of the file.
    if (got == 0) break;
    if (!WriteFile(to, chunk.data(), got, &put, nullptr) || put != got) {
      // A short write may leave no error code. Without ERROR_GEN_FAILURE the code would stay 0,
      // and the cut-off copy would be taken for a success below.
      error = put != got && GetLastError() == 0 ? ERROR_GEN_FAILURE : GetLastError();
      break;
    }
  }
  // Both handles are closed before the cleanup: the target was opened without sharing, so deleting
  // it by name would conflict with its own handle.
  CloseHandle(to);
  CloseHandle(from);
  if (error != 0) {
    DeleteFileW(new_name);
    return Fail(error);
  }
  SetFileAttributesW(new_name, attributes);
  // A copy of an installed program is installed too.
  MappedPath source = MapPath(existing);
  if (std::optional<std::string> built = InstalledProgramFor(source.host)) RecordInstalledProgram(new_name, *built);
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

DWORD WINAPI GetFullPathNameW(LPCWSTR file_name, DWORD size, LPWSTR buffer, LPWSTR* file_part) {
  if (auto fault = CheckFault("GetFullPathNameW")) return Fail(*fault);
  if (file_name == nullptr || *file_name == 0) return Fail(ERROR_INVALID_NAME);
  MappedPath m = MapPath(file_name);
  // The name alone decides: a drive or share that is not there still has
  // its full path.
  if (m.windows.empty()) return Fail(m.error != 0 ? m.error : ERROR_INVALID_NAME);
  std::u16string full = m.windows;
  const std::u16string_view given(file_name);
  // The caller's trailing separator is kept, so "C:\dir/" ends in a backslash. A root such as
  // "C:\" already has one and does not get a second.
  if ((given.back() == u'\\' || given.back() == u'/') && !full.empty() && full.back() != u'\\') full += u'\\';
  // The size asked for includes the terminator, while the length returned on success does not:
  // "C:\a.txt" gives 9 for a buffer that is too small and 8 once copied. In the first case buffer
  // and file_part stay untouched.
  if (buffer == nullptr || size < full.size() + 1) return static_cast<DWORD>(full.size() + 1);
  std::copy(full.begin(), full.end(), buffer);
  buffer[full.size()] = 0;
  if (file_part != nullptr) {
    // The file part points into the caller's buffer just behind the last backslash: for
    // "C:\dir\a.txt" sep is 6 and the result is buffer + 7. A path that ends in a backslash has no
    // file part and yields null.
    std::size_t sep = full.rfind(u'\\');
    *file_part = sep + 1 < full.size() ? buffer + sep + 1 : nullptr;
  }
  SetLastErrorInternal(ERROR_SUCCESS);
  return static_cast<DWORD>(full.size());
}
