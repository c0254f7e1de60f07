// The session password's obfuscation with the constants of its setting.
#include "cmdexec/session_password_converter.h"

#include <vector>

#include "platform/base/hex.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/security/secret_setting.h"

namespace QStorage {
namespace {

// Both failures throw the same error code, so the tag and the text are what tell them apart.
constexpr Common::LineTag kTagSettingUnreadable = 0x51D0C2E700000001;
constexpr Common::LineTag kTagSettingMalformed = 0x51D0C2E700000002;

constexpr const char* kSettingName = "session_password";
// The texts name the setting, never its content.
constexpr const char* kTextSettingUnreadable = "The session password setting cannot be read.";
constexpr const char* kTextSettingMalformed = "The session password setting is malformed.";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// "alphabet=<64 distinct characters>" on the first line, then "mask=" and the
// 2040 words, separated by white space.
bool ParseSetting(const std::string& text, std::array<char, 64>* alphabet,
                  std::array<std::uint16_t, kConverterMaskCount>* mask) {
  // A text shorter than the prefix compares unequal too, so `pos` is within the text from here on.
  constexpr std::string_view kAlphabet = "alphabet=";
  constexpr std::string_view kMask = "mask=";
  if (text.compare(0, kAlphabet.size(), kAlphabet) != 0) return false;
  std::size_t pos = kAlphabet.size();
  if (text.size() < pos + 64) return false;
  // One flag for each byte value. A repeated character would give `reverse_` two positions for one
  // entry, and decoding could not undo encoding.
  std::array<bool, 256> seen{};
  for (std::size_t i = 0; i < 64; ++i) {
    // `char` may be signed; without the cast, a byte from 0x80 up would index before the array.
    unsigned char c = static_cast<unsigned char>(text[pos + i]);
    if (seen[c] || IsBlank(static_cast<char>(c))) return false;
    seen[c] = true;
    (*alphabet)[i] = static_cast<char>(c);
  }
  pos += 64;
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  if (text.compare(pos, kMask.size(), kMask) != 0) return false;
  pos += kMask.size();
  std::size_t count = 0;
  while (true) {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    if (pos == text.size()) break;
    // Checked before the word is read: a 2041st word would be written past the end of `mask`, and
    // fewer than four characters cannot form a word.
    if (count == kConverterMaskCount || text.size() - pos < 4) return false;
    std::uint16_t word = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      int digit = platform::HexDigitValue(static_cast<unsigned char>(text[pos + i]));
      if (digit < 0) return false;
      // The most significant digit comes first: "1a2F" grows as 0x1, 0x1A, 0x1A2, 0x1A2F.
      word = static_cast<std::uint16_t>((word << 4) | digit);
    }
    pos += 4;
    // Four digits must end at a blank or at the end of the text, so "12345" is refused instead of
    // being read as 1234 and a remainder.
    if (pos < text.size() && !IsBlank(text[pos])) return false;
    (*mask)[count++] = word;
  }
  return count == kConverterMaskCount;
}

}  // namespace

// Reads and parses the setting anew for each object; an object that exists therefore has complete
// tables, which the other methods use without checks.
ConverterEncode::ConverterEncode(std::uint16_t version) : version_(version) {
  std::string setting;
  if (platform::ReadSecretSetting(kSettingName, &setting) != ERROR_SUCCESS) {
    throw Common::Error(kTagSettingUnreadable, kErrorConverterSetting, kTextSettingUnreadable);
  }
  if (!ParseSetting(setting, &alphabet_, &mask_)) {
    throw Common::Error(kTagSettingMalformed, kErrorConverterSetting, kTextSettingMalformed);
  }
  // Inverts the alphabet for `DecodeUnit`. Bytes outside it keep the initial 0, so decoding takes
  // them for the alphabet's first character instead of failing.
  for (std::size_t i = 0; i < alphabet_.size(); ++i) {
    reverse_[static_cast<unsigned char>(alphabet_[i])] = static_cast<std::uint8_t>(i);
  }
}

std::size_t ConverterEncode::EncodedLength(std::u16string_view text) const { return EncodedLength(text.size()); }

// Three characters for the version and three for each unit: 11 units need 36. No terminator is
// counted, as `Encode` writes none.
std::size_t ConverterEncode::EncodedLength(std::size_t unit_count) const { return 3 + 3 * unit_count; }

void ConverterEncode::EncodeUnit(char* out, std::uint16_t unit, std::size_t position) const {
  // The same XOR undoes itself in `DecodeUnit`, provided both sides use the same position;
  // position 2040 is back at mask entry 0.
  std::uint16_t v = static_cast<std::uint16_t>(unit ^ mask_[position % kConverterMaskCount]);
  // The 16 bits are split 4 + 6 + 6: 0xABCD gives the alphabet positions 10, 47 and 13. The first
  // is never above 15.
  out[0] = alphabet_[v >> 12];
  out[1] = alphabet_[(v >> 6) & 63];
  out[2] = alphabet_[v & 63];
}

// Reads three characters unchecked, so callers test the length first. A first character whose
// position is above 15 yields bits beyond the 16th, which the final cast drops.
std::uint16_t ConverterEncode::DecodeUnit(const char* in, std::size_t position) const {
  std::uint32_t v = (static_cast<std::uint32_t>(reverse_[static_cast<unsigned char>(in[0])]) << 12) |
                    (static_cast<std::uint32_t>(reverse_[static_cast<unsigned char>(in[1])]) << 6) |
                    reverse_[static_cast<unsigned char>(in[2])];
  return static_cast<std::uint16_t>(v ^ mask_[position % kConverterMaskCount]);
}

std::size_t ConverterEncode::Encode(char* out, std::size_t capacity, std::u16string_view text) const {
  return Encode(out, capacity, text.data(), text.size());
}

std::size_t ConverterEncode::Encode(char* out, std::size_t capacity, const char16_t* units, std::size_t count) const {
  if (capacity < 3) return 0;
  // The version is masked like any unit and takes position 0, which is why text unit `i` goes to
  // position `i + 1`.
  EncodeUnit(out, version_, 0);
  std::size_t written = 3;
  // `written` never exceeds `capacity`, so the unsigned difference cannot wrap. With a capacity of
  // 11 the loop stops at 9 and leaves two characters untouched.
  for (std::size_t i = 0; i < count && capacity - written >= 3; ++i) {
    EncodeUnit(out + written, static_cast<std::uint16_t>(units[i]), i + 1);
    written += 3;
  }
  return written;
}

std::size_t ConverterEncode::Decode(std::u16string& out, const char* in, std::size_t count) const {
  // The length test must come first, since `DecodeUnit` reads three characters.
  if (count < 3 || DecodeUnit(in, 0) != version_) return 0;
  std::size_t decoded = 0;
  // `pos` advances only when three characters were left, so `count - pos` cannot wrap; `pos / 3`
  // gives back the encoder's position, 1 for the first text unit.
  for (std::size_t pos = 3; count - pos >= 3; pos += 3) {
    out.push_back(static_cast<char16_t>(DecodeUnit(in + pos, pos / 3)));
    ++decoded;
  }
  return decoded;
}

std::size_t ConverterEncode::Decode(char16_t* out, std::size_t capacity, const char* in, std::size_t count) const {
  if (count < 3 || DecodeUnit(in, 0) != version_) return 0;
  std::size_t decoded = 0;
  // Also stops at a full buffer, without a sign that units were left over; no terminating zero is
  // written.
  for (std::size_t pos = 3; count - pos >= 3 && decoded < capacity; pos += 3) {
    out[decoded++] = static_cast<char16_t>(DecodeUnit(in + pos, pos / 3));
  }
  return decoded;
}

bool DecodeStoredPassword(std::u16string& out, std::u16string_view stored) {
  // Leaves before a converter is built, so an absent password needs no readable setting; any other
  // value can make the constructor throw.
  if (stored.empty()) return false;
  std::string bytes(stored.size(), '\0');
  // Brings the text back to the single-byte characters that `Encode` wrote; a unit such as 0x0141
  // would count as 0x41.
  for (std::size_t i = 0; i < stored.size(); ++i) bytes[i] = static_cast<char>(stored[i] & 0xFF);
  ConverterEncode converter(1);
  return converter.Decode(out, bytes.data(), bytes.size()) > 0;
}

}  // namespace QStorage
