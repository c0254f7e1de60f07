// Text conversions used across the programs: UTF-16 and UTF-8, code pages and
// the OEM code page into string objects, in-place casing, and a byte-per-unit
// narrowing of wide text.
//
// The output string is the caller's and is overwritten, not appended to:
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

#include "platform/win32/kernel/types.h"

namespace Common {

bool Utf16ToUtf8(std::string& out, const char16_t* text, std::size_t length);
bool Utf8ToUtf16(std::u16string& out, const char* text, std::size_t length);

// MultiByteToWideChar (flags 0) of `count` bytes. A count of 0 empties
// `out`; a failed conversion leaves `out` unchanged and returns false.
bool MultiByteToWideString(UINT code_page, std::u16string& out, const char* bytes, std::size_t count);
// Converts `bytes` up to the first zero byte or `size`, whichever comes first;
// `out` is empty on failure.
bool MultiByteZToWideString(UINT code_page, std::u16string& out, const char* bytes, std::size_t size);
// WideCharToMultiByte with flags 0 and no default character, over `text` up
// to the first zero unit or `count` units. `out` is empty on failure.
bool WideToMultiByteString(UINT code_page, std::string& out, const char16_t* text, std::size_t count);
bool WideToOem(std::string& out, const char16_t* text, std::size_t count);
bool OemToWide(std::u16string& out, const char* bytes, std::size_t size);

// LCMapString under locale 0 with the given flags, in place; an empty text
// succeeds at once, a failure leaves the text unchanged.
bool MapStringCase(DWORD flags, std::u16string& text);
bool ToUpperCase(std::u16string& text);
bool ToLowerCase(std::u16string& text);

}  // namespace Common

// Owns a zero-terminated narrow copy of a wide text that keeps just the low
// byte of each unit. Built from null, it holds null.
class NarrowText {
 public:
  NarrowText(const char16_t* text, std::size_t length);
  const char* get() const { return bytes_.get(); }

 private:
  std::unique_ptr<char[]> bytes_;
};
