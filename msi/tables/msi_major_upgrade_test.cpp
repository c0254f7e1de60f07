// Upgrade, RestrictedProducts and UpgradeNonMsi rows of packages built with
// msibuild: read as msiinfo exports them (with the nested features the same
// read path walks), the attribute bits the upgrade row keeps, authored rows
// written by a commit, and the rows' failures.
#include "msi/tables/msi_major_upgrade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "msi/core/error.h"
#include "msi/tables/msi_directory.h"
#include "msi/tables/msi_feature.h"
#include "msi/tables/msi_nonmsi_upgrade.h"
#include "msi/tables/msi_package.h"
#include "msi/tables/msi_property.h"
#include "msi/tables/msi_restricted_product.h"
#include "msi/tables/testing/file_component_schema.h"
#include "platform/base/utf.h"
#include "platform/msi/testing/msi_fixture.h"

namespace {

const std::string kUpgradeTable =
    "CREATE TABLE `Upgrade` (`UpgradeCode` CHAR(38) NOT NULL, `VersionMin` CHAR(20), `VersionMax` CHAR(20), "
    "`Language` CHAR(255), `Attributes` LONG NOT NULL, `Remove` CHAR(255), `ActionProperty` CHAR(72) NOT NULL "
    "PRIMARY KEY `UpgradeCode`, `VersionMin`, `VersionMax`, `Language`, `Attributes`)";
const std::string kRestrictedTable =
    "CREATE TABLE `RestrictedProducts` (`UpgradeCode` CHAR(38) NOT NULL, `VersionMin` CHAR(20), "
    "`VersionMax` CHAR(20), `ActionProperty` CHAR(72) NOT NULL PRIMARY KEY `UpgradeCode`, `VersionMin`, "
    "`VersionMax`)";
const std::string kNonMsiTable =
    "CREATE TABLE `UpgradeNonMsi` (`Product` CHAR(255) NOT NULL, `Action` CHAR(72) NOT NULL, `Sequence` SHORT "
    "PRIMARY KEY `Product`)";
const std::string kPropertyTable =
    Msi::testing::kPropertyTable;

std::string Upgrade(const std::string& values) {
  return "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMin`, `VersionMax`, `Language`, `Attributes`, `Remove`, "
         "`ActionProperty`) VALUES (" + values + ")";
}
std::string Restricted(const std::string& values) {
  return "INSERT INTO `RestrictedProducts` (`UpgradeCode`, `VersionMin`, `VersionMax`, `ActionProperty`) VALUES (" +
         values + ")";
}

const std::string kCodeA = "{6A1B7C2D-3E4F-4A5B-8C6D-7E8F9A0B1C2D}";
const std::string kCodeB = "{0F1E2D3C-4B5A-4968-8776-655443322110}";

const std::vector<std::string> kPackage = {
    kPropertyTable,
    "INSERT INTO `Property` (`Property`, `Value`) VALUES ('UpgradeCode', '" + kCodeA + "')",
    kUpgradeTable,
    // Two ranges of one upgrade code.
    Upgrade("'" + kCodeA + "', '1.0.0', '2.0.0', '', 769, '', 'OLDER_FOUND'"),
    Upgrade("'" + kCodeA + "', '2.0.0', '', '', 2, '', 'NEWER_FOUND'"),
    // Two rows that differ only in a bit the row object does not keep.
    Upgrade("'" + kCodeB + "', '', '3.0', '1033', 2050, 'ALL', 'B_UNKNOWN_BIT'"),
    Upgrade("'" + kCodeB + "', '', '3.0', '1033', 2, 'ALL', 'B_PLAIN'"),
    kRestrictedTable,
    Restricted("'" + kCodeB + "', '1.0', '4.5', 'RESTRICTED'"),
    Restricted("'" + kCodeB + "', '', '1.0', 'OLD_RESTRICTED'"),
    kNonMsiTable,
    "INSERT INTO `UpgradeNonMsi` (`Product`, `Action`, `Sequence`) VALUES ('Old Backup 3', 'RemoveOld', 1450)",
    "INSERT INTO `UpgradeNonMsi` (`Product`, `Action`) VALUES ('Old Backup 2', 'RemoveOlder')",
    // Nested features, walked by the read path after the upgrades.
    Msi::testing::kDirectoryTable,
    "INSERT INTO `Directory` (`Directory`, `DefaultDir`) VALUES ('TARGETDIR', 'SourceDir')",
    "INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES ('APPDIR', 'TARGETDIR', 'App')",
    Msi::testing::kFeatureTable,
    "INSERT INTO `Feature` (`Feature`, `Title`, `Description`, `Display`, `Level`, `Directory_`, `Attributes`) "
    "VALUES ('Program', 'Program', 'The program', 1, 1, 'APPDIR', 16)",
    "INSERT INTO `Feature` (`Feature`, `Feature_Parent`, `Title`, `Display`, `Level`, `Directory_`, `Attributes`) "
    "VALUES ('Agent', 'Program', 'Backup agent', 3, 1, 'APPDIR', 0)",
    "INSERT INTO `Feature` (`Feature`, `Feature_Parent`, `Title`, `Display`, `Level`, `Attributes`) "
    "VALUES ('Shell', 'Agent', 'Shell extension', 4, 3, 2)",
    "INSERT INTO `Feature` (`Feature`, `Feature_Parent`, `Title`, `Display`, `Level`, `Attributes`) "
    "VALUES ('Drivers', 'Program', 'Drivers', 0, 1, 8)",
    "INSERT INTO `Feature` (`Feature`, `Title`, `Description`, `Display`, `Level`, `Directory_`, `Attributes`) "
    "VALUES ('Help', 'Help', 'Manuals', 7, 200, 'TARGETDIR', 0)",
};

using Rows = std::vector<std::vector<std::string>>;

std::string Narrow(const std::u16string& text) { return platform::ToUtf8(text); }

class UpgradeRowsTest : public platform::testing::MsiTest {
 protected:
  void SetUp() override {
    MsiTest::SetUp();
    path_ = BuildPackage("p", kPackage);
  }
  std::u16string path_;
};

TEST_F(UpgradeRowsTest, ReadAsTheExportShowsThem) {
  auto package = Msi::MsiPackage::Create(path_, true);
  Msi::IMsiProperty* code = package->FindProperty(u"UpgradeCode", false);
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(Narrow(code->Value()), kCodeA);

  Rows upgrades;
  std::vector<std::int32_t> flags;
  for (auto it = package->MajorUpgrades(); it->IsValid(); it->Next()) {
    Msi::IMsiMajorUpgrade* u = it->Current();
    ASSERT_NE(u, nullptr);
    upgrades.push_back({Narrow(u->UpgradeCode()), Narrow(u->VersionMin()), Narrow(u->VersionMax()),
                        Narrow(u->Language()), Narrow(u->Remove()), Narrow(u->ActionProperty())});
    flags.push_back(u->Attributes());
    EXPECT_EQ(u->Tag(), 1);
  }
  Rows exported = ExportRows(ExportTable("p", "Upgrade"));
  ASSERT_EQ(exported.size(), 4u);
  std::vector<std::int32_t> expected_flags;
  for (auto& row : exported) {
    ASSERT_EQ(row.size(), 7u);
    // Migrate (0x1), detect only (0x2), minimum and maximum inclusive
    // (0x100, 0x200 as 0x8, 0x10); 0x800 is not kept.
    int value = std::stoi(row[4]);
    expected_flags.push_back(value == 769 ? 0x19 : value == 2050 ? 0x2 : value);
    row.erase(row.begin() + 4);
  }
  // Both rows of one upgrade code, and both rows that differ only in an
  // unknown bit: the key digests the attribute column as it stands.
  EXPECT_EQ(upgrades, exported);
  EXPECT_EQ(flags, expected_flags);

  Rows restricted;
  for (auto it = package->RestrictedProducts(); it->IsValid(); it->Next()) {
    Msi::IMsiRestrictedProduct* r = it->Current();
    restricted.push_back(
        {Narrow(r->UpgradeCode()), Narrow(r->VersionMin()), Narrow(r->VersionMax()), Narrow(r->ActionProperty())});
  }
  EXPECT_EQ(restricted, ExportRows(ExportTable("p", "RestrictedProducts")));
}

TEST_F(UpgradeRowsTest, FeaturesWalkAsTheExportShowsThem) {
  auto package = Msi::MsiPackage::Create(path_, true);
  Rows exported = ExportRows(ExportTable("p", "Feature"));
  ASSERT_EQ(exported.size(), 5u);
  // Depth first: each top-level row, then the rows naming it as parent, in
  // the export's order.
  Rows expected;
  std::function<void(const std::string&)> take = [&](const std::string& parent) {
    for (const auto& row : exported) {
      if (row[1] != parent) continue;
      expected.push_back(row);
      take(row[0]);
    }
  };
  take("");
  ASSERT_EQ(expected.size(), exported.size());

  Rows walked;
  std::function<void(std::unique_ptr<Msi::IMsiIterator<Msi::IMsiFeature>>)> walk =
      [&](std::unique_ptr<Msi::IMsiIterator<Msi::IMsiFeature>> it) {
        for (; it->IsValid(); it->Next()) {
          Msi::IMsiFeature* f = it->Current();
          ASSERT_NE(f, nullptr);
          walked.push_back({Narrow(f->Feature()), f->Parent() == nullptr ? "" : Narrow(f->Parent()->Feature()),
                            Narrow(f->Title()), Narrow(f->Description()), Narrow(f->Display()), Narrow(f->Level()),
                            f->Directory() == nullptr ? "" : Narrow(f->Directory()->Directory()),
                            std::to_string(f->Attributes())});
          walk(f->Features());
        }
      };
  walk(package->Features());
  EXPECT_EQ(walked, expected);
}

TEST_F(UpgradeRowsTest, TablesAreReadOnceAndLoadedRowsStayClean) {
  auto package = Msi::MsiPackage::Create(path_, false);
  auto first = package->MajorUpgrades();
  Msi::IMsiMajorUpgrade* row = first->Current();
  row->SetTag(7);
  auto again = package->MajorUpgrades();
  EXPECT_EQ(again->Current(), row);
  EXPECT_EQ(again->Current()->Tag(), 7);
  auto restricted = package->RestrictedProducts();
  auto restricted_again = package->RestrictedProducts();
  EXPECT_EQ(restricted->Current(), restricted_again->Current());

  // Loaded rows and a new tag write nothing.
  auto before = DumpPackage("p");
  package->Commit();
  EXPECT_EQ(DumpPackage("p"), before);
}

TEST_F(UpgradeRowsTest, PackagesWithoutTheTablesHaveNoRows) {
  std::u16string bare = BuildPackage("bare", {kPropertyTable});
  auto before = DumpPackage("bare");
  for (bool read_only : {true, false}) {
    SCOPED_TRACE(read_only);
    auto package = Msi::MsiPackage::Create(bare, read_only);
    EXPECT_FALSE(package->MajorUpgrades()->IsValid());
    EXPECT_FALSE(package->RestrictedProducts()->IsValid());
    // Reading the missing tables created none for the commit to write.
    if (!read_only) package->Commit();
    package.reset();
    EXPECT_EQ(DumpPackage("bare"), before);
  }
}

TEST_F(UpgradeRowsTest, AuthoredUpgradesOfOneCodeAreAllWritten) {
  const std::u16string code = platform::ToUtf16(kCodeB);
  {
    auto package = Msi::MsiPackage::Create(path_, false);
    Msi::IMsiMajorUpgrade* older = package->AddMajorUpgrade(code);
    Msi::IMsiMajorUpgrade* newer = package->AddMajorUpgrade(code);
    ASSERT_NE(older, nullptr);
    ASSERT_NE(newer, nullptr);
    EXPECT_NE(older, newer);
    EXPECT_EQ(older->Attributes(), 0);
    older->SetVersionMin(u"4.0");
    older->SetVersionMax(u"5.0");
    older->SetAttributes(Msi::MsiMajorUpgrade::kMigrateFeatures | Msi::MsiMajorUpgrade::kVersionMinInclusive |
                         Msi::MsiMajorUpgrade::kLanguagesExclusive);
    older->SetActionProperty(u"PREVIOUS_FOUND");
    newer->SetVersionMin(u"5.0");
    newer->SetAttributes(Msi::MsiMajorUpgrade::kOnlyDetect | 0x40);  // 0x40 is no known flag
    newer->SetRemove(u"ALL");
    newer->SetActionProperty(u"NEWER_FOUND");
    std::vector<Msi::IMsiMajorUpgrade*> listed;
    for (auto it = package->MajorUpgrades(); it->IsValid(); it->Next()) listed.push_back(it->Current());
    EXPECT_EQ(listed, (std::vector<Msi::IMsiMajorUpgrade*>{older, newer}));
    package->Commit();
  }
  Rows rows = ExportRows(ExportTable("p", "Upgrade"));
  auto has = [&](const std::vector<std::string>& row) {
    return std::find(rows.begin(), rows.end(), row) != rows.end();
  };
  EXPECT_EQ(rows.size(), 6u);
  EXPECT_TRUE(has({kCodeB, "4.0", "5.0", "", "1281", "", "PREVIOUS_FOUND"}));
  EXPECT_TRUE(has({kCodeB, "5.0", "", "", "2", "ALL", "NEWER_FOUND"}));
}

TEST_F(UpgradeRowsTest, TheRowKeepsOnlyTheKnownAttributeBits) {
  auto package = Msi::MsiPackage::Create(path_, false);
  Msi::MsiTable& table = package->Database().GetTable(u"Upgrade");
  struct Case {
    const char16_t* column;
    std::int32_t flags;
    const char16_t* written;
    bool matches_own_row;
  };
  const Case cases[] = {
      {u"769", 0x19, u"769", true},
      {u"2050", 0x2, u"2", false},
      {u"1796", 0x3C, u"1796", true},  // 0x4 | 0x100 | 0x200 | 0x400
      {u"-1", 0x3F, u"1799", false},
      {u"0", 0, u"0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.column));
    Msi::MsiRow* row = table.NewRow();
    for (std::size_t i = 0; i < 7; ++i) row->Value(i) = u"x";
    row->Value(4) = c.column;
    Msi::MsiMajorUpgrade upgrade(package.get());
    upgrade.ReadRow(*row);
    EXPECT_EQ(upgrade.Attributes(), c.flags);
    EXPECT_EQ(upgrade.MatchesRow(*row), c.matches_own_row);
    Msi::MsiRow* out = table.NewRow();
    upgrade.WriteRow(*out);
    EXPECT_EQ(out->Value(4), c.written);
    EXPECT_FALSE(upgrade.IsRegistered());
  }

  // An attribute column that is no number fails the read.
  for (const char16_t* bad : {u"", u"0x10", u"1.5"}) {
    Msi::MsiRow* row = table.NewRow();
    row->Value(4) = bad;
    Msi::MsiMajorUpgrade upgrade(package.get());
    try {
      upgrade.ReadRow(*row);
      ADD_FAILURE() << "no error";
    } catch (const Msi::Error& e) {
      EXPECT_EQ(e.GetCode(), 5u);
    }
  }
}

TEST_F(UpgradeRowsTest, NonMsiUpgradesReadAndAuthor) {
  {
    auto package = Msi::MsiPackage::Create(path_, false);
    Msi::MsiNonmsiUpgrade* stored = package->Lookup<Msi::MsiNonmsiUpgrade>(u"Old Backup 3");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->Action(), u"RemoveOld");
    EXPECT_EQ(stored->Sequence(), 1450);
    Msi::MsiNonmsiUpgrade* unsequenced = package->Lookup<Msi::MsiNonmsiUpgrade>(u"Old Backup 2");
    ASSERT_NE(unsequenced, nullptr);
    EXPECT_EQ(unsequenced->Sequence(), 0);  // a null sequence

    Msi::IMsiNonmsiUpgrade* added = package->AddNonmsiUpgrade(u"Other Backup 1.0");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->Product(), u"Other Backup 1.0");
    EXPECT_EQ(added->Sequence(), 0);
    added->SetAction(u"RemoveOther");
    added->SetSequence(-1);
    EXPECT_EQ(added->Sequence(), -1);
    Msi::IMsiNonmsiUpgrade* bare = package->AddNonmsiUpgrade(u"Bare Backup");
    ASSERT_NE(bare, nullptr);
    bare->SetAction(u"RemoveBare");
    // The product is the table's key: a second row of it is refused.
    EXPECT_EQ(package->AddNonmsiUpgrade(u"Other Backup 1.0"), nullptr);
    EXPECT_EQ(package->AddNonmsiUpgrade(u"Old Backup 3"), nullptr);
    package->Commit();
  }
  Rows rows = ExportRows(ExportTable("p", "UpgradeNonMsi"));
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (Rows{{"Bare Backup", "RemoveBare", ""},
                        {"Old Backup 2", "RemoveOlder", ""},
                        {"Old Backup 3", "RemoveOld", "1450"},
                        {"Other Backup 1.0", "RemoveOther", "-1"}}));
}

}  // namespace
