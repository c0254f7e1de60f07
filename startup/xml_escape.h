// Escaping wide texts for XML attribute values written as UTF-8.
//
// The trace log writes every text it takes from outside (messages, the
// environment's product and task names) through this one function, so a
// value can never end its attribute or the element early, and the result
// is always text an XML 1.0 reader accepts:
//
//   std::string value = Common::EscapeXmlAttribute(u"a  <b>", true);
//   // "a &#32;&lt;b>"
//
// Blanks alternate between a plain blank and the reference &#32; within a
// run, and the first and last blank are always references, so readers that
// fold white space in attribute values still give back the original text.
// Tab, line feed and carriage return become references; the other control
// characters, unpaired surrogates and U+FFFE/U+FFFF, which XML cannot hold,
// become U+FFFD. A surrogate pair becomes one four-byte UTF-8 character.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace Common {

// `quote` set writes a double quote as &quot; (always set for values in
// double quotes); "<" and "&" are always references.
std::string EscapeXmlAttribute(std::u16string_view text, bool quote);
void AppendEscapedXmlAttribute(std::string& out, std::u16string_view text, bool quote);
// The same into room for kMostEscapedPerUnit bytes a unit (no unit takes
// more, "&quot;"; a surrogate pair takes four); returns the end of what it
// wrote. For a writer that formats a record a time in a buffer of its own.
inline constexpr std::size_t kMostEscapedPerUnit = 6;
char* EscapeXmlAttributeInto(char* to, std::u16string_view text, bool quote);

// Copies a string literal (without its terminating zero) to `to`; returns
// the end of what it wrote.
template <std::size_t N>
char* PutLiteral(char* to, const char (&text)[N]) {
  std::memcpy(to, text, N - 1);
  return to + N - 1;
}

}  // namespace Common
