/*
 * Checks that the Put helpers append integers low byte first, that the Get helpers read them back,
 * and that LeReader refuses reads beyond its buffer.
 */
#include "platform/base/le.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(LeTest, WritesAndReadsLittleEndian) {
  std::vector<std::uint8_t> out;
  PutLe16(&out, 0x0201);
  PutLe32(&out, 0x06050403);
  PutLe64(&out, 0x0E0D0C0B0A090807ULL);
  // Each byte equals its place in the output, so any swapped or missing byte shows.
  std::vector<std::uint8_t> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  EXPECT_EQ(out, expected);
  EXPECT_EQ(GetLe16(out.data()), 0x0201);
  EXPECT_EQ(GetLe32(out.data() + 2), 0x06050403u);
  EXPECT_EQ(GetLe64(out.data() + 6), 0x0E0D0C0B0A090807ULL);
}

TEST(LeTest, ReaderRefusesToReadPastTheEnd) {
  std::uint8_t bytes[] = {0x50, 0x4B, 0x03, 0x04, 0xFF};
  LeReader r(bytes, sizeof bytes);
  std::uint32_t v = 0;
  ASSERT_TRUE(r.Read32(&v));
  EXPECT_EQ(v, 0x04034B50u);
  std::uint16_t w = 0;
  EXPECT_FALSE(r.Read16(&w));
  EXPECT_FALSE(r.ok());
  const std::uint8_t* p = nullptr;
  // One byte is still left and would satisfy this read; it fails only because of the earlier
  // refusal.
  EXPECT_FALSE(r.ReadBytes(1, &p)) << "a failed reader stays failed";

  LeReader huge(bytes, sizeof bytes);
  // Take compares n with the bytes left and does not add it to the position first, so no sum can
  // wrap.
  EXPECT_FALSE(huge.ReadBytes(static_cast<std::size_t>(-1), &p));
}

}  // namespace
}  // namespace platform
