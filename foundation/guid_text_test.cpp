// GUID texts: the fixed form and the strict reader.
#include "foundation/guid_text.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Writes one sample GUID, reads it back, and then feeds the reader texts that each break the form
// in one way. The sample contains hex letters, so a writer using the wrong letter case would show.
const GUID kGuid = {0x6B29FC40, 0xCA47, 0x1067, {0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA}};

// Comparing raw bytes is sound because the fields (4 + 2 + 2 + 8 bytes) leave no padding in the
// 16-byte struct.
bool Same(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(GuidTextTest, WritesUpperCaseWithoutBracesAndReadsItBack) {
  char text[Common::kGuidTextSize];
  // With no zero byte in the buffer beforehand, the string comparison below can succeed only if
  // GuidToText writes the terminator itself.
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(Common::GuidToText(text, kGuid), text);
  EXPECT_STREQ(text, "6B29FC40-CA47-1067-B31D-00DD010662DA");
  EXPECT_EQ(Common::GuidToString(GUID{}), "00000000-0000-0000-0000-000000000000");

  GUID back{};
  ASSERT_TRUE(Common::GuidFromText(&back, text));
  EXPECT_TRUE(Same(back, kGuid));
  ASSERT_TRUE(Common::GuidFromText(&back, "6b29fc40-ca47-1067-b31d-00dd010662da"));
  EXPECT_TRUE(Same(back, kGuid));
}

TEST(GuidTextTest, RefusesEveryOtherForm) {
  const char* cases[] = {
      "{6B29FC40-CA47-1067-B31D-00DD010662DA}",
      "6B29FC40-CA47-1067-B31D-00DD010662D",   // a digit short
      "6B29FC4-0CA47-1067-B31D-00DD010662DA",  // a short first field
      "6B29FC40-CA47-1067-B31D00DD010662DA",   // a dash missing
      "6B29FC40 CA47-1067-B31D-00DD010662DA",
      "+B29FC40-CA47-1067-B31D-00DD010662DA",
      " 6B29FC40-CA47-1067-B31D-00DD010662DA",
      "6B29FC40-CA47-1067-B31D-00DD01066ZDA",
      "6B29FC40-CA47-1067-B31D-0xDD010662DA",
      "",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    GUID g{};
    EXPECT_FALSE(Common::GuidFromText(&g, text));
  }
  GUID g{};
  EXPECT_FALSE(Common::GuidFromText(&g, nullptr));
  // A failure part-way leaves the fields read so far.
  EXPECT_FALSE(Common::GuidFromText(&g, "6B29FC40-CA47-XXXX"));
  // The bad third group stops the reader after the first two fields were stored.
  EXPECT_EQ(g.Data1, 0x6B29FC40u);
  EXPECT_EQ(g.Data2, 0xCA47u);
}

}  // namespace
