// makecab.exe over directive files of the simulated machine: the cabinet it
// writes lists its files in the directive file's order (gcab -t) and gives
// back their bytes (gcab -x); the directive file is ANSI text; what it cannot
// make is refused with exit code 1 and no cabinet.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/platform_test.h"

namespace {

class MakecabTest : public platform::testing::PlatformTest {
 protected:
  // Runs makecab.exe on the directive text in C:\work and answers its exit
  // code; its standard error goes to `error`.
  int Make(const std::string& directives, std::string* error = nullptr) {
    std::filesystem::create_directories(root() + "/drive_c/work");
    WriteHostFile(root() + "/drive_c/work/files.ddf", directives);
    const std::string err = root() + "/makecab.err";
    const std::string command = "cd '" + root() + "/drive_c/work' && " + MAKECAB_PATH + " /f files.ddf 2>'" + err + "'";
    int status = std::system(command.c_str());
    if (error != nullptr) *error = platform::testing::ReadHostFile(err);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static std::string Run(const std::string& command) {
    std::string output;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    ::pclose(pipe);
    return output;
  }
  // The names gcab lists, in the cabinet's order.
  std::vector<std::string> Listed(const std::string& cabinet) {
    std::vector<std::string> names;
    std::string listing = Run(std::string(GCAB_PATH) + " -t '" + cabinet + "'");
    std::size_t start = 0;
    for (std::size_t end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
      if (end > start) names.push_back(listing.substr(start, end - start));
    }
    return names;
  }
};

TEST_F(MakecabTest, PacksTheListedFilesInTheirOrder) {
  WriteHostFile(root() + "/drive_c/src/one.txt", "first file\n");
  WriteHostFile(root() + "/drive_c/src/with blank.txt", std::string(70000, 'x'));
  WriteHostFile(root() + "/drive_c/src/z.bin", std::string("\0\1\2\3", 4));
  const std::string ddf =
      ".OPTION EXPLICIT\r\n.Set UniqueFiles=\"ON\"\r\n.Set MaxDiskSize=0\r\n.Set MaxCabinetSize=0\r\n"
      ";.Set GenerateInf=OFF\r\n;.Set CompressionType=LZX\r\n.Set Compress=ON\r\n"
      ".Set CabinetNameTemplate=data.cab\r\n.Set DiskDirectory1=C:\\pkg\r\n"
      "C:\\src\\z.bin zFile\r\n\"C:\\src\\with blank.txt\" blankFile\r\nC:\\src\\one.txt oneFile\r\n";
  std::string error;
  ASSERT_EQ(Make(ddf, &error), 0) << error;
  const std::string cabinet = root() + "/drive_c/pkg/data.cab";
  EXPECT_EQ(Listed(cabinet), (std::vector<std::string>{"zFile", "blankFile", "oneFile"}));
  const std::string out = root() + "/extracted";
  std::filesystem::create_directories(out);
  Run(std::string(GCAB_PATH) + " -x -C '" + out + "' '" + cabinet + "'");
  EXPECT_EQ(platform::testing::ReadHostFile(out + "/blankFile"), std::string(70000, 'x'));
  EXPECT_EQ(platform::testing::ReadHostFile(out + "/zFile"), std::string("\0\1\2\3", 4));
  EXPECT_EQ(platform::testing::ReadHostFile(out + "/oneFile"), "first file\n");
  // Its report and file list stay in the current folder.
  EXPECT_TRUE(std::filesystem::exists(root() + "/drive_c/work/setup.rpt"));
  EXPECT_EQ(platform::testing::ReadHostFile(root() + "/drive_c/work/setup.inf"), "zFile\r\nblankFile\r\noneFile\r\n");
}

TEST_F(MakecabTest, AHeaderWithoutFilesMakesAnEmptyCabinet) {
  ASSERT_EQ(Make(".Set CabinetNameTemplate=empty.cab\r\n.Set DiskDirectory1=C:\\work\r\n"), 0);
  EXPECT_TRUE(std::filesystem::exists(root() + "/drive_c/work/empty.cab"));
  EXPECT_TRUE(Listed(root() + "/drive_c/work/empty.cab").empty());
}

// The directive file is text in the machine's ANSI code page (1252), where
// byte 0x80 is the euro sign.
TEST_F(MakecabTest, ReadsTheDirectiveFileInTheAnsiCodePage) {
  WriteHostFile(root() + "/drive_c/src/\u20acuro.txt", "euro\n");
  const std::string ddf =
      ".Set CabinetNameTemplate=ansi.cab\r\n.Set DiskDirectory1=C:\\pkg\r\n"
      "C:\\src\\\x80uro.txt \x80price\r\n";
  std::string error;
  ASSERT_EQ(Make(ddf, &error), 0) << error;
  EXPECT_EQ(Listed(root() + "/drive_c/pkg/ansi.cab"), std::vector<std::string>{"\u20acprice"});
}

TEST_F(MakecabTest, WhatCannotBePackedIsRefused) {
  WriteHostFile(root() + "/drive_c/src/one.txt", "1");
  // One byte more than a folder's 65,535 blocks of 32 KiB hold; sparse, and
  // refused before it is read.
  WriteHostFile(root() + "/drive_c/src/huge.bin", "");
  std::filesystem::resize_file(root() + "/drive_c/src/huge.bin", 65535ull * 32768 + 1);
  const std::string header = ".Set CabinetNameTemplate=bad.cab\r\n.Set DiskDirectory1=C:\\work\r\n";
  std::string many = ".Set UniqueFiles=OFF\r\n";
  for (int i = 0; i < 65536; ++i) many += "C:\\src\\one.txt a\r\n";
  struct Case {
    std::string lines;
    std::string error;
  };
  const Case cases[] = {
      {"C:\\src\\missing.txt m\r\n", "cannot find C:\\src\\missing.txt"},
      {"C:\\src\\one.txt a\r\nC:\\src\\one.txt a\r\n", "the name a is in the cabinet already"},
      {".Set CompressionType=LZX\r\nC:\\src\\one.txt a\r\n", "compression type LZX is not supported"},
      {".Bogus\r\n", "unknown directive .BOGUS"},
      {"C:\\src\\one.txt a\r\nC:\\src\\huge.bin b\r\n", "C:\\src\\huge.bin is larger than a cabinet folder holds"},
      {many, "65536 files are more than a cabinet holds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.substr(0, 200));
    std::string error;
    EXPECT_EQ(Make(header + c.lines, &error), 1);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(root() + "/drive_c/work/bad.cab"));
  }
  std::string error;
  EXPECT_EQ(std::system((std::string(MAKECAB_PATH) + " 2>/dev/null").c_str()) >> 8, 1);
}

}  // namespace
