// Obfuscation against an independent Blowfish (Python's cryptography package).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/interop_test_util.h"
#include "runtime/obscurer.h"
#include "runtime/obscurer_test_util.h"

namespace {

// Runs the same values through Serialization and through a separate Python checker, in both
// directions, so that an error made alike in hiding and revealing cannot cancel itself out. Values
// travel as lines of text, one per case, and the answers are matched to the cases by position. The
// checker is given the path of the test setting, so both sides work from the same one.
class ObscurerInteropTest : public obscurer_testing::ObfuscationTest {
 protected:
  std::vector<std::string> Check(const std::string& mode, const std::string& input) {
    return interop::Lines(interop::RunChecker("obfuscation_check.py",
                                              obscurer_testing::TestSettingPath() + " " + mode, input));
  }
};

// Writes the low byte of each unit first, so u"a" becomes the bytes 61 00. A surrogate pair is
// simply two units.
std::string Utf16LeHex(const std::u16string& text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return interop::Hex(bytes);
}

// Drops the upper half of each unit, which loses nothing for the Base64 text it is used on.
std::string Narrow(const std::u16string& ascii) { return std::string(ascii.begin(), ascii.end()); }

// Covers no text, one unit, letters beyond Latin-1, a surrogate pair and a text of 666 bytes.
const std::u16string kTexts[] = {u"", u"a", u"Password1!", u"\u0141\u00f3d\u017a \u65e5\u672c", u"\xd83d\xde00",
                                 std::u16string(333, u'q')};

TEST_F(ObscurerInteropTest, TextsAgreeBothWays) {
  std::string ours, hex;
  for (const std::u16string& text : kTexts) {
    ours += Narrow(Serialization::ObscureText(text)) + "\n";
    hex += Utf16LeHex(text) + "\n";
  }
  std::vector<std::string> revealed = Check("reveal", ours);
  std::vector<std::string> theirs = Check("obscure", hex);
  // An assertion, not an expectation, because the loop below indexes both answers by case.
  ASSERT_EQ(revealed.size(), std::size(kTexts));
  ASSERT_EQ(theirs.size(), std::size(kTexts));
  for (std::size_t i = 0; i < std::size(kTexts); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(revealed[i], Utf16LeHex(kTexts[i]));
    EXPECT_EQ(Serialization::DeobscureText(std::u16string(theirs[i].begin(), theirs[i].end())), kTexts[i]);
  }
}

TEST_F(ObscurerInteropTest, BlocksAgreeBothWays) {
  std::vector<std::vector<std::uint8_t>> blocks;
  // Blowfish works on 8 bytes at a time: 1 and 13 leave a partial block, 8 fills one exactly and
  // 4096 fills 512.
  for (std::size_t size : {1u, 8u, 13u, 4096u}) {
    std::vector<std::uint8_t> block(size);
    // Gives 5, 36, 67 and so on, wrapping at 256, so neighbouring bytes differ and a shifted or
    // swapped byte shows.
    for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<std::uint8_t>(i * 31 + 5);
    blocks.push_back(block);
  }
  std::string plain, ours;
  for (const auto& block : blocks) {
    plain += interop::Hex(std::string(block.begin(), block.end())) + "\n";
    std::vector<std::uint8_t> obscured = Serialization::ObscureData(block);
    ours += interop::Hex(std::string(obscured.begin(), obscured.end())) + "\n";
  }
  std::vector<std::string> decrypted = Check("decrypt", ours);
  std::vector<std::string> encrypted = Check("encrypt", plain);
  ASSERT_EQ(decrypted.size(), blocks.size());
  ASSERT_EQ(encrypted.size(), blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(decrypted[i], interop::Hex(std::string(blocks[i].begin(), blocks[i].end())));
    std::string theirs = interop::Unhex(encrypted[i]);
    // The return direction: a block encrypted by the checker has to come back as the original
    // bytes.
    EXPECT_EQ(Serialization::DeobscureData(std::vector<std::uint8_t>(theirs.begin(), theirs.end())), blocks[i]);
  }
}

}  // namespace
