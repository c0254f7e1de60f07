// UTF-8 decoding, checks and message excerpts of 8-bit text.
#include "xmlrpc/internal/utf8_text.h"

#include <cstdint>
#include <cstdio>

namespace ulxr::text_internal {
namespace {

// Counts bytes of the input, not of the result: 40 control characters become 160 characters of
// escapes, plus the dots.
constexpr std::size_t kMaxExcerptBytes = 40;

// A character a message shows as it is: no control character (C0, DEL, C1)
// and neither of the two that XML cannot carry.
bool IsPrintable(char32_t code) {
  return code >= 0x20 && code != 0x7F && !(code >= 0x80 && code <= 0x9F) && code != 0xFFFE && code != 0xFFFF;
}

}  // namespace

// The caller must pass an index below text.size(), as the lead byte is read unchecked. *code is
// written only on success.
std::size_t Utf8CharacterAt(std::string_view text, std::size_t at, char32_t* code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length;
  char32_t value;
  if (lead < 0x80) {
    *code = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    // Left over are continuation bytes, 0xC0 and 0xC1, which could start only overlong forms, and
    // 0xF5 upward, which would lie beyond U+10FFFF.
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    // Each further byte adds six bits: E2 82 AC gives 0x02, then 0x82, then 0x20AC.
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  const bool shortest = (length == 2 && value >= 0x80) || (length == 3 && value >= 0x800) ||
                        (length == 4 && value >= 0x10000);
  // E0 80 80 decodes to 0 and is overlong, ED A0 80 gives the surrogate 0xD800, and F4 90 80 80
  // gives 0x110000.
  if (!shortest || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return 0;
  *code = value;
  return length;
}

bool IsXmlCharacter(char32_t code) {
  return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
         (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

bool IsUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    char32_t code;
    const std::size_t length = Utf8CharacterAt(text, at, &code);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string InputExcerpt(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    char32_t code = 0;
    const std::size_t length = Utf8CharacterAt(text, at, &code);
    // A byte that is no character is shown alone.
    const std::size_t taken = length == 0 ? 1 : length;
    // A two-byte character at index 39 would end at 41, so the excerpt stops after 39 bytes.
    if (at + taken > kMaxExcerptBytes) break;
    if (length != 0 && IsPrintable(code)) {
      // Doubled, so that a backslash from the input cannot be mistaken for the start of an escape.
      if (code == '\\') out += '\\';
      out.append(text.substr(at, taken));
    } else {
      for (std::size_t i = at; i < at + taken; ++i) {
        char escaped[5];
        // The inner cast keeps a byte such as 0xE9 from being sign-extended to FFFFFFE9, which
        // would not fit the four characters and the zero.
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(text[i])));
        out += escaped;
      }
    }
    at += taken;
  }
  // Input remains only if the loop broke off at the limit.
  if (at < text.size()) out += "...";
  return out;
}

}  // namespace ulxr::text_internal
