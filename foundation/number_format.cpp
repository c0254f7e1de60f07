// Decimal and hexadecimal number texts, and the number reader.
#include "foundation/number_format.h"

#include "platform/base/digit_run.h"
#include "platform/base/hex.h"

namespace Common {
namespace {

// Writes integers as char16_t digits into a caller's buffer and reads such texts back. Decimal and
// Hex do the writing, and the public Format functions only choose the width, as a highest power of
// ten or a digit count. The caller provides the room: up to 10 units for a 32-bit decimal, 20 for
// a 64-bit one, two more than the digits for a marked hexadecimal, and one for a terminator.
// ParseNumber trims blanks, settles the radix and leaves the digits to ReadDigitRun.
template <typename T>
char16_t* Decimal(char16_t* p, T value, unsigned flags, T highest_power) {
  bool leading = true;
  for (T power = highest_power; power > 0; power /= 10) {
    unsigned digit = static_cast<unsigned>(value / power % 10);
    // The last digit is written even when it is zero, so 0 gives "0". In 1205 the inner zero
    // stays, because leading is already false by then.
    if (digit != 0 || power == 1) leading = false;
    if (leading) {
      if (flags & kFixedWidth) *p++ = u' ';
    } else {
      *p++ = static_cast<char16_t>(u'0' + digit);
    }
  }
  // p stays on the terminator, so the result minus the buffer is the text's length.
  if (flags & kTerminate) *p = 0;
  return p;
}

// Writes a fixed number of digits, zeros included; kPrefix0x wins when both prefix flags are set.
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
  // Blanks may surround the number, never split it.
  std::size_t first = text.find_first_not_of(u' ');
  if (first == std::u16string_view::npos) return false;
  std::u16string_view number = text.substr(first, text.find_last_not_of(u' ') - first + 1);
  if (radix == 10) {
    // Decimal recognises the two hexadecimal forms "1Fh" and "0x1F".
    if (number.back() == u'h' || number.back() == u'H') {
      radix = 16;
      number.remove_suffix(1);
    }
    // Taking the suffix off "h" leaves nothing, so the size is tested before the units are read.
    if (number.size() >= 2 && number[0] == u'0' && (number[1] == u'x' || number[1] == u'X')) {
      radix = 16;
      number.remove_prefix(2);
    }
  }
  platform::DigitRun run = platform::ReadDigitRun(number, UINT64_MAX, radix);
  // Requiring the run to cover the whole text rejects "12 3"; out is written only on success.
  if (run.length == 0 || run.length != number.size() || run.overflow) return false;
  out = run.value;
  return true;
}

}  // namespace Common
