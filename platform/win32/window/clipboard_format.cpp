// The registered clipboard formats over one table file of the system root.
#include "platform/win32/window/clipboard_format.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/locked_text_file.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/modules/ansi.h"

namespace {

// Keeps format names in a table file whose line order is the numbering, so a name's position gives
// its number and entries are only ever appended. Registering takes a cross-process lock, reads the
// table, looks for the name and, if it is new, rewrites the file with one more line. Looking a
// name up reads the file afresh without that lock. The A entry points convert between ANSI and
// wide text around the same two helpers.
constexpr UINT kFirstRegistered = 0xC000;
// 0x4000 entries, so the last number handed out is 0xFFFF.
constexpr std::size_t kMaxRegistered = 0x10000 - kFirstRegistered;
constexpr std::size_t kMaxNameLength = 255;

std::string Folder() { return platform::SystemRoot() + "/clipboard"; }
std::string TablePath() { return Folder() + "/formats"; }

// One name a line, in UTF-8, with backslash, CR and LF escaped so that any
// name keeps to its line. Line i is format 0xC000 + i.
std::string Escape(const std::string& name) {
  std::string out;
  for (char c : name) {
    // The backslash is escaped too, so that a name holding a real backslash followed by n does not
    // read back as a line break.
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out.push_back(c);
  }
  return out;
}

std::string Unescape(const std::string& line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // A backslash that ends the line has nothing to escape and is kept as it is.
    if (line[i] != '\\' || i + 1 == line.size()) {
      out.push_back(line[i]);
      continue;
    }
    char next = line[++i];
    out.push_back(next == 'n' ? '\n' : next == 'r' ? '\r' : next);
  }
  return out;
}

// Gives the names in file order, index 0 being format 0xC000. A failed read gives an empty list,
// so a caller that must tell this from an empty table has to check the error.
std::vector<std::u16string> ReadTable(DWORD* error) {
  std::vector<std::u16string> names;
  std::optional<std::string> text = platform::ReadWholeFile(TablePath(), error);
  if (!text) return names;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\n', start);
    // A last line without its line break still counts as a name.
    if (end == std::string::npos) end = text->size();
    names.push_back(platform::ToUtf16(Unescape(text->substr(start, end - start))));
    start = end + 1;
  }
  return names;
}

// A read error is not passed on: the format then looks unregistered.
std::optional<std::u16string> NameOf(UINT format) {
  if (format < kFirstRegistered) return std::nullopt;
  DWORD error = 0;
  std::vector<std::u16string> names = ReadTable(&error);
  // Format 0xC002 is index 2, the third line; the check above keeps this subtraction from
  // wrapping.
  std::size_t index = format - kFirstRegistered;
  if (index >= names.size()) return std::nullopt;
  return names[index];
}

UINT Register(std::u16string_view name) {
  // The length is counted in UTF-16 units, before escaping or conversion to UTF-8.
  if (name.empty() || name.size() > kMaxNameLength) return static_cast<UINT>(platform::Fail(ERROR_INVALID_NAME));
  // A failure here is not reported on its own; the lock file in this folder is opened next and its
  // error is the one returned.
  std::error_code ignored;
  std::filesystem::create_directories(Folder(), ignored);
  // Held until return, across both read and rewrite; otherwise two processes could each append a
  // different name under the same number.
  platform::CrossProcessLock lock(Folder() + "/formats.lock");
  if (lock.error() != 0) return static_cast<UINT>(platform::Fail(lock.error()));
  DWORD error = 0;
  std::vector<std::u16string> names = ReadTable(&error);
  // Stopping here matters: going on with an empty list would overwrite the table and give old
  // numbers to new names.
  if (error != 0) return static_cast<UINT>(platform::Fail(error));
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (platform::EqualsNoCase(names[i], name)) return static_cast<UINT>(kFirstRegistered + i);
  }
  if (names.size() == kMaxRegistered) return static_cast<UINT>(platform::Fail(ERROR_NOT_ENOUGH_MEMORY));
  std::string text;
  names.emplace_back(name);
  // Existing names are written back in their old order, which is what keeps their numbers.
  for (const std::u16string& n : names) text += Escape(platform::ToUtf8(n)) + "\n";
  if (DWORD rc = platform::ReplaceWholeFile(TablePath(), text); rc != 0) return static_cast<UINT>(platform::Fail(rc));
  // The new name is already in the list, hence the minus 1: the first name ever gives 0xC000.
  return static_cast<UINT>(kFirstRegistered + names.size() - 1);
}

}  // namespace

UINT WINAPI RegisterClipboardFormatW(LPCWSTR name) {
  if (auto fault = platform::CheckFault("RegisterClipboardFormatW")) return static_cast<UINT>(platform::Fail(*fault));
  if (name == nullptr) return static_cast<UINT>(platform::Fail(ERROR_INVALID_PARAMETER));
  return Register(name);
}

UINT WINAPI RegisterClipboardFormatA(LPCSTR name) {
  if (auto fault = platform::CheckFault("RegisterClipboardFormatA")) return static_cast<UINT>(platform::Fail(*fault));
  if (name == nullptr) return static_cast<UINT>(platform::Fail(ERROR_INVALID_PARAMETER));
  return Register(platform::AnsiToWide(name));
}

int WINAPI GetClipboardFormatNameW(UINT format, LPWSTR name, int size) {
  if (auto fault = platform::CheckFault("GetClipboardFormatNameW")) return static_cast<int>(platform::Fail(*fault));
  std::optional<std::u16string> found = NameOf(format);
  if (!found || name == nullptr || size <= 0) return static_cast<int>(platform::Fail(ERROR_INVALID_PARAMETER));
  // One unit is kept for the terminator; size is at least 1 here, so the subtraction cannot wrap.
  std::size_t n = std::min(found->size(), static_cast<std::size_t>(size) - 1);
  std::copy_n(found->data(), n, name);
  name[n] = 0;
  return static_cast<int>(n);
}

int WINAPI GetClipboardFormatNameA(UINT format, LPSTR name, int size) {
  if (auto fault = platform::CheckFault("GetClipboardFormatNameA")) return static_cast<int>(platform::Fail(*fault));
  std::optional<std::u16string> found = NameOf(format);
  if (!found || name == nullptr || size <= 0) return static_cast<int>(platform::Fail(ERROR_INVALID_PARAMETER));
  // Converted before cutting, so the room and the count are measured in ANSI bytes.
  std::string narrow = platform::WideToAnsi(*found);
  std::size_t n = std::min(narrow.size(), static_cast<std::size_t>(size) - 1);
  std::memcpy(name, narrow.data(), n);
  name[n] = 0;
  return static_cast<int>(n);
}
