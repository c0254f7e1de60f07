// Media rows read at open over packages built with msibuild: the cabinets
// with their defaults, the media list and the cabinet count, clean objects,
// and packages without the tables the open path reads.
#include "msi/tables/msi_cab.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "msi/core/error.h"
#include "msi/tables/msi_package.h"
#include "platform/msi/testing/msi_fixture.h"

namespace {

const std::vector<std::string> kPackage = {
    "CREATE TABLE `Property` (`Property` CHAR(72) NOT NULL, `Value` LONGCHAR NOT NULL LOCALIZABLE "
    "PRIMARY KEY `Property`)",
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

}  // namespace
