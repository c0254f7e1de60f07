/*
 * Checks the password converter against the alphabet and mask in the fixture's "session_password"
 * setting. Most tests encode a text through one helper and then decode it, cut it short or alter a
 * character to see what comes back. The mask's wrap-around, the version check and the limits of
 * caller-supplied buffers have cases of their own. The last test rewrites the setting file itself,
 * since a converter reads it on construction, and expects each bad form to throw.
 */
#include "cmdexec/session_password_converter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cmdexec/cmdexec_test_support.h"

namespace {

using ConverterTest = cmdexec_testing::SessionSettingTest;

// The buffer has exactly the predicted length, so each use also checks that `EncodedLength` and
// `Encode` agree.
std::string Encoded(const QStorage::ConverterEncode& converter, std::u16string_view text) {
  std::string out(converter.EncodedLength(text), '\0');
  EXPECT_EQ(converter.Encode(out.data(), out.size(), text), out.size());
  return out;
}

TEST_F(ConverterTest, EncodingRoundTripsAndDecodesStoredValues) {
  QStorage::ConverterEncode converter(1);
  // The emoji is a surrogate pair, so that text counts four units; 2100 units run past the 2040
  // mask entries and make them repeat.
  const std::u16string texts[] = {u"", u"p", u"S3cret pass", u"\u00e4\u00f6\U0001F600", std::u16string(2100, u'x')};
  for (const std::u16string& text : texts) {
    SCOPED_TRACE(text.size());
    std::string encoded = Encoded(converter, text);
    EXPECT_EQ(encoded.size(), 3 + 3 * text.size());
    // Text already present shows that decoding appends and does not overwrite.
    std::u16string decoded = u"kept:";
    EXPECT_EQ(converter.Decode(decoded, encoded.data(), encoded.size()), text.size());
    EXPECT_EQ(decoded, u"kept:" + text);
    std::u16string stored(encoded.begin(), encoded.end());
    std::u16string password;
    // An encoded empty text holds only the version, so no unit comes out and the answer is false.
    EXPECT_EQ(QStorage::DecodeStoredPassword(password, stored), !text.empty());
    EXPECT_EQ(password, text);
  }
  std::u16string nothing;
  EXPECT_FALSE(QStorage::DecodeStoredPassword(nothing, u""));
}

TEST_F(ConverterTest, MasksRepeatAfterTheirLastEntry) {
  QStorage::ConverterEncode converter(1);
  // The version stands at position 0 and unit k at position k + 1: unit
  // 2039 uses mask entry 0 again, unit 2040 entry 1 like unit 0.
  std::u16string text = u"a" + std::u16string(2038, u'b') + u"\x01" + u"a";
  std::string encoded = Encoded(converter, text);
  // Unit 2039 has the value 1, the same as the version, so equal mask entries must give equal
  // characters.
  EXPECT_EQ(encoded.substr(3 * 2040, 3), encoded.substr(0, 3));
  EXPECT_EQ(encoded.substr(3 * 2041, 3), encoded.substr(3, 3));
  // Positions 2 and 3 both hold "b"; their characters differ only because their mask entries do.
  EXPECT_NE(encoded.substr(3 * 2, 3), encoded.substr(3 * 3, 3));
}

TEST_F(ConverterTest, OtherVersionsAndShortInputsDecodeToNothing) {
  QStorage::ConverterEncode one(1);
  QStorage::ConverterEncode two(2);
  std::string encoded = Encoded(two, u"secret");
  std::u16string out;
  // Both converters share one mask, so the version unit decodes cleanly to 2 and is refused for
  // not being 1.
  EXPECT_EQ(one.Decode(out, encoded.data(), encoded.size()), 0u);
  EXPECT_EQ(one.Decode(out, encoded.data(), 2), 0u);
  EXPECT_TRUE(out.empty());
  // Trailing characters short of a unit are ignored.
  std::string ones = Encoded(one, u"ab");
  // Of 11 characters, three are the version and six the two units; the last two are left over.
  EXPECT_EQ(one.Decode(out, (ones + "xy").data(), ones.size() + 2), 2u);
  EXPECT_EQ(out, u"ab");
}

TEST_F(ConverterTest, BuffersTakeWhatFits) {
  QStorage::ConverterEncode converter(1);
  std::u16string text = u"abcdef";
  std::string whole = Encoded(converter, text);
  // Room for the version, two units and two spare characters, too few for a third unit.
  std::vector<char> buffer(3 + 3 * 2 + 2, '#');
  EXPECT_EQ(converter.Encode(buffer.data(), buffer.size(), text), 9u);
  EXPECT_EQ(std::string(buffer.data(), 9), whole.substr(0, 9));
  EXPECT_EQ(buffer[9], '#');
  EXPECT_EQ(converter.Encode(buffer.data(), 2, text), 0u);
  char16_t units[3] = {};
  // Six units are available, but the buffer's capacity ends the decoding after three.
  EXPECT_EQ(converter.Decode(units, 3, whole.data(), whole.size()), 3u);
  EXPECT_EQ(std::u16string(units, 3), u"abc");
}

TEST_F(ConverterTest, CharactersOutsideTheAlphabetCountAsPositionZero) {
  QStorage::ConverterEncode converter(1);
  std::string encoded = Encoded(converter, u"z");
  // Position 0 of the alphabet is the first character after "alphabet=".
  std::string setting = platform::testing::ReadHostFile(root() + "/settings/session_password");
  // "alphabet=" has nine characters, so index 9 is the alphabet's first.
  char first = setting[9];
  std::string replaced = encoded;
  // Index 4 is the middle character of the only text unit, which follows the version at 0 to 2.
  replaced[4] = '\x01';
  std::string expected = encoded;
  expected[4] = first;
  std::u16string a, b;
  converter.Decode(a, replaced.data(), replaced.size());
  converter.Decode(b, expected.data(), expected.size());
  EXPECT_EQ(a, b);
}

TEST_F(ConverterTest, AMissingOrMalformedSettingIsAnError) {
  struct Case {
    const char* what;
    std::string content;
    mode_t mode;
  };
  // Read before the loop, because each case overwrites this file.
  std::string good = platform::testing::ReadHostFile(root() + "/settings/session_password");
  const Case cases[] = {
      {"readable by others", good, 0644},
      {"short mask", good.substr(0, good.size() - 6), 0600},
      {"no alphabet", "mask=" + good.substr(good.find("mask=") + 5), 0600},
      {"repeated letter", "alphabet=" + std::string(64, 'a') + good.substr(9 + 64), 0600},
      {"extra word", good + " 0000\n", 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = WriteHostFile(root() + "/settings/session_password", c.content);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    try {
      QStorage::ConverterEncode converter(1);
      ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
      // An unreadable and a malformed setting share this code, so one check serves all cases.
      EXPECT_EQ(error.GetCode(), QStorage::kErrorConverterSetting);
    }
  }
}

}  // namespace
