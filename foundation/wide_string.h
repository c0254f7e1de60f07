// Small wide-string helpers the message formatter builds its arguments with.
//
//   std::u16string n = Common::UIntToText(42);           // u"42"
//   std::u16string w = Common::WidenString("3.50");      // one unit per byte
#pragma once

#include <cstdint>
#include <string>

namespace Common {

// A new string with the same characters; the argument is released.
std::u16string CopyWideString(std::u16string text);
// One 16-bit unit per byte (the number texts of the C run-time: digits,
// signs and the decimal point); the argument is released.
std::u16string WidenString(std::string text);
// The NUL-terminated text as a string; a null text gives an empty one.
std::u16string WideStringFromText(const char16_t* text);
// "%u".
std::u16string UIntToText(std::uint32_t value);

// A narrow copy keeping the low byte of each UTF-16 unit (for texts known
// to be ASCII, such as version numbers).
std::string NarrowLowBytes(const std::u16string& text);

// The text without its leading and trailing blanks (U+0020).
std::u16string TrimSpaces(const std::u16string& text);

}  // namespace Common
