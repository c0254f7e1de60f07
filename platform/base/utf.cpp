// UTF-16/UTF-8 primitives and simple case folding.
#include "platform/base/utf.h"

namespace platform {

std::size_t WideLength(const char16_t* text) {
  std::size_t n = 0;
  // A null pointer counts as an empty text.
  if (text == nullptr) return 0;
  while (text[n] != 0) ++n;
  return n;
}

bool DecodeUtf16(std::u16string_view text, std::size_t* pos, char32_t* out) {
  // The caller must make sure that *pos is below text.size(); it is not checked here.
  char16_t c = text[*pos];
  ++*pos;
  if (c < 0xD800 || c > 0xDFFF) {
    *out = c;
    return true;
  }
  // A high surrogate without a low one after it is consumed alone, so the unit that follows is
  // decoded in its own right by the next call.
  if (c <= 0xDBFF && *pos < text.size()) {
    char16_t d = text[*pos];
    if (d >= 0xDC00 && d <= 0xDFFF) {
      // For D83D DE00 the high half gives 0x3D << 10 = 0xF400 and the low half 0x200; with 0x10000
      // added, the result is U+1F600.
      ++*pos;
      *out = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (d - 0xDC00);
      return true;
    }
  }
  *out = kReplacementChar;
  return false;
}

bool DecodeUtf8(std::string_view text, std::size_t* pos, char32_t* out) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(*pos);
  ++*pos;
  if (b0 < 0x80) {
    *out = b0;
    return true;
  }
  int extra;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // C0 and C1 are left out because they could only start overlong forms. They end in the last
  // branch, as do stray continuation bytes (80 to BF) and F5 to FF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    extra = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    extra = 2;
    cp = b0 & 0x0F;
    // After E0, a second byte below A0 would encode a value under 0x800, which has a shorter form.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    extra = 3;
    cp = b0 & 0x07;
    // In the same way, F0 with a second byte below 90 would stay under 0x10000, and F4 with one
    // above 8F would exceed U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    *out = kReplacementChar;
    return false;
  }
  for (int i = 0; i < extra; ++i) {
    if (*pos >= text.size()) {
      *out = kReplacementChar;
      return false;
    }
    unsigned char b = byte(*pos);
    // The offending byte is not consumed, so it can start the next sequence: E2 82 followed by 'a'
    // yields one U+FFFD and then 'a'.
    if (b < lo || b > hi) {
      *out = kReplacementChar;
      return false;
    }
    // The narrowed range holds for the second byte only; later ones may be anything from 80 to BF.
    lo = 0x80;
    hi = 0xBF;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
    ++*pos;
  }
  *out = cp;
  return true;
}

void AppendUtf8(std::string* out, char32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendUtf16(std::u16string* out, char32_t cp) {
  if (cp < 0x10000) {
    out->push_back(static_cast<char16_t>(cp));
  } else {
    // U+1F600 leaves 0xF600, whose upper ten bits (0x3D) give D83D and whose lower ten (0x200)
    // give DE00.
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp;
    // The result can be ignored: on failure cp already holds U+FFFD, and pos moves on by at least
    // one unit either way, so the loop ends.
    DecodeUtf16(text, &pos, &cp);
    AppendUtf8(&out, cp);
  }
  return out;
}

std::u16string ToUtf16(std::string_view text) {
  std::u16string out;
  // One unit per byte is always enough, since even a four-byte sequence becomes only two units.
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp;
    DecodeUtf8(text, &pos, &cp);
    AppendUtf16(&out, cp);
  }
  return out;
}

char16_t UpcaseChar(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
  // F7 is the division sign; subtracting 0x20 would turn it into the multiplication sign D7.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    // Latin Extended-A alternates upper/lower in pairs, with two offsets
    // where a run is interrupted (0x138 and 0x149 have no upper form).
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
      // In these two runs the odd code is the upper form, so 0x13A becomes 0x139; in the rest of
      // the block it is the even one, so 0x101 becomes 0x100.
      return (c & 1) ? c : static_cast<char16_t>(c - 1);
    }
    // Without this, 0x131 (dotless i) would fold to 0x130, which is the capital of a different
    // letter.
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    return (c & 1) ? static_cast<char16_t>(c - 1) : c;
  }
  if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return static_cast<char16_t>(c - 0x20);
  // Final sigma shares its capital with the ordinary sigma 0x3C3; the plain offset would give
  // 0x3A2, which is no letter.
  if (c == 0x3C2) return 0x3A3;
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  return c;
}

char16_t DowncaseChar(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 0x20);
  if (c == 0x178) return 0xFF;
  if (c >= 0x100 && c <= 0x17F) {
    // The upper form of each Latin Extended-A pair is the one UpcaseChar
    // returns; its partner is one above it.
    char16_t lower = static_cast<char16_t>(c + 1);
    // 0x139 has 0x13A above it, which upcases back to it, so 0x13A is returned. For 0x130 the
    // neighbour 0x131 has no upper form here, so 0x130 stays as it is.
    return (lower <= 0x17F && UpcaseChar(lower) == c && lower != c) ? lower : c;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return static_cast<char16_t>(c + 0x20);
  if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 0x20);
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 0x50);
  return c;
}

int CompareWide(std::u16string_view a, std::u16string_view b) {
  // The order is by code unit, not code point: a surrogate pair sorts before U+E000 to U+FFFF.
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

int CompareWideNoCase(std::u16string_view a, std::u16string_view b) {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    char16_t x = UpcaseChar(a[i]), y = UpcaseChar(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // All shared units match, so the shorter text, being a prefix of the longer, sorts first.
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  // Folding maps one unit to one unit, so texts of different lengths can never be equal.
  return a.size() == b.size() && CompareWideNoCase(a, b) == 0;
}

std::u16string UpcaseWide(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out) c = UpcaseChar(c);
  return out;
}

}  // namespace platform
