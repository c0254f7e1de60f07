// The simulated install: plays a package's sequence as messages to the
// registered handlers and applies its files, registry rows and product
// record, all undone when the install fails or is cancelled.
#include "platform/msi/install.h"

#include <gio/gio.h>
#include <libgcab.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/base/fault.h"
#include "platform/base/le.h"
#include "platform/base/utf.h"
#include "platform/msi/database.h"
#include "platform/msi/install_package.h"
#include "platform/msi/install_ui.h"
#include "platform/msi/installed_product.h"
#include "platform/msi/internal/install_session.h"
#include "platform/msi/internal/libmsi_bridge.h"
#include "platform/msi/internal/msi_objects.h"
#include "platform/msi/msi_handle_table.h"
#include "platform/msi/record.h"
#include "platform/win32/files/version.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/handle_table.h"
#include "platform/win32/kernel/host_error.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/kernel/sync_objects.h"
#include "platform/win32/kernel/time_zone.h"
#include "platform/win32/kernel/waitable.h"
#include "platform/win32/registry/registry.h"

namespace platform::msi {
namespace {

namespace fs = std::filesystem;

// Simulates a Windows Installer run. RunInstall numbers the attempt, loads its scripted events and
// takes the machine's mutex, then Install::Run prepares a plan and plays the package's sequence.
// While playing, actions such as InstallFiles and WriteRegistryValues only announce and note what
// is wanted; Apply changes the machine when InstallFinalize, or the end of the sequence, calls
// Commit. Those changes leave steps in one UndoLog, which Run replays backwards on failure and
// drops on success. A manifest file per product carries what was laid down from one install to the
// next.
constexpr int kIdOk = 1, kIdCancel = 2, kIdAbort = 3, kIdRetry = 4, kIdIgnore = 5, kIdYes = 6;
// Units of the progress total: an action counts 1000, a registry row 50 and a file its size, so
// that all three can be added up in Play.
constexpr int kActionTicks = 1000;
constexpr int kRegistryTicks = 50;
// How often a Retry reply sends a message again before the install gives up.
constexpr int kMaxRetries = 10;
// The scenario's point after the script has run (what commit custom actions
// would send), and how long a scripted hold waits for the test at most.
constexpr char16_t kCommitPoint[] = u"commit";
constexpr auto kHoldLimit = std::chrono::seconds(60);

// Handle of the session running on this thread, 0 for none. The mutex cannot stop a nested install
// by itself, because a Win32 mutex lets the thread that owns it in again; RunInstall tests this
// variable for that case.
thread_local MSIHANDLE t_running_session = 0;
std::atomic<InstallHookForTesting> g_hook{nullptr};
std::atomic<void*> g_hook_context{nullptr};

std::u16string U16(std::string_view s) { return ToUtf16(s); }
std::string U8(std::u16string_view s) { return ToUtf8(s); }

// ----- The scenario of the machine -----

struct ScenarioEvent {
  std::string kind;  // error, warning, info, user, filesinuse, outofdiskspace, fail, hold
  std::u16string text;
  std::u16string action;  // sent when this action runs; empty: before InstallFinalize; kCommitPoint
};

struct Scenario {
  UINT result = ERROR_SUCCESS;  // 0: none scripted
  std::vector<ScenarioEvent> events;
};

// Counts the machine's install attempts in a file of the system root, so
// that installs of several processes are numbered in one series.
int NextAttempt() {
  std::string path = SystemRoot() + "/msi/attempts";
  std::error_code ignored;
  fs::create_directories(SystemRoot() + "/msi", ignored);
  // A missing or unreadable counter leaves 0, so the first attempt is number 1. The inner block
  // closes the reader before the same file is truncated and written again.
  int count = 0;
  {
    std::ifstream in(path);
    in >> count;
  }
  std::ofstream(path, std::ios::trunc) << (count + 1) << '\n';
  return count + 1;
}

// Reads one event or setting per line: the first word is its kind, the text after the first blank
// its value. The lines "attempt 2", "at InstallFiles" and "warning Low space" give an event that
// is loaded only for the second install and sent when InstallFiles runs. Lines before the first
// "attempt" apply to every install, as do those after "attempt *". A missing file gives an empty
// scenario.
Scenario LoadScenario(int attempt) {
  Scenario s;
  std::ifstream in(SystemRoot() + "/msi/scenario");
  std::string line;
  bool applies = true;
  std::u16string action;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::size_t blank = line.find(' ');
    std::string word = line.substr(0, blank);
    std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    if (word == "attempt") {
      applies = rest == "*" || std::atoi(rest.c_str()) == attempt;
    } else if (!applies) {
      continue;
    } else if (word == "at") {
      // Stays in force for the following events, also past a later "attempt" line, until another
      // "at" that applies. A bare "at" goes back to the default point before InstallFinalize.
      action = U16(rest);
    } else if (word == "result") {
      // A text that is no number gives 0, which counts as no scripted result.
      s.result = static_cast<UINT>(std::strtoul(rest.c_str(), nullptr, 10));
    } else {
      // The word is not checked here. For a kind that Scripted does not know, the test hook is
      // still called but no message is sent.
      s.events.push_back({word, U16(rest), action});
    }
  }
  return s;
}

// ----- The log -----

class InstallLog {
 public:
  explicit InstallLog(const UiSettings& settings) : mode_(settings.log_mode) {
    // With no log mode or a path that does not map, the stream stays closed. Wants then answers
    // false, so callers can log without asking whether there is a log.
    if (mode_ == 0) return;
    MappedPath mapped = MapPath(settings.log_file);
    if (mapped.error != 0) return;
    bool append = (settings.log_attributes & INSTALLLOGATTRIBUTES_APPEND) != 0;
    out_.open(mapped.host, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    // Set before the first Line, so the opening line is flushed as well.
    flush_ = (settings.log_attributes & INSTALLLOGATTRIBUTES_FLUSHEACHLINE) != 0;
    Line(u"=== Logging started: " + Stamp(true) + u" ===");
  }
  ~InstallLog() {
    if (out_.is_open()) Line(u"=== Logging stopped: " + Stamp(true) + u" ===");
  }
  InstallLog(const InstallLog&) = delete;
  InstallLog& operator=(const InstallLog&) = delete;

  bool Wants(DWORD mode_bit) const { return out_.is_open() && (mode_ & mode_bit) != 0; }
  void Message(UINT type, const std::u16string& text) {
    // The message kind is in the top byte and the log modes have one bit per kind.
    // INSTALLMESSAGE_ERROR is 0x01000000, which gives 1 << 1 = 2; button flags in the low bits, as
    // in 0x01000002, fall away in the shift.
    DWORD bit = 1u << (type >> 24);
    // Progress and common data are logged only verbosely.
    if ((type >> 24) == (INSTALLMESSAGE_PROGRESS >> 24) || (type >> 24) == (INSTALLMESSAGE_INITIALIZE >> 24) ||
        (type >> 24) == (INSTALLMESSAGE_TERMINATE >> 24)) {
      return;
    }
    if (Wants(bit)) Line(text);
  }
  void Verbose(const std::u16string& text) {
    if (Wants(INSTALLLOGMODE_VERBOSE)) Line(u"MSI (s) [" + Stamp(false) + u"]: " + text);
  }
  void PropertyDump(const std::map<std::u16string, std::u16string>& properties) {
    if (!Wants(INSTALLLOGMODE_PROPERTYDUMP)) return;
    for (const auto& [name, value] : properties) Line(u"Property(S): " + name + u" = " + value);
  }

  // The log is UTF-16 little-endian without a byte-order mark, lines ended
  // by CR LF, so that a reader may add UTF-16 text after it.
  void Line(const std::u16string& text) {
    std::string bytes;
    for (char16_t c : text + u"\r\n") {
      bytes.push_back(static_cast<char>(c & 0xFF));
      bytes.push_back(static_cast<char>(c >> 8));
    }
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (flush_) out_.flush();
  }

  static std::u16string Stamp(bool with_date) {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    char text[64];
    if (with_date) {
      std::snprintf(text, sizeof text, "%u/%u/%u  %02u:%02u:%02u", t.wMonth, t.wDay, t.wYear, t.wHour, t.wMinute,
                    t.wSecond);
    } else {
      std::snprintf(text, sizeof text, "%02u:%02u:%02u", t.wHour, t.wMinute, t.wSecond);
    }
    return U16(text);
  }

 private:
  DWORD mode_;
  std::ofstream out_;
  bool flush_ = false;
};

// ----- Messages to the handlers -----

class Messenger {
 public:
  Messenger(const UiSettings& settings, InstallLog* log) : settings_(settings), log_(log) {}

  // Sends a message as a record (field 0 the template); the reply.
  int Send(UINT type, const std::vector<std::u16string>& fields, const std::u16string& templ, bool has_template) {
    // Record fields count from 1 because field 0 is the template, so fields[0] lands in field 1.
    // Without a template the formatted text becomes the numbered list of the fields.
    MSIHANDLE record = MsiCreateRecord(static_cast<UINT>(fields.size()));
    for (std::size_t i = 0; i < fields.size(); ++i) MsiRecordSetStringW(record, static_cast<UINT>(i + 1), fields[i].c_str());
    if (has_template) MsiRecordSetStringW(record, 0, templ.c_str());
    std::u16string text = Text(record);
    log_->Message(type, text);
    DWORD bit = 1u << (type >> 24);
    int reply = 0;
    // The record handler is asked first. The string handler gets the message only if the first one
    // is not set, filters this kind out or returns 0. A final 0 means that nobody answered:
    // Progress goes on after it, while Error takes it as a failure.
    if (settings_.record_handler != nullptr && (settings_.record_filter & bit) != 0) {
      reply = settings_.record_handler(settings_.record_context, type, record);
    }
    if (reply == 0 && settings_.string_handler != nullptr && (settings_.string_filter & bit) != 0) {
      reply = settings_.string_handler(settings_.string_context, type, text.c_str());
    }
    // The record lives for this call only, so a handler must copy what it wants to keep.
    MsiCloseHandle(record);
    return reply;
  }
  int SendText(UINT type, const std::u16string& text) { return Send(type, {}, text, true); }
  // A message without template: its fields as "1: a 2: b ".
  int SendFields(UINT type, const std::vector<std::u16string>& fields) { return Send(type, fields, {}, false); }

 private:
  static std::u16string Text(MSIHANDLE record) {
    // Formatting takes two calls. The first has no room, fails with ERROR_MORE_DATA and reports
    // the length without the terminator, hence the extra character in the buffer; the second sets
    // room to the length written, and the resize cuts the terminator off. Another answer from the
    // first call gives an empty text.
    DWORD size = 0;
    char16_t empty[1] = {};
    if (MsiFormatRecordW(0, record, empty, &size) != ERROR_MORE_DATA) return {};
    std::u16string text(size + 1, u'\0');
    DWORD room = size + 1;
    MsiFormatRecordW(0, record, text.data(), &room);
    text.resize(room);
    return text;
  }

  // A copy, so handlers registered while the install runs take no part in it.
  UiSettings settings_;
  InstallLog* log_;
};

// ----- The command line -----

bool ParseCommandLine(std::u16string_view line, std::map<std::u16string, std::u16string>* out) {
  // Reads NAME=value pairs parted by blanks or tabs. A value with blanks needs quotes, and a
  // doubled quote inside them stands for one: A="x ""y"" z" B=1 gives A the text x "y" z and B the
  // text 1. A later pair replaces an earlier one of the same name. On false, *out may already hold
  // the pairs before the bad one.
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
    if (i == line.size()) break;
    std::size_t eq = line.find(u'=', i);
    if (eq == std::u16string_view::npos || eq == i) return false;
    std::u16string name(line.substr(i, eq - i));
    // The search for "=" runs across blanks, so a stray word shows up here: in "QUIET A=1" the
    // name would be "QUIET A", which is refused.
    for (char16_t c : name) {
      if (c == u' ' || c == u'\t' || c == u'"') return false;
    }
    i = eq + 1;
    std::u16string value;
    if (i < line.size() && line[i] == u'"') {
      ++i;
      for (;;) {
        if (i >= line.size()) return false;  // an open quote
        if (line[i] == u'"') {
          if (i + 1 < line.size() && line[i + 1] == u'"') {
            value.push_back(u'"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        value.push_back(line[i++]);
      }
      // A closing quote must end the value: A="x"y is an error and not the value xy.
      if (i < line.size() && line[i] != u' ' && line[i] != u'\t') return false;
    } else {
      while (i < line.size() && line[i] != u' ' && line[i] != u'\t') value.push_back(line[i++]);
    }
    (*out)[name] = value;
  }
  return true;
}

// Empty parts are dropped: "a,,b" gives a and b, and an empty text gives no part. Positions
// therefore shift when a field is empty, which callers that count fields must allow for. After the
// last part start is one past the size, which ends the loop.
std::vector<std::u16string> SplitList(const std::u16string& text, char16_t sep) {
  std::vector<std::u16string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(sep, start);
    if (end == std::u16string::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Version texts compared field by field as numbers, up to `fields` fields
// (product versions in the Upgrade table count three: the fourth is ignored).
int CompareVersions(const std::u16string& a, const std::u16string& b, std::size_t fields = 4) {
  auto pa = SplitList(a, u'.'), pb = SplitList(b, u'.');
  for (std::size_t i = 0; i < std::min(fields, std::max(pa.size(), pb.size())); ++i) {
    long x = i < pa.size() ? std::atol(U8(pa[i]).c_str()) : 0;
    long y = i < pb.size() ? std::atol(U8(pb[i]).c_str()) : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// ----- File versions -----

// A file version "a[.b[.c[.d]]]" (each part up to 65535) as one number, most
// significant part first; none for a text that is no version (empty, or a
// companion file's key).
std::optional<std::uint64_t> ParseFileVersion(const std::u16string& text) {
  std::vector<std::u16string> parts = SplitList(text, u'.');
  // SplitList swallows empty parts, so stray dots have to be looked for in the text itself.
  // parts.empty() is tested first because front() and back() need a text that is not empty.
  if (parts.empty() || parts.size() > 4 || text.front() == u'.' || text.back() == u'.' ||
      text.find(u"..") != std::u16string::npos) {
    return std::nullopt;
  }
  std::uint64_t version = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    std::uint64_t part = 0;
    if (i < parts.size()) {
      // 65535 has five digits. The limit also keeps the sum below from overflowing on a long run
      // of digits.
      if (parts[i].size() > 5) return std::nullopt;
      for (char16_t c : parts[i]) {
        if (c < u'0' || c > u'9') return std::nullopt;
        part = part * 10 + static_cast<std::uint64_t>(c - u'0');
      }
      if (part > 0xFFFF) return std::nullopt;
    }
    // Missing parts are shifted in as 0, so "1.2" becomes 0x0001000200000000 and two versions
    // compare as plain integers.
    version = version << 16 | part;
  }
  return version;
}

// The version of a file on the machine, from its version resource's fixed
// part as Windows Installer reads it; none for a file without one.
std::optional<std::uint64_t> ExistingFileVersion(const std::u16string& windows_path) {
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(windows_path.c_str(), &handle);
  if (size == 0) return std::nullopt;
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(windows_path.c_str(), handle, size, block.data())) return std::nullopt;
  LPVOID fixed = nullptr;
  UINT length = 0;
  // The path "\" asks for the VS_FIXEDFILEINFO block. The two halves of the file version are at
  // offsets 8 and 12, so at least 16 bytes must be there.
  if (!VerQueryValueW(block.data(), u"\\", &fixed, &length) || length < 16) return std::nullopt;
  const auto* bytes = static_cast<const std::uint8_t*>(fixed);
  std::uint64_t ms = GetLe32(bytes + 8), ls = GetLe32(bytes + 12);
  // A version of all zeros is treated like a file without a version, so the package's file
  // replaces it unless the mode says otherwise.
  if (ms == 0 && ls == 0) return std::nullopt;
  return ms << 32 | ls;
}

// Whether the package's file replaces the one already at its target, by the
// installer's file-versioning rules and the REINSTALLMODE letters: a
// versioned file replaces an unversioned one and an older version ("o", the
// default), also an equal one ("e"), any other ("d"), or whatever is there
// ("a"); "p" replaces nothing that exists. An unversioned file never replaces
// a versioned one, and replaces an unversioned one.
bool ReplacesExisting(const std::u16string& package_version, const std::u16string& target,
                      const std::u16string& mode) {
  auto has = [&](char16_t letter) {
    for (char16_t c : mode) {
      if (c == letter || c == letter - 32) return true;
    }
    return false;
  };
  // The letters are tested by strength: "a" wins over "p", and both decide before a version is
  // read. Then a file without a version on the machine gives way, and only a versioned one is
  // compared.
  if (has(u'a')) return true;
  if (has(u'p')) return false;
  std::optional<std::uint64_t> ours = ParseFileVersion(package_version);
  std::optional<std::uint64_t> theirs = ExistingFileVersion(target);
  if (!theirs) return true;
  if (!ours) return false;
  if (has(u'd')) return *ours != *theirs;
  if (has(u'e')) return *ours >= *theirs;
  return *ours > *theirs;
}

// ----- Undo -----

// What the install changed, undone newest first when it does not commit.
class UndoLog {
 public:
  void Add(std::function<void()> undo) { steps_.push_back(std::move(undo)); }
  void Undo() {
    // Later steps build on earlier ones, so the newest must go first: a file is taken out before
    // the folder made for it, since fs::remove takes a folder only when it is empty.
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) (*it)();
    steps_.clear();
  }
  void Commit() { steps_.clear(); }
  std::size_t size() const { return steps_.size(); }

 private:
  std::vector<std::function<void()>> steps_;
};

// ----- What an install puts on the machine, kept per product -----

// The manifest of a product: the files, folders, registry values and keys
// its install put on the machine, so a removal takes away exactly these.
struct Manifest {
  struct File {
    std::u16string component, path;
  };
  struct Value {
    std::u16string component;
    // Hive number as RootKey reads it, 2 being HKEY_LOCAL_MACHINE. Apply resolves -1 to 1 or 2
    // before it stores a row, so a later removal finds the right hive whatever ALLUSERS is then.
    int root = 2;
    bool wow64_32 = true;
    std::u16string key, name;
  };
  struct Key {
    std::u16string component;
    int root = 2;
    bool wow64_32 = true;
    std::u16string key;
  };
  std::vector<File> files;
  std::vector<std::u16string> folders;  // made by the install, deepest last
  std::vector<Value> values;
  std::vector<Key> keys;  // made by the install, deepest last
};

// The code is upper-cased so that both spellings of it lead to the same file on a host that tells
// case apart.
std::string ManifestPath(const std::u16string& product_code) {
  return SystemRoot() + "/msi/manifests/" + U8(UpcaseWide(product_code));
}

std::string Join(const std::vector<std::u16string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) line.push_back('\t');
    line += U8(fields[i]);
  }
  return line;
}

// Reads back what ManifestText wrote. With tabs for the blanks, the line "value C1 2 32 Software\X
// @" is the default value of HKEY_LOCAL_MACHINE\Software\X in the 32-bit view, put there by
// component C1. A missing file gives an empty manifest, and a line with an unknown first word or
// the wrong number of fields is skipped.
Manifest ReadManifest(const std::u16string& product_code) {
  Manifest m;
  std::ifstream in(ManifestPath(product_code));
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::u16string> f = SplitList(U16(line), u'\t');
    // Empty fields vanish in SplitList; every field written is non-empty
    // except a value's name, written as "@" for the default value.
    if (f.empty()) continue;
    if (f[0] == u"file" && f.size() == 3) m.files.push_back({f[1], f[2]});
    if (f[0] == u"folder" && f.size() == 2) m.folders.push_back(f[1]);
    if (f[0] == u"value" && f.size() == 6) {
      m.values.push_back({f[1], std::atoi(U8(f[2]).c_str()), f[3] == u"32", f[4], f[5] == u"@" ? u"" : f[5]});
    }
    if (f[0] == u"key" && f.size() == 5) m.keys.push_back({f[1], std::atoi(U8(f[2]).c_str()), f[3] == u"32", f[4]});
  }
  return m;
}

// The lists are written in their own order. It has to survive the round trip, because
// RemoveInstalled walks keys and folders backwards and counts on parents standing before their
// children.
std::string ManifestText(const Manifest& m) {
  std::string text;
  for (const auto& f : m.files) text += Join({u"file", f.component, f.path}) + "\n";
  for (const auto& f : m.folders) text += Join({u"folder", f}) + "\n";
  for (const auto& v : m.values) {
    text += Join({u"value", v.component, U16(std::to_string(v.root)), v.wow64_32 ? u"32" : u"64", v.key,
                  v.name.empty() ? u"@" : v.name}) + "\n";
  }
  for (const auto& k : m.keys) {
    text += Join({u"key", k.component, U16(std::to_string(k.root)), k.wow64_32 ? u"32" : u"64", k.key}) + "\n";
  }
  return text;
}

// Writes or removes (empty text) a host file, with its undo.
void ReplaceHostFile(const std::string& path, const std::string* text, UndoLog* undo) {
  std::error_code ec;
  // Holds the whole earlier content in memory. No value means that the path did not exist, which
  // the undo must tell apart from an empty file: the first is removed again, the second written
  // back.
  std::optional<std::string> old;
  if (fs::exists(path, ec)) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    old = s.str();
  }
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (text != nullptr) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << *text;
  } else {
    fs::remove(path, ec);
  }
  // Captured by value, because the step runs long after this call has returned.
  undo->Add([path, old] {
    std::error_code e;
    if (old) {
      std::ofstream(path, std::ios::binary | std::ios::trunc) << *old;
    } else {
      fs::remove(path, e);
    }
  });
}

// The default branch serves -1, the Registry table's root that follows the kind of install: the
// machine's hive for a per-machine one, the user's otherwise.
HKEY RootKey(int root, bool per_machine) {
  switch (root) {
    case 0: return HKEY_CLASSES_ROOT;
    case 1: return HKEY_CURRENT_USER;
    case 2: return HKEY_LOCAL_MACHINE;
    case 3: return HKEY_USERS;
    default: return per_machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  }
}

REGSAM View(bool wow64_32) { return wow64_32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY; }

// A registry value as it was found. One left as constructed, with present false, stands for "no
// such value", and RestoreValue given that one deletes the value; RemoveInstalled removes values
// this way.
struct OldValue {
  bool present = false;
  DWORD type = 0;
  std::vector<BYTE> data;
};

OldValue ReadValue(HKEY root, bool wow64_32, const std::u16string& key, const std::u16string& name) {
  OldValue v;
  HKEY k = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | View(wow64_32), &k) != ERROR_SUCCESS) return v;
  DWORD size = 0;
  // The first query gives the size, the second the data. present is set only after the second
  // succeeds, and the data is then cut to the size that was really returned.
  if (RegQueryValueExW(k, name.c_str(), nullptr, &v.type, nullptr, &size) == ERROR_SUCCESS) {
    v.data.resize(size);
    if (RegQueryValueExW(k, name.c_str(), nullptr, &v.type, v.data.data(), &size) == ERROR_SUCCESS) {
      v.present = true;
      v.data.resize(size);
    }
  }
  RegCloseKey(k);
  return v;
}

// Puts a value back to an earlier state. Writing creates the key when it is gone, since a rollback
// may come after the key was deleted; deleting only opens it, so that no empty key is made just to
// remove something from it.
void RestoreValue(HKEY root, bool wow64_32, const std::u16string& key, const std::u16string& name, const OldValue& v) {
  HKEY k = nullptr;
  if (v.present) {
    if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE | View(wow64_32), nullptr, &k, nullptr) !=
        ERROR_SUCCESS) {
      return;
    }
    RegSetValueExW(k, name.c_str(), 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
  } else {
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_WRITE | View(wow64_32), &k) != ERROR_SUCCESS) return;
    RegDeleteValueW(k, name.c_str());
  }
  RegCloseKey(k);
}

// Asks for the first subkey and the first value. A key that cannot be opened counts as not empty,
// so RemoveInstalled leaves it alone and keeps it in the manifest.
bool KeyIsEmpty(HKEY root, bool wow64_32, const std::u16string& key) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | View(wow64_32), &k) != ERROR_SUCCESS) return false;
  char16_t name[256];
  DWORD size = 256;
  bool has_key = RegEnumKeyExW(k, 0, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  size = 256;
  bool has_value = RegEnumValueW(k, 0, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  RegCloseKey(k);
  return !has_key && !has_value;
}

// "Software\A\B" gives "Software\A"; a name without a separator gives an empty text, which ends
// the upward walk in Apply.
std::u16string ParentKey(const std::u16string& key) {
  std::size_t sep = key.rfind(u'\\');
  return sep == std::u16string::npos ? std::u16string() : key.substr(0, sep);
}

// A Registry row's value as the installer stores it: "#n" a DWORD, "#xhh"
// binary, "#%text" an expandable text, "#" followed by "#" a text starting
// with "#", "[~]" separators a multi-string; anything else REG_SZ.
void EncodeValue(const std::u16string& value, DWORD* type, std::vector<BYTE>* data) {
  // Appends the text as UTF-16, low byte first, with its terminator, because the size of a
  // registry text includes the terminator.
  auto put_text = [&](const std::u16string& text) {
    for (char16_t c : text) {
      data->push_back(static_cast<BYTE>(c & 0xFF));
      data->push_back(static_cast<BYTE>(c >> 8));
    }
    data->push_back(0);
    data->push_back(0);
  };
  // The longer prefixes must be tested before the plain "#" of a number, which would match them
  // too. "##12" is stored as the text "#12", while "#12" is the number 12.
  if (value.size() >= 2 && value[0] == u'#' && value[1] == u'#') {
    *type = REG_SZ;
    put_text(value.substr(1));
  } else if (value.size() >= 2 && value[0] == u'#' && (value[1] == u'x' || value[1] == u'X')) {
    *type = REG_BINARY;
    // Two hex digits make a byte: "#x0AFF" gives 0A FF.
    for (std::size_t i = 2; i + 1 < value.size(); i += 2) {
      data->push_back(static_cast<BYTE>(std::strtoul(U8(value.substr(i, 2)).c_str(), nullptr, 16)));
    }
  } else if (value.size() >= 2 && value[0] == u'#' && value[1] == u'%') {
    *type = REG_EXPAND_SZ;
    put_text(value.substr(2));
  } else if (!value.empty() && value[0] == u'#') {
    *type = REG_DWORD;
    // The number is stored low byte first: "#258" gives 02 01 00 00, and "#-1" gives FF FF FF FF.
    std::uint32_t n = static_cast<std::uint32_t>(std::strtol(U8(value.substr(1)).c_str(), nullptr, 10));
    for (int i = 0; i < 4; ++i) data->push_back(static_cast<BYTE>(n >> (8 * i)));
  } else if (value.find(u"[~]") != std::u16string::npos) {
    *type = REG_MULTI_SZ;
    std::u16string rest = value;
    std::size_t pos;
    // "[~]a[~]b[~]" gives the strings a and b: the separator at the start and the empty rest at
    // the end add nothing. An empty string must not be written here, because it would end the list
    // for a reader.
    while ((pos = rest.find(u"[~]")) != std::u16string::npos) {
      if (pos > 0) put_text(rest.substr(0, pos));
      rest = rest.substr(pos + 3);
    }
    if (!rest.empty()) put_text(rest);
    // The empty string that closes a multi-string, after the terminator of the last entry.
    data->push_back(0);
    data->push_back(0);
  } else {
    *type = REG_SZ;
    put_text(value);
  }
}

// ----- The install -----

class Install {
 public:
  // Takes the UI settings and opens the log; the package is first touched in Prepare. An object is
  // meant for one Run, since the plan and the undo steps are kept in its members.
  Install(std::u16string package_path, std::u16string command_line)
      : package_path_(std::move(package_path)), command_line_(std::move(command_line)),
        settings_(CurrentUiSettings()), log_(settings_), messages_(settings_, &log_) {}

  UINT Run(const Scenario& scenario);

 private:
  UINT Prepare();
  void ResolveDirectories();
  void PlanFeatures();
  void PlanComponents();
  int Play(const Scenario& scenario);  // 0, or the result that ends the install
  // Sends the scenario's messages scripted at `action` (empty: the default
  // point before InstallFinalize, which also takes the scripted result).
  int Scripted(const Scenario& scenario, const std::u16string& action);
  bool ScriptedAt(const Scenario& scenario, const std::u16string& action) const;
  std::u16string FileTarget(const PackageRow& file) const;
  int Error(const std::u16string& text);
  // 1603 after error 2711 when a feature-state property names a feature
  // the package lacks (the installer finds it when it costs the states).
  int UnknownFeature();
  UINT Apply();
  void RemoveInstalled(const std::u16string& product_code, const Manifest& manifest,
                       const std::set<std::u16string>& keep_components, Manifest* kept);
  // Sends a progress record whose first field tells its kind: 0 sets a new total, 1 says what each
  // action data message is worth, 2 moves the bar by a number of ticks. The result is 0 to go on
  // or ERROR_INSTALL_USEREXIT after a Cancel that still counts.
  int Progress(std::vector<std::u16string> fields) {
    int reply = messages_.SendFields(INSTALLMESSAGE_PROGRESS, fields);
    return Cancelled(reply) ? ERROR_INSTALL_USEREXIT : 0;
  }
  // A Cancel reply ends the install until the script has run; from its
  // commit on, Windows Installer no longer honours one and the install
  // ends with its own result.
  bool Cancelled(int reply) const { return reply == kIdCancel && !finalized_; }
  // Runs the script (Apply) and then what the commit phase sends.
  UINT Commit(const Scenario& scenario);
  void Hold(const std::u16string& name);
  std::u16string ActionDescription(const std::u16string& action, std::u16string* templ) const;

  std::u16string package_path_, command_line_;
  // This member and the next two must stay in this order: the log is built from the settings, and
  // the messenger from both, with a pointer to the log.
  UiSettings settings_;
  InstallLog log_;
  Messenger messages_;
  // Filled by Apply and the helpers it calls; Run alone decides whether the steps are replayed or
  // dropped.
  UndoLog undo_;
  // Opened by Prepare and closed by Run on both of its ways out. It has to stay open through
  // Apply, which reads embedded cabinets from it.
  MSIHANDLE db_ = 0;
  PackageTables tables_;
  std::shared_ptr<SessionObject> session_;
  MSIHANDLE session_handle_ = 0;
  std::map<std::u16string, std::u16string>& props() { return session_->properties; }
  std::u16string product_code_;
  bool installed_ = false;
  InstalledProductRecord installed_record_;
  bool removing_ = false;
  bool repairing_ = false;
  // Set by a scripted ERROR_SUCCESS_REBOOT_REQUIRED, which is a success and must not lead into the
  // rollback as other scripted results do.
  bool reboot_ = false;
  // The planned state of the package's features as PlanFeatures leaves them. Conditions in the
  // sequence read them, and Apply stores them in the product's record.
  std::map<std::u16string, INSTALLSTATE> feature_states_;
  // A feature a feature-state property names that the package lacks.
  std::u16string unknown_feature_;
  // Components that are to be on the machine when the install ends, whether they are laid down now
  // or were there before. components_to_lay_ is the part of this set that still needs work.
  std::set<std::u16string> local_components_;
  Manifest old_manifest_;  // what the product's earlier install put on the machine
  // Local components whose files and rows this install lays down: those not
  // installed before, or all of them for a repair.
  std::set<std::u16string> components_to_lay_;
  // The file keys InstallFiles decided to copy, and whether WriteRegistryValues ran.
  std::set<std::u16string> files_to_copy_;
  bool registry_written_ = false;
  // Filled when FindRelatedProducts runs. InstallFiles reads it to count the old products' files
  // as gone, and Apply to remove those products, so the search has to come before InstallFiles in
  // the sequence.
  std::vector<std::u16string> upgrades_to_remove_;
  // True once Apply has succeeded. From then on a Cancel reply is disregarded, and Play does not
  // commit a second time after the loop.
  bool finalized_ = false;
};

// A row of the package's own action texts wins over the built-in table. An action that neither
// knows gives an empty description and leaves *templ untouched.
std::u16string Install::ActionDescription(const std::u16string& action, std::u16string* templ) const {
  for (const auto& row : tables_.action_texts) {
    if (row[0] == action) {
      *templ = row[2];
      return row[1];
    }
  }
  static const std::map<std::u16string, std::pair<std::u16string, std::u16string>> kStandard = {
      {u"InstallValidate", {u"Validating install", u""}},
      {u"InstallInitialize", {u"", u""}},
      {u"InstallFinalize", {u"", u""}},
      {u"CostInitialize", {u"Computing space requirements", u""}},
      {u"FileCost", {u"Computing space requirements", u""}},
      {u"CostFinalize", {u"Computing space requirements", u""}},
      {u"FindRelatedProducts", {u"Searching for related applications", u"Found application: [1]"}},
      {u"LaunchConditions", {u"Evaluating launch conditions", u""}},
      {u"MigrateFeatureStates", {u"Migrating feature states from related applications", u"Application: [1]"}},
      {u"RemoveExistingProducts", {u"Removing applications", u"Application: [1], Command line: [2]"}},
      {u"ProcessComponents", {u"Updating component registration", u""}},
      {u"RemoveFiles", {u"Removing files", u"File: [1], Directory: [9]"}},
      {u"InstallFiles", {u"Copying new files", u"File: [1],  Directory: [9],  Size: [6]"}},
      {u"RemoveRegistryValues", {u"Removing system registry values", u"Key: [1], Name: [2]"}},
      {u"WriteRegistryValues", {u"Writing system registry values", u"Key: [1], Name: [2], Value: [3]"}},
      {u"CreateFolders", {u"Creating folders", u"Folder: [1]"}},
      {u"RemoveFolders", {u"Removing folders", u"Folder: [1]"}},
      {u"RegisterUser", {u"Registering user", u"[1]"}},
      {u"RegisterProduct", {u"Registering product", u"[1]"}},
      {u"PublishFeatures", {u"Publishing Product Features", u"Feature: [1]"}},
      {u"UnpublishFeatures", {u"Unpublishing Product Features", u"Feature: [1]"}},
      {u"PublishProduct", {u"Publishing product information", u""}},
  };
  auto it = kStandard.find(action);
  if (it == kStandard.end()) return {};
  *templ = it->second.second;
  return it->second.first;
}

// The long name of a FileName or DefaultDir text ("SHORT|Long Name").
std::u16string LongName(const std::u16string& name) {
  std::size_t bar = name.find(u'|');
  return bar == std::u16string::npos ? name : name.substr(bar + 1);
}

// Goes from the file to its component (file[1]) and from there to the component's directory
// (c[2]). The stored path already ends in a backslash, so the name is simply appended.
// ResolveDirectories must have run; without a known directory only the bare name is left.
std::u16string Install::FileTarget(const PackageRow& file) const {
  for (const auto& c : tables_.components) {
    if (c[0] != file[1]) continue;
    auto dir = session_->target_paths.find(c[2]);
    return (dir != session_->target_paths.end() ? dir->second : std::u16string()) + LongName(file[2]);
  }
  return LongName(file[2]);
}

// Opens the package, merges the properties and makes the whole plan before a handler hears of the
// install. Nothing on the machine is changed yet, so an error here needs no rollback and Run just
// returns it.
UINT Install::Prepare() {
  log_.Verbose(u"Command Line: " + command_line_);
  UINT r = MsiOpenDatabaseW(package_path_.c_str(), MSIDBOPEN_READONLY, &db_);
  if (r != ERROR_SUCCESS) {
    log_.Verbose(u"Note: 1: 2203 2: " + package_path_ + u" 3: " + U16(std::to_string(r)));
    // A file that is there but no database is an invalid package; only
    // one that cannot be found or reached is a package that cannot be opened.
    MappedPath m = MapPath(package_path_);
    std::error_code ec;
    bool readable = m.error == 0 && fs::is_regular_file(m.host, ec) && std::ifstream(m.host, std::ios::binary).good();
    return readable ? ERROR_INSTALL_PACKAGE_INVALID : ERROR_INSTALL_PACKAGE_OPEN_FAILED;
  }
  if ((r = ReadPackageTables(db_, &tables_)) != ERROR_SUCCESS) return ERROR_INSTALL_PACKAGE_INVALID;
  // Without a well-formed product code and a version the package could neither be registered nor
  // compared with an installed one.
  auto code = tables_.properties.find(u"ProductCode");
  if (code == tables_.properties.end() || !IsInstallerCode(code->second) ||
      tables_.properties.count(u"ProductVersion") == 0) {
    return ERROR_INSTALL_PACKAGE_INVALID;
  }
  product_code_ = UpcaseWide(code->second);

  std::map<std::u16string, std::u16string> given;
  if (!ParseCommandLine(command_line_, &given)) return ERROR_INVALID_COMMAND_LINE;
  if (auto reboot = given.find(u"REBOOT"); reboot != given.end() && !reboot->second.empty()) {
    char16_t c = UpcaseChar(reboot->second[0]);
    // Only the first letter counts, in either case, so "Force" and "f" are the same. An empty
    // value has passed the test above, since it merely removes the property.
    if (c != u'F' && c != u'S' && c != u'R') return ERROR_INVALID_COMMAND_LINE;
  }

  session_ = std::make_shared<SessionObject>();
  session_->properties = tables_.properties;
  // The command line goes over the package's own properties. "NAME=" with nothing after it removes
  // a property, so that a condition can find it undefined.
  for (auto& [name, value] : given) {
    if (value.empty()) {
      props().erase(name);
    } else {
      props()[name] = value;
    }
  }
  // Set after the command line, so that a caller cannot replace the values from here on. ROOTDRIVE
  // is the exception: a value given for it is kept.
  props()[u"ProductCode"] = product_code_;
  props()[u"OriginalDatabase"] = MapPath(package_path_).windows;
  props()[u"DATABASE"] = props()[u"OriginalDatabase"];
  // The minor number is padded to two digits, so 5 and 0 read "5.00".
  props()[u"VersionMsi"] = U16(std::to_string(CurrentInstallerVersion().major) + "." +
                               (CurrentInstallerVersion().minor < 10 ? "0" : "") +
                               std::to_string(CurrentInstallerVersion().minor));
  props()[u"VersionNT"] = u"601";
  props()[u"VersionNT64"] = u"601";
  props()[u"ROOTDRIVE"] = props().count(u"ROOTDRIVE") ? props()[u"ROOTDRIVE"] : u"C:\\";

  UINT read = ReadInstalledProduct(product_code_, &installed_record_);
  // A damaged record ends the install. Other read errors fall through to the next line and make
  // the product count as not installed.
  if (read == ERROR_BAD_CONFIGURATION) return ERROR_BAD_CONFIGURATION;
  installed_ = read == ERROR_SUCCESS;
  if (installed_) {
    props()[u"Installed"] = u"00:00:00";
    const std::u16string* version = installed_record_.Property(u"VersionString");
    // Another package of the same product: the installer refuses it unless
    // it is the same version (a repair or change through a new copy).
    if (version != nullptr && CompareVersions(*version, tables_.properties[u"ProductVersion"]) != 0) {
      return ERROR_PRODUCT_VERSION;
    }
  }
  // Only REMOVE=ALL removes the product. With feature names in REMOVE this is still an install
  // that takes those features away, which PlanFeatures works out.
  removing_ = props().count(u"REMOVE") && EqualsNoCase(props()[u"REMOVE"], u"ALL");
  repairing_ = installed_ && props().count(u"REINSTALL") != 0;
  // The order matters: PlanFeatures evaluates component conditions that may use the directory
  // properties set by ResolveDirectories, and PlanComponents needs both the paths and the set of
  // local components.
  ResolveDirectories();
  PlanFeatures();
  PlanComponents();
  return ERROR_SUCCESS;
}

// Decides which local components need work, judging by the old manifest: one with a file or
// registry value listed there counts as present. With A and B local and only A listed, B is laid
// down; a repair lays down both. A removal stops after reading the manifest, which is all it
// needs.
void Install::PlanComponents() {
  if (installed_) old_manifest_ = ReadManifest(product_code_);
  if (removing_) return;
  for (const auto& c : local_components_) {
    bool present = false;
    for (const auto& f : old_manifest_.files) present = present || f.component == c;
    for (const auto& v : old_manifest_.values) present = present || v.component == c;
    if (repairing_ || !present) components_to_lay_.insert(c);
  }
  for (const auto& c : tables_.components) {
    if (!local_components_.count(c[0])) continue;
    auto dir = session_->target_paths.find(c[2]);
    if (dir != session_->target_paths.end()) session_->component_paths[c[0]] = dir->second;
  }
  for (const auto& f : tables_.files) {
    if (local_components_.count(f[1])) session_->file_paths[f[0]] = FileTarget(f);
  }
}

// Gives each directory a full path that ends in a backslash, asking for the parent's path first.
// The first source that fits wins: a path already worked out, a property of the directory's name,
// a special folder, the root, and last the parent's path plus the row's own name. A row under
// ProgramFilesFolder named "APP|My App" becomes that folder's path followed by My App\.
void Install::ResolveDirectories() {
  std::map<std::u16string, const PackageRow*> rows;
  for (const auto& row : tables_.directories) rows[row[0]] = &row;
  const std::map<std::u16string, SpecialFolder> kFolders = {
      {u"ProgramFilesFolder", SpecialFolder::ProgramFiles},
      {u"ProgramFiles64Folder", SpecialFolder::ProgramFilesNative},
      {u"WindowsFolder", SpecialFolder::Windows},
      {u"SystemFolder", SpecialFolder::System},
      {u"System64Folder", SpecialFolder::System},
      {u"CommonAppDataFolder", SpecialFolder::ProgramData},
      {u"AppDataFolder", SpecialFolder::AppData},
      {u"LocalAppDataFolder", SpecialFolder::LocalAppData},
      {u"TempFolder", SpecialFolder::Temp},
      {u"DesktopFolder", SpecialFolder::Desktop},
      {u"PersonalFolder", SpecialFolder::Documents},
  };
  auto with_slash = [](std::u16string p) {
    if (p.empty() || p.back() != u'\\') p.push_back(u'\\');
    return p;
  };
  std::function<std::u16string(const std::u16string&, int)> resolve = [&](const std::u16string& key,
                                                                          int depth) -> std::u16string {
    if (auto done = session_->target_paths.find(key); done != session_->target_paths.end()) return done->second;
    std::u16string path;
    auto given = props().find(key);
    auto row = rows.find(key);
    // A path given for a directory property, by the package or the command line, replaces what the
    // table says, and the directories below follow it. TARGETDIR is left to the root case below.
    if (given != props().end() && !given->second.empty() && key != u"TARGETDIR") {
      path = with_slash(given->second);
    } else if (auto special = kFolders.find(key); special != kFolders.end()) {
      path = with_slash(SpecialFolderPath(special->second));
    } else if (row == rows.end() || row->second->at(1).empty() || row->second->at(1) == key || depth > 64) {
      // Reached for a row without a parent or with itself as parent, for a name that has no row,
      // and past 64 levels, which ends a loop among the rows. A given TARGETDIR is used here;
      // otherwise the path is the root drive.
      path = key == u"TARGETDIR" && given != props().end() && !given->second.empty() ? with_slash(given->second)
                                                                                     : with_slash(props()[u"ROOTDRIVE"]);
    } else {
      // The text is "target:source", each side "SHORT|Long Name". "APP|My App:src" is cut at the
      // colon and then after the bar, which leaves "My App". A name of "." means the parent's own
      // folder.
      std::u16string name = row->second->at(2);
      if (std::size_t colon = name.find(u':'); colon != std::u16string::npos) name = name.substr(0, colon);
      if (std::size_t bar = name.find(u'|'); bar != std::u16string::npos) name = name.substr(bar + 1);
      path = resolve(row->second->at(1), depth + 1);
      if (name != u"." && !name.empty()) path = with_slash(path + name);
    }
    // Remembered so that siblings do not walk up again, and set as a property too, so that
    // conditions and formatted texts can name the directory.
    session_->target_paths[key] = path;
    props()[key] = path;
    return path;
  };
  for (const auto& row : tables_.directories) resolve(row[0], 0);
}

// The feature states, by the installer's rules: without a feature-state
// property a first install takes every feature of a level from 1 up to
// INSTALLLEVEL and a later one keeps the installed states; once one of
// ADDLOCAL, REMOVE, REINSTALL or ADVERTISE is given, the level decides
// nothing and only the features they name change, in that order, each
// later property over the earlier ones. A feature installed locally takes
// its parents with it, a removed one its children. A name the Feature table
// lacks is kept in unknown_feature_ and fails the install when the states
// are costed. Features of level 0 are disabled and never installed.
void Install::PlanFeatures() {
  std::map<std::u16string, const PackageRow*> rows;
  for (const auto& row : tables_.features) rows[row[0]] = &row;
  // For features that have a row only: operator[] would add a null entry for an unknown name, and
  // the call on it would then go through a null pointer. The callers below check the name first.
  auto disabled = [&](const std::u16string& feature) { return std::atoi(U8(rows[feature]->at(2)).c_str()) == 0; };
  static constexpr const char16_t* kStateProperties[] = {u"ADDLOCAL", u"REMOVE", u"REINSTALL", u"ADVERTISE"};
  bool states_given = false;
  for (const char16_t* property : kStateProperties) states_given = states_given || props().count(property) != 0;

  int level = std::atoi(U8(props().count(u"INSTALLLEVEL") ? props()[u"INSTALLLEVEL"] : u"1").c_str());
  for (const auto& row : tables_.features) {
    const std::u16string& feature = row[0];
    INSTALLSTATE state = INSTALLSTATE_ABSENT;
    if (installed_) {
      // A feature that is new in this package is not in the installed record and stays absent
      // until a property names it.
      for (const auto& f : installed_record_.features) {
        if (f.name == feature) state = f.state;
      }
    } else if (!states_given) {
      // With INSTALLLEVEL=3, features of level 1 and 3 are taken, while those of level 5 and level
      // 0 are not.
      int feature_level = std::atoi(U8(row[2]).c_str());
      if (feature_level != 0 && feature_level <= level) state = INSTALLSTATE_LOCAL;
    }
    feature_states_[feature] = state;
  }

  // A locally installed feature needs its parents; a removed one takes its
  // children. The walks stop at a parent that has no row or repeats.
  auto install_with_parents = [&](std::u16string feature) {
    // The step limit ends a loop among parents. A disabled feature ends the walk as well, and what
    // was set local below it stays local.
    for (std::size_t depth = 0; depth <= rows.size() && rows.count(feature) != 0; ++depth) {
      if (disabled(feature)) return;
      feature_states_[feature] = INSTALLSTATE_LOCAL;
      const std::u16string& parent = rows[feature]->at(1);
      if (parent.empty() || parent == feature) return;
      feature = parent;
    }
  };
  std::function<void(const std::u16string&, std::size_t)> remove_with_children = [&](const std::u16string& feature,
                                                                                     std::size_t depth) {
    feature_states_[feature] = INSTALLSTATE_ABSENT;
    if (depth > rows.size()) return;
    for (const auto& row : tables_.features) {
      if (row[1] == feature && row[0] != feature) remove_with_children(row[0], depth + 1);
    }
  };
  // Walks the properties in the fixed order of the table, not in that of the command line.
  // "REMOVE=B ADDLOCAL=ALL" therefore first makes each enabled feature local and then takes B and
  // its children away again.
  for (const char16_t* property : kStateProperties) {
    auto given = props().find(property);
    if (given == props().end()) continue;
    std::vector<std::u16string> named;
    if (EqualsNoCase(given->second, u"ALL")) {
      for (const auto& row : tables_.features) named.push_back(row[0]);
    } else {
      for (const auto& name : SplitList(given->second, u',')) {
        if (rows.count(name) == 0) {
          // Only the first unknown name is kept for the error message; the known names in the same
          // list still take effect on the plan.
          if (unknown_feature_.empty()) unknown_feature_ = name;
          continue;
        }
        named.push_back(name);
      }
    }
    const std::u16string which = property;
    for (const auto& feature : named) {
      if (which == u"ADDLOCAL") {
        install_with_parents(feature);
      } else if (which == u"REMOVE") {
        remove_with_children(feature, 0);
      } else if (which == u"ADVERTISE") {
        // Advertising does not take down a feature that is already local, whether it was installed
        // before or was named by ADDLOCAL.
        if (feature_states_[feature] != INSTALLSTATE_LOCAL && !disabled(feature)) {
          feature_states_[feature] = INSTALLSTATE_ADVERTISED;
        }
      }
      // REINSTALL lays down again what is installed and changes no state.
    }
  }
  // A component can belong to several features, and one local feature among them is enough to
  // bring it in.
  for (const auto& row : tables_.feature_components) {
    if (feature_states_[row[0]] == INSTALLSTATE_LOCAL) local_components_.insert(row[1]);
  }
  // A component whose condition is false is not installed. One this
  // product has installed keeps its state, unless it is transitive (its
  // condition is read again on every install).
  constexpr int kTransitive = 0x40;
  for (const auto& c : tables_.components) {
    if (!local_components_.count(c[0]) || c[3].empty()) continue;
    // Looked up by component code (c[1]), because the installed record does not know the package's
    // own component names.
    bool had = false;
    for (const auto& installed : installed_record_.components) {
      had = had || (installed.state == INSTALLSTATE_LOCAL && EqualsNoCase(installed.code, c[1]));
    }
    if (had && (std::atoi(U8(c[5]).c_str()) & kTransitive) == 0) continue;
    // A condition that cannot be read enables nothing either.
    bool ok = true;
    bool enabled = EvaluateCondition(c[3], props(), {}, &ok);
    if (!ok || !enabled) {
      log_.Verbose(u"Component: " + c[0] + u"; disabled by its condition: " + c[3]);
      // Erasing inside the loop is fine, since the loop walks the package's rows and not this set.
      local_components_.erase(c[0]);
    }
  }
}

// Returns 0 when the install may go on (Ignore, OK or Yes) and ERROR_INSTALL_FAILURE otherwise,
// also when nobody answers. Retry only sends the message again, at most ten times in all; it does
// not repeat the step that failed. Callers that cannot go on in any case disregard the result and
// return the failure themselves.
int Install::Error(const std::u16string& text) {
  for (int attempt = 0; attempt < kMaxRetries; ++attempt) {
    int reply = messages_.SendText(INSTALLMESSAGE_ERROR | 0x00000002 /* abort, retry, ignore */, text);
    if (reply == kIdRetry) continue;
    if (reply == kIdIgnore || reply == kIdOk || reply == kIdYes) return 0;
    return ERROR_INSTALL_FAILURE;
  }
  return ERROR_INSTALL_FAILURE;
}

// Asked at CostFinalize, at InstallFinalize and once more before the closing commit, so that a
// package whose sequence leaves out the costing still fails before anything is changed.
int Install::UnknownFeature() {
  if (unknown_feature_.empty()) return 0;
  messages_.SendText(INSTALLMESSAGE_ERROR | 0x00000000 /* OK */,
                     u"Error 2711. The specified Feature name ('" + unknown_feature_ + u"') not found in Feature table.");
  log_.Verbose(u"Note: 1: 2711 2: " + unknown_feature_);
  return ERROR_INSTALL_FAILURE;
}

bool Install::ScriptedAt(const Scenario& scenario, const std::u16string& action) const {
  for (const ScenarioEvent& e : scenario.events) {
    if (e.action == action) return true;
  }
  return false;
}

// Sends the events of one point in the order of the script and stops at the first one that ends
// the install. The result is 0 to go on or the error the install ends with.
int Install::Scripted(const Scenario& scenario, const std::u16string& action) {
  for (const ScenarioEvent& e : scenario.events) {
    if (e.action != action) continue;
    // Called before each event of this point, whatever its kind, so a test can look into the
    // session while it is live.
    if (InstallHookForTesting hook = g_hook.load()) hook(session_handle_, g_hook_context.load());
    int reply = 0;
    if (e.kind == "error") {
      if (int r = Error(e.text)) return r;
    } else if (e.kind == "fail") {
      // The reply is dropped on purpose: even Ignore does not save the install from this event.
      Error(e.text);
      return ERROR_INSTALL_FAILURE;
    } else if (e.kind == "warning") {
      reply = messages_.SendText(INSTALLMESSAGE_WARNING | 0x00000001 /* OK, cancel */, e.text);
      if (Cancelled(reply)) return ERROR_INSTALL_USEREXIT;
    } else if (e.kind == "info") {
      messages_.SendText(INSTALLMESSAGE_INFO, e.text);
    } else if (e.kind == "user") {
      reply = messages_.SendText(INSTALLMESSAGE_USER, e.text);
      if (Cancelled(reply)) return ERROR_INSTALL_USEREXIT;
    } else if (e.kind == "filesinuse" || e.kind == "outofdiskspace") {
      UINT type = e.kind == "filesinuse" ? INSTALLMESSAGE_FILESINUSE : INSTALLMESSAGE_OUTOFDISKSPACE;
      // The text is the template followed by its fields: "In use: [1]|app.exe" sends the template
      // "In use: [1]" with app.exe in field 1. The choice below keeps begin() + 1 from being
      // formed when the text gave no parts.
      std::vector<std::u16string> parts = SplitList(e.text, u'|');
      std::u16string templ = parts.empty() ? std::u16string() : parts[0];
      std::vector<std::u16string> fields(parts.size() > 1 ? parts.begin() + 1 : parts.end(), parts.end());
      for (int attempt = 0;; ++attempt) {
        reply = messages_.Send(type, fields, templ, true);
        // Cancel and Abort end the install unless it has already committed. Retry sends the
        // message again, up to ten times in all, and another reply, or none, goes on.
        if (!finalized_ && (reply == kIdCancel || reply == kIdAbort)) return ERROR_INSTALL_USEREXIT;
        if (reply != kIdRetry || attempt + 1 >= kMaxRetries) break;
      }
    } else if (e.kind == "hold") {
      Hold(e.text);
    }
  }
  // The scripted result belongs to the default point alone. Events tied to an action or to the
  // commit point end here, so they cannot bring it in early or twice.
  if (!action.empty()) return 0;
  if (scenario.result != ERROR_SUCCESS && scenario.result != ERROR_SUCCESS_REBOOT_REQUIRED) {
    return static_cast<int>(scenario.result);
  }
  if (scenario.result == ERROR_SUCCESS_REBOOT_REQUIRED) reboot_ = true;
  return 0;
}

// Walks the sequence in row order. For an action whose condition holds it sends the start message,
// the events scripted for it, the action's own data and then its progress. The result is 0 or the
// error that makes Run roll back. Until Commit is called, only the plan held in members and
// session properties changes.
int Install::Play(const Scenario& scenario) {
  // Totals: each action a fixed share, files by size, registry rows each.
  long long total = 0;
  // For 20 actions, one file of size 5000 and two registry rows the total is 20000 + 5000 + 100 =
  // 25100.
  for (std::size_t i = 0; i < tables_.sequence.size(); ++i) total += kActionTicks;
  for (const auto& f : tables_.files) total += std::atoll(U8(f[3]).c_str());
  total += static_cast<long long>(tables_.registry.size()) * kRegistryTicks;
  if (int r = Progress({u"0", U16(std::to_string(total)), u"0", u"1"})) return r;

  std::map<std::u16string, int> states;
  for (const auto& [feature, state] : feature_states_) {
    // Conditions ask for a feature's planned state as &Name and for its installed state as !Name.
    // A feature missing from the installed record has the installed state unknown.
    states[u"&" + feature] = removing_ ? INSTALLSTATE_ABSENT : state;
    int was = INSTALLSTATE_UNKNOWN;
    for (const auto& f : installed_record_.features) {
      if (f.name == feature) was = f.state;
    }
    states[u"!" + feature] = was;
  }
  bool scripted_done = false;
  for (const auto& row : tables_.sequence) {
    const std::u16string& action = row[0];
    // Rows numbered 0 or below are not part of the normal run; installer packages use negative
    // numbers for the dialogs shown at the end.
    if (std::atoi(U8(row[2]).c_str()) <= 0) continue;
    bool ok = true;
    bool run = EvaluateCondition(row[1], props(), states, &ok);
    if (!ok) {
      return Error(u"Error 2762. The condition of action " + action + u" cannot be read: " + row[1]) != 0
                 ? ERROR_INSTALL_FAILURE
                 : 0;
    }
    if (!run) {
      log_.Verbose(u"Skipping action: " + action + u" (condition is false)");
      continue;
    }
    if (action == u"InstallFinalize" && !scripted_done) {
      // The default point comes once, ahead of the commit, so a scripted failure strikes while the
      // machine is still unchanged. A sequence in which InstallFinalize does not run gets it after
      // the loop.
      scripted_done = true;
      if (int r = Scripted(scenario, {})) return r;
    }
    std::u16string templ;
    std::u16string description = ActionDescription(action, &templ);
    messages_.SendText(INSTALLMESSAGE_INFO, u"Action start " + InstallLog::Stamp(false) + u": " + action + u".");
    int reply = messages_.SendText(INSTALLMESSAGE_ACTIONSTART,
                                   u"Action " + InstallLog::Stamp(false) + u": " + action + u". " + description);
    if (Cancelled(reply)) return ERROR_INSTALL_USEREXIT;
    // What a custom action of this name would send.
    if (ScriptedAt(scenario, action)) {
      if (int r = Scripted(scenario, action)) return r;
    }

    if (action == u"CostFinalize") {
      if (int r = UnknownFeature()) return r;
    }
    if (action == u"FindRelatedProducts" && !installed_) {
      std::vector<InstalledProductCode> products;
      ListInstalledProducts(&products);
      // An Upgrade row holds the upgrade code, the lowest and the highest version, the attributes
      // and the property to set, in that order. Each row is matched against all installed products
      // except this one.
      for (const auto& up : tables_.upgrades) {
        std::u16string found;
        int attributes = std::atoi(U8(up[3]).c_str());
        for (const auto& p : products) {
          if (!EqualsNoCase(p.upgrade_code, up[0]) || EqualsNoCase(p.product_code, product_code_)) continue;
          InstalledProductRecord other;
          if (ReadInstalledProduct(p.product_code, &other) != ERROR_SUCCESS) continue;
          const std::u16string* v = other.Property(u"VersionString");
          std::u16string version = v != nullptr ? *v : u"";
          bool min_inclusive = (attributes & 0x100) != 0, max_inclusive = (attributes & 0x200) != 0;
          if (!up[1].empty()) {
            int c = CompareVersions(version, up[1], 3);
            if (c < 0 || (c == 0 && !min_inclusive)) continue;
          }
          if (!up[2].empty()) {
            int c = CompareVersions(version, up[2], 3);
            if (c > 0 || (c == 0 && !max_inclusive)) continue;
          }
          found += (found.empty() ? u"" : u";") + p.product_code;
          messages_.Send(INSTALLMESSAGE_ACTIONDATA, {p.product_code}, templ, true);
          // Bit 0x2 marks a row that only detects: the product is reported and listed in the
          // property but not removed.
          if ((attributes & 0x2) == 0) upgrades_to_remove_.push_back(p.product_code);
        }
        // Several products are joined with semicolons. The property is set at once, so conditions
        // of later actions can test it.
        if (!found.empty() && !up[4].empty()) props()[up[4]] = found;
      }
    } else if (action == u"InstallFiles" && !removing_) {
      // Files of products this install removes first count as gone.
      std::set<std::u16string> leaving;
      // Those products are still on disk at this point, because Apply removes them only at the
      // commit. Without this set their newer or equal files would keep the package's files from
      // being copied, and would then vanish with the old product.
      for (const auto& code : upgrades_to_remove_) {
        for (const auto& f : ReadManifest(code).files) leaving.insert(UpcaseWide(f.path));
      }
      std::u16string mode = props().count(u"REINSTALLMODE") ? props()[u"REINSTALLMODE"] : u"omus";
      for (const auto& f : tables_.files) {
        if (components_to_lay_.count(f[1]) == 0) continue;
        std::u16string target = FileTarget(f);
        MappedPath m = MapPath(target);
        std::error_code ec;
        bool there = m.error == 0 && fs::exists(m.host, ec) && !leaving.count(UpcaseWide(m.windows));
        if (!there || ReplacesExisting(f[5], target, mode)) {
          // Only the choice is noted here; Apply extracts the cabinets and copies the files.
          files_to_copy_.insert(f[0]);
          std::size_t sep = target.rfind(u'\\');
          reply = messages_.SendText(INSTALLMESSAGE_ACTIONDATA, u"File: " + LongName(f[2]) + u",  Directory: " +
                                                                    target.substr(0, sep + 1) + u",  Size: " + f[3]);
          if (Cancelled(reply)) return ERROR_INSTALL_USEREXIT;
        } else {
          log_.Verbose(u"File: " + target + u";  Won't Overwrite;  Won't patch;  Existing file is of an equal or "
                                            u"greater version");
        }
        // Sent for a file that is left alone too, since its size is part of the total.
        if (int r = Progress({u"2", f[3].empty() ? u"0" : f[3]})) return r;
      }
    } else if (action == u"WriteRegistryValues" && !removing_) {
      // The rows are only announced here and written in Apply. When the action is missing or its
      // condition is false, this stays false and Apply writes no rows.
      registry_written_ = true;
      // Tells the handler to move the bar by 50 ticks for each action data message that follows,
      // so the rows need no progress message of their own.
      if (int r = Progress({u"1", U16(std::to_string(kRegistryTicks)), u"1"})) return r;
      for (const auto& g : tables_.registry) {
        if (local_components_.count(g[5]) == 0) continue;
        reply = messages_.SendText(INSTALLMESSAGE_ACTIONDATA, u"Key: " + session_->Format(g[2]) + u", Name: " +
                                                                  g[3] + u", Value: " + session_->Format(g[4]));
        if (Cancelled(reply)) return ERROR_INSTALL_USEREXIT;
      }
    } else if (action == u"InstallFinalize") {
      if (int r = UnknownFeature()) return r;
      if (UINT r = Commit(scenario); r != ERROR_SUCCESS) return static_cast<int>(r);
    }
    if (int r = Progress({u"2", U16(std::to_string(kActionTicks))})) return r;
  }
  if (!scripted_done) {
    if (int r = Scripted(scenario, {})) return r;
  }
  // A sequence without InstallFinalize, or one whose condition for it is false, still has to apply
  // its plan.
  if (!finalized_) {
    if (int r = UnknownFeature()) return r;
    if (UINT r = Commit(scenario); r != ERROR_SUCCESS) return static_cast<int>(r);
  }
  return 0;
}

// finalized_ is set only after Apply has succeeded. If Apply fails, the result goes back through
// Play to Run, which undoes the part that was done. The result of the events at the commit point
// is dropped, because by then the install counts as successful.
UINT Install::Commit(const Scenario& scenario) {
  if (UINT r = Apply(); r != ERROR_SUCCESS) return r;
  finalized_ = true;
  // Nothing sent in the commit phase can undo the changes.
  if (ScriptedAt(scenario, kCommitPoint)) Scripted(scenario, kCommitPoint);
  return ERROR_SUCCESS;
}

// Stops the install at a known point: it writes a .held file and polls every 5 ms until somebody
// deletes it. Being a file, it can be released from another process. After the limit it removes
// the file itself and goes on, so a forgotten hold does not block for good.
void Install::Hold(const std::u16string& name) {
  const std::string path = SystemRoot() + "/msi/" + U8(name) + ".held";
  std::ofstream(path, std::ios::trunc) << "held\n";
  const auto limit = std::chrono::steady_clock::now() + kHoldLimit;
  std::error_code ec;
  while (fs::exists(path, ec)) {
    if (std::chrono::steady_clock::now() >= limit) {
      log_.Verbose(u"Hold " + name + u": nobody let go; going on.");
      fs::remove(path, ec);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Takes away what a product's install put on the machine, but the files and
// rows of the components in `keep_components`, which go into *kept.
void Install::RemoveInstalled(const std::u16string& product_code, const Manifest& manifest,
                              const std::set<std::u16string>& keep_components, Manifest* kept) {
  (void)product_code;
  // Files and values go first, then keys and folders, because the latter two are taken away only
  // when nothing is left in them. Things that are already gone are passed over without an undo
  // step.
  for (const auto& f : manifest.files) {
    if (keep_components.count(f.component)) {
      kept->files.push_back(f);
      continue;
    }
    MappedPath m = MapPath(f.path);
    std::error_code ec;
    if (m.error != 0 || !fs::exists(m.host, ec)) continue;
    // The file is moved aside and not deleted, so its undo is a rename back. The number of undo
    // steps grows with each file moved, which gives every backup of this run a name of its own,
    // and the object's address sets it apart from other installs alive in the process.
    std::string backup = SystemRoot() + "/msi/rollback/" + std::to_string(undo_.size()) + "-" +
                         std::to_string(reinterpret_cast<std::uintptr_t>(this));
    fs::create_directories(fs::path(backup).parent_path(), ec);
    fs::rename(m.host, backup, ec);
    if (ec) continue;
    std::string host = m.host;
    undo_.Add([host, backup] {
      std::error_code e;
      fs::rename(backup, host, e);
    });
  }
  for (const auto& v : manifest.values) {
    if (keep_components.count(v.component)) {
      kept->values.push_back(v);
      continue;
    }
    // The second argument matters only for root numbers outside 0 to 3, and Apply has already
    // replaced -1 when it stored the row.
    HKEY root = RootKey(v.root, true);
    OldValue old = ReadValue(root, v.wow64_32, v.key, v.name);
    if (!old.present) continue;
    RestoreValue(root, v.wow64_32, v.key, v.name, OldValue{});
    undo_.Add([=] { RestoreValue(root, v.wow64_32, v.key, v.name, old); });
  }
  // Backwards, so that children go before parents: with Software\A and Software\A\B listed, B is
  // deleted first, which can leave A empty and ready to go as well.
  for (auto k = manifest.keys.rbegin(); k != manifest.keys.rend(); ++k) {
    HKEY root = RootKey(k->root, true);
    if (!KeyIsEmpty(root, k->wow64_32, k->key)) {
      // Inserted at the front because the walk runs backwards; this keeps parents before children
      // in the new manifest.
      kept->keys.insert(kept->keys.begin(), *k);
      continue;
    }
    RegDeleteKeyExW(root, k->key.c_str(), View(k->wow64_32), 0);
    auto key = *k;
    undo_.Add([key, root] {
      HKEY made = nullptr;
      if (RegCreateKeyExW(root, key.key.c_str(), 0, nullptr, 0, KEY_WRITE | View(key.wow64_32), nullptr, &made,
                          nullptr) == ERROR_SUCCESS) {
        RegCloseKey(made);
      }
    });
  }
  for (auto f = manifest.folders.rbegin(); f != manifest.folders.rend(); ++f) {
    MappedPath m = MapPath(*f);
    std::error_code ec;
    // A folder with something left in it, for instance a file the user made, stays and remains in
    // the manifest, so that a later removal can try again.
    if (m.error == 0 && fs::is_directory(m.host, ec) && fs::is_empty(m.host, ec)) {
      fs::remove(m.host, ec);
      std::string host = m.host;
      undo_.Add([host] {
        std::error_code e;
        fs::create_directories(host, e);
      });
    } else {
      kept->folders.insert(kept->folders.begin(), *f);
    }
  }
}

// Restores a product's record from what the store answered for it.
InstalledProduct FromRecord(const std::u16string& code, const InstalledProductRecord& r) {
  InstalledProduct p;
  p.product_code = code;
  p.upgrade_code = r.upgrade_code;
  auto get = [&](const char16_t* name) {
    const std::u16string* v = r.Property(name);
    return v != nullptr ? *v : std::u16string();
  };
  p.name = get(u"InstalledProductName");
  p.version = get(u"VersionString");
  p.local_package = get(u"LocalPackage");
  p.per_machine = get(u"AssignmentType") == u"1";
  // These values already travel in the fields filled above or follow from the version, so copying
  // them into the property list would carry them twice.
  static const std::set<std::u16string> kDerived = {u"InstalledProductName", u"ProductName", u"VersionString",
                                                    u"VersionMajor",         u"VersionMinor", u"Version",
                                                    u"LocalPackage",         u"AssignmentType"};
  for (const auto& [name, value] : r.properties) {
    if (!kDerived.count(name) && IsProductInfoProperty(name)) p.properties.emplace_back(name, value);
  }
  p.features = r.features;
  p.components = r.components;
  p.patches = r.patches;
  return p;
}

// Unregisters a product with its undo.
void UnregisterWithUndo(const std::u16string& code, UndoLog* undo) {
  // The record has to be read before it is deleted, because the undo registers a product rebuilt
  // from it. Without a readable record nothing is done and no step is added.
  InstalledProductRecord old;
  if (ReadInstalledProduct(code, &old) != ERROR_SUCCESS) return;
  UnregisterInstalledProduct(code);
  InstalledProduct restored = FromRecord(code, old);
  undo->Add([restored] { RegisterInstalledProduct(restored); });
}

// Extracts the package's cabinets into a folder; file keys to host paths.
// ERROR_FILE_NOT_FOUND, with the cabinet's Windows path in *missing, for an
// external cabinet that is not beside the package; ERROR_INSTALL_FAILURE
// for one that cannot be read.
UINT ExtractCabinets(MSIHANDLE db, const PackageTables& tables, const std::u16string& package_path,
                     const std::string& folder, std::map<std::u16string, std::string>* extracted,
                     std::u16string* missing) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  for (const auto& media : tables.media) {
    const std::u16string& cabinet = media[2];
    // A media row without a cabinet has nothing to extract.
    if (cabinet.empty()) continue;
    std::vector<unsigned char> bytes;
    // A leading "#" names a stream inside the package; other names are files in the package's own
    // folder.
    if (cabinet[0] == u'#') {
      if (!ReadPackageStream(db, cabinet.substr(1), &bytes)) return ERROR_INSTALL_FAILURE;
    } else {
      MappedPath pkg = MapPath(package_path);
      std::ifstream in(fs::path(pkg.host).parent_path() / U8(cabinet), std::ios::binary);
      if (!in) {
        *missing = pkg.windows.substr(0, pkg.windows.rfind(u'\\') + 1) + cabinet;
        return ERROR_FILE_NOT_FOUND;
      }
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The stream gets its own copy of the bytes and frees it with g_free, so it does not depend on
    // the vector.
    GInputStream* in = g_memory_input_stream_new_from_data(g_memdup2(bytes.data(), bytes.size()),
                                                           static_cast<gssize>(bytes.size()), g_free);
    GCabCabinet* cab = gcab_cabinet_new();
    GError* error = nullptr;
    GFile* target = g_file_new_for_path(folder.c_str());
    // Extraction is tried only after a successful load, so at most one of the two calls sets
    // error. The objects are released below before ok is tested, so the failing path frees them
    // too.
    bool ok = gcab_cabinet_load(cab, in, nullptr, &error) &&
              gcab_cabinet_extract_simple(cab, target, nullptr, nullptr, nullptr, &error);
    if (error != nullptr) {
      LayerLog(std::string("gcab: ") + error->message);
      g_error_free(error);
    }
    g_object_unref(target);
    g_object_unref(cab);
    g_object_unref(in);
    if (!ok) return ERROR_INSTALL_FAILURE;
  }
  // Entries in a cabinet are named by their File table key, so the extracted file's name is the
  // key that Apply looks up.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    (*extracted)[U16(entry.path().filename().string())] = entry.path().string();
  }
  return ERROR_SUCCESS;
}

// Carries out the plan in a fixed order: replaced products go out, then what this product no
// longer keeps, then files, registry rows, the cached package, the product record and last the
// manifest. It returns at the first failure with its changes still in place; Run undoes them
// through undo_.
UINT Install::Apply() {
  std::error_code ec;
  // Related products the Upgrade table replaces go first, whole.
  for (const auto& code : upgrades_to_remove_) {
    // Filled by the call below with what could not go, such as folders still in use, and then
    // dropped, because the old product's manifest is deleted as well.
    Manifest kept;
    RemoveInstalled(code, ReadManifest(code), {}, &kept);
    InstalledProductRecord other;
    if (ReadInstalledProduct(code, &other) == ERROR_SUCCESS) {
      if (const std::u16string* cached = other.Property(u"LocalPackage")) {
        MappedPath m = MapPath(*cached);
        if (m.error == 0) ReplaceHostFile(m.host, nullptr, &undo_);
      }
    }
    UnregisterWithUndo(code, &undo_);
    ReplaceHostFile(ManifestPath(code), nullptr, &undo_);
  }

  Manifest now;
  // Entries of components that stay local move into the new manifest untouched; the rest is taken
  // off the machine. After REMOVE=B those are the parts only B brought in. A full removal keeps no
  // component.
  std::set<std::u16string> keep = removing_ ? std::set<std::u16string>{} : local_components_;
  RemoveInstalled(product_code_, old_manifest_, keep, &now);

  if (removing_) {
    if (installed_) {
      if (const std::u16string* cached = installed_record_.Property(u"LocalPackage")) {
        MappedPath m = MapPath(*cached);
        if (m.error == 0) ReplaceHostFile(m.host, nullptr, &undo_);
      }
      UnregisterWithUndo(product_code_, &undo_);
      ReplaceHostFile(ManifestPath(product_code_), nullptr, &undo_);
    }
    return ERROR_SUCCESS;
  }

  // The files InstallFiles chose.
  std::string scratch = SystemRoot() + "/msi/extract-" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
  std::map<std::u16string, std::string> extracted;
  if (!files_to_copy_.empty()) {
    // A missing cabinet may be put in place while the error is shown: Retry
    // looks again.
    for (int attempt = 0;; ++attempt) {
      std::u16string missing;
      UINT r = ExtractCabinets(db_, tables_, package_path_, scratch, &extracted, &missing);
      if (r == ERROR_SUCCESS) break;
      // Half-extracted files must not be taken for good ones, so the folder is emptied before a
      // retry and before giving up.
      fs::remove_all(scratch, ec);
      // Only a missing external cabinet can be mended while the message is shown, so other
      // failures end here without a retry.
      if (r != ERROR_FILE_NOT_FOUND) {
        Error(u"Error 1335. The cabinet file required for this installation is corrupt and cannot be used.");
        return ERROR_INSTALL_FAILURE;
      }
      int reply = messages_.SendText(INSTALLMESSAGE_ERROR | 0x00000005 /* retry, cancel */,
                                     u"Error 1311. Source file not found: " + missing +
                                         u".  Verify that the file exists and that you can access it.");
      if (reply != kIdRetry || attempt + 1 >= kMaxRetries) return ERROR_INSTALL_FAILURE;
    }
  }
  for (const auto& f : tables_.files) {
    if (!files_to_copy_.count(f[0])) continue;
    MappedPath m = MapPath(FileTarget(f));
    auto source = extracted.find(f[0]);
    if (m.error != 0 || source == extracted.end()) {
      fs::remove_all(scratch, ec);
      Error(u"Error 1308. Source file not found: " + f[0]);
      return ERROR_INSTALL_FAILURE;
    }
    // Folders the install makes, outermost first, so a removal can take them.
    std::vector<std::string> made;
    // Climbs from the file's folder to the first one that exists. For C:\A\B\C\x.txt with only
    // C:\A there, it meets C and then B, and inserting at the front leaves B before C, the order
    // in which they can be created.
    for (fs::path p = fs::path(m.host).parent_path(); !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
      made.insert(made.begin(), p.string());
    }
    for (const auto& folder : made) {
      fs::create_directory(folder, ec);
      // Parents are listed before children, as RemoveInstalled expects for its backward walk.
      now.folders.push_back(HostToWindowsPath(folder));
      undo_.Add([folder] {
        std::error_code e;
        fs::remove(folder, e);
      });
    }
    // A file that cannot be written (a full disk) fails the install, which
    // then undoes what it did.
    if (auto fault = platform::CheckFault("InstallFiles")) {
      fs::remove_all(scratch, ec);
      Error(u"Error 1310. Error writing to file: " + m.windows + u". System error " + U16(std::to_string(*fault)) + u".");
      return ERROR_INSTALL_FAILURE;
    }
    std::ifstream in(source->second, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ReplaceHostFile(m.host, &content, &undo_);
    bool listed = false;
    // A repaired component's files are already listed, since its old entries were carried into the
    // new manifest. Paths are compared without regard to case, as Windows does.
    for (const auto& had : now.files) listed = listed || EqualsNoCase(had.path, m.windows);
    if (!listed) now.files.push_back({f[1], m.windows});
    // The component's folder goes with its last file when nothing else is
    // left in it, whoever made it, as the installer's folder removal does.
    std::u16string folder = HostToWindowsPath(fs::path(m.host).parent_path().string());
    if (std::find(now.folders.begin(), now.folders.end(), folder) == now.folders.end()) now.folders.push_back(folder);
  }
  fs::remove_all(scratch, ec);

  // Registry rows of the components to lay down.
  bool per_machine = props().count(u"ALLUSERS") && !props()[u"ALLUSERS"].empty() && props()[u"ALLUSERS"] != u"0";
  for (const auto& g : tables_.registry) {
    // Rows are written only if WriteRegistryValues ran, and only for components that are new or
    // being repaired.
    if (!registry_written_ || !components_to_lay_.count(g[5])) continue;
    int root = std::atoi(U8(g[1]).c_str());
    std::u16string key = session_->Format(g[2]);
    std::u16string name = session_->Format(g[3]);
    if (name == u"+" || name == u"-" || name == u"*") continue;  // key creation and removal forms
    bool wow64_32 = !tables_.is_64bit;
    HKEY hive = RootKey(root, per_machine);
    // The manifest gets the hive that was really used: -1 becomes 2 for a per-machine install and
    // 1 for a per-user one.
    int stored_root = root == -1 ? (per_machine ? 2 : 1) : root;
    std::vector<std::u16string> made_keys;
    // Climbs until a key exists and notes the missing ones, outermost first. With only Software
    // there, Software\A\B gives Software\A and then Software\A\B. This has to happen before the
    // create call below, which makes all of them at once.
    for (std::u16string k = key; !k.empty(); k = ParentKey(k)) {
      HKEY probe = nullptr;
      if (RegOpenKeyExW(hive, k.c_str(), 0, KEY_READ | View(wow64_32), &probe) == ERROR_SUCCESS) {
        RegCloseKey(probe);
        break;
      }
      made_keys.insert(made_keys.begin(), k);
    }
    // Read before the write, as this is what the undo puts back; for a value that did not exist,
    // the undo deletes the new one.
    OldValue before = ReadValue(hive, wow64_32, key, name);
    HKEY k = nullptr;
    LSTATUS s = RegCreateKeyExW(hive, key.c_str(), 0, nullptr, 0, KEY_WRITE | View(wow64_32), nullptr, &k, nullptr);
    if (s != ERROR_SUCCESS) {
      Error(u"Error 1402. Could not open key: " + key + u".");
      return ERROR_INSTALL_FAILURE;
    }
    // Added before the value's own undo step, so the reverse order first restores the value and
    // then deletes the keys from the deepest up; RegDeleteKeyExW refuses a key that still has
    // subkeys. A failed value write below leaves these steps behind, so the new keys still go.
    for (const auto& made : made_keys) {
      now.keys.push_back({g[5], stored_root, wow64_32, made});
      undo_.Add([hive, wow64_32, made] { RegDeleteKeyExW(hive, made.c_str(), View(wow64_32), 0); });
    }
    DWORD type = REG_SZ;
    std::vector<BYTE> data;
    EncodeValue(session_->Format(g[4]), &type, &data);
    s = RegSetValueExW(k, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
    RegCloseKey(k);
    if (s != ERROR_SUCCESS) {
      Error(u"Error 1406. Could not write value " + name + u" to key " + key + u".");
      return ERROR_INSTALL_FAILURE;
    }
    undo_.Add([=] { RestoreValue(hive, wow64_32, key, name, before); });
    bool listed = false;
    // A repair writes values that the carried-over manifest already lists; the same hive, view,
    // key and name must not be listed twice.
    for (const auto& had : now.values) {
      listed = listed || (had.root == stored_root && had.wow64_32 == wow64_32 && EqualsNoCase(had.key, key) &&
                          EqualsNoCase(had.name, name));
    }
    if (!listed) now.values.push_back({g[5], stored_root, wow64_32, key, name});
  }

  // The cached package.
  std::u16string local_package;
  // A product that is already installed keeps its cached path, so a repair refreshes the same file
  // and does not leave a second one behind.
  if (installed_) {
    if (const std::u16string* cached = installed_record_.Property(u"LocalPackage")) local_package = *cached;
  }
  if (local_package.empty()) {
    std::u16string code = product_code_;
    // The file name is a 32-bit hash of the product code, printed as eight hex digits, so the same
    // product gets the same name each time.
    std::uint32_t hash = 2166136261u;
    for (char16_t c : code) hash = (hash ^ c) * 16777619u;
    char name[16];
    std::snprintf(name, sizeof name, "%08x", hash);
    local_package = SpecialFolderPath(SpecialFolder::Windows) + u"\\Installer\\" + U16(name) + u".msi";
  }
  MappedPath cache = MapPath(local_package);
  MappedPath source = MapPath(package_path_);
  // MsiConfigureProductExW runs the install from the cached package itself; source and cache are
  // then the same file and there is nothing to copy.
  if (cache.error == 0 && source.error == 0 && cache.host != source.host) {
    std::ifstream in(source.host, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ReplaceHostFile(cache.host, &content, &undo_);
  }

  // The product's record.
  InstalledProduct p;
  p.product_code = product_code_;
  p.upgrade_code = props()[u"UpgradeCode"];
  p.name = props()[u"ProductName"];
  p.version = props()[u"ProductVersion"];
  p.local_package = local_package;
  p.per_machine = per_machine;
  auto add = [&](const char16_t* info, const char16_t* property) {
    // Properties that are missing or empty are left out of the record and not stored as empty
    // texts.
    auto it = props().find(property);
    if (it != props().end() && !it->second.empty()) p.properties.emplace_back(info, it->second);
  };
  add(u"Publisher", u"Manufacturer");
  add(u"InstallLocation", u"ARPINSTALLLOCATION");
  add(u"Language", u"ProductLanguage");
  add(u"ProductID", u"ProductID");
  add(u"HelpLink", u"ARPHELPLINK");
  add(u"URLInfoAbout", u"ARPURLINFOABOUT");
  {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    char date[16];
    std::snprintf(date, sizeof date, "%04u%02u%02u", t.wYear, t.wMonth, t.wDay);
    p.properties.emplace_back(u"InstallDate", U16(date));
  }
  p.properties.emplace_back(u"InstallSource", source.windows.substr(0, source.windows.rfind(u'\\') + 1));
  p.properties.emplace_back(u"PackageName", source.windows.substr(source.windows.rfind(u'\\') + 1));
  for (const auto& [feature, state] : feature_states_) p.features.push_back({feature, state});
  for (const auto& c : tables_.components) {
    // A component without a well-formed code is installed like the others but has no identity to
    // register under.
    if (!IsInstallerCode(c[1])) continue;
    InstalledComponent component;
    component.code = c[1];
    component.state = local_components_.count(c[0]) ? INSTALLSTATE_LOCAL : INSTALLSTATE_ABSENT;
    component.path = session_->target_paths[c[2]];
    for (const auto& f : tables_.files) {
      // c[4] is the component's key file. When it names one, its long name is appended to the
      // folder; otherwise the folder alone is the component's path.
      if (f[0] == c[4]) {
        std::u16string name = f[2];
        if (std::size_t bar = name.find(u'|'); bar != std::u16string::npos) name = name.substr(bar + 1);
        component.path += name;
      }
    }
    p.components.push_back(std::move(component));
  }
  // Carried over from the old record, because the new one is built from scratch and would
  // otherwise lose them.
  if (installed_) p.patches = installed_record_.patches;
  if (UINT r = RegisterInstalledProduct(p); r != ERROR_SUCCESS) {
    Error(u"Error 1402. The product's registration cannot be written.");
    return ERROR_INSTALL_FAILURE;
  }
  // Undoing the registration means putting the earlier record back for a product that was
  // installed, and removing the new one for a product that was not.
  if (installed_) {
    InstalledProduct before = FromRecord(product_code_, installed_record_);
    undo_.Add([before] { RegisterInstalledProduct(before); });
  } else {
    std::u16string code = product_code_;
    undo_.Add([code] { UnregisterInstalledProduct(code); });
  }
  // Built last, when the lists hold all that was kept and laid down. It goes through
  // ReplaceHostFile, so a rollback also brings the earlier manifest back.
  std::string manifest = ManifestText(now);
  ReplaceHostFile(ManifestPath(product_code_), &manifest, &undo_);
  return ERROR_SUCCESS;
}

// Runs the phases in order: Prepare, opening messages, Play, then rollback or commit of the undo
// steps, closing messages and cleanup. When Prepare fails, no handler has been called and no
// session handle exists, so only the database is left to close.
UINT Install::Run(const Scenario& scenario) {
  UINT result = Prepare();
  // This scripted result acts like a refusal by Prepare, so the install ends before its first
  // message and not at the default point of the sequence.
  if (result == ERROR_SUCCESS && scenario.result == ERROR_PRODUCT_VERSION) result = ERROR_PRODUCT_VERSION;
  if (result != ERROR_SUCCESS) {
    log_.Verbose(u"MainEngineThread is returning " + U16(std::to_string(result)));
    if (db_ != 0) MsiCloseHandle(db_);
    return result;
  }
  // The table shares the session with session_, so the object is still there after the handle has
  // been closed.
  session_handle_ = MsiHandleTable::Instance().Insert(session_);
  MSIHANDLE outer = t_running_session;
  t_running_session = session_handle_;

  messages_.SendText(INSTALLMESSAGE_INITIALIZE, u"");
  std::u16string language = props().count(u"ProductLanguage") ? props()[u"ProductLanguage"] : u"1033";
  // Common data is told apart by its first field: 0 brings the language and code page, 1 the
  // caption, 2 whether the Cancel button is shown.
  messages_.SendFields(INSTALLMESSAGE_COMMONDATA, {u"0", language, u"1252"});
  messages_.SendFields(INSTALLMESSAGE_COMMONDATA, {u"1", props()[u"ProductName"]});
  bool hide_cancel = (settings_.level & INSTALLUILEVEL_HIDECANCEL) != 0;
  messages_.SendFields(INSTALLMESSAGE_COMMONDATA, {u"2", hide_cancel ? u"0" : u"1"});

  int ended = Play(scenario);
  if (ended != 0) {
    // Rollback: the progress runs backwards while the changes are undone.
    messages_.SendText(INSTALLMESSAGE_ACTIONSTART, u"Action " + InstallLog::Stamp(false) + u": Rollback. Rolling back action:");
    // Field 3 set to 1 turns the bar's direction round. The extra 1 keeps the total above zero
    // when the install failed before it changed anything.
    messages_.SendFields(INSTALLMESSAGE_PROGRESS, {u"0", U16(std::to_string(undo_.size() + 1)), u"1", u"1"});
    undo_.Undo();
    result = static_cast<UINT>(ended);
  } else {
    undo_.Commit();
    std::u16string reboot = props().count(u"REBOOT") ? props()[u"REBOOT"] : u"";
    // REBOOT=Force asks for a restart even when nothing else does; the other accepted letters do
    // not change the result.
    bool forced = !reboot.empty() && UpcaseChar(reboot[0]) == u'F';
    result = reboot_ || forced ? ERROR_SUCCESS_REBOOT_REQUIRED : ERROR_SUCCESS;
  }
  std::u16string what = removing_ ? u"Removal" : u"Installation";
  messages_.SendText(INSTALLMESSAGE_INFO, u"Product: " + props()[u"ProductName"] + u" -- " + what +
                                              (result == ERROR_SUCCESS || result == ERROR_SUCCESS_REBOOT_REQUIRED
                                                   ? u" completed successfully."
                                                   : u" failed."));
  log_.PropertyDump(props());
  messages_.SendText(INSTALLMESSAGE_TERMINATE, u"");
  log_.Verbose(u"MainEngineThread is returning " + U16(std::to_string(result)));

  t_running_session = outer;
  // Marks the session for code that still holds the object once its handle is gone.
  session_->ended = true;
  MsiCloseHandle(session_handle_);
  MsiCloseHandle(db_);
  return result;
}

// The machine's one "an install is running" mutex, held for one install.
class ExecuteMutex {
 public:
  ExecuteMutex() : handle_(CreateMutexW(nullptr, FALSE, u"Global\\_MSIExecute")) {
    if (handle_ == nullptr) return;
    // A wait of 0 does not block: when another install holds the mutex, owned_ stays false and the
    // caller refuses. WAIT_ABANDONED also hands over ownership; it means the earlier holder ended
    // without releasing.
    DWORD wait = WaitForSingleObject(handle_, 0);
    owned_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
  }
  ~ExecuteMutex() {
    // Released only when the wait was won, since a thread must not release a mutex it does not
    // own.
    if (owned_) ReleaseMutex(handle_);
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  ExecuteMutex(const ExecuteMutex&) = delete;
  ExecuteMutex& operator=(const ExecuteMutex&) = delete;
  bool owned() const { return owned_; }

 private:
  HANDLE handle_;
  bool owned_ = false;
};

UINT RunInstall(std::u16string package_path, std::u16string command_line) {
  // Counted before the tests below, so a refused install uses up an attempt number as well, and a
  // script has to count it.
  Scenario scenario = LoadScenario(NextAttempt());
  if (scenario.result == ERROR_INSTALL_ALREADY_RUNNING) return ERROR_INSTALL_ALREADY_RUNNING;
  // Nested installs on one thread are refused as Windows refuses them.
  if (t_running_session != 0) return ERROR_INSTALL_ALREADY_RUNNING;
  ExecuteMutex running;
  if (!running.owned()) return ERROR_INSTALL_ALREADY_RUNNING;
  Install install(std::move(package_path), std::move(command_line));
  return install.Run(scenario);
}

}  // namespace

MSIHANDLE RunningInstallSession() { return t_running_session; }

void SetInstallHookForTesting(InstallHookForTesting hook, void* context) {
  // The context goes in first because Scripted loads the hook first: a thread that sees the new
  // hook then also finds its context.
  g_hook_context.store(context);
  g_hook.store(hook);
}

}  // namespace platform::msi

using namespace platform::msi;

UINT WINAPI MsiInstallProductW(LPCWSTR package_path, LPCWSTR command_line) {
  if (auto fault = platform::CheckFault("MsiInstallProductW")) return *fault;
  if (package_path == nullptr || *package_path == 0) return ERROR_INVALID_PARAMETER;
  return RunInstall(std::u16string(WideArg(package_path)), std::u16string(WideArg(command_line)));
}

UINT WINAPI MsiConfigureProductExW(LPCWSTR product, int install_level, INSTALLSTATE install_state,
                                   LPCWSTR command_line) {
  if (auto fault = platform::CheckFault("MsiConfigureProductExW")) return *fault;
  if (product == nullptr || !IsInstallerCode(WideArg(product))) return ERROR_INVALID_PARAMETER;
  std::u16string extra;
  // The addition goes after the caller's command line, and the parser lets a later pair replace an
  // earlier one. A caller's REMOVE=B together with INSTALLSTATE_ABSENT therefore ends as
  // REMOVE=ALL. INSTALLSTATE_DEFAULT adds nothing and leaves the choice to the command line.
  switch (install_state) {
    case INSTALLSTATE_ABSENT: extra = u" REMOVE=ALL"; break;
    case INSTALLSTATE_LOCAL: extra = u" ADDLOCAL=ALL"; break;
    case INSTALLSTATE_DEFAULT: break;
    default: return ERROR_INVALID_PARAMETER;
  }
  // INSTALLLEVEL_DEFAULT adds no property, so the package's own INSTALLLEVEL holds unless the
  // command line sets one.
  if (install_level != INSTALLLEVEL_DEFAULT) {
    if (install_level < INSTALLLEVEL_MINIMUM || install_level > INSTALLLEVEL_MAXIMUM) return ERROR_INVALID_PARAMETER;
    extra += u" INSTALLLEVEL=" + platform::ToUtf16(std::to_string(install_level));
  }
  InstalledProductRecord record;
  if (UINT r = ReadInstalledProduct(WideArg(product), &record); r != ERROR_SUCCESS) return r;
  const std::u16string* cached = record.Property(u"LocalPackage");
  // The install runs from the package copy that Apply cached, so the original need not be there;
  // without a recorded copy there is nothing to run.
  if (cached == nullptr || cached->empty()) return ERROR_INSTALL_SOURCE_ABSENT;
  return RunInstall(*cached, std::u16string(WideArg(command_line)) + extra);
}
