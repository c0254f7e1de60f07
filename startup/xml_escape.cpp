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
    // A single blank between two characters stands as itself too, so a
    // run goes on across the words of a sentence.
    if (StandsAsItself(text[i], quote)) {
      char chunk[256];
      std::size_t n = 0;
      bool blank = false;
      do {
        blank = text[i] == u' ';
        chunk[n++] = static_cast<char>(text[i++]);
        if (n == sizeof chunk) {
          out.append(chunk, n);
          n = 0;
        }
      } while (i < text.size() &&
               (StandsAsItself(text[i], quote) || (text[i] == u' ' && i + 1 < text.size() && text[i + 1] != u' ')));
      out.append(chunk, n);
      after_plain_blank = blank;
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
