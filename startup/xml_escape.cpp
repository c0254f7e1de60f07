// Escaping wide texts for XML attribute values.
#include "startup/xml_escape.h"

#include "platform/base/utf.h"

namespace Common {
namespace {

void AppendReference(std::string& out, unsigned value) {
  out += "&#";
  out += std::to_string(value);
  out += ';';
}

bool StandsAsItself(char16_t unit, bool quote) {
  return unit > u' ' && unit < 0x80 && unit != u'<' && unit != u'&' && (unit != u'"' || !quote);
}

}  // namespace

void AppendEscapedXmlAttribute(std::string& out, std::u16string_view text, bool quote) {
  bool after_plain_blank = false;
  out.reserve(out.size() + text.size());
  for (std::size_t i = 0; i < text.size();) {
    // Most of a message is printable ASCII that stands as itself: copy the
    // run whole rather than a character at a time.
    if (StandsAsItself(text[i], quote)) {
      const std::size_t at = out.size();
      out.resize(at + (text.size() - i));  // room for the longest run
      char* end = out.data() + at;
      do {
        *end++ = static_cast<char>(text[i++]);
      } while (i < text.size() && StandsAsItself(text[i], quote));
      out.resize(static_cast<std::size_t>(end - out.data()));
      after_plain_blank = false;
      continue;
    }
    char16_t unit = text[i];
    if (unit == u' ') {
      bool reference = i == 0 || i + 1 == text.size() || after_plain_blank;
      if (reference) {
        AppendReference(out, 32);
      } else {
        out += ' ';
      }
      after_plain_blank = !reference;
      ++i;
      continue;
    }
    after_plain_blank = false;
    if (unit < 0x80) {
      ++i;
      if (unit == u'\t' || unit == u'\n' || unit == u'\r') {
        AppendReference(out, unit);
      } else if (unit < 0x20) {
        platform::AppendUtf8(&out, platform::kReplacementChar);
      } else if (unit == u'<') {
        out += "&lt;";
      } else if (unit == u'&') {
        out += "&amp;";
      } else if (unit == u'"' && quote) {
        out += "&quot;";
      } else {
        out += static_cast<char>(unit);
      }
      continue;
    }
    char32_t cp = 0;
    if (!platform::DecodeUtf16(text, &i, &cp) || cp == 0xFFFE || cp == 0xFFFF) cp = platform::kReplacementChar;
    platform::AppendUtf8(&out, cp);
  }
}

std::string EscapeXmlAttribute(std::u16string_view text, bool quote) {
  std::string out;
  out.reserve(text.size());
  AppendEscapedXmlAttribute(out, text, quote);
  return out;
}

}  // namespace Common
