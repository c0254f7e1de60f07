// The digit-run reader at its limits, and the hex helpers it shares digits with.
#include "platform/base/digit_run.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/base/hex.h"

namespace {

// These tables pin down the digit reader at each boundary where its overflow check changes its
// answer, then check the hex helpers in both directions. The reader is tested through length,
// value and overflow together, since a run past the limit still counts its digits while its value
// stops at the limit.
TEST(DigitRunTest, ReadsTheLeadingRunUpToTheLimit) {
  struct Case {
    const char* text;
    std::uint64_t limit;
    unsigned radix;
    std::size_t length;
    std::uint64_t value;
    bool overflow;
  };
  // With limit 4294967295, the first nine digits give 429496729; a last digit 5 passes because
  // (limit - 5) / 10 is 429496729, while 6 lowers that quotient to 429496728 and overflows.
  const Case cases[] = {
      {"", UINT64_MAX, 10, 0, 0, false},
      {"-1", UINT64_MAX, 10, 0, 0, false},
      {"0", UINT64_MAX, 10, 1, 0, false},
      {"4096;", UINT64_MAX, 10, 4, 4096, false},
      {"4294967295", 0xFFFFFFFF, 10, 10, 0xFFFFFFFF, false},
      {"4294967296", 0xFFFFFFFF, 10, 10, 0xFFFFFFFF, true},
      {"99999999999x", 0xFFFFFFFF, 10, 11, 0xFFFFFFFF, true},
      {"2147483648", 0x80000000, 10, 10, 0x80000000, false},
      {"2147483649", 0x80000000, 10, 10, 0x80000000, true},
      {"18446744073709551615", UINT64_MAX, 10, 20, UINT64_MAX, false},
      {"18446744073709551616", UINT64_MAX, 10, 20, UINT64_MAX, true},
      {"5", 3, 10, 1, 3, true},
      {"fFg", UINT64_MAX, 16, 2, 0xFF, false},
      {"0778", UINT64_MAX, 8, 3, 077, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    platform::DigitRun run = platform::ReadDigitRun(std::string_view(c.text), c.limit, c.radix);
    EXPECT_EQ(run.length, c.length);
    EXPECT_EQ(run.value, c.value);
    EXPECT_EQ(run.overflow, c.overflow);
  }
  // Wide text: a unit whose low byte is a digit is no digit.
  platform::DigitRun wide = platform::ReadDigitRun(std::u16string_view(u"12\u0133"));
  EXPECT_EQ(wide.length, 2u);
  EXPECT_EQ(wide.value, 12u);
}

TEST(HexTest, DigitsBothWays) {
  EXPECT_EQ(platform::HexBytes("\x01\xAB\xff", 3), "01abff");
  EXPECT_EQ(platform::HexBytes("\x01\xAB", 2, platform::HexCase::kUpper), "01AB");
  std::u16string wide;
  // The width of 6 pads 0xBEEF with two leading zeros.
  platform::AppendHex(&wide, 0x0BEEF, 6, platform::HexCase::kUpper);
  EXPECT_EQ(wide, u"00BEEF");
  for (unsigned v = 0; v < 16; ++v) {
    EXPECT_EQ(platform::HexDigitValue(platform::HexDigit(v)), static_cast<int>(v));
    EXPECT_EQ(platform::HexDigitValue(platform::HexDigit(v, platform::HexCase::kUpper)), static_cast<int>(v));
  }
  // Most of these sit directly beside the ranges 0-9, A-F and a-f, where an off-by-one comparison
  // would show.
  for (char32_t c : {U'g', U'G', U'/', U':', U'@', U'`', U' ', U'\uFF10'}) EXPECT_EQ(platform::HexDigitValue(c), -1);
  EXPECT_EQ(platform::BytesFromHex("01abFF"), std::string("\x01\xAB\xFF"));
  EXPECT_EQ(platform::BytesFromHex(""), std::string());
  // Odd lengths and non-digits give nullopt, which keeps failure distinct from the empty string's
  // successful empty result.
  for (const char* bad : {"0", "01a", "0g", "g0", " 1", "01-2"}) EXPECT_EQ(platform::BytesFromHex(bad), std::nullopt) << bad;
  EXPECT_EQ(platform::DigitValue(U'z'), 35);
}

}  // namespace
