// Obfuscation of texts and blocks: round trips, malformed reveals, the setting.
#include "runtime/obscurer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "platform/base/fault.h"
#include "platform/win32/kernel/error_codes.h"
#include "runtime/blowfish_obscurer.h"
#include "runtime/obscurer_test_util.h"

namespace {

using obscurer_testing::ObfuscationTest;

class ObscurerTest : public ObfuscationTest {};

TEST_F(ObscurerTest, TextsComeBackWhole) {
  const std::u16string cases[] = {
      u"",
      u"a",
      u"p@ss word",
      u"\u0141\u00f3d\u017a \u65e5\u672c \u2713",  // units whose low bytes are Base64 letters
      u"\xd83d\xde00 surrogate pair",
      std::u16string(5000, u'x'),
  };
  for (const std::u16string& text : cases) {
    SCOPED_TRACE(text.size());
    // The size expected here leaves no room for cipher padding: 9 units and the marker's 11 make
    // 40 bytes, which Base64 rounds up to 14 groups, 56 units.
    std::u16string obscured = Serialization::ObscureText(text);
    // The marker alone is enciphered for an empty text: 11 units, 22 bytes.
    EXPECT_EQ(obscured.size(), 4 * ((2 * (text.size() + 11) + 2) / 3));
    EXPECT_EQ(obscured.find(u"p@ss"), std::u16string::npos);
    EXPECT_EQ(Serialization::ObscureText(text), obscured);
    EXPECT_EQ(Serialization::DeobscureText(obscured), text);
  }
}

TEST_F(ObscurerTest, TwiceObscuredNeedsTwoReveals) {
  std::u16string twice = Serialization::ObscureText(Serialization::ObscureText(u"secret"));
  std::u16string once = Serialization::DeobscureText(twice);
  EXPECT_NE(once, u"secret");
  EXPECT_EQ(Serialization::DeobscureText(once), u"secret");
}

TEST_F(ObscurerTest, MalformedRevealsGiveEmptyText) {
  std::u16string good = Serialization::ObscureText(u"value");
  std::u16string non_ascii = good;
  // A reveal that narrowed units to bytes would take 0x0141 for the letter A (0x41) and accept the
  // text, so the whole unit has to be checked.
  non_ascii[0] = static_cast<char16_t>(0x0100 | good[0]);  // same low byte
  struct Case {
    const char* what;
    std::u16string input;
  } cases[] = {
      {"empty", u""},
      {"not Base64", u"!!!!"},
      {"too short for a group", u"QQ"},
      {"three bytes: odd length", u"QUJD"},
      {"four bytes: shorter than the marker", u"QUJDRA=="},
      {"22 bytes: the marker alone", Serialization::ObscureText(u"")},
      {"unit above 127", non_ascii},
      {"cut short", good.substr(0, good.size() - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Bad input answers just as an obscured empty text does, so a caller cannot tell the two apart
    // by the result.
    EXPECT_EQ(Serialization::DeobscureText(c.input), u"");
  }
}

TEST_F(ObscurerTest, WhiteSpaceInTheBase64IsSkipped) {
  std::u16string obscured = Serialization::ObscureText(u"line broken");
  std::u16string broken = obscured.substr(0, 8) + u"\r\n" + obscured.substr(8, 8) + u" \t" + obscured.substr(16);
  EXPECT_EQ(Serialization::DeobscureText(broken), u"line broken");
}

TEST_F(ObscurerTest, BlocksKeepTheirSizeAndComeBack) {
  EXPECT_TRUE(Serialization::ObscureData({}).empty());
  EXPECT_TRUE(Serialization::DeobscureData({}).empty());
  // Sizes below, at and just past Blowfish's 8-byte block, since a partial last block must come
  // back without making the output longer.
  for (std::size_t size : {1u, 7u, 8u, 9u, 1000u}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    std::vector<std::uint8_t> obscured = Serialization::ObscureData(data);
    ASSERT_EQ(obscured.size(), size);
    EXPECT_NE(obscured, data);
    EXPECT_EQ(Serialization::ObscureData(data), obscured);
    EXPECT_EQ(Serialization::DeobscureData(obscured), data);
  }
}

TEST_F(ObscurerTest, TheHolderServesTheBlowfishObscurer) {
  auto own = BlowfishObscurer::Create();
  // Two obscurers can be compared by their output only because equal text under one setting gives
  // equal output, with nothing random mixed in.
  EXPECT_EQ(own->ObscureText(u"same"), Serialization::ObscureText(u"same"));
  EXPECT_EQ(&Serialization::ObscurerHolder::Instance().Current(), &Serialization::ObscurerHolder::Instance().Current());
}

// Every operation refuses to work without a sound setting, and the error
// never carries the setting's content.
TEST_F(ObscurerTest, AMissingOrUnsoundSettingRaises) {
  std::u16string obscured = Serialization::ObscureText(u"kept");
  const std::string good = obscurer_testing::ReadTestSetting();
  // Each case spoils one thing: the first two keep the good content and open the mode, the rest
  // keep 0600 and change the content. The short key has 15 digits where the others have 16.
  struct Case {
    const char* what;
    std::string content;
    mode_t mode;
    std::uint32_t win32_cause;  // 0: malformed, no cause
  } cases[] = {
      {"readable by the group", good, 0640, ERROR_ACCESS_DENIED},
      {"readable by others", good, 0604, ERROR_ACCESS_DENIED},
      {"short key", "key=3fA9c0E7b21D4e8\niv=5C0e9A7b\nmarker=4D2a9F0c1E8\n", 0600, 0},
      {"key not hexadecimal", "key=3fA9c0E7b21D4e8G\niv=5C0e9A7b\nmarker=4D2a9F0c1E8\n", 0600, 0},
      {"no marker", "key=3fA9c0E7b21D4e8F\niv=5C0e9A7b\n", 0600, 0},
      {"key twice", "key=3fA9c0E7b21D4e8F\nkey=3fA9c0E7b21D4e8F\niv=5C0e9A7b\nmarker=4D2a9F0c1E8\n", 0600, 0},
      {"unknown line", "key=3fA9c0E7b21D4e8F\niv=5C0e9A7b\nmarker=4D2a9F0c1E8\nmode=cbc\n", 0600, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteSetting(c.content, c.mode);
    // The unary plus turns each lambda into a plain function pointer; without it the four would
    // have different types and could not share one list.
    auto calls = {
        +[](const std::u16string& o) { Serialization::ObscureText(u"x"); (void)o; },
        +[](const std::u16string& o) { Serialization::DeobscureText(o); },
        +[](const std::u16string&) { Serialization::ObscureData({1, 2}); },
        +[](const std::u16string&) { Serialization::DeobscureData({1, 2}); },
    };
    for (auto call : calls) {
      try {
        call(obscured);
        ADD_FAILURE() << "no error";
      } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), Serialization::kErrorObfuscationUnavailable);
        std::u16string text;
        error.GetText(text);
        // The malformed contents above all begin their key with these digits, so finding them
        // would mean the error text quotes the file.
        EXPECT_EQ(text.find(u"3fA9"), std::u16string::npos);
        Common::Error cause = error.GetCause();
        if (c.win32_cause != 0) EXPECT_EQ(cause.GetCode(), Common::kErrorSystemCode);
        else EXPECT_FALSE(cause);
      }
    }
  }
  // Putting the file back must be enough: earlier failures may not stick, and text obscured before
  // them still reveals.
  WriteSetting(good, 0600);
  EXPECT_EQ(Serialization::DeobscureText(obscured), u"kept");
}

TEST_F(ObscurerTest, AMissingOrUnreadableSettingRaises) {
  std::u16string expected = Serialization::ObscureText(u"x");
  {
    // The first call uses up the fault, so the second, still inside its scope, has to read the
    // setting afresh and match the earlier result.
    platform::ScopedFault fault("ReadSecretSetting", ERROR_IO_DEVICE);
    EXPECT_THROW(Serialization::ObscureText(u"x"), Common::Error);
    EXPECT_EQ(Serialization::ObscureText(u"x"), expected);
  }
  ASSERT_EQ(std::remove((root() + "/settings/obfuscation").c_str()), 0);
  // The input is well formed, so the error can only come from the missing file; a malformed text
  // would give an empty answer instead.
  EXPECT_THROW(Serialization::DeobscureText(expected), Common::Error);
}

}  // namespace
