// Number texts at the edges of their widths.
#include "foundation/number_text.h"

#include <gtest/gtest.h>

namespace {

// Runs each 64-bit value through all the 64-bit text functions, from 0 to the largest value, so
// that they are held to the same number. The value starting with 0xD1 has its top bit set and
// would come out negative if it were treated as signed. The 32-bit HexText is checked apart from
// the table.
TEST(NumberTextTest, WritesEachFormAtTheEdges) {
  struct Case {
    std::uint64_t value;
    const char* decimal;
    const char* hex_prefixed;
    const char* hex64;
  } cases[] = {
      {0, "0", "0x0", "0"},
      {9, "9", "0x9", "9"},
      {255, "255", "0xff", "FF"},
      {0x40002, "262146", "0x40002", "40002"},
      {0xD18A9C757EF132F0, "15099052729167852272", "0xd18a9c757ef132f0", "D18A9C757EF132F0"},
      {~0ull, "18446744073709551615", "0xffffffffffffffff", "FFFFFFFFFFFFFFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decimal);
    EXPECT_EQ(Common::UInt64ToText(c.value), c.decimal);
    EXPECT_EQ(Common::DecimalText64(c.value), c.decimal);
    EXPECT_EQ(Common::HexUInt64ToText(c.value), c.hex_prefixed);
    EXPECT_EQ(Common::HexText64(c.value), c.hex64);
  }
  // HexText takes 32 bits, and the table's larger values would be cut short on the way in.
  EXPECT_EQ(Common::HexText(0), "0");
  EXPECT_EQ(Common::HexText(0xBE0081), "BE0081");
  EXPECT_EQ(Common::HexText(0xFFFFFFFF), "FFFFFFFF");
}

}  // namespace
