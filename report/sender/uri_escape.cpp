// Percent escapes and the UTF-8 conversions of Wendlow's URI and form texts.
#include "report/sender/uri_escape.h"

#include "foundation/message_catalogue.h"
#include "foundation/text_conversion.h"
#include "report/sender/uri_error.h"

namespace {

// Bytes escaped whatever the flags: they may not stand in a URI at all.
bool AlwaysEscaped(unsigned char byte) {
  switch (byte) {
    case ' ':
    case '"':
    case '<':
    case '>':
    case '[':
    case ']':
    case '^':
    case '`':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

// The keep flag of a reserved byte, or 0 for a byte that has none.
std::uint32_t KeepFlagOf(unsigned char byte) {
  switch (byte) {
    case '/':
    case '\\':
      return kUriKeepSlashes;
    case '?':
      return kUriKeepQuestion;
    case ':':
      return kUriKeepColon;
    case '&':
      return kUriKeepAmpersand;
    case '=':
      return kUriKeepEquals;
    case '+':
      return kUriKeepPlus;
    case '@':
      return kUriKeepAt;
    case '%':
      return kUriKeepPercent;
    case '#':
      return kUriKeepHash;
    default:
      return 0;
  }
}

}  // namespace

bool UriNeedsEscape(unsigned char byte, std::uint32_t keep_flags) {
  if (AlwaysEscaped(byte)) return true;
  std::uint32_t flag = KeepFlagOf(byte);
  // A flag of 0 marks a byte that is not reserved. Without the first half of the test its mask
  // would also give 0, and every letter would be escaped. With kUriKeepSlashes (0x001) "/" stays,
  // while "?" has flag 0x002, the mask gives 0 and it is escaped.
  return flag != 0 && (keep_flags & flag) == 0;
}

std::u16string EscapeUri(const std::u16string& text, std::uint32_t keep_flags) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  // Only ASCII bytes are ever escaped, so the bytes of a non-ASCII character stay together and the
  // closing Utf8ToWide can join them again.
  std::string bytes = WideToUtf8(text);
  std::string escaped;
  escaped.reserve(bytes.size());
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (!UriNeedsEscape(byte, keep_flags)) {
      escaped.push_back(c);
      continue;
    }
    escaped.push_back('%');
    // The high half comes first: "/" is 0x2F, which gives the digits 2 and 15 and so "%2f".
    escaped.push_back(kHexDigits[byte >> 4]);
    escaped.push_back(kHexDigits[byte & 0xF]);
  }
  return Utf8ToWide(escaped);
}

std::u16string UnescapeUri(const std::u16string& text) {
  std::u16string decoded;
  decoded.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // Both digits must be there. In "abc%4" the "%" is at index 3 and 3 + 2 is not below the size
    // 5, so it is copied as plain text.
    if (text[i] == u'%' && i + 2 < text.size()) {
      // The two digits are read in separate statements, so the first bad one is the one reported.
      // The throw leaves the function and the text decoded so far is lost.
      int high = UriHexDigitValue(text[i + 1]);
      int low = UriHexDigitValue(text[i + 2]);
      decoded.push_back(static_cast<char16_t>(16 * high + low));
      i += 3;
    } else {
      decoded.push_back(text[i]);
      ++i;
    }
  }
  return decoded;
}

std::string WideToUtf8(const std::u16string& text) {
  std::string utf8;
  Common::Utf16ToUtf8(utf8, text.data(), text.size());
  return utf8;
}

std::u16string Utf8ToWide(const std::string& text) {
  std::u16string wide;
  // On failure the error carries the input bytes, not what was converted before the bad one.
  if (!Common::Utf8ToUtf16(wide, text.data(), text.size())) {
    throw MakeUriError(0x559A7DC66E4555E2, kUriErrorConversion,
                       Common::CatalogueText(Common::TextId::UriConversionFailed), "string", text);
  }
  return wide;
}

int UriHexDigitValue(char16_t unit) {
  if (unit >= u'0' && unit <= u'9') return unit - u'0';
  if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
  if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
  throw MakeUriError(0x559A7DC66E455656, kUriErrorBadPercentSymbol,
                     Common::CatalogueText(Common::TextId::UriBadPercentEscape), "symbol", std::u16string(1, unit));
}
