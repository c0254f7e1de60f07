// The package's language over packages built with msibuild: the database's
// code page, the summary's template and ProductLanguage, read back with
// msiinfo; text of another script surviving a commit; and the import file,
// which never stays behind.
#include "msi/tables/msi_package.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "msi/core/error.h"
#include "msi/core/msi_text.h"
#include "msi/tables/msi_property.h"
#include "msi/tables/testing/file_component_schema.h"
#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/msi/testing/msi_fixture.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/modules/win32.h"

namespace {

// Puts a site number under the fixed upper half of a line tag, so Tag(0xFEB11260) is
// 0x6E1FBBA0FEB11260. The constant becomes a LineTag before the shift because a 32-bit value
// cannot be shifted by 32.
constexpr Common::LineTag Tag(std::uint32_t low) { return (Common::LineTag{0x6E1FBBA0} << 32) | low; }

// There is no ProductLanguage row here. The first test relies on that: Language() starts at
// 0xFFFF, and the property it finds later must come from SetLanguage.
const std::vector<std::string> kPackage = {
    Msi::testing::kPropertyTable,
    "INSERT INTO `Property` (`Property`, `Value`) VALUES ('ProductName', 'Widget')",
};

class MsiPackageLanguageTest : public platform::testing::MsiTest {
 protected:
  void SetUp() override {
    MsiTest::SetUp();
    path_ = BuildPackage("p", kPackage);
    WCHAR folder[260] = {};
    GetTempPathW(260, folder);
    // The code under test uses the Windows path of the temporary folder, while opendir needs the
    // host's path, so the folder is mapped once here.
    temp_host_ = platform::MapPath(folder).host;
  }

  // The files the temporary folder holds whose names start with "msi".
  std::vector<std::string> ImportFiles() const {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list too, the same result as a folder without
    // import files.
    if (DIR* dir = ::opendir(temp_host_.c_str())) {
      while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        // Searching backwards from position 0 can match only at the start of the name, so this is
        // a prefix test. It is case-sensitive: "msi1.tmp" counts, "MSI1.tmp" does not.
        if (name.rfind("msi", 0) == 0) names.push_back(name);
      }
      ::closedir(dir);
    }
    return names;
  }

  std::u16string path_;
  std::string temp_host_;
};

TEST_F(MsiPackageLanguageTest, SetsCodePageTemplateAndProductLanguage) {
  {
    auto package = Msi::MsiPackage::Create(path_, false);
    EXPECT_EQ(package->Language(), 0xFFFF);
    package->SetLanguage(1049);
    EXPECT_EQ(package->Language(), 1049);
    EXPECT_EQ(package->SummaryEx()->Template(), u"Intel;1049");
    // The create flag is false, so a non-null result shows that SetLanguage itself made the
    // property.
    Msi::IMsiProperty* language = package->FindProperty(u"ProductLanguage", false);
    ASSERT_NE(language, nullptr);
    EXPECT_EQ(language->Value(), u"1049");
    package->Commit();
  }
  // The package has ended with the block above, so the checks from here on look at what was left
  // on disk, not at its objects.
  EXPECT_TRUE(ImportFiles().empty());
  std::string summary = SummaryText("p");
  EXPECT_NE(summary.find("Intel;1049"), std::string::npos) << summary;
  // Language 1049 is Russian, whose Windows code page is 1251; the database must carry that page,
  // not the language number.
  EXPECT_NE(ExportTable("p", "_ForceCodepage").find("1251\t_ForceCodepage"), std::string::npos);
  EXPECT_NE(ExportTable("p", "Property").find("ProductLanguage\t1049\n"), std::string::npos);
}

TEST_F(MsiPackageLanguageTest, TextOfTheLanguagesScriptRoundTrips) {
  const std::u16string greeting = u"\u041f\u0440\u0438\u0432\u0435\u0442";  // Cyrillic
  {
    auto package = Msi::MsiPackage::Create(path_, false);
    package->SetLanguage(1049);
    package->SetProperty(u"Greeting", greeting);
    package->Commit();
  }
  // A second package is opened after the first has ended, so the greeting is decoded from the
  // database and cannot come from an object still in memory.
  auto again = Msi::MsiPackage::Create(path_, true);
  Msi::IMsiProperty* read = again->FindProperty(u"Greeting", false);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Value(), greeting);
}

TEST_F(MsiPackageLanguageTest, TheImportFileForcesTheCodePage) {
  auto package = Msi::MsiPackage::Create(path_, false);
  // Kept only because it cannot be deleted: what the import read.
  platform::ScopedFault keep("DeleteFileW", ERROR_ACCESS_DENIED, {.persistent = true});
  package->SetLanguage(1033);
  std::vector<std::string> files = ImportFiles();
  // Stops the test here if the count is wrong, since files[0] is read next.
  ASSERT_EQ(files.size(), 1u);
  const std::string content = platform::testing::ReadHostFile(temp_host_ + "/" + files[0]);
  // The import text is two empty header lines, then the code page, a tab and the table name. For
  // language 1033 the page is 1252.
  EXPECT_EQ(content, "\n\n1252\t_ForceCodepage");
  EXPECT_EQ(package->SummaryEx()->Template(), u"Intel;1033");
}

TEST_F(MsiPackageLanguageTest, FailuresRaiseEighteenAndLeaveNoImportFile) {
  struct Case {
    const char* what;
    const char* function;  // the call that fails (none: the language itself)
    // Which call of the function fails. MsiSummaryInfoSetPropertyW needs it: call 1 writes the
    // code page and call 2 the template, and the two raise different sites.
    std::uint32_t nth;
    std::uint16_t language;
    std::uint32_t site;
    bool with_text;  // the installer's text of the result
  };
  // The sites rise with the steps of SetLanguage: code page lookup, import file, import, summary.
  // The first two cases share a site because a failed lookup and a language without a code page
  // end at the same check.
  const Case cases[] = {
      {"no code page", "GetLocaleInfoW", 1, 1033, 0xFEB11260, false},
      {"unknown language", nullptr, 1, 0x03FF, 0xFEB11260, false},
      {"no temporary folder", "GetTempPathW", 1, 1033, 0xFEB11268, false},
      {"no temporary name", "GetTempFileNameW", 1, 1033, 0xFEB1126D, false},
      {"not created", "CreateFileW", 1, 1033, 0xFEB11271, false},
      {"not written", "WriteFile", 1, 1033, 0xFEB1127A, false},
      {"not imported", "MsiDatabaseImportW", 1, 1033, 0xFEB1127E, true},
      {"no summary", "MsiGetSummaryInformationW", 1, 1033, 0xFEB11284, true},
      {"no code page property", "MsiSummaryInfoSetPropertyW", 1, 1033, 0xFEB11288, true},
      {"no template", "MsiSummaryInfoSetPropertyW", 2, 1033, 0xFEB1128E, true},
      {"not saved", "MsiSummaryInfoPersist", 1, 1033, 0xFEB11293, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto package = Msi::MsiPackage::Create(path_, false);
    // Optional because the unknown language fails by itself, with no fault set.
    std::optional<platform::ScopedFault> fault;
    if (c.function != nullptr) fault.emplace(c.function, ERROR_FUNCTION_FAILED, platform::FaultOptions{.nth = c.nth});
    try {
      package->SetLanguage(c.language);
      ADD_FAILURE() << "no error";
    } catch (const Msi::Error& e) {
      EXPECT_EQ(e.GetCode(), 18u);
      EXPECT_EQ(e.Node()->line_tag(), Tag(c.site));
      EXPECT_FALSE(e.GetCause());
      std::u16string text;
      e.GetText(text);
      if (c.with_text) {
        EXPECT_EQ(text, Msi::FormatSystemMessage(ERROR_FUNCTION_FAILED));
      }
    }
    // The fault is lifted before the checks below, so they run against working calls.
    fault.reset();
    EXPECT_EQ(package->Language(), c.language);  // kept, whatever failed
    EXPECT_TRUE(ImportFiles().empty());
  }
}

}  // namespace
