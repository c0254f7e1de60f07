// Alternate data streams in side files under the system root.
#include "platform/win32/files/alternate_streams.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/base/utf.h"
#include "platform/win32/files/file.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/paths.h"

namespace platform {
namespace {

// Keyed by device and inode, not by path, so streams follow a file renamed within its file system
// and are shared by its hard links. Device 2049 and inode 77 give "2049-77".
std::string StreamFolder(const struct stat& st) {
  return SystemRoot() + "/objects/streams/" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino);
}

// Turns a stream name into a file name of plain digits and letters: "ab" becomes "6162". Reading
// the bytes as unsigned keeps the index in range for UTF-8 bytes above 0x7f.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Expects text made by Hex, since std::stoi throws when a pair does not start with a hex digit.
std::string Unhex(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

bool IsSep(char16_t c) { return c == u'\\' || c == u'/'; }

}  // namespace

// Searches only the last path component. "C:\x.txt:extra" gives "C:\x.txt" and "extra". The
// outputs are left untouched when it returns false.
bool SplitStreamName(std::u16string_view path, std::u16string* main, std::u16string* stream) {
  std::size_t last = path.size();
  while (last > 0 && !IsSep(path[last - 1])) --last;
  std::u16string_view leaf = path.substr(last);
  std::size_t colon = leaf.find(u':');
  // "C:" of a drive-relative or drive path is not a stream.
  if (colon == std::u16string_view::npos || (last == 0 && colon == 1 && leaf.size() >= 2)) {
    if (last == 0 && colon == 1) {
      // The first colon belongs to the drive, so a second one is needed: "C:x.txt:extra" splits at
      // index 7.
      std::size_t second = leaf.find(u':', 2);
      if (second == std::u16string_view::npos) return false;
      colon = second;
    } else {
      return false;
    }
  }
  std::u16string_view name = leaf.substr(colon + 1);
  std::size_t type = name.find(u':');
  if (type != std::u16string_view::npos) {
    // $DATA, in any letter case, is the only stream type accepted.
    if (UpcaseWide(name.substr(type + 1)) != u"$DATA") return false;
    name = name.substr(0, type);
  }
  // "x.txt::$DATA" ends here with an empty name, as it means the main stream.
  if (name.empty()) return false;
  *main = std::u16string(path.substr(0, last + colon));
  *stream = std::u16string(name);
  return true;
}

// Returns a path even if the stream does not exist yet; opening it decides that.
std::string AlternateStreamFile(const std::string& main_host, const std::u16string& stream, bool create) {
  struct stat st;
  if (::stat(main_host.c_str(), &st) != 0) return {};
  std::string folder = StreamFolder(st);
  std::u16string upper = UpcaseWide(stream);
  std::error_code ec;
  // Stream names ignore case but keep their spelling, so the stored names are decoded and compared
  // one by one. A missing folder sets ec and the loop is skipped.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (UpcaseWide(ToUtf16(Unhex(entry.path().filename().string()))) == upper) return entry.path().string();
  }
  if (create) std::filesystem::create_directories(folder, ec);
  return folder + "/" + Hex(ToUtf8(stream));
}

std::vector<std::pair<std::u16string, std::string>> AlternateStreamsOf(const std::string& main_host) {
  std::vector<std::pair<std::u16string, std::string>> out;
  struct stat st;
  if (::stat(main_host.c_str(), &st) != 0) return out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(StreamFolder(st), ec)) {
    out.emplace_back(ToUtf16(Unhex(entry.path().filename().string())), entry.path().string());
  }
  // Directory iteration has no defined order; sorting pairs compares the names first.
  std::sort(out.begin(), out.end());
  return out;
}

// Call before the deletion, while inode and link count can still be read. lstat keeps a link's
// removal from dropping its target's streams. A folder left behind could attach to a new file that
// reuses the inode.
std::string AlternateStreamFolderToDrop(const std::string& main_host) {
  struct stat st;
  if (::lstat(main_host.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || st.st_nlink > 1) return {};
  return StreamFolder(st);
}

void DropAlternateStreams(const std::string& folder) {
  if (folder.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

// The main file must already exist, whatever the disposition. The side file is then opened through
// CreateFileW, whose rules for access and disposition apply to it.
HANDLE OpenAlternateStream(const std::u16string& main, const std::u16string& stream, DWORD access, DWORD share,
                           DWORD disposition, DWORD flags) {
  MappedPath m = MapPath(main);
  if (m.error != 0 || !m.exists) {
    SetLastErrorInternal(m.error != 0 ? m.error : m.parent_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  bool creates = disposition != OPEN_EXISTING && disposition != TRUNCATE_EXISTING;
  std::string side = AlternateStreamFile(m.host, stream, creates);
  // Happens when the main file disappears between the mapping and the stat.
  if (side.empty()) {
    SetLastErrorInternal(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string windows = HostToWindowsPath(side);
  // The side path has no colon in its last component, so it is not taken for a stream again. The
  // two flags are dropped because they concern directories and reparse points, not a plain side
  // file.
  return CreateFileW(windows.c_str(), access, share, nullptr, disposition,
                     flags & ~(FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

}  // namespace platform
