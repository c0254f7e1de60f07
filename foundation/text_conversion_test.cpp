// Tests of the text conversions: the UTF rules by hand, code pages and casing.
#include "foundation/text_conversion.h"

#include <gtest/gtest.h>

#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/modules/win32.h"

namespace {

std::u16string Units(std::initializer_list<char16_t> units) { return std::u16string(units); }

TEST(Utf16ToUtf8Test, FollowsTheUnitRules) {
  struct Case {
    std::u16string in;
    std::size_t length;
    std::string out;
  } cases[] = {
      {u"A\u00e9\u20ac", 3, "A\xC3\xA9\xE2\x82\xAC"},
      {Units({0xD83D, 0xDE00}), 2, "\xF0\x9F\x98\x80"},
      {Units({0xD83D}), 1, "\xED\xA0\xBD"},                  // lone high surrogate at the end
      {Units({0xD83D, 0xDE00}), 1, "\xED\xA0\xBD"},          // its partner lies beyond the length
      {Units({0xDE00, 0xD83D}), 2, "\xED\xB8\x80\xED\xA0\xBD"},  // reversed pair: two lone units
      {Units({u'a', 0, u'b'}), 3, "a"},                      // stops at a zero unit
      {u"abc", 2, "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    std::string out = "old";
    EXPECT_TRUE(Common::Utf16ToUtf8(out, c.in.data(), c.length));
    EXPECT_EQ(out, c.out);
  }
}

TEST(Utf8ToUtf16Test, MalformedInputFollowsTheTable) {
  struct Case {
    std::string in;
    std::u16string out;
    bool ok;
  } cases[] = {
      {std::string("\xC0\x80" "a", 3), Units({0, u'a'}), false},  // overlong NUL: appended, continues
      {"\xF4\x90\x80\x80", u"\uFFFD", false},                   // above U+10FFFF
      {"\xF0\x9F\x98\x80", Units({0xD83D, 0xDE00}), true},
      {"\xF0\x8F\xBF\xBF", u"\uFFFF", false},                   // four bytes for a BMP value
      {"\xE0\x81\x81", u"A", false},                            // three bytes for ASCII
      {"\xED\xA0\x80", Units({0xD800}), true},                  // a surrogate passes
      {"\x80x", u"\uFFFDx", false},                             // stray continuation byte
      {"\xE2\x82", u"\uFFFD\uFFFD", false},                     // truncated: one byte at a time
      {"\xE2\x82z", u"\uFFFD\uFFFDz", false},
      {"\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD", false},  // no five-byte forms
      {"\xFF", u"\uFFFD", false},
      {std::string("ab\0cd", 5), u"ab", true},                  // stops at a zero byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::u16string out = u"old";
    EXPECT_EQ(Common::Utf8ToUtf16(out, c.in.data(), c.in.size()), c.ok);
    EXPECT_EQ(out, c.out);
  }
}

class CodePageStringTest : public platform::testing::PlatformTest {
 protected:
  void TearDown() override {
    platform::ResetSystemInfoForTesting();
    PlatformTest::TearDown();
  }
};

TEST_F(CodePageStringTest, ConvertsIntoStringObjects) {
  std::u16string wide = u"keep";
  EXPECT_TRUE(Common::MultiByteToWideString(CP_ACP, wide, "\x80 x", 3));
  EXPECT_EQ(wide, u"\u20ac x");
  EXPECT_TRUE(Common::MultiByteToWideString(CP_ACP, wide, "", 0));
  EXPECT_EQ(wide, u"");
  wide = u"keep";
  EXPECT_FALSE(Common::MultiByteToWideString(12345, wide, "a", 1));
  EXPECT_EQ(wide, u"keep");
  EXPECT_TRUE(Common::MultiByteZToWideString(CP_ACP, wide, "ab\0cd", 5));
  EXPECT_EQ(wide, u"ab");
  EXPECT_FALSE(Common::MultiByteZToWideString(12345, wide, "ab", 2));
  EXPECT_EQ(wide, u"");

  std::string narrow = "keep";
  EXPECT_TRUE(Common::WideToOem(narrow, u"\u00c7a\u00e9\0zz", 7));
  EXPECT_EQ(narrow, "\x80" "a\x82");
  EXPECT_TRUE(Common::OemToWide(wide, "\x80" "a\x82", 3));
  EXPECT_EQ(wide, u"\u00c7a\u00e9");
  EXPECT_TRUE(Common::WideToMultiByteString(CP_ACP, narrow, u"", 5));
  EXPECT_EQ(narrow, "");
  narrow = "keep";
  EXPECT_FALSE(Common::WideToMultiByteString(12345, narrow, u"x", 1));
  EXPECT_EQ(narrow, "");

  NarrowText copy(u"A\u0142b", 3);
  EXPECT_STREQ(copy.get(), "A\x42" "b");
  EXPECT_EQ(NarrowText(nullptr, 0).get(), nullptr);
}

TEST_F(CodePageStringTest, CasingOnBothFamilies) {
  std::u16string empty;
  EXPECT_TRUE(Common::ToUpperCase(empty));
  EXPECT_EQ(empty, u"");
  std::u16string text = u"stra\u00dfe \u00e9t\u00e9 \u0101";
  EXPECT_TRUE(Common::ToUpperCase(text));
  EXPECT_EQ(text, u"STRA\u00dfE \u00c9T\u00c9 \u0100");
  EXPECT_TRUE(Common::ToLowerCase(text));
  EXPECT_EQ(text, u"stra\u00dfe \u00e9t\u00e9 \u0101");
  {
    platform::ScopedFault fault("LCMapStringW", ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_FALSE(Common::ToUpperCase(text));
    EXPECT_EQ(text, u"stra\u00dfe \u00e9t\u00e9 \u0101");
  }
  // Windows 9x maps in the ANSI code page: what 1252 cannot hold is lost.
  platform::SetVersionRecordForTesting(platform::VersionRecord::Windows98());
  EXPECT_TRUE(Common::ToUpperCase(text));
  EXPECT_EQ(text, u"STRA\u00dfE \u00c9T\u00c9 ?");
}

}  // namespace
