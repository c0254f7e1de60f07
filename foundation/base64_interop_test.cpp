// Base64 against Python's base64 module.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/base64.h"
#include "foundation/interop_test_util.h"

namespace {

std::string Encode(const std::string& bytes) {
  std::string out(Common::Base64EncodedLength(bytes.size()), '?');
  const auto* first = reinterpret_cast<const std::uint8_t*>(bytes.data());
  Common::Base64Encode(out.data(), first, first + bytes.size());
  return out;
}

std::string Decode(const std::string& text, bool* ok) {
  std::vector<std::uint8_t> out(Common::Base64DecodedCapacity(text.size()));
  // A short text has no room at all; the decoder then must not write.
  std::uint8_t none = 0;
  std::uint8_t* place = out.empty() ? &none : out.data();
  std::uint8_t* end = Common::Base64Decode(place, text.data(), text.data() + text.size());
  *ok = end != nullptr;
  return *ok ? std::string(out.begin(), out.begin() + (end - place)) : std::string();
}

TEST(Base64InteropTest, EncodingEqualsPythonsB64encode) {
  std::mt19937 random(20261215);
  std::vector<std::string> cases;
  for (int n = 0; n <= 200; ++n) {
    std::string bytes;
    for (int i = 0; i < n; ++i) bytes += static_cast<char>(random() & 0xFF);
    cases.push_back(bytes);
  }
  std::string input;
  for (const std::string& c : cases) input += interop::Hex(c) + "\n";
  std::vector<std::string> answers = interop::Lines(interop::RunChecker("base64_check.py", "encode", input));
  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Encode(cases[i]), interop::Unhex(answers[i]));
  }
}

TEST(Base64InteropTest, DecodingAgreesWithPythonOnValidTexts) {
  std::mt19937 random(4648);
  std::vector<std::string> cases = {
      "", "Zg==", "Zm8=", "Zm9v", "Zm9vYmFy", "//79", "+/+/", "AAAA", "QR==", "QUI=", "Zg = =",
      "Zm9v\r\nYmFy\r\n", "\tZ\tm\t9\tv\t", "  Zm8=  ", "Zg=\n=\n",
  };
  // Encodings of random bytes with white space strewn through them.
  const char blanks[] = {'\t', '\n', '\r', ' '};
  for (int n = 1; n <= 60; ++n) {
    std::string bytes;
    for (int i = 0; i < n; ++i) bytes += static_cast<char>(random() & 0xFF);
    std::string text;
    for (char c : Encode(bytes)) {
      if (random() % 5 == 0) text += blanks[random() % 4];
      text += c;
    }
    cases.push_back(text);
  }
  std::string input;
  for (const std::string& c : cases) input += interop::Hex(c) + "\n";
  std::vector<std::string> answers = interop::Lines(interop::RunChecker("base64_check.py", "decode", input));
  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i]);
    ASSERT_NE(answers[i], "refused") << "the valid table holds only texts Python accepts";
    bool ok = false;
    std::string ours = Decode(cases[i], &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(ours, interop::Unhex(answers[i]));
  }
}

}  // namespace
