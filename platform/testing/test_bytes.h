// Bytes the tests share: reproducible contents of any size, and hex dumps.
//
//   std::string data = platform::testing::Pattern(70000, 1);   // same bytes every run
//   EXPECT_EQ(platform::testing::HexDump(digest, 16), expected_from_the_tool);
//
// Written on their own, apart from the product's hex helpers, so a test that
// compares a dump with an independent tool's output checks those too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::testing {

// `size` bytes of a linear congruential sequence started at `seed`: the same
// size and seed always give the same bytes, different seeds different ones,
// and no run of them compresses much.
inline std::string Pattern(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(seed >> 24);
  }
  return bytes;
}

// Two lower-case hexadecimal digits per byte, the high nibble first.
inline std::string HexDump(const void* bytes, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}
inline std::string HexDump(std::string_view bytes) { return HexDump(bytes.data(), bytes.size()); }

// The bytes of a dump (pairs of digits of either case).
inline std::string Unhex(std::string_view hex) {
  auto value = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1]));
  return out;
}

}  // namespace platform::testing
