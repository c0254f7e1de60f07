// Decimal and hexadecimal number texts, and the number reader.
#include "foundation/number_format.h"

#include "platform/base/hex.h"

namespace Common {
namespace {

template <typename T>
char16_t* Decimal(char16_t* p, T value, unsigned flags, T highest_power) {
  bool leading = true;
  for (T power = highest_power; power > 0; power /= 10) {
    unsigned digit = static_cast<unsigned>(value / power % 10);
    if (digit != 0 || power == 1) leading = false;
    if (leading) {
      if (flags & kFixedWidth) *p++ = u' ';
    } else {
      *p++ = static_cast<char16_t>(u'0' + digit);
    }
  }
  if (flags & kTerminate) *p = 0;
  return p;
}

char16_t* Hex(char16_t* p, std::uint64_t value, int digits, unsigned flags) {
  if (flags & kPrefix0x) {
    *p++ = u'0';
    *p++ = (flags & kUpperMarker) ? u'X' : u'x';
  } else if (flags & kPrefix0Suffixh) {
    *p++ = u'0';
  }
  for (int i = digits - 1; i >= 0; --i) {
    *p++ = platform::HexDigit(static_cast<unsigned>(value >> (4 * i)), platform::HexCase::kUpper);
  }
  if (!(flags & kPrefix0x) && (flags & kPrefix0Suffixh)) *p++ = (flags & kUpperMarker) ? u'H' : u'h';
  if (flags & kTerminate) *p = 0;
  return p;
}

}  // namespace

char16_t* FormatDecimal32(char16_t* buffer, std::uint32_t value, unsigned flags) {
  return Decimal<std::uint32_t>(buffer, value, flags, 1000000000u);
}

char16_t* FormatDecimal64(char16_t* buffer, std::uint64_t value, unsigned flags) {
  return Decimal<std::uint64_t>(buffer, value, flags, 10000000000000000000ull);
}

char16_t* FormatHexByte(char16_t* buffer, std::uint8_t value, unsigned flags) { return Hex(buffer, value, 2, flags); }
char16_t* FormatHex32(char16_t* buffer, std::uint32_t value, unsigned flags) { return Hex(buffer, value, 8, flags); }
char16_t* FormatHex64(char16_t* buffer, std::uint64_t value, unsigned flags) {
  return Hex(buffer, value, 16, flags);
}

bool ParseNumber(std::uint64_t& out, std::u16string_view text, unsigned radix) {
  bool recognising = radix == 10;
  std::size_t last = text.find_last_not_of(u' ');
  if (recognising && last != std::u16string_view::npos && (text[last] == u'h' || text[last] == u'H')) radix = 16;
  std::size_t i = text.find_first_not_of(u' ');
  if (i == std::u16string_view::npos) return false;
  std::uint64_t value = 0;
  int digits = 0;  // read since the start or since "0x"
  int all_digits = 0;
  bool seen_x = false;
  for (; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u' ' || (recognising && (c == u'h' || c == u'H'))) {
      // The number has ended; only blanks may follow.
      for (++i; i < text.size(); ++i) {
        if (text[i] != u' ') return false;
      }
      break;
    }
    if (recognising && (c == u'x' || c == u'X')) {
      if (seen_x || all_digits != 1 || value != 0) return false;
      seen_x = true;
      radix = 16;
      digits = 0;
      continue;
    }
    int d = platform::DigitValue(c);
    if (d < 0 || static_cast<unsigned>(d) >= radix) return false;
    if (value > (UINT64_MAX - static_cast<unsigned>(d)) / radix) return false;
    value = value * radix + static_cast<unsigned>(d);
    ++digits;
    ++all_digits;
  }
  if (digits == 0) return false;
  out = value;
  return true;
}

}  // namespace Common
