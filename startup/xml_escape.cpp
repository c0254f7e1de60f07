// Escaping wide texts for XML attribute values.
#include "startup/xml_escape.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/base/utf.h"

namespace Common {
namespace {

// What an ASCII unit is in a value: itself, a double quote (itself unless
// quotes are escaped), a blank, or one that needs a rule of its own.
enum : unsigned char { kRule, kItself, kQuote, kBlank };

constexpr auto kAscii = [] {
  struct Table {
    unsigned char kind[128];
  } t{};
  for (int c = 0x21; c < 0x80; ++c) t.kind[c] = kItself;
  t.kind[static_cast<int>('<')] = kRule;
  t.kind[static_cast<int>('&')] = kRule;
  t.kind[static_cast<int>('"')] = kQuote;
  t.kind[static_cast<int>(' ')] = kBlank;
  return t;
}();

#if defined(__SSE2__)
// Sixteen units at a time: most of a message is printable ASCII and single
// blanks that stand as themselves, tested and narrowed in one step.
//
// Narrows the `count` (at least 1, at most 16) units at `at` to `to`, which
// has room for 16 bytes, and answers how many of them from the first stand
// as themselves: printable ASCII, and blanks that are plain by the blank
// rule (the first of the units is no plain blank when `no_first_blank`, the
// last when `last_ends_text`, and none right after a plain blank among
// them). Only those first units' bytes count; *after_plain_blank tells
// whether the last of them is a blank, and is left alone when there are
// none.
std::size_t PutPlainRun(const char16_t* at, std::size_t count, char* to, bool quote, bool no_first_blank,
                        bool last_ends_text, bool* after_plain_blank) {
  // Packing saturates: units from 0x100 become 0xFF and those from 0x8000
  // (negative here) 0, so no unit beyond ASCII packs to printable ASCII.
  const __m128i bytes = _mm_packus_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 8)));
  // Signed compare: bytes from 0x80 up are below 0x21.
  __m128i plain = _mm_cmpgt_epi8(bytes, _mm_set1_epi8(0x20));
  __m128i special = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('<')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('&')));
  if (quote) special = _mm_or_si128(special, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')));
  plain = _mm_andnot_si128(special, plain);
  const unsigned blank = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '))));
  // A unit stops the run when it is neither plain nor a blank, or is a blank
  // right after a blank, or a blank where none may stand; the bit past the
  // units stops it at their end.
  unsigned stop = ~(static_cast<unsigned>(_mm_movemask_epi8(plain)) | blank) | (blank & (blank << 1));
  if (no_first_blank) stop |= blank & 1u;
  if (last_ends_text) stop |= blank & (1u << (count - 1));
  stop |= 1u << count;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes);
  const auto run = static_cast<std::size_t>(std::countr_zero(stop));
  if (run > 0) *after_plain_blank = ((blank >> (run - 1)) & 1u) != 0;
  return run;
}
#endif

char* PutUtf8(char* to, char32_t cp) {
  if (cp < 0x80) {
    *to++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *to++ = static_cast<char>(0xC0 | (cp >> 6));
    *to++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *to++ = static_cast<char>(0xE0 | (cp >> 12));
    *to++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *to++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *to++ = static_cast<char>(0xF0 | (cp >> 18));
    *to++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *to++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *to++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return to;
}

}  // namespace

char* EscapeXmlAttributeInto(char* to, std::u16string_view text, bool quote) {
  const char16_t* at = text.data();
  const char16_t* const end = at + text.size();
  const unsigned char quote_kind = quote ? kRule : kItself;
  bool after_plain_blank = false;
  while (at < end) {
#if defined(__SSE2__)
    // Every unit takes at most kMostEscapedPerUnit bytes, so with three
    // units left there is room for the sixteen a run stores. The last
    // units go through a copy padded to sixteen.
    const auto left = static_cast<std::size_t>(end - at);
    if (left >= 3) {
      const std::size_t count = left < 16 ? left : 16;
      char16_t padded[16];
      const char16_t* units = at;
      if (count < 16) {
        std::fill(std::begin(padded), std::end(padded), u'x');
        std::memcpy(padded, at, count * sizeof(char16_t));
        units = padded;
      }
      const std::size_t run =
          PutPlainRun(units, count, to, quote, at == text.data() || after_plain_blank, at + count == end,
                      &after_plain_blank);
      at += run;
      to += run;
      if (run == count) continue;
    }
#endif
    // One unit by its rule, and those after it that are no printable ASCII
    // (a text in another script goes on here rather than back to runs).
    do {
      const char16_t unit = *at;
      unsigned char kind = unit < 0x80 ? kAscii.kind[unit] : static_cast<unsigned char>(kRule);
      if (kind == kQuote) kind = quote_kind;
      if (kind == kItself) {
        *to++ = static_cast<char>(unit);
        ++at;
        after_plain_blank = false;
        continue;
      }
      if (kind == kBlank) {
        // The first and the last blank, and one after a plain blank, are
        // references, so readers that fold blanks give the text back.
        const bool reference = at == text.data() || at + 1 == end || after_plain_blank;
        if (reference) {
          to = PutLiteral(to, "&#32;");
        } else {
          *to++ = ' ';
        }
        after_plain_blank = !reference;
        ++at;
        continue;
      }
      after_plain_blank = false;
      if (unit < 0x80) {
        ++at;
        if (unit == u'\t') {
          to = PutLiteral(to, "&#9;");
        } else if (unit == u'\n') {
          to = PutLiteral(to, "&#10;");
        } else if (unit == u'\r') {
          to = PutLiteral(to, "&#13;");
        } else if (unit < 0x20) {
          to = PutUtf8(to, platform::kReplacementChar);
        } else if (unit == u'<') {
          to = PutLiteral(to, "&lt;");
        } else if (unit == u'&') {
          to = PutLiteral(to, "&amp;");
        } else {
          to = PutLiteral(to, "&quot;");
        }
        continue;
      }
      std::size_t i = static_cast<std::size_t>(at - text.data());
      char32_t cp = 0;
      if (!platform::DecodeUtf16(text, &i, &cp) || cp == 0xFFFE || cp == 0xFFFF) cp = platform::kReplacementChar;
      at = text.data() + i;
      to = PutUtf8(to, cp);
    } while (at < end && *at >= 0x80);
  }
  return to;
}

void AppendEscapedXmlAttribute(std::string& out, std::u16string_view text, bool quote) {
  const std::size_t start = out.size();
  out.resize(start + kMostEscapedPerUnit * text.size());
  char* end = EscapeXmlAttributeInto(out.data() + start, text, quote);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

std::string EscapeXmlAttribute(std::u16string_view text, bool quote) {
  std::string out;
  AppendEscapedXmlAttribute(out, text, quote);
  return out;
}

}  // namespace Common
