// Registry helpers of the COM stand-in.
#include "platform/com/registry_tree.h"

#include <vector>

#include "platform/win32/kernel/environment.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/guid.h"

namespace platform::com {

// Deletes registry trees, reads text values and converts GUIDs to and from braced text.
// DeleteKeyTree first collects the names of the direct subkeys, because deleting while enumerating
// would shift the indexes, and closes the key before it recurses. The two readers return an empty
// optional for input they cannot use.
bool DeleteKeyTree(HKEY root, const std::u16string& path) {
  std::vector<std::u16string> children;
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    for (DWORD i = 0;; ++i) {
      char16_t name[256];
      DWORD size = 256;
      if (RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      children.emplace_back(name, size);
    }
    RegCloseKey(key);
  }
  // Children go first, since RegDeleteKeyW refuses a key that still has subkeys.
  for (const std::u16string& child : children) DeleteKeyTree(root, path + u"\\" + child);
  LSTATUS status = RegDeleteKeyW(root, path.c_str());
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

std::optional<std::u16string> ReadRegistryText(HKEY root, const std::u16string& path, const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0;
  DWORD size = 0;
  std::optional<std::u16string> text;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ)) {
    // The size is in bytes and stored text may lack its zero, so one more unit is allocated: 10
    // bytes give 5 units plus 1.
    std::u16string value(size / sizeof(char16_t) + 1, u'\0');
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) == ERROR_SUCCESS) {
      value.resize(size / sizeof(char16_t));
      while (!value.empty() && value.back() == 0) value.pop_back();
      if (type == REG_EXPAND_SZ) {
        DWORD n = ExpandEnvironmentStringsW(value.c_str(), nullptr, 0);
        std::u16string expanded(n, u'\0');
        // The count includes the terminating zero, so 6 means five characters, and the resize
        // drops the sixth.
        if (n > 0 && ExpandEnvironmentStringsW(value.c_str(), expanded.data(), n) == n) {
          expanded.resize(n - 1);
          value = expanded;
        }
      }
      text = value;
    }
  }
  RegCloseKey(key);
  return text;
}

std::u16string BracedGuid(const GUID& guid) {
  char text[kGuidTextLength + 1] = {};
  WriteGuidText(guid, text, HexCase::kUpper);
  std::u16string out = u"{";
  for (const char* p = text; *p != 0; ++p) out.push_back(static_cast<char16_t>(*p));
  return out + u"}";
}

std::optional<GUID> ReadBracedGuid(std::u16string_view text) {
  if (text.size() != kGuidTextLength + 2 || text.front() != u'{' || text.back() != u'}') return std::nullopt;
  char narrow[kGuidTextLength + 1] = {};
  for (std::size_t i = 0; i < kGuidTextLength; ++i) {
    const char16_t c = text[i + 1];
    // Narrowing would turn a wider unit into another character: U+0141 would become 0x41, the
    // letter A.
    if (c > 0x7F) return std::nullopt;
    narrow[i] = static_cast<char>(c);
  }
  GUID guid{};
  if (!ReadGuidText(narrow, &guid)) return std::nullopt;
  return guid;
}

}  // namespace platform::com
