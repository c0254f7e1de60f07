// The registry key wrapper over the Unicode layer's registry slots.
#include "foundation/registry.h"

#include <vector>

#include "foundation/unicode_layer.h"

namespace Windows {

namespace {

// Closes a key opened here when the scope ends.
class OpenedKey {
 public:
  OpenedKey() = default;
  ~OpenedKey() {
    // The handle stays null until an open fills it, so a scope that opened nothing closes nothing.
    if (key_ != nullptr) RegCloseKey(key_);
  }
  // A copy would close the same handle a second time.
  OpenedKey(const OpenedKey&) = delete;
  OpenedKey& operator=(const OpenedKey&) = delete;
  // For one open per object: a second one would overwrite the first handle, which would then stay
  // open.
  PHKEY out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

bool Registry::SetValue(const std::u16string& path, const char16_t* name, const void* data, DWORD size,
                        DWORD type) const {
  OpenedKey key;
  // Creating opens the key when it exists and makes it, with missing parents, when it does not, so
  // a value can be written to a path that is not there yet.
  if (GetLayer()->RegCreateKeyExW(root_, path.c_str(), 0, nullptr, 0, view_bits_ | KEY_SET_VALUE, nullptr, key.out(),
                                  nullptr) != ERROR_SUCCESS) {
    return false;
  }
  return GetLayer()->RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}

// On entry size is the buffer's capacity in bytes, on return the bytes stored. A buffer that is
// too small makes the query fail.
bool Registry::QueryValue(const std::u16string& path, const char16_t* name, void* buffer, DWORD* size,
                          DWORD* type) const {
  OpenedKey key;
  if (GetLayer()->RegOpenKeyExW(root_, path.c_str(), 0, view_bits_ | KEY_READ, key.out()) != ERROR_SUCCESS) {
    return false;
  }
  return GetLayer()->RegQueryValueExW(key.get(), name, nullptr, type, static_cast<BYTE*>(buffer), size) ==
         ERROR_SUCCESS;
}

bool Registry::QueryValueInfo(const std::u16string& path, const char16_t* name, DWORD* size, DWORD* type,
                              bool* not_found) const {
  *not_found = false;
  OpenedKey key;
  if (GetLayer()->RegOpenKeyExW(root_, path.c_str(), 0, view_bits_ | KEY_READ, key.out()) != ERROR_SUCCESS) {
    // A missing key returns here with not_found still false; the flag speaks only of a value
    // missing from a key that did open.
    return false;
  }
  LONG rc = GetLayer()->RegQueryValueExW(key.get(), name, nullptr, type, nullptr, size);
  if (rc == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) *not_found = true;
  return rc == ERROR_SUCCESS;
}

// Success does not mean the key is new, since an existing one is simply opened. The handle is
// closed on return and the caller keeps only the result code.
bool Registry::CreateKey(const std::u16string& path, DWORD options, LPSECURITY_ATTRIBUTES security,
                         LONG* error) const {
  OpenedKey key;
  *error = GetLayer()->RegCreateKeyExW(root_, path.c_str(), 0, nullptr, options, view_bits_ | KEY_ALL_ACCESS,
                                       security, key.out(), nullptr);
  return *error == ERROR_SUCCESS;
}

// Tries the open with the rights the caller will need later, then closes it. A key that may be
// read but not changed passes only with read_only set.
bool Registry::CanOpenKey(const std::u16string& path, DWORD options, bool read_only, LONG* error) const {
  OpenedKey key;
  *error = GetLayer()->RegOpenKeyExW(root_, path.c_str(), options,
                                     view_bits_ | (read_only ? KEY_READ : KEY_ALL_ACCESS), key.out());
  return *error == ERROR_SUCCESS;
}

bool Registry::DeleteValue(const std::u16string& path, const char16_t* name, bool* not_found) const {
  *not_found = false;
  OpenedKey key;
  LONG rc = GetLayer()->RegOpenKeyExW(root_, path.c_str(), 0, view_bits_ | KEY_WRITE, key.out());
  // One result code carries both steps, so a missing key and a missing value both set not_found,
  // unlike in QueryValueInfo.
  if (rc == ERROR_SUCCESS) rc = GetLayer()->RegDeleteValueW(key.get(), name);
  if (rc == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) *not_found = true;
  return rc == ERROR_SUCCESS;
}

bool Registry::DeleteKeyTree(const std::u16string& path, bool* not_found) const {
  *not_found = false;
  {
    // The inner scope closes this handle before the key itself is deleted. If the open fails, the
    // children are skipped and the delete below supplies the result.
    OpenedKey key;
    if (GetLayer()->RegOpenKeyExW(root_, path.c_str(), 0, view_bits_ | KEY_READ | DELETE, key.out()) ==
        ERROR_SUCCESS) {
      DWORD count = 0;
      // Only the number of subkeys is asked for, no text, so the ANSI form serves as well as the
      // wide one.
      if (RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr) != ERROR_SUCCESS) {
        count = 0;
      }
      // From the last subkey down, so deleting one does not shift the others.
      for (DWORD i = count; i-- > 0;) {
        // A key name has at most 255 characters, plus one for the zero. The size is set anew on
        // each pass because the call replaces it with the length of the name found.
        WCHAR name[256];
        DWORD size = 256;
        if (GetLayer()->RegEnumKeyExW(key.get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
          continue;
        }
        bool child_not_found;
        if (!DeleteKeyTree(path + u"\\" + std::u16string(name, size), &child_not_found)) return false;
      }
    }
  }
  // This call refuses a key that still has subkeys, which is why the children have to go first.
  LONG rc = GetLayer()->RegDeleteKeyExW(root_, path.c_str(), view_bits_, 0);
  if (rc == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) *not_found = true;
  return rc == ERROR_SUCCESS;
}

DWORD Registry::QueryDword(const std::u16string& path, const char16_t* name, DWORD fallback) const {
  DWORD value = 0, size = 4, type = REG_DWORD;
  // The fallback covers a missing key, a missing value and data that is not exactly four bytes
  // long.
  if (!QueryValue(path, name, &value, &size, &type) || size != 4) return fallback;
  return value;
}

DWORD Registry::QueryBinary(const std::u16string& path, const char16_t* name, void* buffer, DWORD capacity) const {
  DWORD size = 0, type = REG_BINARY;
  bool not_found;
  if (!QueryValueInfo(path, name, &size, &type, &not_found)) return 0;
  // Data larger than the buffer is not read, but its size is still returned: with 10 bytes stored
  // and a capacity of 4 the caller gets 10 and an untouched buffer. A result of 0 means empty,
  // missing or failed.
  if (size <= capacity && size > 0) {
    DWORD read = size;
    if (!QueryValue(path, name, buffer, &read, &type)) return 0;
  }
  return size;
}

bool Registry::SetString(const std::u16string& path, const char16_t* name, const std::u16string& text,
                         DWORD type) const {
  // The size is in bytes and includes the terminator: "ab" is 2 * (2 + 1) = 6.
  return SetValue(path, name, text.c_str(), static_cast<DWORD>(2 * (text.size() + 1)), type);
}

bool Registry::SetDword(const std::u16string& path, const char16_t* name, DWORD value) const {
  return SetValue(path, name, &value, 4, REG_DWORD);
}

std::u16string Registry::QueryString(const std::u16string& path, const char16_t* name,
                                     const std::u16string& fallback) const {
  DWORD size = 0, type = REG_SZ;
  bool not_found;
  if (!QueryValueInfo(path, name, &size, &type, &not_found) || size < 2) return fallback;
  std::u16string text(size / 2, u'\0');
  DWORD read = static_cast<DWORD>(text.size() * 2);
  type = REG_SZ;
  if (!QueryValue(path, name, text.data(), &read, &type)) return fallback;
  // The second query may return less than the first announced, so the text is cut to what was
  // read. "ab" stored with its zero is 6 bytes, 3 units, and loses the last one below.
  text.resize(read / 2);
  // Only a stored terminator goes: a value another program wrote without
  // one keeps its last character.
  if (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

std::u16string Registry::QueryExpandedString(const std::u16string& path, const char16_t* name,
                                             const std::u16string& fallback) const {
  std::u16string text = QueryString(path, name, fallback);
  DWORD size = 0, type = REG_SZ;
  bool not_found;
  // Only REG_EXPAND_SZ is expanded. A plain string, or the fallback for a missing value, is
  // returned with its percent signs as they are.
  if (!QueryValueInfo(path, name, &size, &type, &not_found) || type != REG_EXPAND_SZ) return text;
  // The count includes the closing zero, so a result of 9 characters needs 10.
  DWORD needed = GetLayer()->ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (needed == 0) return text;
  std::vector<char16_t> buffer(needed);
  DWORD written = GetLayer()->ExpandEnvironmentStringsW(text.c_str(), buffer.data(), needed);
  // A result larger than the buffer means the expansion grew between the two calls, and the
  // unexpanded text is returned instead.
  if (written == 0 || written > needed) return text;
  return std::u16string(buffer.data(), needed - 1);
}

}  // namespace Windows
