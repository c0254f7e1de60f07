// Tests of opening input files relative to the current directory.
#include "fs/input_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "fs/fs_test_support.h"

namespace {

// Checks that a relative name opens in the process's current directory, for reading only, and that
// a failed open gives null. The fixture writes a real file there and keeps its path, so that the
// teardown can remove it even when an assertion ends the test early.
class InputFileTest : public fs_testing::FsTest {
 protected:
  void TearDown() override {
    if (!written_.empty()) std::remove(written_.c_str());
    FsTest::TearDown();
  }
  void WriteInCurrentDirectory(const char* name, const std::string& content) {
    char cwd[4096];
    // A failed ASSERT leaves only this helper; the test body goes on.
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    written_ = std::string(cwd) + "/" + name;
    std::FILE* f = std::fopen(written_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
  std::string written_;
};

TEST_F(InputFileTest, RelativeNamesOpenInTheCurrentDirectory) {
  WriteInCurrentDirectory("input_file_test.dat", "hello");
  std::unique_ptr<i_file> file(Common::OpenInputFile(u"input_file_test.dat"));
  ASSERT_NE(file, nullptr);
  char buffer[16] = {};
  std::uint32_t count = 0;
  file->read(buffer, sizeof buffer, &count);
  EXPECT_EQ(std::string(buffer, count), "hello");
  // Opened for reading only.
  auto* writable = dynamic_cast<o_file*>(file.get());
  ASSERT_NE(writable, nullptr);
  // The object has the writing interface too, so the refusal shows only as the error this write
  // leaves pending.
  writable->write("x", 1, &count);
  EXPECT_TRUE(file->error_pending());
}

TEST_F(InputFileTest, AMissingFileGivesNull) {
  EXPECT_EQ(Common::OpenInputFile(u"no_such_input_file.dat"), nullptr);
  EXPECT_EQ(Common::OpenInputFile(u"bad*name"), nullptr);
  EXPECT_EQ(Common::OpenInputFile(nullptr), nullptr);
}

}  // namespace
