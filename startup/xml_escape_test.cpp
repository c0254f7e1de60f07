// Attribute escaping: blanks, references, markup, code points XML cannot hold.
#include "startup/xml_escape.h"

#include <gtest/gtest.h>

namespace Common {
namespace {

struct EscapeCase {
  const char* what;
  std::u16string text;
  bool quote;
  std::string expected;
};

TEST(EscapeXmlAttributeTest, WritesEachCharacterAsItsRuleSays) {
  const EscapeCase cases[] = {
      {"two inner blanks", u"a  b", true, "a &#32;b"},
      {"three inner blanks alternate", u"a   b", true, "a &#32; b"},
      {"leading and trailing blanks", u" x ", true, "&#32;x&#32;"},
      {"a lone blank", u" ", true, "&#32;"},
      {"line feed, tab, carriage return", u"a\nb\tc\rd", true, "a&#10;b&#9;c&#13;d"},
      {"markup", u"<a href=\"x\">&amp;</a>", true, "&lt;a href=&quot;x&quot;>&amp;amp;&lt;/a>"},
      {"quote kept without the flag", u"say \"hi\"", false, "say \"hi\""},
      {"apostrophe as itself", u"it's", true, "it's"},
      {"two-byte UTF-8", u"\u00e9", true, "\xC3\xA9"},
      {"three-byte UTF-8", u"\u20ac", true, "\xE2\x82\xAC"},
      {"a surrogate pair as one four-byte character", u"\U0001F600", true, "\xF0\x9F\x98\x80"},
      {"other controls become U+FFFD", std::u16string(u"a\x01" u"b\x1f" u"c\x00" u"d", 7), true,
       "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD" "d"},
      {"a lone high surrogate", std::u16string{u'x', char16_t(0xD800), u'y'}, true, "x\xEF\xBF\xBDy"},
      {"a lone low surrogate", std::u16string{char16_t(0xDC00)}, true, "\xEF\xBF\xBD"},
      {"swapped halves", std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, true, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"non-characters U+FFFE and U+FFFF", std::u16string{char16_t(0xFFFE), char16_t(0xFFFF)}, true,
       "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"DEL is legal XML", u"\x7f", true, "\x7f"},
      {"empty", u"", true, ""},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(EscapeXmlAttribute(c.text, c.quote), c.expected);
  }
}

}  // namespace
}  // namespace Common
