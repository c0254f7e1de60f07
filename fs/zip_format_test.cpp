// Tests of the shared zip record helpers: extra-field search and zip64 widening.
#include "fs/zip_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Extra blocks written out byte by byte: id, size, data.
const std::vector<std::uint8_t> kNtfsThenZip64 = {
    0x0A, 0x00, 0x04, 0x00, 0xAA, 0xBB, 0xCC, 0xDD,  // NTFS, 4 bytes
    0x01, 0x00, 0x10, 0x00,                          // zip64, 16 bytes
    0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x00,  // 0x0077665544332211
    0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // 0x0000000100000001
};

// Offsets count from the start of the block to a field's data, past its 4-byte header. The zip64
// data is at 12: 4 header and 4 data bytes of the NTFS field, then 4 more of its own header.
TEST(ZipFormatTest, FindsAnExtraFieldOnlyWithinTheBlock) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> block;
    std::uint16_t id;
    bool found;
    std::size_t offset;
    std::size_t size;
  };
  std::vector<std::uint8_t> overlong = kNtfsThenZip64;
  // Byte 10 is the low byte of the zip64 size, after 8 bytes of NTFS field and the 2-byte id. With
  // 12 of 28 bytes consumed, 16 remain, so 17 must be refused.
  overlong[10] = 0x11;  // zip64 claims 17 bytes, one more than the block holds
  const Case cases[] = {
      {"first field", kNtfsThenZip64, 0x000A, true, 4, 4},
      {"second field", kNtfsThenZip64, 0x0001, true, 12, 16},
      {"absent", kNtfsThenZip64, 0x7075, false, 0, 0},
      {"empty block", {}, 0x0001, false, 0, 0},
      {"header cut short", {0x01, 0x00, 0x00}, 0x0001, false, 0, 0},
      {"empty field at the end", {0x01, 0x00, 0x00, 0x00}, 0x0001, true, 4, 0},
      {"size past the block", overlong, 0x0001, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint8_t* data = nullptr;
    // No case expects 99, so a hit that leaves the size unset fails, even for the empty field.
    std::size_t size = 99;
    EXPECT_EQ(zip_format::FindExtraField(c.block.data(), c.block.size(), c.id, &data, &size), c.found);
    if (c.found) {
      EXPECT_EQ(data, c.block.data() + c.offset);
      EXPECT_EQ(size, c.size);
    }
  }
}

TEST(ZipFormatTest, Zip64ExtraWidensOnlyTheFieldsHoldingTheSentinel) {
  struct Case {
    const char* name;
    zip_format::Zip64Values in;
    bool ok;
    zip_format::Zip64Values out;
  };
  // Values are packed without gaps for fields that need no widening. In "offset after one size"
  // the compressed size 6 consumes nothing, so the offset takes the second 8 bytes.
  const Case cases[] = {
      {"no sentinel needs no field", {5, 6, 7, 0}, true, {5, 6, 7, 0}},
      {"both sizes", {0xFFFFFFFF, 0xFFFFFFFF, 7, 0}, true, {0x0077665544332211, 0x0000000100000001, 7, 0}},
      {"compressed only", {5, 0xFFFFFFFF, 7, 0}, true, {5, 0x0077665544332211, 7, 0}},
      {"offset after one size", {0xFFFFFFFF, 6, 0xFFFFFFFF, 0}, true, {0x0077665544332211, 6, 0x0000000100000001, 0}},
      {"three values, two present", {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zip_format::Zip64Values v = c.in;
    ASSERT_EQ(zip_format::ApplyZip64Extra(kNtfsThenZip64.data(), kNtfsThenZip64.size(), &v), c.ok);
    // A failed call can leave values half widened: with three sentinels, both sizes are replaced
    // before the read of the offset fails. The output is therefore not compared.
    if (!c.ok) continue;
    EXPECT_EQ(v.uncompressed_size, c.out.uncompressed_size);
    EXPECT_EQ(v.compressed_size, c.out.compressed_size);
    EXPECT_EQ(v.local_header_offset, c.out.local_header_offset);
    EXPECT_EQ(v.disk_number_start, c.out.disk_number_start);
  }
  zip_format::Zip64Values v{0xFFFFFFFF, 1, 2, 0};
  // Passing 8 as the size ends the block right after the NTFS field, which hides the zip64 field.
  EXPECT_FALSE(zip_format::ApplyZip64Extra(kNtfsThenZip64.data(), 8, &v)) << "sentinel without a zip64 field";
}

// Checks both sides of each limit: one below the sentinel still fits the plain field, the sentinel
// itself does not.
TEST(ZipFormatTest, SentinelValuesThemselvesNeedZip64) {
  EXPECT_FALSE(zip_format::NeedsZip64(0xFFFFFFFEull));
  EXPECT_TRUE(zip_format::NeedsZip64(0xFFFFFFFFull));
  EXPECT_FALSE(zip_format::NeedsZip64Count(0xFFFE));
  EXPECT_TRUE(zip_format::NeedsZip64Count(0xFFFF));
}

}  // namespace
