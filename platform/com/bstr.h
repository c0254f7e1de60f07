// BSTR: length-prefixed UTF-16 strings of OLE Automation.
//
// A BSTR points at its first character; the 32-bit byte length stands just
// before it and a zero unit just after the last character, so a BSTR reads
// as a terminated text and still keeps embedded zeros.
//
//   BSTR s = SysAllocStringLen(u"a\0b", 3);   // SysStringLen(s) == 3
//   SysFreeString(s);
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/kernel/types.h"

using BSTR = WCHAR*;
using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

// Null for a null text (and when memory runs out).
BSTR SysAllocString(const OLECHAR* text);
// `length` characters from `text`, or that many zero units for a null text.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
// 0 for null.
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);

namespace platform::com {

// Owns one BSTR.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::u16string_view text) : s_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  Bstr(Bstr&& other) noexcept : s_(other.s_) { other.s_ = nullptr; }
  ~Bstr() { SysFreeString(s_); }

  BSTR get() const { return s_; }
  // Frees the text held and takes `adopted` (null: holds none).
  void Reset(BSTR adopted = nullptr) {
    if (adopted != s_) SysFreeString(s_);
    s_ = adopted;
  }
  std::u16string text() const { return s_ == nullptr ? std::u16string() : std::u16string(s_, SysStringLen(s_)); }

 private:
  BSTR s_ = nullptr;
};

}  // namespace platform::com
