// Numbers as the short ASCII texts that error renderings and their callers
// share: decimal, and hexadecimal with or without "0x".
//
//   Common::HexUInt64ToText(0x40002) == "0x40002"
//   Common::HexText64(0xBE0081) == "BE0081"
//
// All work on fixed-width 64- and 32-bit values; nothing depends on the width
// of the host's `long`.
#pragma once

#include <cstdint>
#include <string>

namespace Common {

// Decimal digits ("%I64u").
std::string UInt64ToText(std::uint64_t value);
// "0x" and lower-case hexadecimal digits without leading zeros ("0x%I64x").
std::string HexUInt64ToText(std::uint64_t value);
// Decimal digits.
std::string DecimalText64(std::uint64_t value);
// Upper-case hexadecimal digits, no prefix, no leading zeros (at least one
// digit).
std::string HexText(std::uint32_t value);
std::string HexText64(std::uint64_t value);

}  // namespace Common
