// ShellExecuteW and ShellExecuteExW over CreateProcessW and the journal.
#include "platform/win32/modules/shell.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/command_line_rules.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/handle_table.h"
#include "platform/win32/kernel/host_error.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/locked_text_file.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/processes/process.h"

namespace platform {
namespace {

// Starts programs, notes other open requests in a journal file, and copies files and folders. Both
// ShellExecute calls pack their arguments into one ShellJournalEntry and pass it to Execute, which
// either calls CreateProcessW or appends the entry through WriteJournal; ShellJournalForTesting
// reads those lines back. Errors travel inside as Win32 codes and become the shell's small
// instance values only in the two entry points. SHFileOperationW stands apart: it maps the paths
// and hands each source to the recursive CopyEntry.
constexpr std::size_t kNarrowRecordSize = 60;
// Has to stay above 32, the limit callers test against; the failure values from ShellCodeOf go no
// higher than 31.
constexpr DWORD kShellSuccess = 42;
constexpr DWORD kBadFormatCode = 11;

std::string JournalDir() { return SystemRoot() + "/shell"; }
std::string JournalPath() { return JournalDir() + "/journal.txt"; }

// A null text becomes an empty one, so the code behind the entry points tests only for empty.
std::u16string TextOrEmpty(LPCWSTR text) { return text == nullptr ? std::u16string() : std::u16string(text); }

// Folds A to Z alone, by adding 32 ('E' 69 becomes 'e' 101); all other characters must match
// exactly. That is enough for the ASCII verbs and extensions compared here.
bool EqualsAsciiNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i] >= u'A' && a[i] <= u'Z' ? a[i] + 32 : a[i];
    char16_t y = b[i] >= u'A' && b[i] <= u'Z' ? b[i] + 32 : b[i];
    if (x != y) return false;
  }
  return true;
}

std::u16string ExtensionOf(std::u16string_view file) {
  std::size_t sep = file.find_last_of(u"\\/");
  std::size_t dot = file.rfind(u'.');
  // A dot before the last separator belongs to a folder: "C:\\v1.2\\tool" has no extension.
  // Without the npos test on the separator, a bare "tool.exe" would lose its extension, as every
  // index is below npos.
  if (dot == std::u16string_view::npos || (sep != std::u16string_view::npos && dot < sep)) return {};
  return std::u16string(file.substr(dot));
}

// "https://...", "mailto:...": a scheme of two or more letters before a colon
// (one letter is a drive).
bool IsAddress(std::u16string_view file) {
  std::size_t colon = file.find(u':');
  if (colon == std::u16string_view::npos || colon < 2) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    char16_t c = file[i];
    bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    bool other = (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
    // Digits, '+', '-' and '.' count only after the first character: "h2:x" is an address, "2h:x"
    // is not. A separator or space before the colon also rules an address out.
    if (!letter && !(i > 0 && other)) return false;
  }
  return true;
}

// The file as the shell finds it: relative names against the working folder
// given, else the current directory.
MappedPath FindShellFile(const std::u16string& file, const std::u16string& directory) {
  // Any colon makes the name not relative, so "C:a.txt" ignores the working folder, as does a
  // leading separator. "docs\\a.txt" with the folder "C:\\Work" is looked up as
  // "C:\\Work\\docs\\a.txt".
  const bool relative = file.find(u':') == std::u16string::npos && file.rfind(u"\\\\", 0) != 0 &&
                        !file.empty() && file[0] != u'\\' && file[0] != u'/';
  if (relative && !directory.empty()) return MapPath(directory + u"\\" + file);
  return MapPath(file);
}

bool IsFolder(const MappedPath& m) {
  struct stat st {};
  return m.error == 0 && m.exists && ::stat(m.host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

DWORD WriteJournal(const ShellJournalEntry& entry) {
  // Tabs and line breaks separate the journal's fields and lines, so inside a text they become
  // spaces; otherwise one entry would read back as several fields or lines. These byte values
  // never occur within a multi-byte UTF-8 character.
  auto clean = [](const std::u16string& text) {
    std::string out = ToUtf8(text);
    for (char& c : out) {
      if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    return out;
  };
  std::string dir = JournalDir();
  // The folder is there already after the first request, so EEXIST is no failure. Only this one
  // level is made; the system root itself must exist.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Win32ErrorFromErrno(errno, "mkdir", dir);
  // Held until the function returns. The stream is declared later and so is destroyed first, which
  // closes the journal while the lock is still held.
  CrossProcessLock lock(dir + "/journal.lock");
  if (lock.error() != 0) return lock.error();
  std::ofstream out(JournalPath(), std::ios::binary | std::ios::app);
  out << clean(entry.verb) << '\t' << clean(entry.file) << '\t' << clean(entry.parameters) << '\t'
      << clean(entry.directory) << '\t' << entry.show << '\n';
  // Flushing before the stream is tested brings a failed write out here; left to the destructor it
  // would go unnoticed.
  out.flush();
  return out ? 0 : ERROR_GEN_FAILURE;
}

// Several errors share one shell code, and those not listed become SE_ERR_NOASSOC, so the exact
// cause is found only in the last error.
int ShellCodeOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return SE_ERR_FNF;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY: return SE_ERR_PNF;
    case ERROR_ACCESS_DENIED: return SE_ERR_ACCESSDENIED;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return SE_ERR_OOM;
    case ERROR_BAD_EXE_FORMAT: return static_cast<int>(kBadFormatCode);
    default: return SE_ERR_NOASSOC;
  }
}

HINSTANCE InstanceValue(DWORD value) { return reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(value)); }

// Carries out one request; 0 or the error, with *process the started
// process's handle when one was started and `want_process`.
DWORD Execute(const ShellJournalEntry& request, bool want_process, HANDLE* process) {
  *process = nullptr;
  if (request.file.empty()) return ERROR_FILE_NOT_FOUND;
  const std::u16string& verb = request.verb;
  // With another verb, such as "print", even an .exe is not started: it goes through the existence
  // check below and into the journal.
  const bool opening = verb.empty() || EqualsAsciiNoCase(verb, u"open") || EqualsAsciiNoCase(verb, u"runas");
  const std::u16string extension = ExtensionOf(request.file);
  bool program = false;
  if (!IsAddress(request.file)) {
    if (EqualsAsciiNoCase(extension, u".exe") || EqualsAsciiNoCase(extension, u".com")) {
      program = true;
    } else if (extension.empty()) {
      // A name without an extension counts as a program even when nothing is found at that path,
      // which leaves it to CreateProcessW to search for it or report the failure.
      program = !IsFolder(FindShellFile(request.file, request.directory));
    }
  }
  if (program && opening) {
    std::u16string line = QuoteCommandLineArgument(request.file);
    // The parameters are appended as given, without quoting, because they may hold several
    // arguments with quotes of their own.
    if (!request.parameters.empty()) line += u" " + request.parameters;
    std::u16string application;
    // Only a name with a path in it is resolved here, against the request's folder. For a bare
    // name the application stays empty and null is passed, so CreateProcessW takes the program
    // from the command line.
    if (request.file.find_first_of(u"\\/:") != std::u16string::npos) {
      MappedPath m = FindShellFile(request.file, request.directory);
      if (m.error != 0) return m.error;
      application = m.windows;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(application.empty() ? nullptr : application.c_str(), line.data(), nullptr, nullptr, FALSE,
                        0, nullptr, request.directory.empty() ? nullptr : request.directory.c_str(), &startup,
                        &info)) {
      return GetLastError();
    }
    // Both handles belong to this function after the start. The thread's is never passed on; the
    // process's goes to the caller or is closed, or it would leak.
    CloseHandle(info.hThread);
    if (want_process) {
      *process = info.hProcess;
    } else {
      CloseHandle(info.hProcess);
    }
    return 0;
  }
  if (!IsAddress(request.file)) {
    MappedPath m = FindShellFile(request.file, request.directory);
    if (m.error != 0) return m.error;
    // Tells a missing file in an existing folder from a missing folder, which become SE_ERR_FNF
    // and SE_ERR_PNF.
    if (!m.exists) return m.parent_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  }
  return WriteJournal(request);
}

}  // namespace

std::vector<ShellJournalEntry> ShellJournalForTesting() {
  std::vector<ShellJournalEntry> entries;
  std::ifstream in(JournalPath(), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    // Empty fields are kept: a line with an empty verb, a file, two empty texts and "1" still
    // splits into five. The last field is the one with no tab after it.
    for (;;) {
      std::size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    if (fields.size() != 5) continue;
    entries.push_back(ShellJournalEntry{ToUtf16(fields[0]), ToUtf16(fields[1]), ToUtf16(fields[2]),
                                        ToUtf16(fields[3]), std::atoi(fields[4].c_str())});
  }
  return entries;
}

}  // namespace platform

HINSTANCE WINAPI ShellExecuteW(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT show) {
  using namespace platform;
  if (auto fault = CheckFault("ShellExecuteW")) {
    SetLastErrorInternal(*fault);
    return InstanceValue(static_cast<DWORD>(ShellCodeOf(*fault)));
  }
  ShellJournalEntry request{TextOrEmpty(verb), TextOrEmpty(file), TextOrEmpty(parameters), TextOrEmpty(directory),
                            show};
  HANDLE process = nullptr;
  // Without want_process, Execute closes the process handle itself, so nothing is left to release
  // here.
  if (DWORD error = Execute(request, false, &process)) {
    SetLastErrorInternal(error);
    return InstanceValue(static_cast<DWORD>(ShellCodeOf(error)));
  }
  SetLastErrorInternal(ERROR_SUCCESS);
  return InstanceValue(kShellSuccess);
}

BOOL WINAPI ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  using namespace platform;
  if (auto fault = CheckFault("ShellExecuteExW")) return Fail(*fault);
  if (info == nullptr || (info->cbSize != sizeof(SHELLEXECUTEINFOW) && info->cbSize != kNarrowRecordSize)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  ShellJournalEntry request{TextOrEmpty(info->lpVerb), TextOrEmpty(info->lpFile), TextOrEmpty(info->lpParameters),
                            TextOrEmpty(info->lpDirectory), info->nShow};
  // The refusals above leave the record untouched. From here on hProcess is null unless the
  // request succeeds with a handle, which the caller then owns and must close.
  info->hProcess = nullptr;
  HANDLE process = nullptr;
  if (DWORD error = Execute(request, (info->fMask & SEE_MASK_NOCLOSEPROCESS) != 0, &process)) {
    info->hInstApp = InstanceValue(static_cast<DWORD>(ShellCodeOf(error)));
    return Fail(error);
  }
  info->hInstApp = InstanceValue(kShellSuccess);
  info->hProcess = process;
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

namespace platform {
namespace {

constexpr int kCopyDepth = 64;

std::vector<std::u16string> TextList(LPCWSTR list) {
  std::vector<std::u16string> texts;
  if (list == nullptr) return texts;
  // An empty text ends the list: "a", 0, "b", 0, 0 gives two texts, each step passing the text and
  // its zero. A list without the second zero would be read past its end.
  while (*list != 0) {
    std::u16string text(list);
    list += text.size() + 1;
    texts.push_back(std::move(text));
  }
  return texts;
}

// kDeclined ends the copy without being an error; only kFailed comes with *error set.
enum class CopyOutcome { kDone, kDeclined, kFailed };

// One entry (a file, or a folder and what it holds) copied to `target`.
CopyOutcome CopyEntry(const std::string& source, const std::string& target, bool overwrite, int depth,
                      DWORD* error) {
  // lstat does not follow links, so a link to a folder is not entered and a cycle of links cannot
  // make the recursion endless.
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) {
    *error = Win32ErrorFromErrno(errno, "lstat", source);
    return CopyOutcome::kFailed;
  }
  struct stat existing {};
  const bool exists = ::lstat(target.c_str(), &existing) == 0;
  if (S_ISDIR(st.st_mode)) {
    // The source itself is at depth 0, so a folder at depth 64 is still copied and one at 65
    // fails. Files are not limited: those in a folder at depth 64 are copied too.
    if (depth > kCopyDepth) {
      *error = ERROR_FILENAME_EXCED_RANGE;
      return CopyOutcome::kFailed;
    }
    if (exists && !S_ISDIR(existing.st_mode)) {
      if (!overwrite) return CopyOutcome::kDeclined;
      ::unlink(target.c_str());
    }
    std::error_code ec;
    // A folder that exists already is no error, so a copy merges into it even without `overwrite`;
    // the entries inside are judged one by one.
    std::filesystem::create_directory(target, ec);
    if (ec) {
      *error = Win32ErrorFromErrno(ec.value(), "mkdir", target);
      return CopyOutcome::kFailed;
    }
    for (const auto& entry : std::filesystem::directory_iterator(source, ec)) {
      const std::string name = entry.path().filename().string();
      CopyOutcome outcome = CopyEntry(source + "/" + name, target + "/" + name, overwrite, depth + 1, error);
      // The first entry not copied ends the walk, and what was copied before it stays in place.
      if (outcome != CopyOutcome::kDone) return outcome;
    }
    // When the source folder cannot be opened, the loop body never runs and the error shows up
    // only here.
    if (ec) {
      *error = Win32ErrorFromErrno(ec.value(), "readdir", source);
      return CopyOutcome::kFailed;
    }
    return CopyOutcome::kDone;
  }
  if (exists) {
    if (!overwrite) return CopyOutcome::kDeclined;
    if (S_ISDIR(existing.st_mode)) {
      *error = ERROR_ACCESS_DENIED;
      return CopyOutcome::kFailed;
    }
  }
  std::error_code ec;
  // Replacing is allowed without asking again, since an existing target got this far only with
  // `overwrite`.
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    *error = Win32ErrorFromErrno(ec.value(), "copy", target);
    return CopyOutcome::kFailed;
  }
  return CopyOutcome::kDone;
}

}  // namespace
}  // namespace platform

int WINAPI SHFileOperationW(SHFILEOPSTRUCTW* operation) {
  using namespace platform;
  if (auto fault = CheckFault("SHFileOperationW")) return static_cast<int>(*fault);
  if (operation == nullptr) return ERROR_INVALID_PARAMETER;
  // Cleared first, so a TRUE left from an earlier call cannot pass for a declined copy.
  operation->fAnyOperationsAborted = FALSE;
  if (operation->wFunc != FO_COPY) return ERROR_CALL_NOT_IMPLEMENTED;
  const std::vector<std::u16string> sources = TextList(operation->pFrom);
  const std::vector<std::u16string> targets = TextList(operation->pTo);
  if (sources.empty() || targets.size() != 1) return ERROR_INVALID_PARAMETER;
  MappedPath to = MapPath(targets.front());
  if (to.error != 0) return static_cast<int>(to.error);
  // The destination is made before the sources are looked at, so it remains even when a source
  // turns out to be missing.
  if (!to.exists) {
    std::error_code ec;
    std::filesystem::create_directories(to.host, ec);
    if (ec) return static_cast<int>(Win32ErrorFromErrno(ec.value(), "mkdir", to.host));
  }
  const bool overwrite = (operation->fFlags & FOF_NOCONFIRMATION) != 0;
  for (const std::u16string& source : sources) {
    MappedPath from = MapPath(source);
    if (from.error != 0) return static_cast<int>(from.error);
    if (!from.exists) return ERROR_FILE_NOT_FOUND;
    const std::string name = std::filesystem::path(from.host).filename().string();
    DWORD error = 0;
    switch (CopyEntry(from.host, to.host + "/" + name, overwrite, 0, &error)) {
      case CopyOutcome::kDone: break;
      // Declining returns 0, so callers must read fAnyOperationsAborted as well; the remaining
      // sources are skipped.
      case CopyOutcome::kDeclined: operation->fAnyOperationsAborted = TRUE; return 0;
      case CopyOutcome::kFailed: return static_cast<int>(error);
    }
  }
  return 0;
}
