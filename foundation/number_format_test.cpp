// Tests of the number texts and the number reader.
#include "foundation/number_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Common::kFixedWidth;
using Common::kPrefix0Suffixh;
using Common::kPrefix0x;
using Common::kTerminate;
using Common::kUpperMarker;

// Checks the written digits against exact texts for the flag combinations in use. Each row copies
// the text between the buffer's start and the returned pointer, so a wrong end position shows up
// as a wrong text. The rows share one buffer, which works because a braced list is evaluated in
// order and each text is copied before the next is written.
TEST(NumberFormatTest, WritesDigitsByFlags) {
  char16_t b[32];
  struct Case {
    std::u16string written;
    std::u16string expected;
  } cases[] = {
      {std::u16string(b, Common::FormatDecimal32(b, 0, 0)), u"0"},
      {std::u16string(b, Common::FormatDecimal32(b, 4294967295u, 0)), u"4294967295"},
      {std::u16string(b, Common::FormatDecimal32(b, 1205, kFixedWidth)), u"      1205"},
      {std::u16string(b, Common::FormatDecimal32(b, 0, kFixedWidth)), u"         0"},
      {std::u16string(b, Common::FormatDecimal64(b, 18446744073709551615ull, 0)), u"18446744073709551615"},
      {std::u16string(b, Common::FormatDecimal64(b, 7, kFixedWidth)), u"                   7"},
      {std::u16string(b, Common::FormatHexByte(b, 0x0A, 0)), u"0A"},
      {std::u16string(b, Common::FormatHexByte(b, 0xFF, kPrefix0x | kUpperMarker)), u"0XFF"},
      {std::u16string(b, Common::FormatHex32(b, 0x1A2B, kPrefix0x)), u"0x00001A2B"},
      {std::u16string(b, Common::FormatHex32(b, 0x1A2B, kPrefix0Suffixh | kUpperMarker)), u"000001A2BH"},
      {std::u16string(b, Common::FormatHex32(b, 0xDEADBEEF, kPrefix0Suffixh)), u"0DEADBEEFh"},
      {std::u16string(b, Common::FormatHex64(b, 0x0123456789ABCDEFull, 0)), u"0123456789ABCDEF"},
  };
  for (const auto& c : cases) {
    // Narrowing unit by unit is enough because the expected texts are all ASCII.
    SCOPED_TRACE(std::string(c.expected.begin(), c.expected.end()));
    EXPECT_EQ(c.written, c.expected);
  }
  char16_t* end = Common::FormatHex32(b, 1, kTerminate);
  // The returned pointer is on the terminator, not after it.
  EXPECT_EQ(*end, 0);
  EXPECT_EQ(std::u16string(b), u"00000001");
  // Writes over the longer "00000001", so the buffer reads "42" only if a zero really lands at
  // index 2.
  end = Common::FormatDecimal32(b, 42, kTerminate);
  EXPECT_EQ(end - b, 2);
  EXPECT_EQ(std::u16string(b), u"42");
}

// Covers both sides of the reader's rules. The h and 0x forms count only with radix 10, so "1Fh"
// fails with radix 16. The prefix is taken off once, so "0x0x1" leaves "0x1", which stops at the
// x. With radix 36 "zz" is 35 * 36 + 35 = 1295, and 18446744073709551616 is one more than 64 bits
// hold.
TEST(ParseNumberTest, ReadsDecimalAndRecognisesHex) {
  struct Case {
    std::u16string text;
    unsigned radix;
    bool ok;
    std::uint64_t value;
  } cases[] = {
      {u"123", 10, true, 123},
      {u" 1Fh ", 10, true, 31},
      {u"1FH", 10, true, 31},
      {u"0x1F", 10, true, 31},
      {u"0X1f", 10, true, 31},
      {u"  42  ", 10, true, 42},
      {u"0", 10, true, 0},
      {u"18446744073709551615", 10, true, 18446744073709551615ull},
      {u"1F", 16, true, 31},
      {u"zz", 36, true, 35 * 36 + 35},
      {u"12 3", 10, false, 0},
      {u"0x", 10, false, 0},
      {u"", 10, false, 0},
      {u"   ", 10, false, 0},
      {u"1F", 10, false, 0},
      {u"1Fh", 16, false, 0},
      {u"0x1F", 16, false, 0},
      {u"1x1", 10, false, 0},
      {u"00x1", 10, false, 0},
      {u"0x0x1", 10, false, 0},
      {u"1h2", 10, false, 0},
      {u"18446744073709551616", 10, false, 0},
      {u"-1", 10, false, 0},
      {u"h", 10, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()) + " radix " + std::to_string(c.radix));
    // No row expects 99, so a successful call that leaves the value unset is noticed.
    std::uint64_t value = 99;
    EXPECT_EQ(Common::ParseNumber(value, c.text, c.radix), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
}

}  // namespace
