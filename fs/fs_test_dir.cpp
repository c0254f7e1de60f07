// The tests' concrete Win32 directory over plain Win32 paths.
#include "fs/fs_test_dir.h"
#include "platform/base/path_chars.h"

#include <new>
#include <vector>

#include "fs/function_error.h"

namespace fs_testing {
namespace {


// Implements a directory and its iterator over plain Win32 calls, so that tests can drive the base
// classes against real paths. A directory holds a normalized root; each operation joins a name to
// it with full(), makes one Win32 call and then either clears the directory's error or sets a
// record built from the last error. Listings and lookups both go through search(), which creates a
// test_iterator whose constructor already performs the first find. The last error must therefore
// survive from the failing call to the building of the record. Case folding covers a to z only.
char16_t Fold(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// Resolves "." and ".." of an absolute path; climbing above a drive's root
// gives the computer (the empty root). Directory roots end with '\'.
std::u16string Normalize(std::u16string path) {
  for (char16_t& c : path) {
    if (c == u'/') c = u'\\';
  }
  std::u16string prefix;
  std::size_t at = 0;
  if (path.size() >= 2 && path[1] == u':') {
    prefix = path.substr(0, 2);
    at = 2;
  } else if (path.compare(0, 2, u"\\\\") == 0) {
    // For a network path the server and share form the prefix, so ".." cannot remove them:
    // "\\srv\share\a\.." gives "\\srv\share\".
    std::size_t server_end = path.find(u'\\', 2);
    std::size_t share_end = server_end == std::u16string::npos ? server_end : path.find(u'\\', server_end + 1);
    prefix = path.substr(0, share_end);
    at = share_end == std::u16string::npos ? path.size() : share_end;
  } else {
    return path;
  }
  std::vector<std::u16string> parts;
  while (at < path.size()) {
    std::size_t end = path.find(u'\\', at);
    if (end == std::u16string::npos) end = path.size();
    std::u16string part = path.substr(at, end - at);
    at = end + 1;
    // Empty parts come from doubled separators and from the one right after the prefix. Thus
    // "C:/a//b/../c" ends as "C:\a\c\".
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      if (parts.empty()) return u"";
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::u16string out = prefix + u"\\";
  for (const auto& p : parts) out += p + u"\\";
  return out;
}

// A single leading separator does not count as absolute, so open_subdir puts "\x" below its own
// root; "C:x" does count.
bool IsAbsolute(const char16_t* path) {
  return (path[0] != 0 && path[1] == u':') || (platform::IsPathSeparator(path[0]) && platform::IsPathSeparator(path[1]));
}

}  // namespace

std::u16string test_dir::last_user, test_dir::last_password, test_dir::last_connected_root;

test_dir::test_dir(std::u16string root) : win32_dir(root.empty() ? root : Normalize(std::move(root))) {}

std::u16string test_dir::full(const char16_t* name) const {
  if (std::u16string_view(name) == u".") {
    // "C:\a\" becomes "C:\a", but the three characters of "C:\" stay, since "C:" alone means the
    // current directory of that drive.
    if (root_.size() > 3 && root_.back() == u'\\') return root_.substr(0, root_.size() - 1);
    return root_;
  }
  return root_ + name;
}

// Does not check that the directory exists; a missing one shows only when a later call uses it.
// The constructor normalizes the target, so ".." from "C:\a\" opens "C:\" and from "C:\" the
// computer.
win32_dir* test_dir::open_subdir(const char16_t* path) {
  if (path == nullptr) {
    set_error(MakeFileError(0x7E57E44700000001, file_error::kOpen));
    return nullptr;
  }
  std::u16string target = IsAbsolute(path) ? std::u16string(path) : root_ + path;
  auto* dir = new (std::nothrow) test_dir(target);
  if (dir == nullptr) {
    set_error(MakeFileError(0x7E57E44700000002, file_error::kNoMemory));
    return nullptr;
  }
  clear_error();
  return dir;
}

// Failure is returned as null, not as INVALID_HANDLE_VALUE, so callers test for null. The security
// provider is not used.
HANDLE test_dir::create_file_handle(const char16_t* name, const security_provider*, DWORD access, DWORD share_mode,
                                    DWORD disposition, DWORD flags) {
  std::u16string path = full(name);
  HANDLE h = CreateFileW(path.c_str(), access, share_mode, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    set_error(MakeFunctionPathError(0x7E57E44700000003, disposition == OPEN_EXISTING ? "OpenFileW" : "CreateFileW",
                                    path.c_str(), file_error::kOpen, FileErrorText(file_error::kOpen)));
    return nullptr;
  }
  clear_error();
  return h;
}

HANDLE test_dir::change_notification() {
  std::u16string path = full(u".");
  HANDLE h = FindFirstChangeNotificationW(
      path.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE);
  if (h == INVALID_HANDLE_VALUE) {
    set_error(MakeFunctionPathError(0x7E57E44700000004, "FindFirstChangeNotificationW", path.c_str(),
                                    file_error::kRead, FileErrorText(file_error::kRead)));
    return nullptr;
  }
  clear_error();
  return h;
}

// Makes no network call: it records the request, with null stored as an empty string, and the user
// name "refused" plays a failed logon.
void test_dir::connect_network(const char16_t* user, const char16_t* password, HWND) {
  last_user = user == nullptr ? u"" : user;
  last_password = password == nullptr ? u"" : password;
  last_connected_root = root_;
  if (last_user == u"refused") {
    // Set before the record is built, because MakeFunctionPathError reads it: ERROR_LOGON_FAILURE
    // turns the default kOpen into kAccessDenied.
    SetLastError(ERROR_LOGON_FAILURE);
    set_error(MakeFunctionPathError(0x7E57E44700000005, "WNetAddConnection2W", root_.c_str(), file_error::kOpen,
                                    FileErrorText(file_error::kOpen)));
    return;
  }
  clear_error();
}

// Compares exactly count characters and does not stop at a terminator, so both buffers must reach
// that far unless they differ earlier. A count of 0 gives true.
bool test_dir::compare_chars(const char16_t* a, const char16_t* b, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

std::uint32_t test_dir::sector_size() {
  sector_size_ = 512;
  return sector_size_;
}

i_dir::iterator* test_dir::search(const std::u16string& pattern, bool single) {
  auto* it = new (std::nothrow) test_iterator(root_, pattern, single);
  if (it == nullptr) {
    set_error(MakeFileError(0x7E57E44700000006, file_error::kNoMemory));
    return nullptr;
  }
  // A lookup of one name fails on any error, while a listing that is merely at its end is still
  // returned, so an empty directory gives an iterator and not null. The error is taken out before
  // the iterator is deleted.
  if (it->error_pending() && (single || !it->ok_or_end())) {
    set_error(it->TakeError());
    delete it;
    return nullptr;
  }
  clear_error();
  return it;
}

i_dir::iterator* test_dir::iterate() { return search(root_ + u"*", false); }
i_dir::iterator* test_dir::find(const char16_t* name) { return search(full(name), true); }
i_dir::iterator* test_dir::self_entry() { return search(full(u"."), true); }

i_dir::iterator* test_dir::iterate_from(const file_identifier* id) {
  const auto* named = dynamic_cast<const the_identifier*>(id);
  // A null id ends here too, as does an identifier of another class.
  if (named == nullptr) {
    set_error(MakeFileError(0x7E57E44700000007, file_error::kOpen));
    return nullptr;
  }
  return find(named->name());
}

// Both identifiers must be the_identifier, as the casts are unchecked. Folding to upper case
// decides the order around punctuation: "a" sorts before "_" because 0x41 is below 0x5F.
int test_dir::compare_names(const file_identifier* a, const file_identifier* b) {
  std::u16string x = static_cast<const the_identifier*>(a)->name();
  std::u16string y = static_cast<const the_identifier*>(b)->name();
  for (auto& c : x) c = Fold(c);
  for (auto& c : y) c = Fold(c);
  return x.compare(y);
}

namespace {
// The code is only the default; a last error found in the Win32 table replaces it.
void Outcome(win32_dir* dir, BOOL ok, Common::LineTag tag, const char* function, const std::u16string& path,
             std::uint32_t code) {
  if (ok) {
    dir->clear_error();
  } else {
    dir->set_error(MakeFunctionPathError(tag, function, path.c_str(), code, FileErrorText(code)));
  }
}
}  // namespace

void test_dir::delete_file(const char16_t* name) {
  std::u16string path = full(name);
  Outcome(this, DeleteFileW(path.c_str()), 0x7E57E44700000008, "DeleteFileW", path, file_error::kDelete);
}

void test_dir::move(const char16_t* old_name, const char16_t* new_name) {
  std::u16string from = full(old_name), to = full(new_name);
  // With no flags, MoveFileExW neither replaces an existing target nor copies to another volume.
  // The record names the old path only.
  Outcome(this, MoveFileExW(from.c_str(), to.c_str(), 0), 0x7E57E44700000009, "MoveFileExW", from,
          file_error::kRename);
}

void test_dir::create_dir_secure(const char16_t* name, const security_provider*) {
  std::u16string path = full(name);
  Outcome(this, CreateDirectoryW(path.c_str(), nullptr), 0x7E57E4470000000A, "CreateDirectoryW", path,
          file_error::kCreate);
}

void test_dir::remove_dir(const char16_t* name) {
  std::u16string path = full(name);
  Outcome(this, RemoveDirectoryW(path.c_str()), 0x7E57E4470000000B, "RemoveDirectoryW", path, file_error::kDelete);
}

test_iterator::test_iterator(std::u16string dir, std::u16string pattern, bool single)
    : win32_dir::iterator(dir, dir.compare(0, 2, u"\\\\") == 0), single_(single) {
  find_ = FindFirstFileW(pattern.c_str(), &data_);
  if (find_ == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    // A listing with no match at all is an end, not a failure: error 18 maps to kEnd, where 2
    // would give kFileNotFound. A single lookup keeps 2.
    if (error == ERROR_FILE_NOT_FOUND && !single) SetLastError(ERROR_NO_MORE_FILES);
    set_error(MakeFunctionPathError(0x7E57E4470000000C, "FindFirstFileW", pattern.c_str(), file_error::kRead,
                                    FileErrorText(file_error::kRead)));
    return;
  }
  // The first hit is usually ".", so the iterator moves on until it stands on a real entry.
  if (skip()) next();
}

bool test_iterator::skip() const {
  std::u16string_view name(data_.cFileName);
  return !single_ && (name == u"." || name == u"..");
}

void test_iterator::next() {
  // Once ended or failed, the iterator stays so and keeps its first error.
  if (error_pending()) return;
  do {
    if (single_ || !FindNextFileW(find_, &data_)) {
      // No Win32 call was made in this case, so the end has to be set by hand for the record below
      // to read.
      if (single_) SetLastError(ERROR_NO_MORE_FILES);
      set_error(MakeFunctionError(0x7E57E4470000000D, "FindNextFileW", file_error::kRead,
                                  FileErrorText(file_error::kRead)));
      close_find();
      return;
    }
  } while (skip());
}

// Makes a new object on each call. Null means either no current entry or no memory.
file_identifier* test_iterator::identifier() {
  if (!on_entry()) return nullptr;
  return new (std::nothrow) the_identifier(data_.cFileName);
}

std::uint32_t test_iterator::kind() {
  if (!on_entry()) return 0;
  bool reparse = (data_.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (data_.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    // dwReserved0 holds the reparse tag only when the reparse attribute is set, hence the test of
    // both. Directories with other tags, such as junctions, become name surrogates.
    if (reparse && data_.dwReserved0 == IO_REPARSE_TAG_SYMLINK) return entry_kind::kDirectorySymbolicLink;
    if (reparse) return entry_kind::kNameSurrogate;
    return entry_kind::kDirectory;
  }
  return reparse ? entry_kind::kSymbolicLink : entry_kind::kRegularFile;
}

}  // namespace fs_testing
