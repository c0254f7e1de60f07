// Indentation, line ends and escaping of the text XML form.
#include "xmlrpc/xml_form.h"

#include <cstddef>
#include <cstdint>

namespace ulxr {
namespace {

// The length of the UTF-8 sequence at `at` when it encodes a character that
// XML may hold, else 0.
std::size_t XmlCharacterLength(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length;
  std::uint32_t code;
  if (lead < 0x80) {
    length = 1;
    code = lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  const bool shortest = length == 1 || (length == 2 && code >= 0x80) || (length == 3 && code >= 0x800) ||
                        (length == 4 && code >= 0x10000);
  const bool allowed = code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
                       (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
  return shortest && allowed ? length : 0;
}

}  // namespace

CppString getXmlIndent(int level) { return level > 0 ? CppString(static_cast<std::size_t>(level), ' ') : CppString(); }

CppString getXmlLinefeed() { return "\n"; }

CppString xmlEscape(const CppString& text) {
  CppString out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = XmlCharacterLength(text, at);
    if (length == 0) {
      throw ParameterException(InvalidCharacterError, "Text holds a byte sequence that XML cannot carry, at offset " +
                                                          std::to_string(at) + ".");
    }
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
      default:
        out.append(text, at, length);
    }
    at += length;
  }
  return out;
}

}  // namespace ulxr
