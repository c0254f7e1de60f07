// Percent escapes under keep flags, their decoding, and the UTF-8 crossings.
#include "report/sender/uri_escape.h"

#include <gtest/gtest.h>

#include "report/sender/uri_error.h"
#include "report/sender/uri_test_support.h"

namespace {

using uri_testing::ErrorText;
using uri_testing::NarrowProperty;
using uri_testing::RaisedError;
using uri_testing::WideProperty;

// The nine keep flags 0x001 to 0x100 joined; a new flag must be added here, or the "whatever the
// flags" rows no longer cover it.
constexpr std::uint32_t kAllFlags = 0x1FF;

// Asks UriNeedsEscape about single bytes, without the UTF-8 conversions that EscapeUri puts around
// it. That way lone bytes such as 0x80 and 0xFF, which are no valid text by themselves, can be
// tested too.
TEST(UriEscapeTest, ClassesOfBytes) {
  struct Case {
    unsigned char byte;
    std::uint32_t flags;
    bool escaped;
  };
  const Case cases[] = {
      // Never allowed in a URI, whatever the flags.
      {' ', kAllFlags, true}, {'"', kAllFlags, true}, {'<', kAllFlags, true}, {'>', kAllFlags, true},
      {'[', kAllFlags, true}, {']', kAllFlags, true}, {'^', kAllFlags, true}, {'`', kAllFlags, true},
      {'{', kAllFlags, true}, {'}', kAllFlags, true},
      // Each reserved byte is let through by its own flag and no other.
      {'/', 0, true}, {'/', kUriKeepSlashes, false}, {'\\', 0, true}, {'\\', kUriKeepSlashes, false},
      {'?', kAllFlags & ~kUriKeepQuestion, true}, {'?', kUriKeepQuestion, false},
      {':', kAllFlags & ~kUriKeepColon, true}, {':', kUriKeepColon, false},
      {'&', kAllFlags & ~kUriKeepAmpersand, true}, {'&', kUriKeepAmpersand, false},
      {'=', kAllFlags & ~kUriKeepEquals, true}, {'=', kUriKeepEquals, false},
      {'+', kAllFlags & ~kUriKeepPlus, true}, {'+', kUriKeepPlus, false},
      {'@', kAllFlags & ~kUriKeepAt, true}, {'@', kUriKeepAt, false},
      {'%', kAllFlags & ~kUriKeepPercent, true}, {'%', kUriKeepPercent, false},
      {'#', kAllFlags & ~kUriKeepHash, true}, {'#', kUriKeepHash, false},
      // Never escaped.
      {'a', 0, false}, {'Z', 0, false}, {'0', 0, false}, {'!', 0, false}, {'$', 0, false}, {'\'', 0, false},
      {'(', 0, false}, {')', 0, false}, {'*', 0, false}, {',', 0, false}, {'-', 0, false}, {'.', 0, false},
      {';', 0, false}, {'_', 0, false}, {'|', 0, false}, {'~', 0, false}, {'\t', 0, false}, {0x00, 0, false},
      {0x7F, 0, false}, {0x80, 0, false}, {0xFF, 0, false},
  };
  for (const Case& c : cases) {
    // The byte is shown as a number because several of the cases are control characters or not
    // ASCII.
    SCOPED_TRACE(testing::Message() << "byte " << static_cast<int>(c.byte) << " flags " << c.flags);
    EXPECT_EQ(UriNeedsEscape(c.byte, c.flags), c.escaped);
  }
}

// Whole texts through EscapeUri: conversion to bytes, the test of each byte, and conversion back.
// The accented, Japanese and emoji rows show that characters of two, three and four bytes come
// back whole, with only the blank between them escaped.
TEST(UriEscapeTest, EscapesUnderFlags) {
  struct Case {
    const char16_t* text;
    std::uint32_t flags;
    const char16_t* escaped;
  };
  const Case cases[] = {
      {u"a b", kAllFlags, u"a%20b"},
      {u"100%", 0, u"100%25"},
      {u"100%", kUriKeepPercent, u"100%"},
      {u"C:\\dir\\a#b.txt", kUriKeepSlashes | kUriKeepColon, u"C:\\dir\\a%23b.txt"},
      // The form fields' flags keep only "&", "=" and "+".
      {u"/:?@#&=+", kUriKeepAmpersand | kUriKeepEquals | kUriKeepPlus, u"%2f%3a%3f%40%23&=+"},
      {u"~|*\t", 0, u"~|*\t"},
      {u"[]{}", kAllFlags, u"%5b%5d%7b%7d"},
      {u"\u00e9t\u00e9 \u65e5\u672c", 0, u"\u00e9t\u00e9%20\u65e5\u672c"},
      {u"\U0001F600", kAllFlags, u"\U0001F600"},
      {u"", 0, u""},
  };
  for (const Case& c : cases) {
    // The distance from the start of the array is the row's index, counted from 0.
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(EscapeUri(c.text, c.flags), c.escaped);
  }
}

TEST(UriEscapeTest, Unescapes) {
  struct Case {
    // Full strings rather than pointers, since a pointer to text would end at the first zero unit.
    // The row "a%00b" must compare three units, the middle one being zero.
    std::u16string text;
    std::u16string decoded;
  };
  const Case cases[] = {
      {u"%41%2f", u"A/"},
      {u"%2F%2f", u"//"},
      {u"a+b%20c", u"a+b c"},
      // Too short to be an escape: kept as it stands.
      {u"abc%4", u"abc%4"},
      {u"%", u"%"},
      {u"x%", u"x%"},
      // Decoded bytes stay bytes: no UTF-8 joining.
      {u"%C3%A9", std::u16string{char16_t{0xC3}, char16_t{0xA9}}},
      {u"a%00b", std::u16string{u'a', u'\0', u'b'}},
      {u"%FF", std::u16string{char16_t{0xFF}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(UnescapeUri(c.text), c.decoded);
  }
}

// UnescapeUri raises nothing itself; the error comes from UriHexDigitValue and passes through. The
// symbol must be the first bad digit: "%zz" fails on the high digit, "%4g" only on the low one.
TEST(UriEscapeTest, BadEscapeNamesTheSymbol) {
  struct Case {
    const char16_t* text;
    char16_t symbol;
  };
  // Most rows sit just outside the accepted ranges: "/" and ":" are the neighbours of "0" and "9",
  // "@" and "G" those of "A" and "F", and "`" and "g" those of "a" and "f".
  const Case cases[] = {
      {u"%zz", u'z'}, {u"%4g", u'g'}, {u"%G0", u'G'}, {u"%/0", u'/'}, {u"%0:", u':'}, {u"%@0", u'@'}, {u"%`0", u'`'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    Common::Error e = RaisedError([&] { UnescapeUri(c.text); });
    // Stops the test when nothing was raised, because the checks below read the error's record.
    ASSERT_TRUE(e);
    EXPECT_EQ(e.GetCode(), 0x00260005u);
    // The tag is the literal in UriHexDigitValue's throw, so it proves which place raised the
    // error. Both must change together.
    EXPECT_EQ(e.Node()->line_tag(), 0x559A7DC66E455656u);
    EXPECT_EQ(WideProperty(e, "symbol"), std::u16string(1, c.symbol));
    // MakeUriError builds this list from the property's name and ",$module".
    EXPECT_STREQ(e.Node()->kind->PropertyNames(e.Node()), "symbol,$module");
    EXPECT_EQ(ErrorText(e), u"An incorrect symbol after percent (%) sign in URI.");
  }
}

TEST(UriEscapeTest, HexDigitValues) {
  // The ends of each accepted range, so a shifted bound or a wrong offset shows: "f" is 5 after
  // "a", and 5 + 10 gives 15.
  const std::pair<char16_t, int> cases[] = {{u'0', 0}, {u'9', 9}, {u'a', 10}, {u'f', 15}, {u'A', 10}, {u'F', 15}};
  for (const auto& [unit, value] : cases) {
    SCOPED_TRACE(testing::Message() << "unit " << static_cast<int>(unit));
    EXPECT_EQ(UriHexDigitValue(unit), value);
  }
}

// U+1F600 is two UTF-16 units but four UTF-8 bytes, so both directions must treat the surrogate
// pair as one character.
TEST(UriEscapeTest, Utf8Crossings) {
  EXPECT_EQ(WideToUtf8(u"a\u00e9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToWide("a\xC3\xA9\xF0\x9F\x98\x80"), u"a\u00e9\U0001F600");
}

TEST(UriEscapeTest, InvalidUtf8RaisesWithTheBytes) {
  // Three ways to be invalid: a byte that UTF-8 never uses, a two-byte sequence cut after its
  // first byte, and an overlong form of "/".
  const std::string cases[] = {"\xFF", "ab\xC3", "\xC0\xAF"};
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(testing::Message() << "bytes of length " << bytes.size());
    Common::Error e = RaisedError([&] { Utf8ToWide(bytes); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e.GetCode(), 0x00260003u);
    EXPECT_EQ(e.Node()->line_tag(), 0x559A7DC66E4555E2u);
    // The bytes are a narrow property; the record has no wide one.
    EXPECT_EQ(NarrowProperty(e, "string"), bytes);
    // The value was given as a std::string, so the record's width slot is 0 and its wide lookup
    // answers null even for the right name.
    EXPECT_EQ(WideProperty(e, "string"), u"<none>");
    EXPECT_STREQ(e.Node()->kind->PropertyNames(e.Node()), "string,$module");
    EXPECT_EQ(ErrorText(e), u"Cannot convert the string while parsing URI.");
  }
}

}  // namespace
