// Attribute escaping: blanks, references, markup, code points XML cannot hold.
#include "startup/xml_escape.h"

#include <gtest/gtest.h>

namespace Common {
namespace {

// One row of the table below; what is printed through SCOPED_TRACE when the row fails, so it has
// to tell the rows apart.
struct EscapeCase {
  const char* what;
  // Held as a std::u16string rather than a pointer because the controls row contains a zero unit:
  // it passes its length, 7, so that the text does not end at the zero. That row is also split
  // into several literals, since a hex escape takes in each hex digit after it and \x01 followed
  // by b would be one escape.
  std::u16string text;
  bool quote;
  // The expected UTF-8 bytes, not units. A plain literal is enough here, as no expected text
  // contains a zero byte: even the zero unit comes out as the three bytes EF BF BD.
  std::string expected;
};

// The long rows place the special units around the sixteen-unit boundary. In the row with two
// blanks across it, the fifteen letters a to o fill units 0 to 14, so the blanks are units 15 and
// 16; the first must stay plain and the second become a reference, which holds only if the run is
// remembered from one block to the next.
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
      // Long texts go sixteen units at a time, the last few of them padded:
      // the same rules at every place.
      {"a sentence", u"Copied the files to the target folder", true, "Copied the files to the target folder"},
      {"two blanks within sixteen units", u"ab  cdefghijklmnopq", true, "ab &#32;cdefghijklmnopq"},
      {"two blanks across sixteen units", u"abcdefghijklmno  pqrstuvwxyz", true,
       "abcdefghijklmno &#32;pqrstuvwxyz"},
      {"three blanks", u"abcdefghijklmnopqrst   uvw", true, "abcdefghijklmnopqrst &#32; uvw"},
      {"a last blank ending sixteen units", u"abcdefghijklmno ", true, "abcdefghijklmno&#32;"},
      {"a last blank after sixteen units", u"abcdefghijklmnopqr s ", true, "abcdefghijklmnopqr s&#32;"},
      {"a first blank before sixteen units", u" abcdefghijklmnopq", true, "&#32;abcdefghijklmnopq"},
      {"quotes in a long text", u"name=\"value\" and more", true, "name=&quot;value&quot; and more"},
      {"quotes in a long text, kept", u"name=\"value\" and more", false, "name=\"value\" and more"},
      {"markup and controls in a long text", u"a long text <b>\tand\x01 & more", true,
       "a long text &lt;b>&#9;and\xEF\xBF\xBD &amp; more"},
      {"non-ASCII in a long text", u"d\u00e9j\u00e0 vu, the target folder", true,
       "d\xC3\xA9j\xC3\xA0 vu, the target folder"},
      // Units whose low byte is printable ASCII are no ASCII.
      {"wide units with ASCII low bytes", u"among the units \u0141\u013C\u8041\uFF1C of the text", true,
       "among the units \xC5\x81\xC4\xBC\xE8\x81\x81\xEF\xBC\x9C of the text"},
      {"empty", u"", true, ""},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.what);
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
    EXPECT_EQ(EscapeXmlAttribute(c.text, c.quote), c.expected);
  }
}

}  // namespace
}  // namespace Common
