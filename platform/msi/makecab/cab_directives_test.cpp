// The cabinet maker's directive files: variables, options, comments, quoted
// names, the file lines, and the lines it cannot read.
#include "platform/msi/makecab/cab_directives.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::msi::CabDirectives;
using platform::msi::ParseCabDirectives;

TEST(CabDirectivesTest, ReadsTheVariablesAndTheFileList) {
  const std::string text =
      ".OPTION EXPLICIT\r\n"
      ".Set UniqueFiles=\"ON\"\r\n"
      ".Set MaxDiskSize=0\r\n"
      ";.Set GenerateInf=OFF\r\n"
      ";.Set CompressionType=LZX\r\n"
      ".Set Compress=ON\r\n"
      ".Set CabinetNameTemplate=data.cab\r\n"
      ".Set DiskDirectory1=C:\\pkg\\out\r\n"
      "C:\\src\\a.txt a_txt\r\n"
      "\"C:\\src\\read me.txt\" readme\r\n"
      "   C:\\src\\b.bin   b_bin   ; a comment\r\n"
      "\r\n"
      "C:\\src\\plain.dat\n";
  std::string error;
  std::optional<CabDirectives> d = ParseCabDirectives(text, &error);
  ASSERT_TRUE(d) << error;
  EXPECT_TRUE(d->explicit_variables);
  EXPECT_EQ(d->Get("uniquefiles"), "ON");
  EXPECT_EQ(d->Get("CabinetNameTemplate"), "data.cab");
  EXPECT_EQ(d->Get("DISKDIRECTORY1"), "C:\\pkg\\out");
  EXPECT_EQ(d->Get("CompressionType", "MSZIP"), "MSZIP");  // only in a comment
  EXPECT_EQ(d->Get("GenerateInf", "unset"), "unset");
  EXPECT_TRUE(d->IsOn("Compress", false));
  EXPECT_FALSE(d->IsOn("MaxDiskSize", true));
  EXPECT_TRUE(d->IsOn("Missing", true));
  ASSERT_EQ(d->files.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"C:\\src\\a.txt", "a_txt"},
      {"C:\\src\\read me.txt", "readme"},
      {"C:\\src\\b.bin", "b_bin"},
      {"C:\\src\\plain.dat", "plain.dat"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(d->files[i].source, expected[i].first);
    EXPECT_EQ(d->files[i].destination, expected[i].second);
  }
}

TEST(CabDirectivesTest, VariablesExpandWhereTheyAreUsed) {
  std::string error;
  std::optional<CabDirectives> d =
      ParseCabDirectives(".Set Src=C:\\src\n.Set Name=\"x y.cab\"\n%Src%\\a.txt a\n.Set CabinetNameTemplate=%Name%\n"
                         "\"100%%.txt\"\n",
                         &error);
  ASSERT_TRUE(d) << error;
  EXPECT_EQ(d->files.at(0).source, "C:\\src\\a.txt");
  EXPECT_EQ(d->Get("CabinetNameTemplate"), "x y.cab");
  EXPECT_EQ(d->files.at(1).source, "100%.txt");
}

TEST(CabDirectivesTest, LinesItCannotReadAreRefusedWithTheirNumber) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {".Set Name\n", "line 1: .Set without a value"},
      {"ok.txt\n.Bogus x\n", "line 2: unknown directive .BOGUS"},
      {".Option Strict\n", "line 1: unknown option Strict"},
      {"\"open.txt x\n", "line 1: a quote that is not closed"},
      {"a b c\n", "line 1: a file line holds a source and at most one name"},
      {".Option Explicit\n%Unset%\\a.txt\n", "line 2: the variable Unset is not set"},
      {"%broken\n", "line 1: a % without its closing %"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(ParseCabDirectives(c.text, &error));
    EXPECT_EQ(error, c.error);
  }
  // Without Option Explicit an unset variable is empty.
  std::string error;
  std::optional<CabDirectives> d = ParseCabDirectives("%Unset%a.txt\n", &error);
  ASSERT_TRUE(d) << error;
  EXPECT_EQ(d->files.at(0).source, "a.txt");
}

}  // namespace
