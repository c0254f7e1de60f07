// Numbers as wide text into a caller's buffer, and text as numbers.
//
// Flags are bits: kFixedWidth writes leading zeros of a decimal as spaces,
// kTerminate appends a zero unit; for hexadecimal kPrefix0x writes "0x"
// before the digits, kPrefix0Suffixh writes "0" before and "h" after them,
// and kUpperMarker makes that x or h upper case.
//
//   char16_t buffer[16];
//   Common::FormatHex32(buffer, 0x1A2B, Common::kPrefix0x | Common::kTerminate);  // "0x00001A2B"
//
//   std::uint64_t v;
//   Common::ParseNumber(v, u" 1Fh ", 10);  // true, v == 31
#pragma once

#include <cstdint>
#include <string_view>

namespace Common {

inline constexpr unsigned kFixedWidth = 0x01;
inline constexpr unsigned kTerminate = 0x04;
inline constexpr unsigned kUpperMarker = 0x10;
inline constexpr unsigned kPrefix0x = 0x20;
inline constexpr unsigned kPrefix0Suffixh = 0x40;

// Each returns the position after the written text (before a terminator).
char16_t* FormatDecimal32(char16_t* buffer, std::uint32_t value, unsigned flags);
char16_t* FormatDecimal64(char16_t* buffer, std::uint64_t value, unsigned flags);
char16_t* FormatHexByte(char16_t* buffer, std::uint8_t value, unsigned flags);
char16_t* FormatHex32(char16_t* buffer, std::uint32_t value, unsigned flags);
char16_t* FormatHex64(char16_t* buffer, std::uint64_t value, unsigned flags);

// Radix 10 reads decimal and recognises hexadecimal ("0x1F", "1Fh"); other
// radixes read digits and letters of that radix only. Blanks may surround
// the number, not split it; overflow of 64 bits fails.
bool ParseNumber(std::uint64_t& out, std::u16string_view text, unsigned radix = 10);

}  // namespace Common
