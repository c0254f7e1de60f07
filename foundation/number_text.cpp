// Decimal and hexadecimal number texts.
#include "foundation/number_text.h"

namespace Common {
namespace {

std::string Hex(std::uint64_t value, const char* digits) {
  char buffer[16];
  int n = 0;
  do {
    buffer[n++] = digits[value & 15];
    value >>= 4;
  } while (value != 0);
  return std::string(std::make_reverse_iterator(buffer + n), std::make_reverse_iterator(buffer));
}

constexpr char kUpper[] = "0123456789ABCDEF";
constexpr char kLower[] = "0123456789abcdef";

}  // namespace

std::string DecimalText64(std::uint64_t value) {
  char buffer[20];
  int n = 0;
  do {
    buffer[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return std::string(std::make_reverse_iterator(buffer + n), std::make_reverse_iterator(buffer));
}

std::string UInt64ToText(std::uint64_t value) { return DecimalText64(value); }
std::string HexUInt64ToText(std::uint64_t value) { return "0x" + Hex(value, kLower); }
std::string HexText(std::uint32_t value) { return Hex(value, kUpper); }
std::string HexText64(std::uint64_t value) { return Hex(value, kUpper); }

}  // namespace Common
