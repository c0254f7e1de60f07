// Long-path NT directories: path normalization, long paths, listings and the calls by path.
#include "fs/winnt_dir.h"
#include "platform/base/path_chars.h"

#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "foundation/system_utilities.h"
#include "foundation/text_conversion.h"
#include "foundation/token_security.h"
#include "fs/function_error.h"
#include "fs/network_token.h"
#include "platform/base/le.h"
#include "platform/win32/kernel/paths.h"

namespace {

// Letters outside ASCII do not qualify, so a drive prefix is one of A to Z in either case.
bool IsLetter(char16_t c) { return platform::AsciiUpper(c) >= u'A' && platform::AsciiUpper(c) <= u'Z'; }

// Refusing '*' and '?' here keeps a caller's name from turning into a search pattern once it
// reaches FindFirstFileW. Separators and ':' are absent from the list because normalize_path
// splits on them before it tests a character.
bool IsRefused(char16_t c) {
  return c < 32 || c == u'"' || c == u'*' || c == u'<' || c == u'>' || c == u'?' || c == u'|';
}

// Folds with platform::AsciiUpper on both sides, which is enough for the fixed prefixes it is
// called with, such as "UNC" and "\\?\GLOBALROOT\DEVICE\".
bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (platform::AsciiUpper(text[i]) != platform::AsciiUpper(prefix[i])) return false;
  }
  return true;
}

// Length of the root part of `path`: 3 for "X:...", and for a path that
// opens with '\' everything through the third separator counted from index
// 1 ("\\server\share\"); 0 for anything else.
std::size_t RootLength(const std::u16string& path) {
  if (path.size() >= 3 && path[1] == u':') return 3;
  if (path.empty() || !platform::IsPathSeparator(path[0])) return 0;
  // For "\\server\share\x" the separators counted are at indexes 1, 8 and 14, so the result is 15,
  // the length of "\\server\share\".
  int separators = 0;
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (platform::IsPathSeparator(path[i]) && ++separators == 3) return i + 1;
  }
  // Fewer than three separators, as in "\\server\", means there is no root to return to, and
  // normalize_path then refuses a name like "\x".
  return 0;
}

// The prefix is 8 characters long, which is where the index 8 in IsShareLongPath and in
// winnt_dir::entry_at comes from.
bool IsUncLongPathNoCase(const std::u16string& path) { return StartsWithNoCase(path, u"\\\\?\\UNC\\"); }

// \\?\UNC\server\share: exactly one '\' after the prefix.
bool IsShareLongPath(const std::u16string& path) {
  if (!IsUncLongPathNoCase(path)) return false;
  // In "\\?\UNC\srv\share" the search finds the '\' at index 11. Something must follow it, and a
  // further '\', as in "\\?\UNC\srv\share\dir", makes the path a folder below the share.
  std::size_t first = path.find(u'\\', 8);
  return first != std::u16string::npos && first + 1 < path.size() && path.find(u'\\', first + 1) == std::u16string::npos;
}

// Every call by path runs with the thread's network token for UNC paths and
// without WOW64 redirection.
class PathScope {
 public:
  explicit PathScope(const std::u16string& long_path) : network_(IsUncLongPathNoCase(long_path)) {}

 private:
  // The members are set up in this order and undone in reverse when the scope ends. Without the
  // second one, Windows would send a 32-bit process that asks for System32 to SysWOW64.
  network_token_scope network_;
  Common::Wow64FsRedirectionScope wow64_;
};

// The code is the file_error value to report, not the Win32 error. Where a function returns its
// error instead of leaving it in GetLastError, as the WNet calls do, the callers run SetLastError
// before they come here.
void Raise(file_object* object, Common::LineTag tag, const char* function, const std::u16string& path,
           std::uint32_t code) {
  object->set_error(MakeFunctionPathError(tag, function, path.c_str(), code, FileErrorText(code)));
}

// Callers write the Win32 call itself as the argument for ok, so it has finished before the body
// runs. Success also wipes an error left by an earlier call on the same object.
void Outcome(file_object* object, BOOL ok, Common::LineTag tag, const char* function, const std::u16string& path,
             std::uint32_t code) {
  if (ok) {
    object->clear_error();
  } else {
    Raise(object, tag, function, path, code);
  }
}

// The provider's record for one call; failures are stored in the object.
class SecurityRecord {
 public:
  SecurityRecord(const security_provider* provider, file_object* object) : provider_(provider) {
    // No provider is not a failure: get() stays null, and CreateFileW or CreateDirectoryW then
    // applies default security.
    if (provider == nullptr) return;
    attributes_ = provider->make(provider);
    if (attributes_ == nullptr) {
      object->set_error(MakeFileError(0x3A91C0D200000001, file_error::kNoMemory));
      failed_ = true;
      return;
    }
    if (DWORD status = provider->status(attributes_)) {
      // The record is released at once and the pointer reset, so the destructor does not free it a
      // second time.
      provider->free(attributes_);
      attributes_ = nullptr;
      // The provider hands its status back as a return value, so it is put where GetLastError can
      // find it before the error is built.
      SetLastError(status);
      object->set_error(MakeFunctionError(0x3A91C0D200000002, "GetSecurityAttributes", file_error::kAccessDenied,
                                          FileErrorText(file_error::kAccessDenied)));
      failed_ = true;
    }
  }
  // Frees through the provider that made the record, so the provider must outlive this object, and
  // this object must outlive the Win32 call that uses get().
  ~SecurityRecord() {
    if (attributes_ != nullptr) provider_->free(attributes_);
  }
  // A copy would free the same attributes twice.
  SecurityRecord(const SecurityRecord&) = delete;
  SecurityRecord& operator=(const SecurityRecord&) = delete;
  // Must be tested before get() is used: get() is null both after a failure and without a
  // provider, and going on after a failure would create the object with default security.
  bool failed() const { return failed_; }
  SECURITY_ATTRIBUTES* get() const { return attributes_; }

 private:
  const security_provider* provider_;
  SECURITY_ATTRIBUTES* attributes_ = nullptr;
  bool failed_ = false;
};

}  // namespace

// Turns a name into an absolute path that ends with '\'. The first part picks the starting prefix
// and the index i behind it, then the loop appends one component after another. With base "C:\a\"
// the name "..\b" gives "C:\b\". On false, out is untouched. True with an empty result is possible
// and stands for the list of drives, reached for example by ".." from "C:\".
bool normalize_path(const std::u16string& base, const char16_t* name, bool allow_stream, std::u16string* out) {
  if (name == nullptr || name[0] == u'\0') return false;
  const std::u16string_view text(name);
  const std::size_t n = text.size();
  // Reads past the end give a null character, so the prefix tests below can look ahead without
  // checking the length first.
  auto at = [&](std::size_t i) { return i < n ? text[i] : u'\0'; };

  std::u16string result;
  std::size_t i = 0;
  if (platform::IsPathSeparator(at(0)) && !platform::IsPathSeparator(at(1))) {
    std::size_t root = RootLength(base);
    // The list of drives has an empty base and so no root that "\x" could refer to.
    if (root == 0) return false;
    result = base.substr(0, root);
    i = 1;
  } else if (platform::IsPathSeparator(at(0)) && platform::IsPathSeparator(at(1)) && !(at(2) == u'?' && platform::IsPathSeparator(at(3)))) {
    // A UNC name is absolute, so the base plays no part. The loop adds server and share like
    // ordinary components: "\\srv\share" becomes "\\srv\share\".
    result = u"\\\\";
    i = 2;
  } else if (platform::IsPathSeparator(at(0)) && platform::IsPathSeparator(at(1))) {
    if (StartsWithNoCase(text.substr(4), u"UNC") && platform::IsPathSeparator(at(7))) {
      // "\\?\UNC\srv\share" is stored in the short form "\\srv\share\", so both spellings lead to
      // the same root. Index 8 is the first character of the server name.
      result = u"\\\\";
      i = 8;
    } else if (IsLetter(at(4)) && at(5) == u':' && (platform::IsPathSeparator(at(6)) || at(6) == u'\0')) {
      // "\\?\c:\x" is shortened to "C:\x\". The index stops at the separator behind the colon, or
      // at the end, and the loop skips the separator.
      result = {platform::AsciiUpper(at(4)), u':', u'\\'};
      i = 6;
    } else {
      // Volume and device names have no short form and keep the prefix, which long_path recognizes
      // and does not add again.
      result = u"\\\\?\\";
      i = 4;
    }
  } else if (IsLetter(at(0)) && at(1) == u':') {
    // "C:x" without a separator is relative to the base if the base is on that drive: base "C:\a\"
    // gives "C:\a\x\". On another drive it starts at the drive's root. The base's letter is
    // compared as it stands, which works because this function stores drive letters in upper case.
    if (!platform::IsPathSeparator(at(2)) && !base.empty() && base[0] == platform::AsciiUpper(at(0))) {
      result = base;
    } else {
      result = {platform::AsciiUpper(at(0)), u':', u'\\'};
    }
    i = 2;
  } else {
    result = base;
  }

  // Set once a ':' has opened a stream name. From then on a separator or a second ':' is refused,
  // so "a:b\c" and "a:b:c" both fail.
  bool in_stream = false;
  while (true) {
    // Runs of separators count as one, so "a\\b" equals "a\b".
    while (i < n && platform::IsPathSeparator(text[i])) {
      if (in_stream) return false;
      ++i;
    }
    if (i >= n) break;
    const std::size_t start = i;
    while (i < n && !platform::IsPathSeparator(text[i]) && text[i] != u':') {
      if (IsRefused(text[i])) return false;
      ++i;
    }
    std::u16string component(text.substr(start, i - start));
    const bool colon = i < n;
    const bool stream_colon = colon && text[i] == u':';
    // With an empty result there is no directory that could own the stream. The colon of a drive
    // prefix does not come here, since the prefix code has already stepped over it.
    if (stream_colon && (!allow_stream || in_stream || result.empty())) return false;
    if (component.empty()) {
      // A ':' right after a separator: the stream of the directory so far.
      ++i;
      // A bare ':' with no stream name behind it is refused.
      if (i >= n) return false;
      // The '\' closing the directory has to go before the colon: base "C:\a\" and ":s" give
      // "C:\a:s\". A root keeps its separator, because "C::s" would no longer name the root
      // directory: "C:\" gives "C:\:s\".
      if (result.size() > RootLength(result)) result.pop_back();
      result += u':';
      in_stream = true;
      continue;
    }
    // Dropping "." leaves the base as it is, which self_entry relies on when it asks long_path for
    // ".".
    if (!in_stream && !stream_colon && component == u".") continue;
    if (!in_stream && !stream_colon && component == u"..") {
      // There is nothing above the list of drives, so ".." stays there.
      if (result.empty()) continue;
      // The search starts before the closing '\'. "C:\a\b\" is cut after index 4 to "C:\a\" and
      // "\\srv\share\" to "\\srv\". For "C:\" nothing is found, and for "\\srv\" the cut would
      // leave the bare "\\", so both go up to the empty path.
      std::size_t cut = result.size() >= 2 ? result.find_last_of(u'\\', result.size() - 2) : std::u16string::npos;
      if (cut == std::u16string::npos || cut + 1 < 3) {
        result.clear();
      } else {
        result.resize(cut + 1);
      }
      continue;
    }
    while (!component.empty() && (component.back() == u' ' || component.back() == u'.')) component.pop_back();
    // The loop above has removed trailing spaces and dots, as Win32 does for ordinary paths but
    // not for those with the "\\?\" prefix. "name. " becomes "name", while "..." ends up empty and
    // is refused. An empty result means a plain name was given in the list of drives, which has no
    // such entries.
    if (component.empty() || component.size() > 255 || result.empty()) return false;
    result += component;
    if (stream_colon) {
      ++i;
      // A colon at the very end names no stream and is dropped: "file:" gives the same path as
      // "file".
      if (i >= n) {
        result += u'\\';
        break;
      }
      result += u':';
      in_stream = true;
    } else {
      result += u'\\';
    }
  }
  // A server or volume name must have followed these prefixes. Going up from "\\?\Volume{x}\" also
  // ends here, since it leaves the bare "\\?\".
  if (result == u"\\\\" || result == u"\\\\?\\") return false;
  *out = std::move(result);
  return true;
}

// --- winnt_dir: paths ----------------------------------------------------------

bool winnt_dir::accepts_path(const std::u16string&) { return true; }

// Produces the form handed to Win32, with prefix and without closing '\'. It fails for the list of
// drives, which has no path of its own.
bool winnt_dir::long_path(const char16_t* name, bool allow_stream, std::u16string* out) const {
  std::u16string path;
  if (!normalize_path(root_, name, allow_stream, &path) || path.empty()) return false;
  path.pop_back();
  if (path[0] != u'\\') {
    // "C:\a" becomes "\\?\C:\a", which lifts the MAX_PATH limit.
    path.insert(0, u"\\\\?\\");
  } else if (path.compare(0, 3, u"\\\\?") != 0) {
    // Inserting behind the first '\' reuses both leading separators: "\\srv\share" becomes
    // "\\?\UNC\srv\share".
    path.insert(1, u"\\?\\UNC");
  }
  *out = std::move(path);
  return true;
}

// Resolves a dummy name and cuts it off again, which leaves the closing '\' that long_path would
// drop: "C:\a\" goes through "\\?\C:\a\x" to "\\?\C:\a\". With an empty root the dummy cannot be
// resolved, so the list of drives gives false.
bool winnt_dir::own_long_path(std::u16string* out) const {
  std::u16string path;
  if (!long_path(u"x", false, &path)) return false;
  path.pop_back();
  *out = std::move(path);
  return true;
}

bool winnt_dir::volume_path(std::u16string* out) const {
  std::u16string own;
  if (!own_long_path(&own)) return false;
  own.pop_back();
  // The volume's path can be longer than the text passed in by a closing '\', and the null needs a
  // place too. "\\?\C:" has 6 characters and "\\?\C:\" with its null takes 8.
  std::unique_ptr<char16_t[]> buffer(new (std::nothrow) char16_t[own.size() + 2]);
  if (buffer == nullptr) return false;
  PathScope scope(own);
  if (!GetVolumePathNameW(own.c_str(), buffer.get(), static_cast<DWORD>(own.size() + 2))) return false;
  *out = buffer.get();
  return true;
}

// --- factories -------------------------------------------------------------------

namespace {

// The mode belongs to the whole process. Without it, a drive with no medium can make Windows show
// a message box instead of returning an error. The static local makes the call happen once, also
// with several threads.
void SetErrorModeOnce() {
  static const bool done = [] {
    SetErrorMode(SEM_FAILCRITICALERRORS);
    return true;
  }();
  (void)done;
}

}  // namespace

// For a buffer that is too small GetCurrentDirectoryW returns the size it needs, so a length above
// MAX_PATH counts as failure like 0 does. The Windows directory is the second choice and an empty
// string the last.
std::u16string ReadStartDirectory() {
  char16_t buffer[MAX_PATH + 1];
  DWORD length = GetCurrentDirectoryW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) length = GetWindowsDirectoryW(buffer, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return {};
  return std::u16string(buffer, length);
}

// An empty root stands for the list of drives. The caller owns the object and gets null when
// memory runs out.
winnt_dir* create_root_dir() {
  SetErrorModeOnce();
  return new (std::nothrow) winnt_dir(u"");
}

winnt_dir* create_current_dir() {
  SetErrorModeOnce();
  // Read on the first call and kept, so a later change of the process's current directory has no
  // effect on directories created here.
  static const std::u16string start = [] {
    std::u16string text = ReadStartDirectory();
    std::u16string root;
    // Without a usable start path the directory is the list of drives instead of an error.
    if (text.empty() || !normalize_path(u"", text.c_str(), false, &root)) root.clear();
    return root;
  }();
  return new (std::nothrow) winnt_dir(start);
}

// --- winnt_dir: slots of the Win32 layer -----------------------------------------

win32_dir* winnt_dir::open_subdir(const char16_t* path) {
  // Works on the text alone and does not look at the disk, so a folder that does not exist still
  // gives an object and the error comes with its first use. The path may be absolute or lead
  // upwards; ".." from "C:\" opens the list of drives.
  std::u16string root;
  if (!normalize_path(root_, path, false, &root)) {
    set_error(MakeFileError(0x3A91C0D200000003, file_error::kOpen));
    return nullptr;
  }
  auto* dir = new (std::nothrow) winnt_dir(std::move(root));
  if (dir == nullptr) {
    set_error(MakeFileError(0x3A91C0D200000004, file_error::kNoMemory));
    return nullptr;
  }
  clear_error();
  return dir;
}

// Failure is reported as null, not INVALID_HANDLE_VALUE, with the reason stored in the object. The
// caller has to close a returned handle. Names may address a stream, as in "file:s".
HANDLE winnt_dir::create_file_handle(const char16_t* name, const security_provider* security, DWORD access,
                                     DWORD share_mode, DWORD disposition, DWORD flags) {
  // CREATE_ALWAYS alone counts as creating. Other dispositions are reported as a failed open, even
  // if they can create a file. This affects the error and not the call itself.
  const bool creating = disposition == CREATE_ALWAYS;
  const std::uint32_t code = creating ? file_error::kCreate : file_error::kOpen;
  // These are labels for the error text; the one function called is CreateFileW.
  const char* function = !creating ? "OpenFileW" : (flags & FILE_FLAG_NO_BUFFERING) ? "CreateFileNoCacheW" : "CreateFileW";
  std::u16string path;
  if (!long_path(name, true, &path)) {
    set_error(MakeFileError(0x3A91C0D200000005, code));
    return nullptr;
  }
  // A refusal returns without an error being set at this point, so accepts_path has to leave one
  // in the object. The iterator's constructor depends on this too when it takes the directory's
  // error over.
  if (!accepts_path(path)) return nullptr;
  // Declared outside the block below, so the attributes stay alive until CreateFileW has returned.
  SecurityRecord record(security, this);
  if (record.failed()) return nullptr;
  HANDLE handle;
  {
    PathScope scope(path);
    handle = CreateFileW(path.c_str(), access, share_mode, record.get(), disposition, flags, nullptr);
  }
  if (handle == INVALID_HANDLE_VALUE) {
    Raise(this, 0x3A91C0D200000006, function, path, code);
    return nullptr;
  }
  clear_error();
  return handle;
}

HANDLE winnt_dir::change_notification() {
  std::u16string path;
  if (!own_long_path(&path)) {
    set_error(MakeFileError(0x3A91C0D200000007, file_error::kOpen));
    return nullptr;
  }
  if (!accepts_path(path)) return nullptr;
  HANDLE handle;
  {
    PathScope scope(path);
    // FALSE limits the watch to this folder without its subfolders. The handle goes to the caller
    // and is closed with FindCloseChangeNotification, not CloseHandle.
    handle = FindFirstChangeNotificationW(path.c_str(), FALSE,
                                          FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                              FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
  }
  if (handle == INVALID_HANDLE_VALUE) {
    Raise(this, 0x3A91C0D200000008, "FindFirstChangeNotificationW", path, file_error::kOpen);
    return nullptr;
  }
  clear_error();
  return handle;
}

namespace {

// WNetAddConnection3W, first to the server alone when the name is
// \\server\rest: a connection to the server serves all its shares, and only
// a missing logon session or conflicting credentials make the share worth a
// try of its own. A redirected drive (local name set) needs its share.
DWORD AddNetworkConnection(HWND owner, NETRESOURCEW* record, const char16_t* password, const char16_t* user) {
  // Windows may ask for a name and password only if there is a window to own the dialog.
  const DWORD flags = owner != nullptr ? CONNECT_INTERACTIVE : 0;
  const std::u16string remote(record->lpRemoteName);
  // For "\\srv\share" the '\' is found at index 5, which makes the server part "\\srv". A name
  // without a share gives npos and goes straight to the last call.
  const std::size_t cut = remote.size() > 2 && remote[0] == u'\\' && remote[1] == u'\\' ? remote.find(u'\\', 2)
                                                                                        : std::u16string::npos;
  if (cut != std::u16string::npos && record->lpLocalName == nullptr) {
    std::u16string server = remote.substr(0, cut);
    // The attempt uses a copy, so the caller's record still names the share if the second call is
    // needed.
    NETRESOURCEW first = *record;
    first.lpRemoteName = server.data();
    DWORD result = WNetAddConnection3W(owner, &first, password, user, flags);
    // Success and other failures, a wrong password for instance, end here. Trying the share as
    // well would send the same credentials again.
    if (result != ERROR_NO_SUCH_LOGON_SESSION && result != ERROR_SESSION_CREDENTIAL_CONFLICT) return result;
  }
  return WNetAddConnection3W(owner, record, password, user, flags);
}

}  // namespace

// Connects the server or share this directory lies on. A UNC root supplies the remote name
// directly; for a drive letter Windows is asked which share it remembers. Null user or password
// are passed on to WNetAddConnection3W, which then uses its defaults.
void winnt_dir::connect_network(const char16_t* user, const char16_t* password, HWND owner) {
  std::u16string remote;
  // True for a root like "\\srv\", whose first '\' from index 2 on is also its last character. It
  // needs its own branch because RootLength gives 0 for it and normalizing "\" would fail.
  const bool server_root = root_.size() > 3 && platform::IsPathSeparator(root_[0]) && platform::IsPathSeparator(root_[1]) &&
                           root_.find(u'\\', 2) == root_.size() - 1;
  if (server_root) {
    remote = root_.substr(0, root_.size() - 1);
  } else {
    std::u16string own_root;
    // Goes up to the drive or share: "C:\a\" gives "C:\" and "\\srv\share\a\" gives
    // "\\srv\share\". The closing '\' is cut off below, since the WNet functions expect "C:" and
    // "\\srv\share".
    if (!normalize_path(root_, u"\\", false, &own_root) || own_root.empty()) {
      set_error(MakeFileError(0x3A91C0D200000025, root_.empty() ? file_error::kNotSupported : file_error::kOpen));
      return;
    }
    remote = own_root.substr(0, own_root.size() - 1);
  }

  NETRESOURCEW record{};
  record.dwType = RESOURCETYPE_DISK;
  // The record holds bare pointers into these strings and into remote, so they are declared where
  // they outlive the connection attempts.
  std::u16string local, remembered;
  if (remote[0] == u'\\') {
    record.lpRemoteName = remote.data();
  } else {
    // A drive: connected already, not a network drive, or remembered only.
    DWORD size = 240;
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[size]);
    DWORD result = buffer == nullptr ? ERROR_NOT_ENOUGH_MEMORY
                                     : WNetGetUniversalNameW(remote.c_str(), REMOTE_NAME_INFO_LEVEL, buffer.get(), &size);
    if (result == ERROR_MORE_DATA) {
      // Windows has put the size it needs into the variable; the second call gets that and a
      // little more.
      size += 16;
      buffer.reset(new (std::nothrow) BYTE[size]);
      result = buffer == nullptr ? ERROR_NOT_ENOUGH_MEMORY
                                 : WNetGetUniversalNameW(remote.c_str(), REMOTE_NAME_INFO_LEVEL, buffer.get(), &size);
    }
    // The drive is connected already, which counts as success.
    if (result == NO_ERROR) {
      clear_error();
      return;
    }
    if (result == ERROR_NOT_CONNECTED) {
      set_error(MakeFileError(0x3A91C0D200000026, file_error::kNotSupported));
      return;
    }
    if (result != ERROR_CONNECTION_UNAVAIL) {
      SetLastError(result);
      Raise(this, 0x3A91C0D200000027, "WNetGetUniversalNameW", remote, file_error::kOpen);
      return;
    }
    REMOTE_NAME_INFOW info;
    // ERROR_CONNECTION_UNAVAIL still fills the buffer with the remembered name. Its pointers lead
    // into the buffer, which ends with this block, so the text is copied into a string that lives
    // longer.
    std::memcpy(&info, buffer.get(), sizeof info);
    local = remote;
    remembered = info.lpConnectionName == nullptr ? u"" : info.lpConnectionName;
    // With a local name set, AddNetworkConnection skips the attempt on the server alone and
    // connects the drive to its share.
    record.lpLocalName = local.data();
    record.lpRemoteName = remembered.data();
  }

  const std::u16string target(record.lpRemoteName);
  DWORD result;
  {
    const bool unc = target.size() > 1 && target[0] == u'\\' && target[1] == u'\\';
    network_token_scope network(unc);
    Common::Wow64FsRedirectionScope wow64;
    result = AddNetworkConnection(owner, &record, password, user);
    if (result == ERROR_SESSION_CREDENTIAL_CONFLICT && unc) {
      // Another user's connections to the server stand in the way. They are
      // cancelled without force: open files of other programs stay intact.
      std::u16string server = target.substr(2, target.find(u'\\', 2) == std::u16string::npos
                                                   ? std::u16string::npos
                                                   : target.find(u'\\', 2) - 2);
      // The server is passed without its leading separators: "\\srv\share" gives "srv". After this
      // there is one more attempt, and its result is final.
      Common::CancelNetworkConnections(server.c_str());
      result = AddNetworkConnection(owner, &record, password, user);
    }
  }
  if (result != NO_ERROR) {
    SetLastError(result);
    Raise(this, 0x3A91C0D200000028, "WNetAddConnection3W", target, file_error::kAccessDenied);
    return;
  }
  clear_error();
}

i_dir* winnt_dir::open_special(std::uint32_t kind) {
  // Kinds other than the temporary folder are left to the base class.
  if (kind != entry_kind::kTemporary) return win32_dir::open_special(kind);
  char16_t buffer[MAX_PATH];
  const DWORD length = GetTempPathW(MAX_PATH, buffer);
  if (length == 0 || length >= MAX_PATH) {
    // A buffer that is too small makes GetTempPathW return the needed size rather than report an
    // error, so a matching code is set for the message.
    if (length >= MAX_PATH) SetLastError(ERROR_INSUFFICIENT_BUFFER);
    set_error(MakeFunctionError(0x3A91C0D200000029, "GetTempPathW", file_error::kOpen, FileErrorText(file_error::kOpen)));
    return nullptr;
  }
  std::u16string root;
  if (!normalize_path(root_, std::u16string(buffer, length).c_str(), false, &root)) {
    set_error(MakeFileError(0x3A91C0D20000002A, file_error::kOpen));
    return nullptr;
  }
  return open_subdir(root.c_str());
}

// Identical text is settled without copying. Otherwise upper-case copies are compared, so case
// alone makes no difference. Both pointers must have count characters to read; a null character
// does not end the comparison.
bool winnt_dir::compare_chars(const char16_t* a, const char16_t* b, std::size_t count) {
  if (std::u16string_view(a, count) == std::u16string_view(b, count)) return true;
  std::u16string x(a, count), y(b, count);
  Common::ToUpperCase(x);
  Common::ToUpperCase(y);
  return x == y;
}

// Zero in sector_size_ means not asked yet. If the disk gives no answer, 512 is used and kept as
// well, so a failure is neither repeated nor stored as an error.
std::uint32_t winnt_dir::sector_size() {
  if (sector_size_ != 0) return sector_size_;
  std::uint32_t size = 512;
  std::u16string path;
  if (own_long_path(&path)) {
    DWORD sectors = 0, bytes = 0, free_clusters = 0, clusters = 0;
    PathScope scope(path);
    BOOL ok = GetDiskFreeSpaceW(path.c_str(), &sectors, &bytes, &free_clusters, &clusters);
    std::u16string volume;
    // GetDiskFreeSpaceW wants the root of a volume, so a plain folder gets a second try with its
    // volume's path. The error is tested first, because the calls in volume_path can overwrite it.
    if (!ok && GetLastError() == ERROR_DIR_NOT_ROOT && volume_path(&volume)) {
      ok = GetDiskFreeSpaceW(volume.c_str(), &sectors, &bytes, &free_clusters, &clusters);
    }
    if (ok && bytes != 0) size = bytes;
  }
  sector_size_ = size;
  return sector_size_;
}

// --- winnt_dir: listing ----------------------------------------------------------

i_dir::iterator* winnt_dir::adopt(i_dir::iterator* it, bool listing) {
  // Takes ownership of the new iterator. Null means that memory ran out. If the iterator carries
  // an error, the error moves to the directory and the iterator is deleted, so callers of the
  // directory find failures in one place.
  if (it == nullptr) {
    set_error(MakeFileError(0x3A91C0D200000009, file_error::kNoMemory));
    return nullptr;
  }
  // A listing that is merely at its end is a valid empty folder and is returned. For a single
  // entry the callers pass false, and the end counts as an error like others.
  if (it->error_pending() && !(listing && it->ok_or_end())) {
    set_error(it->TakeError());
    delete it;
    return nullptr;
  }
  clear_error();
  return it;
}

i_dir::iterator* winnt_dir::entry_at(const std::u16string& path, bool listing) {
  // The listing test matters for a server's own folder: "\\?\UNC\srv\*" has the shape of a share
  // path and would be taken for a share named "*".
  if (!listing && IsShareLongPath(path)) {
    // \\?\UNC\server\share names the share \\server\share.
    return adopt(new (std::nothrow) share_iterator(u"\\\\" + path.substr(8)), false);
  }
  return adopt(new (std::nothrow) iterator(this, path), listing);
}

i_dir::iterator* winnt_dir::iterate() {
  if (root_.empty()) {
    letter_iterator* drives_it = drives();
    if (drives_it == nullptr) return nullptr;
    // Moves to the first drive; find and self_entry use place() instead to go straight to one
    // letter.
    drives_it->next();
    return adopt(drives_it, true);
  }
  std::u16string path;
  if (!own_long_path(&path)) {
    set_error(MakeFileError(0x3A91C0D20000000A, file_error::kOpen));
    return nullptr;
  }
  // The path ends with '\', so the pattern becomes "\\?\C:\a\*".
  return entry_at(path + u"*", true);
}

// Looks up one entry of this directory. The plain-name check comes first because long_path would
// accept "..\x" or an absolute path and so leave the directory.
i_dir::iterator* winnt_dir::find(const char16_t* name) {
  if (!is_plain_name(name, root_.empty())) {
    set_error(MakeFileError(0x3A91C0D20000000B, file_error::kOpen));
    return nullptr;
  }
  if (root_.empty()) {
    letter_iterator* drives_it = drives();
    if (drives_it == nullptr) return nullptr;
    // In the list of drives the first character of the name selects the entry.
    drives_it->place(name[0]);
    return adopt(drives_it, false);
  }
  std::u16string path;
  if (!long_path(name, false, &path)) {
    set_error(MakeFileError(0x3A91C0D20000000C, file_error::kOpen));
    return nullptr;
  }
  return entry_at(path, false);
}

// Identifiers may come from anywhere, so their names get the same check as
// find's: a ".." or a path must not reach outside the directory.
i_dir::iterator* winnt_dir::iterate_from(const file_identifier* id) { return find(NameOf(id)); }

// Describes the directory itself. An ordinary folder is found as an entry of its parent, but the
// list of drives, drive roots and volume roots are not entries of a folder, so they get iterators
// of their own.
i_dir::iterator* winnt_dir::self_entry() {
  if (root_.empty()) return adopt(new (std::nothrow) windows_dir::root_iterator, false);
  if (root_.size() == 3 && root_[1] == u':') {
    letter_iterator* drives_it = drives();
    if (drives_it == nullptr) return nullptr;
    drives_it->place(root_[0]);
    return adopt(drives_it, false);
  }
  // Matches "\\?\Volume{x}\": the first '\' behind the prefix is also the last character. A folder
  // on that volume has a further '\' and goes the ordinary way.
  const bool volume_root = root_.size() > 5 && root_.compare(0, 4, u"\\\\?\\") == 0 &&
                           root_.find(u'\\', 4) == root_.size() - 1;
  // The prefix has 22 characters, so the search begins at the device name.
  const bool device_root = root_.size() > 22 && StartsWithNoCase(root_, u"\\\\?\\GLOBALROOT\\DEVICE\\") &&
                           root_.find(u'\\', 22) == root_.size() - 1;
  if (volume_root || device_root) {
    UINT type;
    {
      PathScope scope(root_);
      type = GetDriveTypeW(root_.c_str());
    }
    if (type == DRIVE_NO_ROOT_DIR) {
      // GetDriveTypeW reports a missing root through its return value, so the Win32 code for the
      // message is set by hand.
      SetLastError(ERROR_PATH_NOT_FOUND);
      set_error(MakeFunctionPathError(0x3A91C0D20000000D, "GetDriveTypeW", root_.c_str(), file_error::kFileNotFound,
                                      FileErrorText(file_error::kFileNotFound)));
      return nullptr;
    }
    // Leaves the bare name: "\\?\Volume{x}\" becomes "Volume{x}" once the closing '\' is gone too.
    std::u16string name = device_root ? root_.substr(22) : root_.substr(4);
    name.pop_back();
    return adopt(new (std::nothrow) volume_self_iterator(std::move(name), entry_kind::FromDriveType(type)), false);
  }
  std::u16string path;
  // Gives the folder's path without closing '\', such as "\\?\C:\a", so that FindFirstFileW
  // returns the entry of the folder and not its contents. For a share root, entry_at chooses the
  // share iterator.
  if (!long_path(u".", false, &path)) {
    set_error(MakeFileError(0x3A91C0D20000000E, file_error::kOpen));
    return nullptr;
  }
  return entry_at(path, false);
}

// Compares upper-case copies by character value, so the order does not follow a language's sorting
// rules. A missing name counts as empty and comes before the others.
int winnt_dir::compare_names(const file_identifier* a, const file_identifier* b) {
  const char16_t* x = NameOf(a);
  const char16_t* y = NameOf(b);
  std::u16string left = x == nullptr ? u"" : x, right = y == nullptr ? u"" : y;
  Common::ToUpperCase(left);
  Common::ToUpperCase(right);
  int order = left.compare(right);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

std::uint32_t winnt_dir::kind() {
  std::u16string path;
  if (!own_long_path(&path)) return entry_kind::kOtherDrive;
  if (!accepts_path(path)) return entry_kind::kRemoteDrive;
  PathScope scope(path);
  UINT type = GetDriveTypeW(path.c_str());
  std::u16string volume;
  // For a folder that is not a root the system can answer DRIVE_NO_ROOT_DIR; the type is then
  // taken from the volume it lies on.
  if (type == DRIVE_NO_ROOT_DIR && volume_path(&volume)) type = GetDriveTypeW(volume.c_str());
  return entry_kind::FromDriveType(type);
}

void winnt_dir::free_space(std::uint64_t* total, std::uint64_t* free, std::uint64_t* available) {
  *total = *free = *available = 0;
  std::u16string path;
  if (!own_long_path(&path)) {
    set_error(MakeFileError(0x3A91C0D20000000F, file_error::kRead));
    return;
  }
  if (!accepts_path(path)) return;
  // Under disk quotas the space open to the caller can be smaller than the free space of the
  // volume, hence two separate values. On failure the three results stay at the zeros set above.
  ULARGE_INTEGER to_caller{}, all{}, all_free{};
  BOOL ok;
  {
    PathScope scope(path);
    ok = GetDiskFreeSpaceExW(path.c_str(), &to_caller, &all, &all_free);
  }
  if (!ok) {
    Raise(this, 0x3A91C0D200000010, "GetDiskFreeSpaceExW", path, file_error::kRead);
    return;
  }
  *total = all.QuadPart;
  *free = all_free.QuadPart;
  *available = to_caller.QuadPart;
  clear_error();
}

void winnt_dir::volume_info(char16_t* label, std::uint32_t size) {
  if (label != nullptr && size != 0) label[0] = 0;
  std::u16string path;
  if (!own_long_path(&path)) {
    set_error(MakeFileError(0x3A91C0D200000011, file_error::kNotSupported));
    return;
  }
  if (!accepts_path(path)) return;
  // The label belongs to the volume: a folder below its root asks the root.
  std::u16string volume;
  // If the volume's path cannot be found, the folder's own path is tried. Both end with the '\'
  // that GetVolumeInformationW requires.
  if (volume_path(&volume)) path = volume;
  BOOL ok;
  {
    PathScope scope(path);
    ok = GetVolumeInformationW(path.c_str(), label, size, nullptr, nullptr, nullptr, nullptr, 0);
  }
  if (!ok) {
    // A failed call may have left part of a text, so the label is emptied again.
    if (label != nullptr && size != 0) label[0] = 0;
    Raise(this, 0x3A91C0D200000012, "GetVolumeInformationW", path, file_error::kRead);
    return;
  }
  clear_error();
}

// --- winnt_dir: changes ----------------------------------------------------------

void winnt_dir::delete_file(const char16_t* name) {
  // With a stream name such as "file:s" the stream alone is deleted and the file remains.
  std::u16string path;
  if (!long_path(name, true, &path)) {
    set_error(MakeFileError(0x3A91C0D200000013, file_error::kDelete));
    return;
  }
  if (!accepts_path(path)) return;
  // Lasts to the end of the method, so the probe below sees the path with the same token and
  // without redirection.
  PathScope scope(path);
  if (DeleteFileW(path.c_str())) {
    clear_error();
    return;
  }
  Raise(this, 0x3A91C0D200000014, "DeleteFileW", path, file_error::kDelete);
  if (error().GetCode() != file_error::kAccessDenied) return;
  // Access denied also answers for a name that is not there: look again.
  HANDLE probe = CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  // The name exists and can be opened for deletion, so the first error stands.
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    return;
  }
  if (GetLastError() != ERROR_FILE_NOT_FOUND) return;
  // Taken out of the object before the new error is stored, so that "access denied" survives as
  // the cause of "file not found".
  Common::Error denied = TakeError();
  Common::Error missing(CreateFunctionPathErrorNode(0x3A91C0D200000015, file_error::kFileNotFound,
                                                    FileErrorText(file_error::kFileNotFound), "DeleteFileW",
                                                    path.c_str()));
  missing.SetCause(std::move(denied));
  set_error(std::move(missing));
}

void winnt_dir::move(const char16_t* old_name, const char16_t* new_name) {
  std::u16string from, to;
  if (!long_path(old_name, true, &from) || !long_path(new_name, true, &to)) {
    Common::Error error = MakeFileError(0x3A91C0D200000016, file_error::kRename);
    // No Win32 call has failed yet at this point, so the cause is supplied by hand.
    error.AddWin32Cause(ERROR_INVALID_NAME);
    set_error(std::move(error));
    return;
  }
  if (!accepts_path(from) || !accepts_path(to)) return;
  if (network_token() != nullptr && IsUncLongPathNoCase(from) != IsUncLongPathNoCase(to)) {
    // One token cannot serve both sides of the move.
    set_error(MakeFileError(0x3A91C0D200000017, file_error::kAccessDenied));
    return;
  }
  PathScope scope(from);
  // The copy flag lets a file move to another volume by copying and deleting it. Without the
  // replace flag, an existing target makes the call fail.
  Outcome(this, MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_COPY_ALLOWED), 0x3A91C0D200000018, "MoveFileW", from,
          file_error::kRename);
}

void winnt_dir::create_dir_secure(const char16_t* name, const security_provider* security) {
  std::u16string path;
  if (!long_path(name, false, &path)) {
    set_error(MakeFileError(0x3A91C0D200000019, file_error::kCreate));
    return;
  }
  if (!accepts_path(path)) return;
  SecurityRecord record(security, this);
  if (record.failed()) return;
  PathScope scope(path);
  Outcome(this, CreateDirectoryW(path.c_str(), record.get()), 0x3A91C0D20000001A, "CreateDirectoryW", path,
          file_error::kCreate);
}

// Windows refuses a folder that is not empty. For a junction it removes the link and leaves the
// target's contents alone.
void winnt_dir::remove_dir(const char16_t* name) {
  std::u16string path;
  if (!long_path(name, false, &path)) {
    set_error(MakeFileError(0x3A91C0D20000001B, file_error::kDelete));
    return;
  }
  if (!accepts_path(path)) return;
  PathScope scope(path);
  Outcome(this, RemoveDirectoryW(path.c_str()), 0x3A91C0D20000001C, "RemoveDirectoryW", path, file_error::kDelete);
}

void winnt_dir::set_attributes(const char16_t* name, std::uint32_t attributes) {
  std::u16string path;
  if (!long_path(name, true, &path)) {
    set_error(MakeFileError(0x3A91C0D20000001D, file_error::kCreate));
    return;
  }
  if (!accepts_path(path)) return;
  PathScope scope(path);
  Outcome(this, SetFileAttributesW(path.c_str(), attributes), 0x3A91C0D20000001E, "SetFileAttributesW", path,
          file_error::kWrite);
}

// The new name comes first, as in CreateHardLinkW. Both names have to be on the same volume, and
// streams are not accepted in either.
void winnt_dir::hard_link(const char16_t* new_name, const char16_t* existing_name) {
  std::u16string link, existing;
  if (!long_path(new_name, false, &link) || !long_path(existing_name, false, &existing)) {
    set_error(MakeFileError(0x3A91C0D200000039, file_error::kCreate));
    return;
  }
  if (!accepts_path(link) || !accepts_path(existing)) return;
  Outcome(this, CreateHardLinkW(link.c_str(), existing.c_str(), nullptr), 0x3A91C0D20000003A, "CreateHardLinkW", link,
          file_error::kCreate);
}

// A junction is an empty directory that carries a reparse record with two names: the substitute
// name, which the system follows, and the print name, which is shown. Names and sizes are checked
// before the directory is created, so those failures leave nothing behind.
void winnt_dir::create_junction(const char16_t* name, const char16_t* target, void*, void*) {
  std::u16string link, long_target, short_target;
  if (!long_path(name, false, &link) || !long_path(target, false, &long_target) ||
      !normalize_path(root_, target, false, &short_target)) {
    set_error(MakeFileError(0x3A91C0D20000003B, file_error::kCreate));
    return;
  }
  if (!accepts_path(link)) return;
  // The print name keeps a drive root's '\' (D:\), and so must the target.
  std::u16string print = short_target;
  if (print.size() == 3 && print[1] == u':') {
    // For "D:\" long_path gave "\\?\D:", which names the device instead of its root folder.
    long_target += u'\\';
  } else {
    print.pop_back();
  }
  // The 20 bytes are a 16-byte header and a 2-byte null behind each name. For the target D:\x the
  // names have 8 and 4 characters, so the size is 16 + 8 + 20 = 44.
  const std::size_t size = 2 * long_target.size() + 2 * print.size() + 20;
  if (size > MAXIMUM_REPARSE_DATA_BUFFER_SIZE) {
    set_error(MakeFileError(0x3A91C0D20000003C, file_error::kCreate));
    return;
  }
  PathScope scope(link);
  // A directory that exists already is used as the place for the link.
  if (!CreateDirectoryW(link.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    Raise(this, 0x3A91C0D20000003D, "CreateDirectoryW", link, file_error::kCreate);
    return;
  }
  // Directories can be opened only with the backup flag. The reparse flag opens the directory
  // itself, even if it is a link already.
  HANDLE dir = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (dir == INVALID_HANDLE_VALUE) {
    Raise(this, 0x3A91C0D20000003E, "OpenDirectoryW", link, file_error::kCreate);
    RemoveDirectoryW(link.c_str());
    return;
  }
  // The buffer starts out zeroed, which supplies the nulls behind both names; the code below does
  // not write them.
  std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[MAXIMUM_REPARSE_DATA_BUFFER_SIZE]());
  if (buffer == nullptr) {
    CloseHandle(dir);
    RemoveDirectoryW(link.c_str());
    set_error(MakeFileError(0x3A91C0D20000003F, file_error::kNoMemory));
    return;
  }
  // \\?\C:\target becomes the NT form \??\C:\target.
  std::u16string substitute = long_target;
  substitute[1] = u'?';
  BYTE* data = buffer.get();
  platform::SetLe32(data, IO_REPARSE_TAG_MOUNT_POINT);
  // The stored length leaves out the first 8 bytes, which hold the tag, this length and a reserved
  // field. In the example above it is 36.
  platform::SetLe16(data + 4, static_cast<std::uint16_t>(size - 8));
  platform::SetLe16(data + 8, 0);
  platform::SetLe16(data + 10, static_cast<std::uint16_t>(2 * substitute.size()));
  // The print name starts behind the substitute name and its null, at 2 * 8 + 2 = 18 in the
  // example. Offsets count from the start of the name area at byte 16.
  platform::SetLe16(data + 12, static_cast<std::uint16_t>(2 * substitute.size() + 2));
  platform::SetLe16(data + 14, static_cast<std::uint16_t>(2 * print.size()));
  BYTE* names = data + 16;
  for (std::size_t i = 0; i < substitute.size(); ++i) platform::SetLe16(names + 2 * i, substitute[i]);
  names += 2 * substitute.size() + 2;
  for (std::size_t i = 0; i < print.size(); ++i) platform::SetLe16(names + 2 * i, print[i]);
  DWORD returned = 0;
  if (DeviceIoControl(dir, FSCTL_SET_REPARSE_POINT, data, static_cast<DWORD>(size), nullptr, 0, &returned, nullptr)) {
    CloseHandle(dir);
    clear_error();
    return;
  }
  Raise(this, 0x3A91C0D200000040, "FSCTL_SET_REPARSE_POINT", link, file_error::kCreate);
  CloseHandle(dir);
  // Follows CloseHandle because the handle was opened without sharing, and the directory could not
  // be removed while it is open.
  RemoveDirectoryW(link.c_str());
}

void winnt_dir::set_security(const char16_t* name, const security_provider* security) {
  std::u16string path;
  if (!long_path(name, true, &path)) {
    set_error(MakeFileError(0x3A91C0D200000041, file_error::kCreate));
    return;
  }
  if (!accepts_path(path)) return;
  SecurityRecord record(security, this);
  if (record.failed()) return;
  PSECURITY_DESCRIPTOR descriptor = record.get() == nullptr ? nullptr : record.get()->lpSecurityDescriptor;
  PathScope scope(path);
  // Replaces the access list alone; owner and group are not touched. The descriptor belongs to the
  // record, which lives until the method returns.
  Outcome(this, SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor), 0x3A91C0D200000042,
          "SetFileSecurityW", path, file_error::kWrite);
}

// Follows one link. If the entry id is a link, the result is the folder holding its target plus
// the target's last name. If this directory itself is a link, the result is the target directory
// with a copy of id. Otherwise the base class answers. On failure in this method both fields of
// out stay null and the error is in this object.
dir_pair* winnt_dir::resolve(dir_pair* out, const file_identifier* id, void* further) {
  out->dir = nullptr;
  out->id = nullptr;
  if (id != nullptr) {
    std::unique_ptr<i_dir::iterator> entry(iterate_from(id));
    const char16_t* target = entry ? entry->reparse_target() : nullptr;
    if (target != nullptr) {
      // The pair is the directory holding the target and its last name.
      const std::u16string text(target);
      const char16_t* rest = text.c_str();
      // Opened from this directory, which is where the link lies, so a relative target is resolved
      // from the right place. The call moves rest on to the last name inside text.
      std::unique_ptr<i_dir> parent(open_parent(&rest));
      if (!parent) return out;
      file_identifier* last = new (std::nothrow) the_identifier(rest);
      if (last == nullptr) {
        set_error(MakeFileError(0x3A91C0D200000043, file_error::kNoMemory));
        return out;
      }
      // Released only after the identifier exists; until then the smart pointer closes the parent
      // if something fails.
      out->dir = parent.release();
      out->id = last;
      clear_error();
      return out;
    }
  }
  std::unique_ptr<i_dir::iterator> self(self_entry());
  const char16_t* target = self ? self->reparse_target() : nullptr;
  if (target == nullptr) return i_dir::resolve(out, id, further);
  // A relative link is relative to the folder that holds the link, which
  // for the directory's own entry is its parent.
  std::u16string text(target);
  const bool relative = !(text.size() >= 2 && text[1] == u':') && !(text.size() >= 1 && platform::IsPathSeparator(text[0]));
  // For the directory C:\a\link with the target "x" this gives "..\x" and so C:\a\x.
  if (relative) text.insert(0, u"..\\");
  std::unique_ptr<i_dir> dir(open_dir(text.c_str()));
  if (!dir) return out;
  if (id != nullptr) {
    // The caller keeps its own id, and out gets a separate copy.
    out->id = id->clone();
    if (out->id == nullptr) {
      set_error(MakeFileError(0x3A91C0D200000044, file_error::kNoMemory));
      return out;
    }
  }
  out->dir = dir.release();
  clear_error();
  return out;
}

// --- iterators -------------------------------------------------------------------

winnt_dir::iterator::iterator(winnt_dir* dir, const std::u16string& pattern)
    : win32_dir::iterator(pattern.substr(0, pattern.rfind(u'\\') + 1), IsUncLongPathNoCase(pattern)) {
  // The base class receives the pattern's folder including its last '\' and whether it is a UNC
  // path. A constructor cannot return an error, so failures are stored in the iterator, and adopt
  // moves them back to the directory.
  if (!dir->accepts_path(pattern)) {
    set_error(dir->TakeError());
    return;
  }
  {
    PathScope scope(pattern);
    find_ = FindFirstFileW(pattern.c_str(), &data_);
  }
  if (find_ == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    // Concerns listing the top folder of a share. The closing '\' is cut off because
    // IsShareLongPath expects a path without it.
    if (error == ERROR_ACCESS_DENIED && IsShareLongPath(dir_.substr(0, dir_.size() - 1))) {
      set_error(MakeFileError(0x3A91C0D20000001F, file_error::kCanceled));
    } else if (error == ERROR_FILE_NOT_FOUND && !pattern.empty() && pattern.back() == u'*') {
      // An empty drive root has no "." or ".." entries, so the search finds nothing at all. That
      // is an empty listing and not a missing path.
      set_error(MakeFileError(0x3A91C0D200000020, file_error::kEnd));
    } else {
      Raise(this, 0x3A91C0D200000021, "FindFirstFileW", pattern, file_error::kOpen);
    }
    return;
  }
  std::u16string_view found(data_.cFileName);
  // A listing usually starts with these two, and the caller should see a real entry first.
  if (found == u"." || found == u"..") next();
}

void winnt_dir::iterator::next() {
  // A stored error stops the iteration until someone takes it, including one left by read_links,
  // owner or reparse_target.
  if (error_pending()) return;
  // Values cached for the previous entry must go before data_ is overwritten.
  forget_entry();
  if (find_ == INVALID_HANDLE_VALUE) {
    set_error(MakeFileError(0x3A91C0D200000022, file_error::kEnd));
    return;
  }
  while (true) {
    // The ordinary end of the folder comes this way too, with ERROR_NO_MORE_FILES as the Win32
    // error.
    if (!FindNextFileW(find_, &data_)) {
      set_error(MakeFunctionError(0x3A91C0D200000023, "FindNextFileW", file_error::kRead,
                                  FileErrorText(file_error::kRead)));
      close_find();
      return;
    }
    std::u16string_view found(data_.cFileName);
    if (found != u"." && found != u"..") return;
  }
}

file_identifier* winnt_dir::iterator::identifier() {
  if (!on_entry()) return nullptr;
  return new (std::nothrow) the_identifier(data_.cFileName);
}

std::uint32_t winnt_dir::iterator::kind() {
  if (!on_entry()) return entry_kind::kRegularFile;
  const DWORD attributes = data_.dwFileAttributes;
  const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // The reparse tag in dwReserved0 has a meaning only if the reparse attribute is set. Offline
  // entries are treated as plain files or folders.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && (attributes & FILE_ATTRIBUTE_OFFLINE) == 0) {
    const DWORD tag = data_.dwReserved0;
    if (tag == IO_REPARSE_TAG_SYMLINK) return directory ? entry_kind::kDirectorySymbolicLink : entry_kind::kSymbolicLink;
    if (tag == 0x80000009u) return entry_kind::kClusterSharedVolume;
    // This bit marks tags whose entry stands for another name, junctions among them. Symbolic
    // links carry it too, which is why they are tested first.
    if (directory && (tag & 0x20000000u) != 0) return entry_kind::kNameSurrogate;
  }
  return directory ? entry_kind::kDirectory : entry_kind::kRegularFile;
}

// Has to reset each value cached per entry; one left out would show up on the next entry. The link
// count of 1 and the index of 0 are also what callers get if read_links fails.
void winnt_dir::iterator::forget_entry() {
  owner_.clear();
  owner_read_ = false;
  target_.clear();
  target_read_ = false;
  has_target_ = false;
  links_ = 1;
  index_ = 0;
  links_read_ = false;
}

std::uint64_t winnt_dir::iterator::compressed_size() {
  if (!on_entry()) return 0;
  const std::u16string path = full_path();
  DWORD high = 0, low;
  {
    PathScope scope(path);
    low = GetCompressedFileSizeW(path.c_str(), &high);
  }
  // INVALID_FILE_SIZE can also be the genuine low half of a large size, so GetLastError decides.
  // On a real failure the plain size is returned and no error is stored.
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return size();
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

void winnt_dir::iterator::read_links() {
  if (links_read_ || !on_entry()) return;
  // Set before the attempt, so a failure is not repeated for the same entry.
  links_read_ = true;
  const std::u16string path = full_path();
  PathScope scope(path);
  // Asking for attributes alone works even while others have the file open. The flags admit
  // directories and make a link report its own values, not those of its target.
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    Raise(this, 0x3A91C0D20000002B, "OpenFileW", path, file_error::kOpen);
    return;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) {
    Raise(this, 0x3A91C0D20000002C, "GetFileInformationByHandleW", path, file_error::kNotSupported);
  } else {
    links_ = info.nNumberOfLinks;
    index_ = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  }
  CloseHandle(file);
}

std::uint32_t winnt_dir::iterator::link_count() {
  read_links();
  return links_;
}

std::uint64_t winnt_dir::iterator::file_index() {
  read_links();
  return index_;
}

// The text is cached once it has been read and stays valid until the iterator moves on. A failed
// attempt is not cached, so the next call tries again.
const char16_t* winnt_dir::iterator::owner() {
  if (!on_entry()) {
    if (!error_pending()) set_error(MakeFileError(0x3A91C0D20000002D, file_error::kEnd));
    return nullptr;
  }
  if (owner_read_) return owner_.c_str();
  const std::u16string path = full_path();
  PathScope scope(path);
  DWORD needed = 0;
  // The first call has no buffer and is expected to fail with ERROR_INSUFFICIENT_BUFFER while
  // reporting the size needed.
  if (!GetFileSecurityW(path.c_str(), OWNER_SECURITY_INFORMATION, nullptr, 0, &needed) &&
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    Raise(this, 0x3A91C0D20000002E, "GetFileSecurityW", path, file_error::kAccessDenied);
    return nullptr;
  }
  std::unique_ptr<BYTE[]> descriptor(new (std::nothrow) BYTE[needed == 0 ? 1 : needed]);
  if (descriptor == nullptr) {
    set_error(MakeFileError(0x3A91C0D20000002F, file_error::kNoMemory));
    return nullptr;
  }
  if (!GetFileSecurityW(path.c_str(), OWNER_SECURITY_INFORMATION, descriptor.get(), needed, &needed)) {
    Raise(this, 0x3A91C0D200000030, "GetFileSecurityW", path, file_error::kAccessDenied);
    return nullptr;
  }
  PSID sid = nullptr;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(descriptor.get(), &sid, &defaulted)) {
    Raise(this, 0x3A91C0D200000031, "GetSecurityDescriptorOwner", path, file_error::kAccessDenied);
    return nullptr;
  }
  char16_t text[256];
  // The sid points into the descriptor, so it is turned into text while that buffer exists. It is
  // null if the descriptor names no owner.
  if (sid == nullptr || !Common::SidToText(text, 256, sid)) {
    set_error(MakeFileError(0x3A91C0D200000032, file_error::kAccessDenied));
    return nullptr;
  }
  owner_ = text;
  owner_read_ = true;
  return owner_.c_str();
}

// Null has two meanings: the entry is not a junction or symbolic link, in which case no error is
// set, or reading it failed and the error is stored. The text belongs to the iterator and is
// replaced when it moves on.
const char16_t* winnt_dir::iterator::reparse_target() {
  if (!on_entry()) return nullptr;
  if (target_read_) return has_target_ ? target_.c_str() : nullptr;
  const DWORD attributes = data_.dwFileAttributes;
  const DWORD tag = data_.dwReserved0;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 || (attributes & FILE_ATTRIBUTE_OFFLINE) != 0 ||
      (tag != IO_REPARSE_TAG_MOUNT_POINT && tag != IO_REPARSE_TAG_SYMLINK)) {
    return nullptr;
  }
  const std::u16string path = full_path();
  std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[MAXIMUM_REPARSE_DATA_BUFFER_SIZE]);
  if (buffer == nullptr) {
    set_error(MakeFileError(0x3A91C0D200000033, file_error::kNoMemory));
    return nullptr;
  }
  DWORD returned = 0;
  {
    PathScope scope(path);
    // Reading the reparse record needs no access rights on the handle, so 0 is enough. The reparse
    // flag keeps Windows from following the link.
    HANDLE entry = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (entry == INVALID_HANDLE_VALUE) {
      Raise(this, 0x3A91C0D200000034, "OpenReparsePointW", path, file_error::kOpen);
      return nullptr;
    }
    const BOOL ok = DeviceIoControl(entry, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.get(),
                                    MAXIMUM_REPARSE_DATA_BUFFER_SIZE, &returned, nullptr);
    if (!ok) Raise(this, 0x3A91C0D200000035, "FSCTL_GET_REPARSE_POINT", path, file_error::kOpen);
    CloseHandle(entry);
    if (!ok) return nullptr;
  }
  // Header: tag, data length, reserved, then the substitute name's offset and
  // length within the path buffer; a symbolic link has a flags word before it.
  const BYTE* data = buffer.get();
  // The tag is read again from the record, since the entry may have changed after it was listed.
  // With fewer than 8 bytes there is no complete header, and 0 leads to the error below.
  const DWORD stored_tag = returned >= 8 ? platform::GetLe32(data) : 0;
  const std::size_t path_start = stored_tag == IO_REPARSE_TAG_SYMLINK ? 20 : 16;
  if ((stored_tag != IO_REPARSE_TAG_MOUNT_POINT && stored_tag != IO_REPARSE_TAG_SYMLINK) || returned < path_start) {
    set_error(MakeFileError(0x3A91C0D200000036, file_error::kOpen));
    return nullptr;
  }
  const std::size_t offset = platform::GetLe16(data + 8), length = platform::GetLe16(data + 10);
  // Keeps the loop inside the bytes received. Both values have 16 bits, so the sum cannot
  // overflow.
  if (path_start + offset + length > returned) {
    set_error(MakeFileError(0x3A91C0D200000037, file_error::kOpen));
    return nullptr;
  }
  std::u16string name;
  // The length is in bytes, two for each character; an odd last byte is ignored.
  for (std::size_t i = 0; i + 1 < length; i += 2) {
    const char16_t c = platform::GetLe16(data + path_start + offset + i);
    if (c == 0) break;
    name += c;
  }
  // Junctions have no flags word; at byte 16 their names already begin, so the tag is tested
  // before the flag is read.
  const bool relative = stored_tag == IO_REPARSE_TAG_SYMLINK && (platform::GetLe32(data + 16) & SYMLINK_FLAG_RELATIVE);
  if (!relative) {
    if (name.compare(0, 4, u"\\??\\") != 0) {
      set_error(MakeFileError(0x3A91C0D200000038, file_error::kOpen));
      return nullptr;
    }
    name.erase(0, 4);
    const bool drive_first = name.size() >= 2 && IsLetter(name[0]) && name[1] == u':';
    // A bare "C:" would be read by normalize_path as the current folder if that lies on C, so the
    // root is spelled out.
    if (drive_first && name.size() == 2) name += u'\\';
    if (!drive_first) name.insert(0, u"\\\\?\\");
  }
  target_ = std::move(name);
  target_read_ = true;
  has_target_ = true;
  return target_.c_str();
}

file_identifier* winnt_dir::share_iterator::identifier() { return new (std::nothrow) the_identifier(share_.c_str()); }

// There is a single entry, the volume itself, so the first step already reaches the end.
void winnt_dir::volume_self_iterator::next() { set_error(MakeFileError(0x3A91C0D200000024, file_error::kEnd)); }

file_identifier* winnt_dir::volume_self_iterator::identifier() {
  return new (std::nothrow) the_identifier(name_.c_str());
}
