/*
 * Checks the lenient UTF-8 and UTF-16 conversions and the case folding. Valid text must survive a
 * round trip, broken input must turn into U+FFFD without swallowing its valid neighbours, and
 * comparisons must fold just the letters that have case pairs.
 */
#include "platform/base/utf.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(UtfTest, RoundTripsScalarValues) {
  // The characters take 1, 2, 3, 4 and 1 bytes in UTF-8, so every encoded length is covered.
  const char16_t sample[] = u"A\u00e9\u20ac\U0001F600z";
  std::u16string wide(sample);
  std::string narrow = ToUtf8(wide);
  EXPECT_EQ(narrow, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z");
  EXPECT_EQ(ToUtf16(narrow), wide);
  EXPECT_EQ(WideLength(sample), wide.size());
}

TEST(UtfTest, InvalidUtf8BecomesReplacementPerMaximalSubpart) {
  struct Case {
    const char* bytes;
    std::u16string expected;
  } cases[] = {
      {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong lead byte
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},  // overlong three-byte form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE2\x82", u"\uFFFD"},                  // truncated sequence
      {"a\x80" "b", u"a\uFFFDb"},               // stray continuation byte
  };
  // The number of replacements shows where decoding resumes: 80 cannot follow E0, so all three
  // bytes of that case fail singly, while E2 82 is a valid beginning and counts as one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(ToUtf16(c.bytes), c.expected);
  }
}

TEST(UtfTest, UnpairedSurrogatesBecomeReplacement) {
  std::u16string lone_high = {u'a', 0xD800, u'b'};
  std::u16string lone_low = {0xDC00};
  // The literal is split because a hex escape would otherwise take the letter b as another digit.
  EXPECT_EQ(ToUtf8(lone_high), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(ToUtf8(lone_low), "\xEF\xBF\xBD");
}

TEST(UtfTest, CaseInsensitiveCompare) {
  EXPECT_TRUE(EqualsNoCase(u"Program Files", u"PROGRAM files"));
  EXPECT_TRUE(EqualsNoCase(u"\u00e9t\u00e9", u"\u00c9T\u00c9"));
  EXPECT_TRUE(EqualsNoCase(u"\u0436", u"\u0416"));   // Cyrillic zhe
  EXPECT_TRUE(EqualsNoCase(u"\u0101", u"\u0100"));   // a with macron
  EXPECT_TRUE(EqualsNoCase(u"\u013a", u"\u0139"));   // l with acute (odd/even run)
  // The two signs lie 0x20 apart like a letter pair, but must not fold together.
  EXPECT_FALSE(EqualsNoCase(u"\u00f7", u"\u00d7"));  // division and multiplication signs
  EXPECT_LT(CompareWideNoCase(u"abc", u"ABD"), 0);
  EXPECT_LT(CompareWideNoCase(u"ab", u"ABC"), 0);
  // The capital of U+00FF lies outside Latin-1, so no fixed offset reaches it.
  EXPECT_EQ(UpcaseWide(u"a\u00ff"), u"A\u0178");
}

}  // namespace
}  // namespace platform
