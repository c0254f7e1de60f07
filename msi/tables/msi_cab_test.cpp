// Media rows read at open over packages built with msibuild: the cabinets
// with their defaults, the media list and the cabinet count, clean objects,
// packages without the tables the open path reads, and the numbering of the
// cabinets' files at commit as msiinfo exports it.
#include "msi/tables/msi_cab.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "msi/core/error.h"
#include "msi/core/testing/error_chain.h"
#include "msi/tables/msi_file.h"
#include "msi/tables/msi_package.h"
#include "msi/tables/testing/cabinet_maker.h"
#include "msi/tables/testing/file_component_schema.h"
#include "platform/base/utf.h"
#include "platform/msi/testing/msi_fixture.h"

namespace {

const std::vector<std::string> kPackage = {
    Msi::testing::kPropertyTable,
    "INSERT INTO `Property` (`Property`, `Value`) VALUES ('ProductName', 'Widget')",
    "CREATE TABLE `Media` (`DiskId` SHORT NOT NULL, `LastSequence` SHORT NOT NULL, `DiskPrompt` CHAR(64) "
    "LOCALIZABLE, `Cabinet` CHAR(255), `VolumeLabel` CHAR(32), `Source` CHAR(72) PRIMARY KEY `DiskId`)",
    "INSERT INTO `Media` (`DiskId`, `LastSequence`, `DiskPrompt`, `Cabinet`) VALUES (1, 12, 'Disk 1', '#data.cab')",
    "INSERT INTO `Media` (`DiskId`, `LastSequence`, `Cabinet`, `VolumeLabel`) VALUES (2, 20, 'second.cab', 'DISK2')",
};

class MsiCabTest : public platform::testing::MsiTest {};

TEST_F(MsiCabTest, OpenReadsEveryMediaRow) {
  std::u16string path = BuildPackage("p", kPackage);
  auto package = Msi::MsiPackage::Create(path, true);
  EXPECT_EQ(package->MediaKeys(), (std::vector<std::u16string>{u"1", u"2"}));
  EXPECT_EQ(package->CabinetCount(), 2u);
  Msi::MsiCab* first = package->GetCab(u"1");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->DiskId(), u"1");
  EXPECT_EQ(first->Name(), u"#data.cab");  // as the row holds it
  EXPECT_EQ(first->LastSequence(), 12);
  EXPECT_EQ(first->DirectiveFile(), u"~_tmp_ddf_file_name.ddf");
  EXPECT_FALSE(first->IsRegistered());
  Msi::MsiCab* second = package->GetCab(u"2");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Name(), u"second.cab");
  EXPECT_EQ(second->LastSequence(), 20);
  EXPECT_EQ(package->GetCab(u"3"), nullptr);
}

TEST_F(MsiCabTest, OpeningAndCommittingChangesNothing) {
  std::u16string path = BuildPackage("p", kPackage);
  std::map<std::string, std::string> before = DumpPackage("p");
  {
    auto package = Msi::MsiPackage::Create(path, false);
    package->Commit();
  }
  EXPECT_EQ(DumpPackage("p"), before);
}

TEST_F(MsiCabTest, APackageWithoutTheOpenPathsTablesKeepsWithout) {
  // Only a Property table: the tables the open path reads are not made.
  std::u16string path = BuildPackage("p", {kPackage[0], kPackage[1]});
  const std::string tables = ListTables("p");
  {
    auto package = Msi::MsiPackage::Create(path, false);
    EXPECT_TRUE(package->MediaKeys().empty());
    EXPECT_EQ(package->CabinetCount(), 0u);
    package->Commit();
  }
  EXPECT_EQ(ListTables("p"), tables);
}

// File numbering.
using Rows = std::vector<std::vector<std::string>>;

std::vector<std::string> NumberingPackage() {
  std::vector<std::string> q = {kPackage[0], kPackage[1], Msi::testing::kFileTable,
                                "CREATE TABLE `Media` (`DiskId` SHORT NOT NULL, `LastSequence` SHORT NOT NULL, "
                                "`DiskPrompt` CHAR(64) LOCALIZABLE, `Cabinet` CHAR(255), `VolumeLabel` CHAR(32), "
                                "`Source` CHAR(72) PRIMARY KEY `DiskId`)",
                                "INSERT INTO `Media` (`DiskId`, `LastSequence`, `DiskPrompt`, `Cabinet`) "
                                "VALUES (1, 0, 'Disk 1', 'one.cab')",
                                "INSERT INTO `Media` (`DiskId`, `LastSequence`, `Cabinet`) VALUES (2, 0, 'two.cab')",
                                "INSERT INTO `Media` (`DiskId`, `LastSequence`, `Cabinet`, `VolumeLabel`) "
                                "VALUES (3, 40, 'three.cab', 'DISK3')"};
  for (const char* key : {"fA", "fB", "fC", "fD", "fE"}) {
    q.push_back(std::string("INSERT INTO `File` (`File`, `Component_`, `FileName`, `FileSize`, `Attributes`, "
                            "`Sequence`) VALUES ('") +
                key + "', 'Main', '" + key + ".txt', 1, 0, 9)");
  }
  return q;
}

class MsiCabNumberingTest : public platform::testing::MsiTest {
 protected:
  void SetUp() override {
    MsiTest::SetUp();
    // A commit builds the cabinets given files.
    maker_.Work(root());
    path_ = BuildPackage("p", NumberingPackage());
    package_ = Msi::MsiPackage::Create(path_, false);
  }
  void TearDown() override {
    package_.reset();
    MsiTest::TearDown();
  }
  // A file of the package with a source to refresh from at the commit.
  Msi::MsiFile* Sourced(const char16_t* key) {
    Msi::MsiFile* file = package_->GetFile(key);
    std::string name = platform::ToUtf8(key) + ".txt";
    WriteHostFile(root() + "/drive_c/src/" + name, name);
    file->SetSourcePath(u"C:\\src\\" + platform::ToUtf16(name));
    return file;
  }
  Msi::testing::CabinetMaker maker_;
  std::u16string path_;
  std::unique_ptr<Msi::MsiPackage> package_;
};

TEST_F(MsiCabNumberingTest, CommitNumbersFilesAcrossTheCabinetsInTheOrderAdded) {
  Msi::MsiCab* one = package_->GetCab(u"1");
  Msi::MsiCab* two = package_->GetCab(u"2");
  for (const char16_t* key : {u"fB", u"fA"}) one->AddFile(*Sourced(key));
  for (const char16_t* key : {u"fE", u"fC", u"fD"}) two->AddFile(*Sourced(key));
  EXPECT_EQ(one->FileKeys(), (std::vector<std::u16string>{u"fB", u"fA"}));
  EXPECT_EQ(package_->GetFile(u"fC")->Cabinet(), u"2");
  EXPECT_EQ(package_->GetFile(u"fC")->Attributes(), Msi::IMsiFile::kVital | Msi::IMsiFile::kCompressed);

  // Numbered again by a second commit, from 1 again.
  for (int commit = 1; commit <= 2; ++commit) {
    SCOPED_TRACE(commit);
    package_->Commit();
    EXPECT_EQ(one->LastSequence(), 2);
    EXPECT_EQ(two->LastSequence(), 5);
    // A cabinet read from its row and given no files keeps its row.
    EXPECT_EQ(package_->GetCab(u"3")->LastSequence(), 40);

    Rows files = ExportRows(ExportTable("p", "File"));
    std::map<std::string, std::pair<std::string, std::string>> numbered;
    for (const auto& row : files) numbered[row[0]] = {row[7], row[6]};
    EXPECT_EQ(numbered, (std::map<std::string, std::pair<std::string, std::string>>{
                            {"fA", {"2", "16896"}},
                            {"fB", {"1", "16896"}},
                            {"fC", {"4", "16896"}},
                            {"fD", {"5", "16896"}},
                            {"fE", {"3", "16896"}},
                        }));
    EXPECT_EQ(ExportRows(ExportTable("p", "Media")), (Rows{{"1", "2", "Disk 1", "one.cab", "", ""},
                                                           {"2", "5", "", "two.cab", "", ""},
                                                           {"3", "40", "", "three.cab", "DISK3", ""}}));
  }
}

TEST_F(MsiCabNumberingTest, AFileIsAddedToACabinetOnce) {
  Msi::MsiCab* one = package_->GetCab(u"1");
  Msi::MsiFile* file = package_->GetFile(u"fA");
  ASSERT_FALSE(file->IsRegistered());
  EXPECT_EQ(file->Cabinet(), u"");
  one->AddFile(*file);
  EXPECT_TRUE(file->IsRegistered());
  EXPECT_EQ(file->Cabinet(), u"1");
  EXPECT_EQ(Msi::testing::CodeOf([&] { one->AddFile(*file); }), 92u);
  EXPECT_EQ(one->FileKeys(), std::vector<std::u16string>{u"fA"});
}

}  // namespace
