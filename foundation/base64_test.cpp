// Base64 encoding and the strict decoders, narrow and wide.
#include "foundation/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Encode(const std::string& bytes) {
  std::string out(Common::Base64EncodedLength(bytes.size()), '?');
  const auto* first = reinterpret_cast<const std::uint8_t*>(bytes.data());
  char* end = Common::Base64Encode(out.data(), first, first + bytes.size());
  EXPECT_EQ(end, out.data() + out.size());
  return out;
}

// The decoding, or "<refused>"; the output vector is sized exactly as callers
// size it, so a decoder writing past three quarters of the text trips ASan.
std::string Decode(const std::string& text) {
  std::vector<std::uint8_t> out(Common::Base64DecodedCapacity(text.size()));
  // A short text has no room at all; the decoder then must not write.
  std::uint8_t none = 0;
  std::uint8_t* place = out.empty() ? &none : out.data();
  std::uint8_t* end = Common::Base64Decode(place, text.data(), text.data() + text.size());
  if (end == nullptr) return "<refused>";
  return std::string(out.begin(), out.begin() + (end - place));
}

std::string DecodeWide(const std::u16string& text) {
  std::vector<std::uint8_t> out(Common::Base64DecodedCapacity(text.size()));
  // A short text has no room at all; the decoder then must not write.
  std::uint8_t none = 0;
  std::uint8_t* place = out.empty() ? &none : out.data();
  std::uint8_t* end = Base64DecodeText(place, text.data(), text.data() + text.size());
  if (end == nullptr) return "<refused>";
  return std::string(out.begin(), out.begin() + (end - place));
}

std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TEST(Base64Test, EncodesTheRfcVectorsWithPadding) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\xfd", 3), "//79"}, {std::string("\0\0\0\0", 4), "AAAAAA=="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Encode(c.bytes), c.text);
    EXPECT_EQ(Decode(c.text), c.bytes);
    EXPECT_EQ(DecodeWide(Widen(c.text)), c.bytes);
  }
}

TEST(Base64Test, SkipsWhiteSpaceAnywhere) {
  struct Case {
    std::string text, bytes;
  } cases[] = {
      {" Zm9v\r\nYmFy\t", "foobar"},
      {"Z m 9 v", "foo"},
      {"Zm\n8=", "fo"},
      {"Zg= =", "f"},
      {"Zg=\t\r\n=", "f"},
      {"Zm8=  \n", "fo"},
      {" \t\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Decode(c.text), c.bytes);
    EXPECT_EQ(DecodeWide(Widen(c.text)), c.bytes);
  }
}

TEST(Base64Test, RefusesWhatTheRulesRefuse) {
  const char* cases[] = {
      "Zm9",        // ends inside a group without padding
      "Z",          // one character, no padding
      "Zm9vY",      // a complete group and one more
      "=",          // padding with nothing pending
      "Zm9v=",      // padding after a complete group
      "Zm9v==",     // two of them
      "Z===",       // padding after one character
      "Zg=",        // a single "=" after two characters
      "Zg=A",       // a letter where the second "=" belongs
      "Zm8==",      // a second "=" after three characters
      "Zm8=Zm9v",   // data after the padding
      "Zg==Zg==",   // two padded groups
      "Zg==x",      // anything after the padding
      "Zm9v\v",     // vertical tab and form feed are not skipped
      "Zm9v\f",
      "Zm-v",       // the URL-safe letters are not in the alphabet
      "Zm_v",
      "Zm9v.",
      "Zm9v\x80",   // bytes of 0x80 and above
      "Zm9v\xc3\xa9",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Decode(text), "<refused>");
    EXPECT_EQ(DecodeWide(Widen(text)), "<refused>");
  }
  std::string with_nul("Zm9v\0", 5);
  EXPECT_EQ(Decode(with_nul), "<refused>");
}

TEST(Base64Test, WideUnitsAbove127AreRefusedWhateverTheirLowByte) {
  // U+0141 has the low byte of "A", U+2B2B that of "+": narrowing before
  // the check would let them through as alphabet letters.
  for (char16_t c : {u'\u0141', u'\u2B2B', u'\u00A0', u'\uFEFF', u'\u3000'}) {
    SCOPED_TRACE(static_cast<int>(c));
    std::u16string text = u"Zm9";
    text += c;
    EXPECT_EQ(DecodeWide(text), "<refused>");
  }
}

TEST(Base64Test, EveryLengthRoundTrips) {
  std::string bytes;
  for (int n = 0; n < 70; ++n) {
    SCOPED_TRACE(n);
    std::string text = Encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(Decode(text), bytes);
    bytes.push_back(static_cast<char>(n * 37 + 11));
  }
}

}  // namespace
