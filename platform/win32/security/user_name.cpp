// User names of the calling thread's token.
#include "platform/win32/security/user_name.h"

#include <string>

#include "platform/base/fault.h"
#include "platform/win32/kernel/code_page.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/token.h"
#include "platform/win32/registry/registry.h"

namespace platform {
namespace {

constexpr char16_t kMachineName[] = u"WORKSTATION";

// The account name of the effective token's user; empty when it has none.
std::u16string CurrentUserName() {
  // The user's SID bytes are compared with those of the two default tokens; any other user gets an
  // empty name, which the callers turn into ERROR_NONE_MAPPED.
  const std::vector<BYTE> user = CurrentTokenIdentity().user;
  if (user == TokenSpec::ElevatedAdministrator().user) return u"Operator";
  if (user == TokenSpec::StandardUser().user) return u"Clerk";
  return std::u16string();
}

}  // namespace
}  // namespace platform

BOOL WINAPI GetUserNameW(LPWSTR buffer, LPDWORD size) {
  using namespace platform;
  if (auto fault = CheckFault("GetUserNameW")) return Fail(*fault);
  if (size == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::u16string name = CurrentUserName();
  if (name.empty()) return Fail(ERROR_NONE_MAPPED);
  // Counts the terminator, both here and in the size reported on success: "Operator" needs 8 + 1 =
  // 9.
  DWORD needed = static_cast<DWORD>(name.size() + 1);
  if (buffer == nullptr || *size < needed) {
    *size = needed;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  name.copy(buffer, name.size());
  buffer[name.size()] = 0;
  *size = needed;
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

BOOLEAN WINAPI GetUserNameExW(EXTENDED_NAME_FORMAT format, LPWSTR buffer, ULONG* size) {
  using namespace platform;
  if (auto fault = CheckFault("GetUserNameExW")) return Fail(*fault);
  if (size == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // Checked before the buffer, so an unserved format gives ERROR_NONE_MAPPED however short the
  // buffer is.
  if (format != NameSamCompatible) return Fail(ERROR_NONE_MAPPED);
  std::u16string name = CurrentUserName();
  if (name.empty()) return Fail(ERROR_NONE_MAPPED);
  name = std::u16string(kMachineName) + u"\\" + name;
  // For "WORKSTATION\Operator" that is 11 + 1 + 8 = 20 characters, so 21 are asked for, while
  // success reports 20. GetUserNameW differs by counting the terminator in both.
  if (buffer == nullptr || *size < name.size() + 1) {
    *size = static_cast<ULONG>(name.size() + 1);
    return Fail(ERROR_MORE_DATA);
  }
  name.copy(buffer, name.size());
  buffer[name.size()] = 0;
  *size = static_cast<ULONG>(name.size());
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

namespace platform {
namespace {

// The machine's name is ASCII, so its ANSI form has one byte per character.
template <typename Char>
BOOL MachineNameOut(Char* buffer, LPDWORD size) {
  if (size == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const std::u16string_view name = kMachineName;
  // "Less than or equal" keeps room for the terminator: with 11 letters a size of 11 fails and
  // reports 12, and 12 succeeds and reports 11.
  if (buffer == nullptr || *size <= name.size()) {
    *size = static_cast<DWORD>(name.size() + 1);
    return Fail(ERROR_BUFFER_OVERFLOW);
  }
  // Narrowing each character to Char loses nothing as long as kMachineName stays ASCII.
  for (std::size_t i = 0; i < name.size(); ++i) buffer[i] = static_cast<Char>(name[i]);
  buffer[name.size()] = 0;
  *size = static_cast<DWORD>(name.size());
  return TRUE;
}

}  // namespace
}  // namespace platform

BOOL WINAPI GetComputerNameW(LPWSTR buffer, LPDWORD size) {
  if (auto fault = platform::CheckFault("GetComputerNameW")) return platform::Fail(*fault);
  return platform::MachineNameOut(buffer, size);
}

BOOL WINAPI GetComputerNameA(LPSTR buffer, LPDWORD size) {
  if (auto fault = platform::CheckFault("GetComputerNameA")) return platform::Fail(*fault);
  return platform::MachineNameOut(buffer, size);
}

namespace platform {
namespace {

// Tests explicit ASCII ranges, not the locale's idea of a letter, so "ü" is rejected along with
// spaces, slashes and colons.
bool IsComputerNameChar(char16_t c) {
  if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) return true;
  return std::u16string_view(u"!@#$%^&')(.-_{}~").find(c) != std::u16string_view::npos;
}

}  // namespace
}  // namespace platform

BOOL WINAPI SetComputerNameW(LPCWSTR name) {
  using namespace platform;
  if (auto fault = CheckFault("SetComputerNameW")) return Fail(*fault);
  if (name == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const std::u16string_view text(name);
  // The limit counts characters without the terminator, so 15 pass and 16 fail. Every check comes
  // before the registry is touched, and a refused name leaves the recorded one in place.
  if (text.empty() || text.size() > MAX_COMPUTERNAME_LENGTH) return Fail(ERROR_INVALID_PARAMETER);
  for (char16_t c : text) {
    if (!IsComputerNameChar(c)) return Fail(ERROR_INVALID_PARAMETER);
  }
  HKEY key = nullptr;
  // Creates the key if it is missing, otherwise opens it, asking only for the right to set values
  // and for the 64-bit view of the registry.
  LONG error = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", 0,
                               nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr);
  if (error != ERROR_SUCCESS) return Fail(static_cast<DWORD>(error));
  // The size is in bytes and includes the terminator: "BACKUP-01" is (9 + 1) * 2 = 20.
  error = RegSetValueExW(key, u"ComputerName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name),
                         static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
  // Closed before the result is looked at, so the handle is released when the write failed too.
  RegCloseKey(key);
  if (error != ERROR_SUCCESS) return Fail(static_cast<DWORD>(error));
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI SetComputerNameA(LPCSTR name) {
  // Checked here because the conversion needs a string. The remaining checks and the fault hook
  // are those of SetComputerNameW, and the converted text lives until that call returns.
  if (name == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  return SetComputerNameW(platform::AnsiToWide(name).c_str());
}
