// Summary information over real packages, read back with msiinfo suminfo.
#include "msi/core/msi_summary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "msi/core/error.h"
#include "msi/core/msi_database_interface.h"
#include "msi/core/msi_text.h"
#include "platform/base/fault.h"
#include "platform/msi/testing/msi_fixture.h"
#include "platform/win32/kernel/error_codes.h"

namespace {

// Runs MsiSummary against a real package file and checks the outcome from outside the class as
// well, through the file's summary text or its raw bytes. SetUp builds package "p" and keeps its
// path; the tests open it through MsiDatabaseInterface, read or write the summary, and commit
// where something might be saved. Faults injected into single installer calls reach the failure
// paths and last only for the scope that holds them.
class MsiSummaryTest : public platform::testing::MsiTest {
 protected:
  void SetUp() override {
    MsiTest::SetUp();
    path_ = BuildPackage("p", {"CREATE TABLE `Property` (`Property` CHAR(72) NOT NULL, `Value` LONGCHAR NOT NULL "
                               "PRIMARY KEY `Property`)"});
  }
  std::string Suminfo() { return SummaryText("p"); }
  std::string FileBytes() { return platform::testing::ReadHostFile(PackageHostPath("p")); }

  std::u16string path_;
};

TEST_F(MsiSummaryTest, WriteNewAndReadBack) {
  struct Case {
    const char16_t* package_code;
    const char16_t* revision;  // what the summary holds afterwards
  };
  // Without a package code the revision number is not written: the one the
  // package was built with stays.
  const Case cases[] = {
      {u"{6B29FC40-CA47-1067-B31D-00DD010662DA}", u"{6B29FC40-CA47-1067-B31D-00DD010662DA}"},
      {u"", u"11111111-2222-3333-4444-555555555555"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.package_code[0] != 0 ? "with a package code" : "without one");
    // Each case starts from a freshly built package, or the second would find the revision number
    // written by the first. path_ still fits because the package name is the same.
    std::filesystem::remove(PackageHostPath("p"));
    BuildPackage("p");
    Msi::MsiDatabaseInterface db;
    db.Open(path_, false);
    Msi::MsiSummary summary;
    summary.SetAuthor(u"Maker");
    summary.SetSubject(u"Tool");
    summary.SetPackageCode(c.package_code);
    summary.WriteNew(db);
    db.Commit();
    db.Close();

    std::string text = Suminfo();
    // The page count shows up as Version and the word count as Source. The space after each number
    // keeps 200 from matching 2000.
    for (const char* line : {"Title: Maker Tool Installation Database", "Subject: Tool", "Author: Maker",
                             "Keywords: Maker,Install,MSI,Tool",
                             "Comments: This installer database contains the logic and data required to "
                             "install Maker Tool.",
                             "Template: Intel;1033", "Version: 200 ", "Source: 4 "}) {
      EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    }
    std::string revision = "Revision number (UUID): ";
    // The revision texts are plain ASCII, so narrowing each unit loses nothing.
    for (const char16_t* p = c.revision; *p != 0; ++p) revision += static_cast<char>(*p);
    EXPECT_NE(text.find(revision), std::string::npos) << text;

    // A new connection and a new MsiSummary, so the values compared below come from the file and
    // not from memory.
    Msi::MsiDatabaseInterface again;
    again.Open(path_, true);
    Msi::MsiSummary read;
    read.Read(again);
    EXPECT_EQ(read.Author(), u"Maker");
    EXPECT_EQ(read.Subject(), u"Tool");
    EXPECT_EQ(read.PackageCode(), c.revision);
    EXPECT_EQ(read.Template(), u"Intel;1033");
    EXPECT_EQ(read.PageCount(), 200);
    EXPECT_EQ(read.WordCount(), 4);
  }
}

TEST_F(MsiSummaryTest, ReadingChangesNothing) {
  std::string before = FileBytes();
  Msi::MsiSummary summary;
  // A value the package does not hold, so a field left alone can be told from one that was read.
  summary.SetTemplate(u"kept");
  Msi::MsiDatabaseInterface db;
  db.Open(path_, true);
  {
    // A database that gives no summary leaves every field as it was.
    platform::ScopedFault f("MsiGetSummaryInformationW", ERROR_INSTALL_PACKAGE_INVALID);
    summary.Read(db);
    EXPECT_EQ(summary.Template(), u"kept");
    EXPECT_EQ(summary.Author(), u"");
  }
  // The fault ended with its scope, so the same call now succeeds and replaces the kept template.
  summary.Read(db);
  EXPECT_EQ(summary.Author(), u"Test Maker");
  EXPECT_EQ(summary.Subject(), u"Test Package");
  EXPECT_EQ(summary.Template(), u"Intel;1033");
  db.Close();
  EXPECT_EQ(FileBytes(), before);
}

TEST_F(MsiSummaryTest, FailuresCarryTheInstallersText) {
  struct Case {
    const char* function;
    std::uint64_t nth;
    std::uint32_t code;
    bool write;
  };
  // nth counts calls from 1. The third property set is the author, after title and subject. Each
  // string read takes two calls, so the fourth get is the second one for the author, when the
  // subject has already been read.
  const Case cases[] = {
      {"MsiGetSummaryInformationW", 1, 1160, true},
      {"MsiSummaryInfoSetPropertyW", 3, 1161, true},
      {"MsiSummaryInfoPersist", 1, 1162, true},
      {"MsiSummaryInfoGetPropertyW", 4, 1173, false},
  };
  const std::string before = Suminfo();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    Msi::MsiDatabaseInterface db;
    db.Open(path_, false);
    Msi::MsiSummary summary;
    summary.SetAuthor(u"Other");
    // Zero matches no expected code, so a call that does not throw fails the check below.
    std::uint32_t code = 0;
    std::u16string text;
    {
      platform::ScopedFault f(c.function, ERROR_FUNCTION_FAILED, {.nth = c.nth});
      try {
        if (c.write) {
          summary.WriteNew(db);
        } else {
          summary.Read(db);
        }
      } catch (const Msi::Error& e) {
        code = e.GetCode();
        e.GetText(text);
      }
    }
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(text, Msi::FormatSystemMessage(ERROR_FUNCTION_FAILED));
    EXPECT_EQ(summary.Author(), u"Other");
    // Commits even after a failed write, so that properties set before the failure would show in
    // the file if they had been persisted.
    db.Commit();
    db.Close();
    EXPECT_EQ(Suminfo(), before);  // nothing of a failed write was saved
  }
}

}  // namespace
