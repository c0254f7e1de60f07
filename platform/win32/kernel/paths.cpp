// System root, drive table and Windows-to-host path mapping.
#include "platform/base/path_chars.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/kernel/text_out.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/base/fault.h"
#include "platform/base/hex.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/host_error.h"
#include "platform/win32/kernel/last_error.h"

namespace platform {
namespace {

// Translates Windows paths to host paths below one system root, and back. MapPath sorts a path by
// its form and passes its split components to MapDrive or MapUnc, which check and normalise the
// names, choose a host base directory and let Resolve walk the disk for the stored case. Relative
// forms are first joined to the current directory, which comes from HostToWindowsPath. SystemRoot
// builds the folder tree when it is missing, and the drive table is read from its file at each
// call. The temporary-name functions at the end build on this mapping and report errors through
// the last error.
constexpr char16_t kUser[] = u"User";

// A function-local static is built on first use, so SystemRoot also works when called during
// another object's static initialisation.
std::mutex& RootMutex() {
  static std::mutex m;
  return m;
}

bool IsDir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat does not follow links, so a symbolic link counts as an entry even when its target is gone.
bool Exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// Creates each level in turn: "/a/b" gives "/a", then "/a/b" once find returns npos. The search
// starts after the first character, so the leading slash yields no empty level. The results of
// mkdir are ignored, as a level that already exists fails too.
void MakeDirs(const std::string& path) {
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (!partial.empty()) ::mkdir(partial.c_str(), 0755);
  }
}

std::string DefaultRoot() {
  // Only an absolute XDG_STATE_HOME counts; a relative one is passed over for HOME, and an unset
  // or empty HOME for /tmp.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/') {
    return std::string(state) + "/setup-tooling/platform";
  }
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr && *home != 0 ? home : "/tmp") + "/.local/state/setup-tooling/platform";
}

// Indexed by the SpecialFolder value, so the order and number of entries must match the enum.
const char16_t* const kSpecialRelative[] = {
    u"Windows",
    u"Windows\\system32",
    u"Windows\\SysWOW64",
    u"Program Files (x86)",
    u"Program Files",
    u"ProgramData",
    u"Users",
    nullptr,  // profile: built from the user name
    u"AppData\\Roaming",
    u"AppData\\Local",
    u"AppData\\Local\\Temp",
    u"Desktop",
    u"Documents",
    u"Users\\Public",
    u"ProgramData\\Microsoft\\Windows\\Start Menu\\Programs",
};

std::u16string SpecialRelative(SpecialFolder f) {
  switch (f) {
    case SpecialFolder::UserProfile:
      return std::u16string(u"Users\\") + kUser;
    // The table holds these five relative to the profile: Temp becomes
    // Users\User\AppData\Local\Temp.
    case SpecialFolder::AppData:
    case SpecialFolder::LocalAppData:
    case SpecialFolder::Temp:
    case SpecialFolder::Desktop:
    case SpecialFolder::Documents:
      return std::u16string(u"Users\\") + kUser + u"\\" + kSpecialRelative[static_cast<int>(f)];
    default:
      return kSpecialRelative[static_cast<int>(f)];
  }
}

void PopulateRoot(const std::string& root) {
  MakeDirs(root + "/drive_c");
  MakeDirs(root + "/unc");
  // CommonPrograms has to remain the last value of the enum; a folder added after it would not be
  // created.
  for (int f = 0; f <= static_cast<int>(SpecialFolder::CommonPrograms); ++f) {
    std::string rel = ToUtf8(SpecialRelative(static_cast<SpecialFolder>(f)));
    for (auto& c : rel)
      if (c == '\\') c = '/';
    MakeDirs(root + "/drive_c/" + rel);
  }
}


bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// Separators need no check here, since the components were already split at them.
bool ValidComponent(std::u16string_view name) {
  for (char16_t c : name) {
    if (c < 32) return false;
    switch (c) {
      case u'<': case u'>': case u':': case u'"': case u'|': case u'?': case u'*':
        return false;
      default:
        break;
    }
  }
  return true;
}

// Runs of separators and those at either end give no empty parts: "\a\\b\" yields "a" and "b".
std::vector<std::u16string> SplitComponents(std::u16string_view rest) {
  std::vector<std::u16string> parts;
  std::u16string cur;
  for (char16_t c : rest) {
    if (IsPathSeparator(c)) {
      if (!cur.empty()) parts.push_back(std::move(cur));
      // Needed after the move above, which leaves the string in an unspecified state.
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) parts.push_back(std::move(cur));
  return parts;
}

// Applies Win32 normalisation: "." dropped, ".." climbs (never above the
// root), trailing dots and blanks of a name removed.
bool NormaliseComponents(std::vector<std::u16string>* parts) {
  std::vector<std::u16string> out;
  for (auto& p : *parts) {
    if (p == u".") continue;
    if (p == u"..") {
      // At the top there is nothing to remove, so "..", "..", "b" gives just "b".
      if (!out.empty()) out.pop_back();
      continue;
    }
    std::u16string name = p;
    while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.pop_back();
    if (name.empty()) continue;  // "..." and "a. " forms collapse like "."
    out.push_back(std::move(name));
  }
  *parts = std::move(out);
  return true;
}

// Finds the stored name of `name` in host directory `dir`, matching
// case-insensitively when there is no exact entry.
bool FindEntry(const std::string& dir, const std::u16string& name, std::string* stored) {
  // The exact name goes first: a case-sensitive host can hold both "Readme" and "README", and the
  // scan below would return whichever readdir lists first.
  std::string exact = ToUtf8(name);
  if (Exists(dir + "/" + exact)) {
    *stored = exact;
    return true;
  }
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  bool found = false;
  while (struct dirent* e = ::readdir(d)) {
    std::u16string entry = ToUtf16(e->d_name);
    if (EqualsNoCase(entry, name)) {
      *stored = e->d_name;
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

std::string DrivesFile() { return SystemRoot() + "/drives"; }

char DriveKindCode(DriveKind k) {
  switch (k) {
    case DriveKind::Fixed: return 'F';
    case DriveKind::Removable: return 'R';
    case DriveKind::Remote: return 'N';
    case DriveKind::CdRom: return 'C';
    case DriveKind::RamDisk: return 'M';
  }
  return 'F';
}

// The inverse of DriveKindCode; an unknown code reads as a fixed drive.
DriveKind DriveKindFromCode(char c) {
  switch (c) {
    case 'R': return DriveKind::Removable;
    case 'N': return DriveKind::Remote;
    case 'C': return DriveKind::CdRom;
    case 'M': return DriveKind::RamDisk;
    default: return DriveKind::Fixed;
  }
}

// Resolves components below a host base directory, keeping the stored case
// of every existing entry.
MappedPath Resolve(const std::string& base, const std::vector<std::u16string>& parts, std::u16string windows) {
  MappedPath m;
  // Names below the base keep the caller's case here; only the host path takes the stored case.
  m.windows = std::move(windows);
  std::string host = base;
  bool present = IsDir(base);
  bool parent_present = present;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Looks at the directory reached so far, before this component is added. Once a component is
    // missing, present stays false and the rest are appended as given without a disk search. With
    // only Foo on disk, foo\x.txt gives Foo/x.txt with parent_exists true, while foo\new\x.txt
    // gives parent_exists false.
    parent_present = present && IsDir(host);
    std::string stored;
    if (parent_present && FindEntry(host, parts[i], &stored)) {
      // The Z: drive's base is "/", which already ends in the separator.
      host += (host == "/" ? "" : "/") + stored;
      present = true;
    } else {
      host += (host == "/" ? "" : "/") + ToUtf8(parts[i]);
      present = false;
    }
  }
  m.host = host;
  m.exists = present;
  // With no components the base itself is the object, and its presence answers for both flags.
  m.parent_exists = parts.empty() ? present : parent_present;
  return m;
}

std::u16string JoinWindows(std::u16string prefix, const std::vector<std::u16string>& parts) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0 || (prefix.empty() || prefix.back() != u'\\')) prefix += u'\\';
    prefix += parts[i];
  }
  // A bare "C:" would mean the current directory of the drive, so its root is written "C:\". A
  // share prefix such as \\s\v stays without a trailing backslash.
  if (parts.empty() && prefix.size() == 2 && prefix[1] == u':') prefix += u'\\';
  return prefix;
}

MappedPath Failure(DWORD error) {
  MappedPath m;
  m.error = error;
  return m;
}

// A drive or share that is not there: the error, with the Windows form the
// path would have (what GetFullPathNameW answers, which reads no disk).
MappedPath Unmapped(DWORD error, const std::u16string& prefix, const std::vector<std::u16string>& parts) {
  MappedPath m = Failure(error);
  m.windows = JoinWindows(prefix, parts);
  return m;
}

MappedPath MapDrive(char16_t letter, std::vector<std::u16string> parts, bool verbatim) {
  letter = UpcaseChar(letter);
  for (auto& p : parts) {
    // Names are checked before normalisation, so "a*\..\b" is refused although ".." would have
    // removed the bad name.
    if (!ValidComponent(p)) return Failure(ERROR_INVALID_NAME);
    // Verbatim paths (\\?\) are not normalised, so "." and ".." have no meaning in them and are
    // refused as names.
    if (verbatim && (p == u"." || p == u"..")) return Failure(ERROR_INVALID_NAME);
  }
  if (!verbatim) NormaliseComponents(&parts);
  for (const Drive& d : Drives()) {
    if (d.letter == letter) {
      std::u16string prefix;
      prefix += letter;
      prefix += u':';
      return Resolve(d.host_dir, parts, JoinWindows(prefix, parts));
    }
  }
  return Unmapped(ERROR_PATH_NOT_FOUND, std::u16string(1, letter) + u":", parts);
}

MappedPath MapUnc(std::vector<std::u16string> parts, bool verbatim) {
  // A server and a share are both required; \\server alone ends here.
  if (parts.size() < 2) return Failure(ERROR_BAD_NETPATH);
  for (auto& p : parts) {
    if (!ValidComponent(p)) return Failure(ERROR_INVALID_NAME);
    if (verbatim && (p == u"." || p == u"..")) return Failure(ERROR_INVALID_NAME);
  }
  std::u16string server = parts[0], share = parts[1];
  std::vector<std::u16string> rest(parts.begin() + 2, parts.end());
  // Server and share are kept out of the normalisation, so ".." stops at the share: \\s\v\..\x
  // becomes \\s\v\x.
  if (!verbatim) NormaliseComponents(&rest);
  std::string unc = SystemRoot() + "/unc";
  std::string stored_server, stored_share;
  // The names as the caller wrote them, for the error results; a path that is found takes the
  // stored case of server and share instead.
  const std::u16string given = u"\\\\" + server + u"\\" + share;
  if (!FindEntry(unc, server, &stored_server) || !IsDir(unc + "/" + stored_server)) {
    return Unmapped(ERROR_BAD_NETPATH, given, rest);
  }
  std::string server_dir = unc + "/" + stored_server;
  if (!FindEntry(server_dir, share, &stored_share) || !IsDir(server_dir + "/" + stored_share))
    return Unmapped(ERROR_BAD_NET_NAME, given, rest);
  std::u16string prefix = u"\\\\" + ToUtf16(stored_server) + u"\\" + ToUtf16(stored_share);
  return Resolve(server_dir + "/" + stored_share, rest, JoinWindows(prefix, rest));
}

}  // namespace

std::string SystemRoot() {
  // Read at each call, so a changed PLATFORM_ROOT takes effect at once.
  const char* env = std::getenv("PLATFORM_ROOT");
  std::string root = (env != nullptr && *env != 0) ? std::string(env) : DefaultRoot();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // Covers the set and the building of the tree, so threads making the first call wait until the
  // folders have been made.
  std::lock_guard lock(RootMutex());
  static std::set<std::string> populated;
  // The second test rebuilds a root whose drive_c was deleted while the process was running.
  if (!populated.count(root) || !IsDir(root + "/drive_c")) {
    MakeDirs(root);
    PopulateRoot(root);
    populated.insert(root);
  }
  return root;
}

// The result points into the caller's vector and is valid only while that vector lives unchanged,
// so do not pass the temporary that Drives() returns.
const Drive* FindDrive(const std::vector<Drive>& drives, char16_t letter) {
  letter = UpcaseChar(letter);
  for (const Drive& d : drives) {
    if (d.letter == letter) return &d;
  }
  return nullptr;
}

std::vector<Drive> Drives() {
  std::string root = SystemRoot();
  std::vector<Drive> drives = {{u'C', DriveKind::Fixed, root + "/drive_c"}, {u'Z', DriveKind::Fixed, "/"}};
  // Without this file the loop reads no lines and the table is just C: and Z:.
  std::ifstream in(root + "/drives");
  std::string line;
  while (std::getline(in, line)) {
    // "<letter> <kind code> <host dir>"
    if (line.size() < 5 || line[1] != ' ' || line[3] != ' ') continue;
    char16_t letter = UpcaseChar(static_cast<char16_t>(line[0]));
    if (!IsDriveLetter(letter)) continue;
    // For "D R /mnt/cd" the letter is at 0, the code at 2 and the directory runs from 4 to the end
    // of the line, so it may contain blanks.
    Drive d{letter, DriveKindFromCode(line[2]), line.substr(4)};
    bool replaced = false;
    for (auto& existing : drives) {
      if (existing.letter == letter) {
        // The last line for a letter wins, and a line may replace C: or Z: as well.
        existing = d;
        replaced = true;
      }
    }
    if (!replaced) drives.push_back(d);
  }
  return drives;
}

void AddDriveForTesting(char16_t letter, DriveKind kind, const std::string& host_dir) {
  // Appends, so adding a letter again overrides its earlier line when Drives reads the file.
  std::ofstream out(DrivesFile(), std::ios::app);
  out << static_cast<char>(UpcaseChar(letter)) << ' ' << DriveKindCode(kind) << ' ' << host_dir << '\n';
}

std::u16string CurrentDirectory() {
  char buf[4096];
  // getcwd fails when the directory has been removed or its path does not fit the buffer; the root
  // of C: stands in.
  if (::getcwd(buf, sizeof buf) == nullptr) return u"C:\\";
  return HostToWindowsPath(buf);
}

MappedPath MapPath(std::u16string_view path) {
  if (path.empty()) return Failure(ERROR_PATH_NOT_FOUND);
  // Ignores case and treats "/" as "\", so "//?/unc/" matches the verbatim UNC prefix too.
  auto starts = [&](std::u16string_view prefix) {
    if (path.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char16_t a = path[i], b = prefix[i];
      if (IsPathSeparator(a) && IsPathSeparator(b)) continue;
      if (UpcaseChar(a) != UpcaseChar(b)) return false;
    }
    return true;
  };
  if (starts(u"\\\\?\\UNC\\")) return MapUnc(SplitComponents(path.substr(8)), true);
  if (starts(u"\\\\?\\")) {
    std::u16string_view rest = path.substr(4);
    // The colon must end the path or be followed by a separator; \\?\C:x has no drive-relative
    // meaning and fails.
    if (rest.size() >= 2 && IsDriveLetter(rest[0]) && rest[1] == u':' && (rest.size() == 2 || IsPathSeparator(rest[2])))
      return MapDrive(rest[0], SplitComponents(rest.substr(2)), true);
    return Failure(ERROR_PATH_NOT_FOUND);  // volume GUID and device names are not mapped
  }
  if (starts(u"\\\\.\\")) return Failure(ERROR_PATH_NOT_FOUND);
  if (path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1])) return MapUnc(SplitComponents(path.substr(2)), false);
  if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == u':') {
    std::u16string_view rest = path.substr(2);
    if (!rest.empty() && IsPathSeparator(rest[0])) return MapDrive(path[0], SplitComponents(rest), false);
    // Drive-relative: against the current directory when it is on that drive.
    std::u16string cwd = CurrentDirectory();
    std::vector<std::u16string> parts;
    // With C:\a as the current directory, "C:b" becomes C:\a\b, while "D:b" starts from the root
    // of D:.
    if (cwd.size() >= 2 && UpcaseChar(cwd[0]) == UpcaseChar(path[0]) && cwd[1] == u':') parts = SplitComponents(cwd.substr(2));
    for (auto& p : SplitComponents(rest)) parts.push_back(p);
    return MapDrive(path[0], parts, false);
  }
  std::u16string cwd = CurrentDirectory();
  if (IsPathSeparator(path[0])) {
    // Rooted on the current drive (or share).
    if (cwd.size() >= 2 && cwd[1] == u':') return MapDrive(cwd[0], SplitComponents(path), false);
    // Cuts the current directory after its share: in \\s\v\dir the inner find stops at 3, the
    // outer one at 5, leaving \\s\v, to which the rooted path is added. At the share's own root
    // the outer find returns npos and the whole string is kept.
    return MapPath(cwd.substr(0, cwd.find(u'\\', cwd.find(u'\\', 2) + 1)) + std::u16string(path));
  }
  // The second pass does not come back here, because the current directory starts with a drive or
  // a share. The doubled backslash after "C:\" vanishes in SplitComponents.
  return MapPath(cwd + u"\\" + std::u16string(path));
}

std::u16string HostToWindowsPath(std::string_view host_path) {
  std::string host(host_path);
  std::vector<Drive> drives = Drives();
  const Drive* best = nullptr;
  for (const Drive& d : drives) {
    // A drive on "/" would contain every path; such paths are left to the Z: fallback below.
    if (d.host_dir == "/") continue;
    // The prefix must end at a separator, so /r/drive_c2 is not taken for a path below /r/drive_c.
    if (host == d.host_dir || (host.size() > d.host_dir.size() && host.compare(0, d.host_dir.size(), d.host_dir) == 0 &&
                               host[d.host_dir.size()] == '/')) {
      // When drive folders lie inside one another, the deepest one gives the letter.
      if (best == nullptr || d.host_dir.size() > best->host_dir.size()) best = &d;
    }
  }
  std::u16string out;
  std::string rest;
  std::string unc = SystemRoot() + "/unc/";
  if (best != nullptr) {
    out.push_back(best->letter);
    out += u":";
    rest = host.substr(best->host_dir.size());
  } else if (host.compare(0, unc.size(), unc) == 0) {
    out.assign(1, u'\\');
    // Starts at the slash that ends "unc/": for .../unc/s/v the rest is "/s/v", which with the
    // backslash already in place makes \\s\v.
    rest = host.substr(unc.size() - 1);
  } else {
    out = u"Z:";
    rest = host;
  }
  // The drive's own folder leaves nothing over and must become "C:\", not "C:".
  if (rest.empty()) rest = "/";
  for (char16_t c : ToUtf16(rest)) out.push_back(c == u'/' ? u'\\' : c);
  return out;
}

std::u16string SpecialFolderPath(SpecialFolder folder) { return u"C:\\" + SpecialRelative(folder); }

std::u16string MachineUserName() { return kUser; }

}  // namespace platform

DWORD WINAPI GetTempPathW(DWORD size, LPWSTR buffer) {
  if (auto fault = platform::CheckFault("GetTempPathW")) {
    platform::SetLastErrorInternal(*fault);
    return 0;
  }
  std::u16string path = platform::SpecialFolderPath(platform::SpecialFolder::Temp);
  if (path.empty() || path.back() != u'\\') path += u'\\';
  return platform::CopyTextOut(path, buffer, size);
}

UINT WINAPI GetTempFileNameW(LPCWSTR path_name, LPCWSTR prefix, UINT unique, LPWSTR temp_file_name) {
  using namespace platform;
  if (auto fault = CheckFault("GetTempFileNameW")) {
    SetLastErrorInternal(*fault);
    return 0;
  }
  if (path_name == nullptr || prefix == nullptr || temp_file_name == nullptr) {
    SetLastErrorInternal(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string folder(path_name);
  if (!folder.empty() && folder.back() != u'\\' && folder.back() != u'/') folder += u'\\';
  const std::u16string lead = std::u16string(prefix).substr(0, 3);
  // Windows' own limit: the name must fit MAX_PATH with room for "uuuu.tmp".
  if (folder.size() + lead.size() + 8 >= MAX_PATH) {
    // The 8 counts four digits and ".tmp"; as the test includes equality, one place stays for the
    // terminator. With a MAX_PATH of 260, folder and prefix may take up to 251 characters.
    SetLastErrorInternal(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  auto name_of = [&](UINT number) {
    std::u16string name = folder + lead;
    platform::AppendHex(&name, number, 4, platform::HexCase::kUpper);
    return name + u".tmp";
  };
  auto give = [&](const std::u16string& name, UINT number) {
    // copy writes no terminator, so the next line does. The length check above keeps name and
    // terminator within MAX_PATH characters, which the caller's buffer must hold.
    name.copy(temp_file_name, name.size());
    temp_file_name[name.size()] = 0;
    SetLastErrorInternal(ERROR_SUCCESS);
    return number;
  };
  // Only the low 16 bits fit the four digits: 0x12345 gives the name and the result 0x2345.
  if (unique != 0) return give(name_of(unique & 0xFFFF), unique & 0xFFFF);
  // A free number from a moving start; the file is made exclusively, so two
  // callers never get the same name.
  static std::atomic<UINT> next{static_cast<UINT>(::getpid())};
  // Starting from the process id spreads processes over different numbers, and the atomic step
  // gives threads different starts. This only saves retries; O_EXCL is what settles who owns a
  // name.
  const UINT start = next.fetch_add(1);
  for (UINT i = 0; i < 0x10000; ++i) {
    UINT number = (start + i) & 0xFFFF;
    // Zero is the failure result, so it cannot serve as a number; the mask wraps the search from
    // 0xFFFF round to it.
    if (number == 0) continue;
    std::u16string name = name_of(number);
    MappedPath m = MapPath(name);
    if (m.error != 0) {
      SetLastErrorInternal(m.error);
      return 0;
    }
    int fd = ::open(m.host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return give(name, number);
    }
    // The name is taken, perhaps by another process since the last try; other errors end the
    // search.
    if (errno == EEXIST) continue;
    // A folder that is not there is ERROR_DIRECTORY here, as on Windows.
    DWORD error = errno == ENOENT || errno == ENOTDIR ? ERROR_DIRECTORY : Win32ErrorFromErrno(errno, "open", m.host);
    SetLastErrorInternal(error);
    return 0;
  }
  // Reached only when all 65535 usable numbers are taken for this folder and prefix.
  SetLastErrorInternal(ERROR_FILE_EXISTS);
  return 0;
}
