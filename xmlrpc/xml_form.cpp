// Indentation, line ends and escaping of the text XML form.
#include "xmlrpc/xml_form.h"

#include <cstddef>

#include "xmlrpc/internal/utf8_text.h"

namespace ulxr {

// Supplies the blanks, line ends and escaped text that XML output is put together from. A level
// below 1 is caught before the cast to size_t, which would turn -1 into a huge count.
CppString getXmlIndent(int level) { return level > 0 ? CppString(static_cast<std::size_t>(level), ' ') : CppString(); }

CppString getXmlLinefeed() { return "\n"; }

CppString xmlEscape(std::string_view text) {
  CppString out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    // Stays 1 for the four escaped characters, which are single bytes in UTF-8.
    std::size_t length = 1;
    switch (text[at]) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\r':
        out += "&#xD;";
        break;
      default: {
        char32_t code;
        length = text_internal::Utf8CharacterAt(text, at, &code);
        // Length 0 marks a malformed sequence; testing it first keeps code from being judged
        // without a decoded character.
        if (length == 0 || !text_internal::IsXmlCharacter(code)) {
          throw ParameterException(InvalidCharacterError, "Text holds a byte sequence that XML cannot carry, at offset " +
                                                              std::to_string(at) + ".");
        }
        out.append(text.substr(at, length));
      }
    }
    at += length;
  }
  return out;
}

}  // namespace ulxr
