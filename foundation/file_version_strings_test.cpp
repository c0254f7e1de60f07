// Version strings of a file: the translation chosen, missing names, files without a resource.
#include "foundation/file_version_strings.h"

#include <gtest/gtest.h>

#include "platform/testing/pe_image.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/modules/win32.h"

namespace Common {
namespace {

using platform::testing::PeWithVersion;

// Checks the version string lookup on files written under the fixture's root, where drive_c stands
// for drive C. Most inputs are small images built with a chosen set of translations; one test uses
// a table file instead. Together they cover the choice of translation, the order of the names, and
// the results for strings or resources that are absent.
class FileVersionStringsTest : public platform::testing::PlatformTest {};

TEST_F(FileVersionStringsTest, TranslationOfTheUserElseEnglishElseTheFirst) {
  struct Case {
    const char* what;
    std::vector<platform::testing::VersionTranslation> translations;
    std::u16string company;
  };
  // The expected company name reveals which translation was chosen, as each one carries a
  // different name. The second case lists English last, so taking the first entry would fail it;
  // the third has neither the user's language nor English.
  const Case cases[] = {
      {"only German on an English system", {{0x0407, 1252, {{u"CompanyName", u"Beispiel GmbH"}}}}, u"Beispiel GmbH"},
      {"German listed before English",
       {{0x0407, 1252, {{u"CompanyName", u"Beispiel GmbH"}}}, {0x0409, 1200, {{u"CompanyName", u"Example Ltd"}}}},
       u"Example Ltd"},
      {"French and Italian: the first",
       {{0x040C, 1252, {{u"CompanyName", u"Exemple SA"}}}, {0x0410, 1252, {{u"CompanyName", u"Esempio"}}}},
       u"Exemple SA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case overwrites the same file, so the lookup has to read it afresh.
    WriteHostFile(root() + "/drive_c/tool.exe", PeWithVersion(c.translations));
    FileVersionStrings strings;
    ASSERT_TRUE(GetFileVersionStrings(u"C:\\tool.exe", strings));
    EXPECT_EQ(strings[kVersionCompanyName], c.company);
  }
}

TEST_F(FileVersionStringsTest, EveryNameInOrderEmptyWhenMissing) {
  std::vector<std::pair<std::u16string, std::u16string>> all;
  for (int i = 0; i < kFileVersionStringCount; ++i) {
    // These two are left out here. SpecialBuild is added below with an empty value, so the test
    // covers both a missing name and an empty one.
    if (i == kVersionPrivateBuild || i == kVersionSpecialBuild) continue;
    all.emplace_back(FileVersionStringName(i), std::u16string(u"value ") + FileVersionStringName(i));
  }
  all.emplace_back(u"SpecialBuild", u"");
  // 0x04B0 is code page 1200, which the query must spell as 04b0 after the language 0409.
  WriteHostFile(root() + "/drive_c/full.exe", PeWithVersion({{0x0409, 0x04B0, all}}));
  FileVersionStrings strings;
  ASSERT_TRUE(GetFileVersionStrings(u"C:\\full.exe", strings));
  // Written out again rather than taken from FileVersionStringName, so that a change in the order
  // of the names is caught.
  const char16_t* names[] = {u"Comments",        u"CompanyName",      u"FileDescription", u"FileVersion",
                             u"InternalName",    u"LegalCopyright",   u"LegalTrademarks", u"OriginalFilename",
                             u"PrivateBuild",    u"ProductName",      u"ProductVersion",  u"SpecialBuild"};
  for (int i = 0; i < kFileVersionStringCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::u16string(FileVersionStringName(i)), names[i]);
    std::u16string expected = i == kVersionPrivateBuild || i == kVersionSpecialBuild
                                  ? u""
                                  : std::u16string(u"value ") + names[i];
    EXPECT_EQ(strings[static_cast<std::size_t>(i)], expected);
  }
}

TEST_F(FileVersionStringsTest, OurProgramsAnswerFromTheVersionTable) {
  // The content has no version resource to parse, so the strings can only come from the table
  // written next. Its rows hold path, translation, name and value, separated by tabs.
  WriteHostFile(root() + "/drive_c/bin/Palisor.exe", "not a PE file");
  WriteHostFile(root() + "/file_versions.txt",
                "C:\\bin\\Palisor.exe\t040904b0\tProductVersion\t1.0.100\n"
                "C:\\bin\\Palisor.exe\t040904b0\tCompanyName\tBrenmark\n");
  FileVersionStrings strings;
  ASSERT_TRUE(GetFileVersionStrings(u"C:\\bin\\Palisor.exe", strings));
  EXPECT_EQ(strings[kVersionProductVersion], u"1.0.100");
  EXPECT_EQ(strings[kVersionCompanyName], u"Brenmark");
  EXPECT_EQ(strings[kVersionComments], u"");
}

TEST_F(FileVersionStringsTest, NoResourceNoStrings) {
  WriteHostFile(root() + "/drive_c/plain.txt", "text");
  WriteHostFile(root() + "/drive_c/none.exe", PeWithVersion({}));
  FileVersionStrings strings;
  // Shows that a failed call clears what the caller had in the array.
  strings[0] = u"left over";
  EXPECT_FALSE(GetFileVersionStrings(u"C:\\plain.txt", strings));
  EXPECT_EQ(strings[0], u"");
  EXPECT_FALSE(GetFileVersionStrings(u"C:\\missing.exe", strings));
  // Without a translation there is no language and code page to build a query from.
  EXPECT_FALSE(GetFileVersionStrings(u"C:\\none.exe", strings)) << "a resource without a translation";
}

}  // namespace
}  // namespace Common
