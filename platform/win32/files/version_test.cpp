// Version resources: PE files, the machine's version table, queries, damaged images.
#include "platform/win32/files/version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/fault.h"
#include "platform/testing/pe_image.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"

namespace {

using platform::testing::PeWithVersion;

// Exercises the version functions through their public interface, on files written below the
// test's root. Block makes the usual pair of calls, size and then data, and Text runs one query
// and decodes the answer, so most checks reduce to comparing strings. The tests go from a PE
// resource to the text table, then to files that have neither or are damaged, and last to the user
// language, which is process-wide and has to be put back.
class VersionTest : public platform::testing::PlatformTest {
 protected:
  // The file's block, empty when it has none.
  std::vector<std::uint8_t> Block(const char16_t* path) {
    // Starts non-zero so that the check below proves the function cleared it.
    DWORD handle = 7;
    DWORD size = GetFileVersionInfoSizeW(path, &handle);
    EXPECT_EQ(handle, 0u);
    if (size == 0) return {};
    std::vector<std::uint8_t> block(size);
    EXPECT_TRUE(GetFileVersionInfoW(path, handle, size, block.data()));
    return block;
  }
  static std::u16string Text(const std::vector<std::uint8_t>& block, const char16_t* query) {
    LPVOID value = nullptr;
    UINT length = 0;
    // The marker keeps an absent key apart from a string that is present but empty, which comes
    // back as u"".
    if (!VerQueryValueW(block.data(), query, &value, &length)) return u"<missing>";
    std::u16string text;
    const auto* p = static_cast<const std::uint8_t*>(value);
    // The length includes the terminator, and comparing i + 1 drops it without wrapping when the
    // length is 0. Each character is put together from two bytes, low byte first.
    for (UINT i = 0; i + 1 < length; ++i) text.push_back(static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
    return text;
  }
};

TEST_F(VersionTest, PeFileGivesItsResource) {
  // The second code page is given in decimal: 1252 is 0x04E4, hence the key 040704E4 in the query
  // below.
  WriteHostFile(root() + "/drive_c/tool.exe",
                PeWithVersion({{0x0409, 0x04B0, {{u"CompanyName", u"Example Ltd"}, {u"Comments", u""}}},
                               {0x0407, 1252, {{u"CompanyName", u"Beispiel GmbH"}}}}));
  std::vector<std::uint8_t> block = Block(u"C:\\tool.exe");
  ASSERT_FALSE(block.empty());
  EXPECT_EQ(Text(block, u"\\StringFileInfo\\040904b0\\CompanyName"), u"Example Ltd");
  // Every key here differs in case from the usual spelling, to show that matching ignores case at
  // each level.
  EXPECT_EQ(Text(block, u"\\stringfileinfo\\040704E4\\companyname"), u"Beispiel GmbH");
  EXPECT_EQ(Text(block, u"\\StringFileInfo\\040904b0\\Comments"), u"");
  EXPECT_EQ(Text(block, u"\\StringFileInfo\\040904b0\\ProductName"), u"<missing>");
  // Must directly follow the failed query, before another call can replace the last error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));

  LPVOID value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &length));
  ASSERT_EQ(length, 52u);
  const auto* fixed = static_cast<const std::uint8_t*>(value);
  EXPECT_EQ(fixed[0] | fixed[1] << 8 | fixed[2] << 16 | static_cast<std::uint32_t>(fixed[3]) << 24, 0xFEEF04BDu);
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
  // Two translations of 4 bytes each, language first and then code page, so the second language is
  // at byte 4.
  ASSERT_EQ(length, 8u);
  const auto* pairs = static_cast<const std::uint8_t*>(value);
  EXPECT_EQ(pairs[0] | pairs[1] << 8, 0x0409);
  EXPECT_EQ(pairs[4] | pairs[5] << 8, 0x0407);

  // A short buffer gets the block's start.
  std::vector<std::uint8_t> head(8, 0xEE);
  // Only 6 of the 8 bytes are offered; the 0xEE left at index 6 shows that nothing is written past
  // the given size.
  ASSERT_TRUE(GetFileVersionInfoW(u"C:\\tool.exe", 0, 6, head.data()));
  EXPECT_EQ(std::vector<std::uint8_t>(head.begin(), head.begin() + 6),
            std::vector<std::uint8_t>(block.begin(), block.begin() + 6));
  EXPECT_EQ(head[6], 0xEE);
}

TEST_F(VersionTest, VersionTableServesOtherFiles) {
  // Content that is no PE image makes the resource lookup fail, so the answers must come from the
  // table.
  WriteHostFile(root() + "/drive_c/bin/Palisor.exe", "not a PE file");
  // The lines vary the path's case, the line ending, non-ASCII text and the number of fields; the
  // last two, another file's and a malformed one, must not disturb the rest.
  WriteHostFile(root() + "/file_versions.txt",
                "C:\\BIN\\palisor.exe\t040904b0\tFileVersion\t1.0.100\r\n"
                "c:\\bin\\Palisor.exe\t040904b0\tProductName\tVaultkeep \xc3\xa9\n"
                "C:\\bin\\Palisor.exe\t04070000\tProductName\tVaultkeep DE\n"
                "C:\\bin\\Palisor.exe\t040904b0\tComments\n"
                "C:\\other.exe\t040904b0\tFileVersion\t9\n"
                "broken line\n");
  std::vector<std::uint8_t> block = Block(u"C:\\bin\\Palisor.exe");
  ASSERT_FALSE(block.empty());
  EXPECT_EQ(Text(block, u"\\StringFileInfo\\040904b0\\FileVersion"), u"1.0.100");
  EXPECT_EQ(Text(block, u"\\StringFileInfo\\040904b0\\ProductName"), u"Vaultkeep \u00e9");
  EXPECT_EQ(Text(block, u"\\StringFileInfo\\04070000\\ProductName"), u"Vaultkeep DE");
  EXPECT_EQ(Text(block, u"\\StringFileInfo\\040904b0\\Comments"), u"");
  LPVOID value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
  // Four lines match the file but name only two distinct translations, which gives 2 x 4 bytes.
  EXPECT_EQ(length, 8u);
}

TEST_F(VersionTest, FilesWithoutAResource) {
  std::string pe = PeWithVersion({{0x0409, 0x04B0, {{u"CompanyName", u"x"}}}});
  struct Case {
    const char* what;
    std::string content;
    DWORD error;
  };
  std::string no_resources = pe;
  // The offset adds up the PE32 headers: the PE header at 0x40, 24 bytes of signature and file
  // header, 96 bytes of optional header before the data directories, then two 8-byte entries ahead
  // of the resource entry.
  no_resources[0x40 + 24 + 96 + 16] = 0;  // resource directory address 0
  no_resources[0x40 + 24 + 96 + 17] = 0;
  std::string outside = pe;
  // Three directory levels with one entry each take 3 x (16 + 8) = 0x48 bytes, so the data entry
  // follows at that offset in the section.
  outside[0x200 + 0x48 + 1] = 0x70;  // data entry address far past the section
  // Ends the file after two of the three 24-byte directory levels.
  std::string cut = pe.substr(0, 0x200 + 0x30);
  const Case cases[] = {
      {"plain text", "hello", ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"no resource directory", no_resources, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"data outside the image", outside, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"image cut short", cut, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"empty file", "", ERROR_RESOURCE_TYPE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case overwrites the same file. This test writes no version table, so the fallback has
    // nothing to offer either.
    WriteHostFile(root() + "/drive_c/x.exe", c.content);
    DWORD handle = 0;
    EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\x.exe", &handle), 0u);
    EXPECT_EQ(GetLastError(), c.error);
  }
  DWORD handle = 0;
  EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\missing.exe", &handle), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  std::vector<std::uint8_t> buffer(16);
  EXPECT_FALSE(GetFileVersionInfoW(u"C:\\missing.exe", 0, 16, buffer.data()));

  WriteHostFile(root() + "/drive_c/tool.exe", pe);
  // The image is valid, so the failure below can come only from the injected fault.
  platform::ScopedFault fault("GetFileVersionInfoSizeW", ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\tool.exe", &handle), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(VersionTest, UserLanguage) {
  EXPECT_EQ(GetUserDefaultLangID(), 0x0409);
  platform::SetUserDefaultLangIdForTesting(0x0407);
  EXPECT_EQ(GetUserDefaultLangID(), 0x0407);
  // Restores the default, since the setting outlives this test within the process.
  platform::SetUserDefaultLangIdForTesting(0x0409);
}

}  // namespace
