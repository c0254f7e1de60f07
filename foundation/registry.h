// A thin helper over registry calls for one fixed root key and WOW64 view.
//
// Every operation takes a path relative to the root, opens what it needs
// through the Unicode layer, and closes every handle before it returns;
// failures are reported as booleans (or defaults), as the registry model
// above it expects.
//
//   auto registry = std::make_shared<Windows::Registry>(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY);
//   std::u16string dir = registry->QueryString(u"SOFTWARE\\Vendor", u"Dir", u"");
#pragma once

#include <string>

#include "platform/win32/modules/win32.h"

namespace Windows {

class Registry {
 public:
  Registry(HKEY root, DWORD view_bits) : root_(root), view_bits_(view_bits) {}

  HKEY root() const { return root_; }
  DWORD view_bits() const { return view_bits_; }

  bool SetValue(const std::u16string& path, const char16_t* name, const void* data, DWORD size, DWORD type) const;
  bool QueryValue(const std::u16string& path, const char16_t* name, void* buffer, DWORD* size, DWORD* type) const;
  // *not_found is set only when the key opened and the value is missing.
  bool QueryValueInfo(const std::u16string& path, const char16_t* name, DWORD* size, DWORD* type,
                      bool* not_found) const;
  bool CreateKey(const std::u16string& path, DWORD options, LPSECURITY_ATTRIBUTES security, LONG* error) const;
  bool CanOpenKey(const std::u16string& path, DWORD options, bool read_only, LONG* error) const;
  bool DeleteValue(const std::u16string& path, const char16_t* name, bool* not_found) const;
  bool DeleteKeyTree(const std::u16string& path, bool* not_found) const;
  // Reads a 4-byte value whatever its registry type; `fallback` if the value
  // is missing or has another size.
  DWORD QueryDword(const std::u16string& path, const char16_t* name, DWORD fallback) const;
  // Returns the stored size (0 on any failure) and copies the data into
  // `buffer` only if `capacity` is enough for it.
  DWORD QueryBinary(const std::u16string& path, const char16_t* name, void* buffer, DWORD capacity) const;
  // Writes the text with its terminator.
  bool SetString(const std::u16string& path, const char16_t* name, const std::u16string& text, DWORD type) const;
  bool SetDword(const std::u16string& path, const char16_t* name, DWORD value) const;
  // The stored text without its terminator, or `fallback` on any failure.
  std::u16string QueryString(const std::u16string& path, const char16_t* name, const std::u16string& fallback) const;
  // QueryString, with environment strings expanded for REG_EXPAND_SZ values.
  std::u16string QueryExpandedString(const std::u16string& path, const char16_t* name,
                                     const std::u16string& fallback) const;

 private:
  HKEY root_;
  DWORD view_bits_;
};

}  // namespace Windows
