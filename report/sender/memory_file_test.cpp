// The report sender's in-memory file: reads, writes and positions, the
// 1 GiB limit, and size changes.
#include "report/sender/memory_file.h"

#include <gtest/gtest.h>

#include <string>

#include "fs/file_object.h"
#include "platform/testing/platform_test.h"

namespace {

class MemoryFileTest : public platform::testing::PlatformTest {};

TEST_F(MemoryFileTest, WritesReadsAndPositions) {
  Common::MemoryFileImpl file;
  EXPECT_EQ(file.data(), nullptr);
  std::uint32_t count = 0;
  file.write("hello", 5, &count);
  EXPECT_EQ(count, 5u);
  // Writing past the end fills the gap with zero bytes; writing inside
  // overwrites.
  file.seek(8);
  file.write("!", 1, &count);
  file.seek(1);
  file.write("E", 1, &count);
  EXPECT_EQ(file.size(), 9u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data()), 9), std::string("hEllo\0\0\0!", 9));
  char buffer[16];
  EXPECT_EQ(file.seek_end(-2), 7u);
  file.read(buffer, sizeof buffer, &count);
  EXPECT_EQ(count, 2u);
  file.read(buffer, sizeof buffer, &count);
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(file.error_pending());
  EXPECT_EQ(file.tell(-9), 0u);
  file.tell(-1);
  EXPECT_EQ(file.error().GetCode(), file_error::kSeek);
  // With an error pending, reads and writes do nothing.
  file.write("x", 1, &count);
  EXPECT_EQ(count, 0u);
  file.clear_error();
  file.set_end(3);
  EXPECT_EQ(file.size(), 3u);
  file.set_end(5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data()), 5), std::string("hEl\0\0", 5));
}

// Nothing is written at 1 GiB or beyond, and a write or size past it is an
// error, never a silent short count.
TEST_F(MemoryFileTest, OneGibibyteLimit) {
  Common::MemoryFileImpl file;
  std::uint32_t count = 1;
  file.seek(static_cast<std::int64_t>(Common::kMemoryFileLimit));
  file.write("x", 1, &count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(file.error().GetCode(), file_error::kWrite);
  EXPECT_EQ(file.size(), 0u);
  file.clear_error();
  file.set_end(Common::kMemoryFileLimit + 1);
  EXPECT_EQ(file.error().GetCode(), file_error::kWrite);
  EXPECT_EQ(file.size(), 0u);
}

}  // namespace
