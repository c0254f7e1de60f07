// Base64 text of raw bytes and back.
#include "xmlrpc/base64.h"

#include <cstdint>

#include "xmlrpc/exception.h"

namespace ulxr {
namespace {

// The position of a character is its digit value, so Base64Digit must stay the exact inverse of
// this order. Indexes are masked or shifted down to 0 to 63 and never reach the terminating zero.
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for the padding sign too, so decodeBase64 has to handle "=" before it asks here.
int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

[[noreturn]] void ThrowBadBase64(const std::string& what) {
  throw ParameterException(ApplicationError, "Invalid base64 text: " + what + ".");
}

}  // namespace

std::string encodeBase64(const std::string& bytes) {
  std::string out;
  // Three bytes make four characters, with a last partial group rounded up: 4 bytes give (4 + 2) /
  // 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // The step through unsigned char matters where char is signed: a byte FF would otherwise widen
  // to FFFFFFFF and overwrite the neighbouring bytes of the group.
  const auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out += kBase64Alphabet[(group >> shift) & 63];
  }
  // One byte left gives two digits and two padding signs. For FF the group is FF0000, the digits
  // are 63 and 48, and the text is "/w==".
  if (bytes.size() - i == 1) {
    const std::uint32_t group = at(i) << 16;
    out += kBase64Alphabet[group >> 18];
    out += kBase64Alphabet[(group >> 12) & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    const std::uint32_t group = at(i) << 16 | at(i + 1) << 8;
    out += kBase64Alphabet[group >> 18];
    out += kBase64Alphabet[(group >> 12) & 63];
    out += kBase64Alphabet[(group >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string decodeBase64(const std::string& text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  int digits = 0;   // digits of the current group, "=" included
  int padding = 0;  // "=" seen; a padded group ends the data
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      // A single digit holds six bits, less than a byte, so padding may start at the third place
      // of a group at the earliest. This also refuses "=" after a finished group, when digits is
      // back at 0.
      if (digits < 2) ThrowBadBase64("padding in the wrong place");
      ++padding;
    } else {
      const int value = Base64Digit(c);
      if (value < 0) ThrowBadBase64("a character outside the alphabet");
      // The padding count is not reset between groups, so digits after a finished padded group are
      // refused here as well.
      if (padding > 0) ThrowBadBase64("data after the padding");
      group = group << 6 | static_cast<std::uint32_t>(value);
    }
    if (++digits < 4) continue;
    // Moves a padded group up to where a full one would stand: "/w==" has gathered FF0, and twelve
    // bits further left it is FF0000, whose top byte is the result.
    group <<= 6 * padding;
    out += static_cast<char>(group >> 16);
    if (padding < 2) out += static_cast<char>((group >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(group & 0xFF);
    group = 0;
    digits = 0;
  }
  if (digits != 0) ThrowBadBase64("a length that is not a multiple of four");
  return out;
}

}  // namespace ulxr
