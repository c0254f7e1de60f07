// Hexadecimal digits: the digit of a nibble, the value of a digit, and bytes
// as pairs of digits.
//
//   platform::HexDigit(11, platform::HexCase::kUpper)   // 'B'
//   platform::HexDigitValue(u'f')                        // 15
//   platform::HexBytes("\x01\xAB", 2)                    // "01ab"
//   platform::BytesFromHex("01ab")                       // "\x01\xAB"
//
// The one set of hex helpers under every text form of the tree (GUID texts,
// number texts, digest keys, file names made from bytes); the forms around
// the digits stay with their owners.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class HexCase { kLower, kUpper };

constexpr char HexDigit(unsigned nibble, HexCase letters = HexCase::kLower) {
  return (letters == HexCase::kUpper ? "0123456789ABCDEF" : "0123456789abcdef")[nibble & 15];
}

// The value of a digit of any radix up to 36 ("0" to "9", then the letters of
// either case); -1 for every other character.
constexpr int DigitValue(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'a' && c <= U'z') return static_cast<int>(c - U'a') + 10;
  if (c >= U'A' && c <= U'Z') return static_cast<int>(c - U'A') + 10;
  return -1;
}

constexpr int HexDigitValue(char32_t c) {
  int value = DigitValue(c);
  return value < 16 ? value : -1;
}

// `digits` digits of the low bits of value, the most significant first,
// appended to a narrow or wide text.
template <class String>
void AppendHex(String* out, std::uint64_t value, int digits, HexCase letters = HexCase::kLower) {
  for (int i = digits - 1; i >= 0; --i) {
    out->push_back(static_cast<typename String::value_type>(HexDigit(static_cast<unsigned>(value >> (4 * i)), letters)));
  }
}

// Two digits per byte, the high nibble first.
inline std::string HexBytes(const void* bytes, std::size_t size, HexCase letters = HexCase::kLower) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  std::string text;
  text.reserve(2 * size);
  for (std::size_t i = 0; i < size; ++i) AppendHex(&text, p[i], 2, letters);
  return text;
}

// The bytes of a text of digit pairs, as HexBytes writes them (either case);
// none for an odd number of digits or a character that is not a digit.
inline std::optional<std::string> BytesFromHex(std::string_view digits) {
  if (digits.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    int high = HexDigitValue(static_cast<unsigned char>(digits[i]));
    int low = HexDigitValue(static_cast<unsigned char>(digits[i + 1]));
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high << 4 | low));
  }
  return bytes;
}

}  // namespace platform
