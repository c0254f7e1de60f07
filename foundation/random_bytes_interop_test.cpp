// GUIDs checked with Python's uuid module: versions and variants of made
// GUIDs, and the texts of fixed ones.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "foundation/guid_text.h"
#include "foundation/interop_test_util.h"
#include "foundation/random_bytes.h"

namespace Common {
namespace {

// Checks GUIDs against an independent implementation by sending one command per line to a Python
// script and comparing its replies. "check" sends a text made here and gets back its version and
// variant; "fields" sends plain numbers and gets back the text Python makes of them. Replies are
// matched to requests by position, so the number of lines is asserted before they are compared.
TEST(GuidInteropTest, PythonSeesVersionFourAndTheRfc4122Variant) {
  std::string input;
  // Unmasked random bits would still show the right version and variant in about one GUID out of
  // 64, so a single sample would prove little.
  for (int i = 0; i < 200; ++i) {
    GUID guid;
    ASSERT_TRUE(GenerateGuid(&guid, 0));
    input += "check " + GuidToString(guid) + "\n";
  }
  auto lines = interop::Lines(interop::RunChecker("guid_check.py", "", input));
  ASSERT_EQ(lines.size(), 200u);
  for (const auto& line : lines) EXPECT_EQ(line, "4 specified in RFC 4122");
}

TEST(GuidInteropTest, FixedGuidsGiveThePythonTextsAndReadBack) {
  const GUID guids[] = {
      {0x6B29FC40, 0xCA47, 0x1067, {0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA}},
      {0x00000000, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 0}},
      {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {0x12345678, 0x9ABC, 0xDEF0, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}},
      {0x0000000A, 0x000B, 0x000C, {0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14}},
  };
  std::string input;
  for (const GUID& g : guids) {
    // The fields as numbers, for uuid.UUID(fields=...).
    char line[128];
    // Python takes the last six bytes as one 48-bit number, first byte highest: 00 DD 01 06 62 DA
    // becomes 0x00DD010662DA. The bytes are widened to 64 bits before shifting, since a shift by
    // 40 does not fit an int.
    std::snprintf(line, sizeof line, "fields %u %u %u %u %u %llu\n", g.Data1, g.Data2, g.Data3, g.Data4[0],
                  g.Data4[1],
                  static_cast<unsigned long long>((std::uint64_t{g.Data4[2]} << 40) | (std::uint64_t{g.Data4[3]} << 32) |
                                                  (std::uint64_t{g.Data4[4]} << 24) | (std::uint64_t{g.Data4[5]} << 16) |
                                                  (std::uint64_t{g.Data4[6]} << 8) | g.Data4[7]));
    input += line;
  }
  auto lines = interop::Lines(interop::RunChecker("guid_check.py", "", input));
  ASSERT_EQ(lines.size(), std::size(guids));
  for (std::size_t i = 0; i < std::size(guids); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_EQ(GuidToString(guids[i]), lines[i]);
    GUID back{};
    ASSERT_TRUE(GuidFromText(&back, lines[i].c_str()));
    // A byte comparison is exact here because the GUID's fields fill its 16 bytes without padding.
    EXPECT_EQ(std::memcmp(&back, &guids[i], sizeof back), 0);
  }
}

}  // namespace
}  // namespace Common
