// Short names kept per volume: SetFileShortNameW and the table behind it.
#include "platform/win32/files/short_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/win32/files/file.h"
#include "platform/win32/files/volume_state.h"
#include "platform/win32/kernel/access_rights.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/handle_table.h"
#include "platform/win32/kernel/last_error.h"

namespace platform {
namespace {

// Keeps short names in one text table per volume, a row for each named entry with its folder's
// inode, its own inode and the name. Changes are made by reading the whole table, altering the
// rows in memory and writing them all back, on one LockedStateFile that stays open from the read
// to the write. Lookups go by folder: the name of a single entry is found by reading the map of
// its parent. A row whose folder no longer matches is passed over.
struct ShortNameRow {
  unsigned long long parent = 0;
  unsigned long long inode = 0;
  std::string name;  // upper case UTF-8
};

// Splits at the first dot. A second dot lands in the extension, where it is among the refused
// characters, so "A.B.C" fails while "LONGNA~1.TXT" passes with 8 and 3 characters. Lower case is
// accepted here and raised later.
bool ValidShortName(std::u16string_view name) {
  std::size_t dot = name.find(u'.');
  std::u16string_view base = name.substr(0, dot);
  std::u16string_view extension = dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || extension.size() > 3) return false;
  // Refuses a trailing dot such as "NAME."; a name without a dot is fine.
  if (dot != std::u16string_view::npos && extension.empty()) return false;
  constexpr std::u16string_view kRefused = u"\"*+,/:;<=>?[\\]|. ";
  for (std::u16string_view part : {base, extension}) {
    for (char16_t c : part) {
      // Refusing control characters and spaces also protects the table, whose fields are separated
      // by white space.
      if (c <= 32 || c >= 127 || kRefused.find(c) != std::u16string_view::npos) return false;
    }
  }
  return true;
}

// Raises ASCII letters only, which is enough because SetFileShortNameW checks the name first. With
// names stored this way, comparing them byte for byte ignores case.
std::string Upper(std::u16string_view name) {
  std::string text = ToUtf8(std::u16string(name));
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

// Starts from offset 0 wherever the descriptor stands, and leaves it at the end of the file.
std::vector<ShortNameRow> ReadRows(int fd) {
  std::string text;
  char block[4096];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;) text.append(block, static_cast<std::size_t>(n));
  std::vector<ShortNameRow> rows;
  std::istringstream in(text);
  ShortNameRow row;
  while (in >> row.parent >> row.inode >> row.name) rows.push_back(row);
  return rows;
}

// Replaces the whole table with rows such as "40 812 LONGNA~1.TXT". The caller must hold the table
// open and locked since it read the rows, or a change made in between would be lost.
DWORD WriteRows(int fd, const std::vector<ShortNameRow>& rows) {
  std::string text;
  for (const ShortNameRow& r : rows) {
    text += std::to_string(r.parent) + " " + std::to_string(r.inode) + " " + r.name + "\n";
  }
  // Reading left the offset at the old end: rewrite from the start.
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return ERROR_WRITE_FAULT;
  std::size_t written = 0;
  return WriteAllToHost(fd, text.data(), text.size(), "short names", &written, false);
}

// Empty when the path belongs to no volume; callers must test for that before they open the table.
std::string TableOf(const std::string& host_path) {
  char16_t letter = VolumeLetterOf(host_path);
  return letter == 0 ? std::string() : VolumeStateDir(letter) + "short_names";
}

}  // namespace

std::u16string ShortNameOf(const std::string& host_path) {
  std::string parent = host_path.substr(0, host_path.rfind('/'));
  struct stat st;
  // Looks at the entry itself rather than at the target of a symbolic link, as SetFileShortNameW
  // does when it records the inode.
  if (::lstat(host_path.c_str(), &st) != 0) return {};
  auto names = ShortNamesIn(parent.empty() ? "/" : parent);
  auto found = names.find(st.st_ino);
  return found == names.end() ? std::u16string() : found->second;
}

std::map<std::uint64_t, std::u16string> ShortNamesIn(const std::string& host_dir) {
  std::map<std::uint64_t, std::u16string> names;
  struct stat dir, table_st;
  std::string table = TableOf(host_dir);
  // Most volumes never get a short name; they have no table to lock.
  if (table.empty() || ::stat(table.c_str(), &table_st) != 0 || ::stat(host_dir.c_str(), &dir) != 0) return names;
  LockedStateFile file(table);
  if (!file.ok()) return names;
  for (const ShortNameRow& r : ReadRows(file.fd())) {
    // The folder test drops rows of entries that have since moved to another folder.
    if (r.parent == dir.st_ino) names[r.inode] = ToUtf16(r.name);
  }
  return names;
}

// Does nothing for volume 0 or a volume without a table. Removal goes by inode alone, whichever
// folder the row names.
void ForgetShortName(char16_t volume, std::uint64_t inode) {
  if (volume == 0) return;
  std::string table = VolumeStateDir(volume) + "short_names";
  struct stat st;
  if (::stat(table.c_str(), &st) != 0) return;
  LockedStateFile file(table);
  if (!file.ok()) return;
  std::vector<ShortNameRow> rows = ReadRows(file.fd());
  auto gone = std::remove_if(rows.begin(), rows.end(), [&](const ShortNameRow& r) { return r.inode == inode; });
  // Nothing matched, so the table is left unwritten.
  if (gone == rows.end()) return;
  rows.erase(gone, rows.end());
  WriteRows(file.fd(), rows);
}

}  // namespace platform

BOOL WINAPI SetFileShortNameW(HANDLE file, LPCWSTR short_name) {
  using namespace platform;
  if (auto fault = CheckFault("SetFileShortNameW")) return Fail(*fault);
  auto f = HandleTable::Instance().LookupAs<FileObject>(file);
  if (!f) return FALSE;
  if (short_name == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  DWORD access = f->access();
  // Either full access, or both some form of write access and DELETE.
  bool may = (access & GENERIC_ALL) || ((access & (GENERIC_WRITE | FILE_WRITE_DATA)) && (access & DELETE));
  if (!may) return Fail(ERROR_ACCESS_DENIED);
  std::u16string_view name(short_name);
  // An empty name skips the check because it is the request to remove the short name.
  if (!name.empty() && !ValidShortName(name)) return Fail(ERROR_INVALID_PARAMETER);
  std::string host = f->host_path();
  std::string parent_path = host.substr(0, host.rfind('/'));
  if (parent_path.empty()) parent_path = "/";
  struct stat st, parent;
  if (::lstat(host.c_str(), &st) != 0 || ::lstat(parent_path.c_str(), &parent) != 0) {
    return Fail(ERROR_FILE_NOT_FOUND);
  }
  std::string table = TableOf(host);
  if (table.empty()) return Fail(ERROR_INVALID_PARAMETER);
  LockedStateFile locked(table);
  if (!locked.ok()) return Fail(ERROR_WRITE_FAULT);
  std::vector<ShortNameRow> rows = ReadRows(locked.fd());
  std::string upper = Upper(name);
  std::vector<ShortNameRow> kept;
  for (const ShortNameRow& r : rows) {
    // The entry's own old row is dropped before the comparison, so setting the same name again
    // succeeds and an entry never has two rows.
    if (r.inode == st.st_ino) continue;
    // Returning from inside the loop leaves the table as it was, because nothing is written until
    // the new list is complete. The same name in another folder is no conflict.
    if (!upper.empty() && r.parent == parent.st_ino && r.name == upper) return Fail(ERROR_ALREADY_EXISTS);
    kept.push_back(r);
  }
  if (!upper.empty()) kept.push_back({static_cast<unsigned long long>(parent.st_ino),
                                      static_cast<unsigned long long>(st.st_ino), upper});
  if (DWORD error = WriteRows(locked.fd(), kept)) return Fail(error);
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}
