// Decimal and hexadecimal number texts.
#include "foundation/number_text.h"

#include "platform/base/hex.h"

namespace Common {
namespace {

// Without leading zeros, at least one digit.
std::string Hex(std::uint64_t value, platform::HexCase letters) {
  // Counts the digits first: 0x40002 shifted right by 20 bits is 0, so it needs 5. The limit of 16
  // is tested before the shift, which must stay below 64 bits.
  int digits = 1;
  while (digits < 16 && (value >> (4 * digits)) != 0) ++digits;
  std::string text;
  platform::AppendHex(&text, value, digits, letters);
  return text;
}

}  // namespace

std::string DecimalText64(std::uint64_t value) {
  // The largest 64-bit value has 20 decimal digits.
  char buffer[20];
  int n = 0;
  // Runs at least once, so 0 gives "0". Digits arrive lowest first, so 123 is stored as "321" and
  // read out backwards.
  do {
    buffer[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return std::string(std::make_reverse_iterator(buffer + n), std::make_reverse_iterator(buffer));
}

std::string UInt64ToText(std::uint64_t value) { return DecimalText64(value); }
std::string HexUInt64ToText(std::uint64_t value) { return "0x" + Hex(value, platform::HexCase::kLower); }
std::string HexText(std::uint32_t value) { return Hex(value, platform::HexCase::kUpper); }
std::string HexText64(std::uint64_t value) { return Hex(value, platform::HexCase::kUpper); }

}  // namespace Common
