// Base64 encoding and the one strict decoder behind both text widths.
#include "foundation/base64.h"

#include <array>
#include <type_traits>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 128> MakeValues() {
  std::array<std::int8_t, 128> values{};
  for (auto& v : values) v = -1;
  for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return values;
}
constexpr std::array<std::int8_t, 128> kValues = MakeValues();

constexpr bool IsSkipped(std::uint32_t c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Both decoders are this one, so the narrow and wide texts can never be read
// by different rules. Units are compared as unsigned values, so a wide unit
// whose low byte happens to be a letter is still refused.
template <typename Char>
std::uint8_t* Decode(std::uint8_t* out, const Char* p, const Char* end) {
  std::uint32_t group = 0;
  int pending = 0;
  for (; p != end; ++p) {
    std::uint32_t c = static_cast<std::make_unsigned_t<Char>>(*p);
    if (IsSkipped(c)) continue;
    if (c == '=') {
      if (pending == 2) {
        ++p;
        while (p != end && IsSkipped(static_cast<std::make_unsigned_t<Char>>(*p))) ++p;
        if (p == end || *p != '=') return nullptr;
        *out++ = static_cast<std::uint8_t>(group >> 4);
      } else if (pending == 3) {
        *out++ = static_cast<std::uint8_t>(group >> 10);
        *out++ = static_cast<std::uint8_t>(group >> 2);
      } else {
        return nullptr;
      }
      for (++p; p != end; ++p) {
        if (!IsSkipped(static_cast<std::make_unsigned_t<Char>>(*p))) return nullptr;
      }
      return out;
    }
    if (c >= kValues.size() || kValues[c] < 0) return nullptr;
    group = (group << 6) | static_cast<std::uint32_t>(kValues[c]);
    if (++pending == 4) {
      *out++ = static_cast<std::uint8_t>(group >> 16);
      *out++ = static_cast<std::uint8_t>(group >> 8);
      *out++ = static_cast<std::uint8_t>(group);
      group = 0;
      pending = 0;
    }
  }
  return pending == 0 ? out : nullptr;
}

}  // namespace

namespace Common {

char* Base64Encode(char* output, const std::uint8_t* first, const std::uint8_t* end) {
  for (; end - first >= 3; first += 3) {
    std::uint32_t group = (std::uint32_t{first[0]} << 16) | (std::uint32_t{first[1]} << 8) | first[2];
    *output++ = kAlphabet[(group >> 18) & 63];
    *output++ = kAlphabet[(group >> 12) & 63];
    *output++ = kAlphabet[(group >> 6) & 63];
    *output++ = kAlphabet[group & 63];
  }
  if (end - first == 2) {
    std::uint32_t group = (std::uint32_t{first[0]} << 16) | (std::uint32_t{first[1]} << 8);
    *output++ = kAlphabet[(group >> 18) & 63];
    *output++ = kAlphabet[(group >> 12) & 63];
    *output++ = kAlphabet[(group >> 6) & 63];
    *output++ = '=';
  } else if (end - first == 1) {
    std::uint32_t group = std::uint32_t{first[0]} << 16;
    *output++ = kAlphabet[(group >> 18) & 63];
    *output++ = kAlphabet[(group >> 12) & 63];
    *output++ = '=';
    *output++ = '=';
  }
  return output;
}

std::uint8_t* Base64Decode(std::uint8_t* output, const char* first, const char* end) {
  return Decode(output, first, end);
}

}  // namespace Common

std::uint8_t* Base64DecodeText(std::uint8_t* output, const char16_t* first, const char16_t* last) {
  return Decode(output, first, last);
}
