// The UTF-8 conversions against Python's codecs with "surrogatepass".
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/interop_test_util.h"
#include "foundation/text_conversion.h"

namespace {

// Random units, nonzero, weighted towards the interesting places: ASCII,
// two- and three-byte forms, surrogate pairs and lone surrogates.
std::u16string RandomUnits(std::mt19937& random) {
  // An empty text is a valid draw, as n runs from 0 to 39.
  std::u16string units;
  int n = static_cast<int>(random() % 40);
  for (int i = 0; i < n; ++i) {
    switch (random() % 6) {
      // The added 1 keeps zero out, because Utf16ToUtf8 stops at a zero unit and the rest of the
      // case would be lost. The offsets meet without gaps: 1 to 0x7F here, then 0x80 to 0x7FF,
      // then 0x800 to 0xD7FF.
      case 0: units.push_back(static_cast<char16_t>(1 + random() % 0x7F)); break;
      case 1: units.push_back(static_cast<char16_t>(0x80 + random() % 0x780)); break;
      case 2: units.push_back(static_cast<char16_t>(0x800 + random() % 0xD000)); break;
      case 3:
        units.push_back(static_cast<char16_t>(0xD800 + random() % 0x400));
        units.push_back(static_cast<char16_t>(0xDC00 + random() % 0x400));
        break;
      // Covers 0xD800 to 0xDFFF, so either half may come up. A high half followed by a low one
      // from the next draw still makes a real pair.
      case 4: units.push_back(static_cast<char16_t>(0xD800 + random() % 0x800)); break;  // lone
      default: units.push_back(static_cast<char16_t>(0xE000 + random() % 0x2000)); break;
    }
  }
  return units;
}

// Writes the low byte first by shifting, so the host's byte order plays no part: 0x20AC becomes AC
// 20.
std::string Utf16Le(const std::u16string& units) {
  std::string bytes;
  for (char16_t u : units) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return bytes;
}

TEST(Utf8InteropTest, BothDirectionsAgreeWithPython) {
  std::mt19937 random(4711);
  std::vector<std::u16string> cases;
  for (int i = 0; i < 500; ++i) cases.push_back(RandomUnits(random));
  std::string input;
  for (const auto& c : cases) input += interop::Hex(Utf16Le(c)) + "\n";
  auto encoded = interop::Lines(interop::RunChecker("utf_check.py", "encode", input));
  // Stops here on a mismatch, since encoded[i] is read below for each case.
  ASSERT_EQ(encoded.size(), cases.size());

  std::string decode_input;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    std::string ours;
    Common::Utf16ToUtf8(ours, cases[i].data(), cases[i].size());
    EXPECT_EQ(interop::Hex(ours), encoded[i]);
    decode_input += interop::Hex(ours) + "\n";
  }
  auto decoded = interop::Lines(interop::RunChecker("utf_check.py", "decode", decode_input));
  ASSERT_EQ(decoded.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // Decodes Python's bytes rather than ours, so an encoder fault cannot hide in the round trip.
    std::string bytes = interop::Unhex(encoded[i]);
    std::u16string ours;
    EXPECT_TRUE(Common::Utf8ToUtf16(ours, bytes.data(), bytes.size()));
    EXPECT_EQ(interop::Hex(Utf16Le(ours)), decoded[i]);
    EXPECT_EQ(ours, cases[i]);
  }
}

}  // namespace
