// The process environment, reached by Win32 names.
#include "platform/win32/kernel/environment.h"
#include "platform/win32/kernel/text_out.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/code_page.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"

// Serves the Win32 and C run-time environment calls from the host process's own environment. Names
// and values are UTF-16 at the surface and UTF-8 in the host, and the A forms widen their texts
// through the ANSI code page first. Reads go through Lookup and changes through Store, both under
// one mutex, and both use FindHostName to match names in any case. The Win32 entry points ask
// CheckFault first and report a fault it returns as the last error.
extern char** environ;

namespace platform {
namespace {

// Built on first use, so a call during static initialisation finds it ready. It is not recursive:
// FindHostName runs with it held and must not lock it.
std::mutex& EnvMutex() {
  static std::mutex m;
  return m;
}

// The host name of a variable spelled in any case (the stored spelling wins).
std::optional<std::string> FindHostName(const std::string& name) {
  // The exact spelling wins, which also spares the scan with its conversions.
  if (std::getenv(name.c_str()) != nullptr) return name;
  std::u16string wanted = ToUtf16(name);
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    // An entry without "=" or with nothing before it has no name to compare.
    if (eq == nullptr || eq == *e) continue;
    std::string candidate(*e, static_cast<std::size_t>(eq - *e));
    if (EqualsNoCase(ToUtf16(candidate), wanted)) return candidate;
  }
  return std::nullopt;
}

// Returns a copy made under the lock, since a later change to the environment may invalidate the
// pointer getenv gives.
std::optional<std::u16string> Lookup(std::u16string_view name) {
  std::lock_guard lock(EnvMutex());
  auto host = FindHostName(ToUtf8(name));
  if (!host) return std::nullopt;
  return ToUtf16(std::getenv(host->c_str()));
}

// The first "=" of an entry ends its name, so a name that held one would be read back cut short.
bool ValidName(std::u16string_view name) { return !name.empty() && name.find(u'=') == std::u16string_view::npos; }

// Removes every spelling before it sets the new one: a host with both Path and PATH ends up with a
// single entry. Without a value it only removes, and an absent variable is no error.
void Store(std::u16string_view name, const std::optional<std::u16string>& value) {
  std::lock_guard lock(EnvMutex());
  std::string host_name = ToUtf8(name);
  while (auto existing = FindHostName(host_name)) ::unsetenv(existing->c_str());
  if (value) ::setenv(host_name.c_str(), ToUtf8(*value).c_str(), 1);
}

// The variable functions leave no error behind, whether the value fits or not.
DWORD CopyValueOut(const std::u16string& value, LPWSTR buffer, DWORD size) {
  SetLastErrorInternal(ERROR_SUCCESS);
  return CopyTextOut(value, buffer, size);
}

// Converts byte by byte, which works because the ANSI code page, 1252, has one byte per character.
// The text must not be null.
std::u16string FromAnsi(LPCSTR text) {
  std::u16string out;
  for (const char* p = text; *p != 0; ++p) {
    WCHAR c;
    MultiByteToWideChar(CP_ACP, 0, p, 1, &c, 1);
    out.push_back(c);
  }
  return out;
}

}  // namespace
}  // namespace platform

using namespace platform;

DWORD WINAPI GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  if (auto fault = CheckFault("GetEnvironmentVariableW")) {
    SetLastErrorInternal(*fault);
    return 0;
  }
  if (name == nullptr) {
    SetLastErrorInternal(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto value = Lookup(name);
  if (!value) {
    SetLastErrorInternal(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  return CopyValueOut(*value, buffer, size);
}

DWORD WINAPI GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
  if (auto fault = CheckFault("GetEnvironmentVariableA")) {
    SetLastErrorInternal(*fault);
    return 0;
  }
  if (name == nullptr) {
    SetLastErrorInternal(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto value = Lookup(FromAnsi(name));
  if (!value) {
    SetLastErrorInternal(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  // Code page 1252 needs at most one byte per UTF-16 unit, so this size is enough.
  std::string narrow(value->size(), '\0');
  if (!value->empty()) {
    WideCharToMultiByte(CP_ACP, 0, value->data(), static_cast<int>(value->size()), narrow.data(),
                        static_cast<int>(narrow.size()), nullptr, nullptr);
  }
  SetLastErrorInternal(ERROR_SUCCESS);
  // The result has two meanings. For the value "abc", a size of 3 returns 4, the room needed with
  // the terminator, and leaves the buffer alone; a size of 4 returns 3, the length without it.
  if (buffer == nullptr || narrow.size() + 1 > size) return static_cast<DWORD>(narrow.size() + 1);
  std::memcpy(buffer, narrow.data(), narrow.size());
  buffer[narrow.size()] = 0;
  return static_cast<DWORD>(narrow.size());
}

BOOL WINAPI SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
  if (auto fault = CheckFault("SetEnvironmentVariableW")) return Fail(*fault);
  if (name == nullptr || !ValidName(name)) return Fail(ERROR_INVALID_PARAMETER);
  // A null value deletes the variable, while an empty one stores an empty value.
  Store(name, value == nullptr ? std::nullopt : std::optional<std::u16string>(value));
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
  if (auto fault = CheckFault("SetEnvironmentVariableA")) return Fail(*fault);
  if (name == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::u16string wide_name = FromAnsi(name);
  if (!ValidName(wide_name)) return Fail(ERROR_INVALID_PARAMETER);
  Store(wide_name, value == nullptr ? std::nullopt : std::optional<std::u16string>(FromAnsi(value)));
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

const WCHAR* _wgetenv(const WCHAR* name) {
  if (name == nullptr) return nullptr;
  auto value = Lookup(name);
  if (!value) return nullptr;
  // One stable copy per name (upper-cased), replaced when the value changes.
  static std::mutex mutex;
  // Owns the texts handed out: a returned pointer stays good until a later call for that name
  // finds another value, and the caller must not free it.
  static std::map<std::u16string, std::unique_ptr<std::u16string>> cache;
  std::lock_guard lock(mutex);
  // Upper-casing the key lets all spellings of a name share one slot.
  auto& slot = cache[UpcaseWide(name)];
  if (!slot || *slot != *value) slot = std::make_unique<std::u16string>(*value);
  return slot->c_str();
}

int _wputenv(const WCHAR* assignment) {
  if (assignment == nullptr) return -1;
  std::u16string_view text(assignment);
  std::size_t eq = text.find(u'=');
  if (eq == std::u16string_view::npos || eq == 0) return -1;
  // Only the first "=" splits, so "A=b=c" sets A to "b=c".
  std::u16string_view name = text.substr(0, eq), value = text.substr(eq + 1);
  // An empty value removes the variable here, unlike in SetEnvironmentVariableW.
  Store(name, value.empty() ? std::nullopt : std::optional<std::u16string>(value));
  return 0;
}

DWORD WINAPI ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
  if (auto fault = platform::CheckFault("ExpandEnvironmentStringsW")) {
    platform::SetLastErrorInternal(*fault);
    return 0;
  }
  if (source == nullptr) {
    platform::SetLastErrorInternal(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string in(source), out;
  std::size_t i = 0;
  while (i < in.size()) {
    std::size_t close = in[i] == u'%' ? in.find(u'%', i + 1) : std::u16string::npos;
    // Copies one character for plain text, for a "%" without a partner and for an empty name. In
    // "%%A%" the first "%" is copied and the second opens the name A.
    if (close == std::u16string::npos || close == i + 1) {
      out.push_back(in[i++]);
      continue;
    }
    std::u16string name = in.substr(i + 1, close - i - 1);
    // The size asked for counts the terminator, so a variable set to nothing gives 1 and stays
    // distinct from an unset one.
    DWORD needed = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (needed == 0) {
      // Unset: the text stays, and the closing "%" may open the next name.
      out.append(in, i, close - i);
      i = close;
      continue;
    }
    std::u16string value(needed, u'\0');
    DWORD got = GetEnvironmentVariableW(name.c_str(), value.data(), needed);
    // Drops the terminator's place. If the value grew between the two calls, the result is not
    // below needed, and nothing is inserted.
    value.resize(got < needed ? got : 0);
    out += value;
    i = close + 1;
  }
  DWORD needed = static_cast<DWORD>(out.size() + 1);
  // A destination that is too small stays untouched, and the caller learns the size from the
  // result.
  if (destination != nullptr && size >= needed) {
    std::copy(out.begin(), out.end(), destination);
    destination[out.size()] = 0;
  }
  platform::SetLastErrorInternal(ERROR_SUCCESS);
  return needed;
}
