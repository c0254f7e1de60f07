// The system's small text conversions: UTF-16 and UTF-8, code pages and the
// OEM code page into string objects, in-place casing, and a narrow copy of a
// wide text.
//
// Each conversion replaces the contents of a string the caller gives:
//
//   std::string utf8;
//   Common::Utf16ToUtf8(utf8, text.data(), text.size());
//   std::u16string wide;
//   if (!Common::Utf8ToUtf16(wide, bytes, n)) { ... malformed input ... }
//
// The UTF-16 to UTF-8 direction never fails: an unpaired surrogate is
// written in its three-byte form, as "surrogatepass" codecs do, so file names
// with such units survive a round trip. The UTF-8 reader reports malformed
// input (overlong forms, stray or truncated bytes, values beyond U+10FFFF)
// by its result, appending U+FFFD or the decoded value as its rules say.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/win32/types.h"

namespace Common {

bool Utf16ToUtf8(std::string& out, const char16_t* text, std::size_t length);
bool Utf8ToUtf16(std::u16string& out, const char* text, std::size_t length);

// MultiByteToWideChar (flags 0) of `count` bytes. A count of 0 empties
// `out`; a failed conversion leaves `out` unchanged and returns false.
bool MultiByteToWideString(UINT code_page, std::u16string& out, const char* bytes, std::size_t count);
// The bytes before the first zero byte within `size`; failure leaves `out`
// empty.
bool MultiByteZToWideString(UINT code_page, std::u16string& out, const char* bytes, std::size_t size);
// WideCharToMultiByte (flags 0, no default character) of the units before the
// first zero unit within `count`. Failure empties `out`.
bool WideToMultiByteString(UINT code_page, std::string& out, const char16_t* text, std::size_t count);
bool WideToOem(std::string& out, const char16_t* text, std::size_t count);
bool OemToWide(std::u16string& out, const char* bytes, std::size_t size);

// LCMapString under locale 0 with the given flags, in place; an empty text
// succeeds at once, a failure leaves the text unchanged.
bool MapStringCase(DWORD flags, std::u16string& text);
bool ToUpperCase(std::u16string& text);
bool ToLowerCase(std::u16string& text);

}  // namespace Common

// A heap copy of a wide text as bytes, each the low byte of its unit, zero
// terminated; a null text gives a null buffer.
class NarrowText {
 public:
  NarrowText(const char16_t* text, std::size_t length);
  const char* get() const { return bytes_.get(); }

 private:
  std::unique_ptr<char[]> bytes_;
};
