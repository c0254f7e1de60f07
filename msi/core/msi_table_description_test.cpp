// Table descriptions: columns by index and name, key counts, the create text.
#include "msi/core/msi_table_description.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "msi/core/error.h"
#include "msi/core/table_descriptions.h"
#include "platform/testing/platform_test.h"

namespace {

// Checks that table descriptions register by name, look columns up by index and name, count keys
// and produce their create text. The tests build descriptions of their own beside the shared
// start-up instances, which keep the registration, so local objects can be changed and dropped
// freely. Expected failures go through Raised, which turns a thrown DbError into its code for
// comparison.
class MsiTableDescriptionTest : public platform::testing::PlatformTest {};

// Gives 0 when nothing was thrown, so a check for a real code also fails if the call succeeds.
// Other exception types pass through to the test framework.
std::uint32_t Raised(const std::function<void()>& f) {
  try {
    f();
  } catch (const Msi::DbError& e) {
    return e.GetCode();
  }
  return 0;
}

TEST_F(MsiTableDescriptionTest, FirstDescriptionOfANameStaysRegistered) {
  // The first is the one the start-up list made.
  const Msi::FeatureTableDescription& first = Msi::Singleton<Msi::FeatureTableDescription>::Instance();
  EXPECT_EQ(Msi::FindTableDescription(u"Feature"), &first);
  {
    // Neither the making nor the destruction of a second description of the name may touch the
    // first one's entry.
    Msi::FeatureTableDescription second;
    EXPECT_EQ(Msi::FindTableDescription(u"Feature"), &first);
  }
  EXPECT_EQ(Msi::FindTableDescription(u"Feature"), &first);
  EXPECT_EQ(Msi::FindTableDescription(u"feature"), nullptr);
}

TEST_F(MsiTableDescriptionTest, Columns) {
  Msi::FeatureTableDescription feature;
  EXPECT_EQ(feature.Name(), u"Feature");
  EXPECT_EQ(feature.GetColumn(7).name, u"Attributes");
  EXPECT_EQ(Raised([&] { feature.GetColumn(8); }), 1136u);
  // Column names are matched by case, as table names are.
  EXPECT_EQ(feature.FindColumn(u"feature"), nullptr);
  ASSERT_NE(feature.FindColumn(u"Title"), nullptr);
  EXPECT_FALSE(feature.FindColumn(u"Title")->localizable);

  EXPECT_EQ(Raised([&] { feature.AddColumn(3, u"Extra", u"SHORT"); }), 1135u);
  EXPECT_EQ(feature.GetColumn(3).name, u"Description");  // unchanged
  // A type text that is refused must add nothing, so index 8 is still undescribed on the next
  // line.
  EXPECT_EQ(Raised([&] { feature.AddColumn(8, u"Extra", u"BLOB"); }), 1132u);
  EXPECT_EQ(Raised([&] { feature.GetColumn(8); }), 1136u);

  // The stale entry shows that the map is replaced and not merged into.
  std::map<std::u16string, const Msi::MsiColumn*> by_name{{u"stale", nullptr}};
  feature.ColumnsByName(by_name);
  EXPECT_EQ(by_name.size(), 8u);
  EXPECT_EQ(by_name.count(u"stale"), 0u);
  EXPECT_EQ(by_name[u"Level"], &feature.GetColumn(5));

  Msi::MsiTableDescription twice(u"Twice");
  twice.AddColumn(0, u"A", u"SHORT");
  twice.AddColumn(1, u"A", u"LONG");
  twice.ColumnsByName(by_name);
  EXPECT_EQ(by_name[u"A"], &twice.GetColumn(0));  // the earlier column keeps the name
}

TEST_F(MsiTableDescriptionTest, KeyCounts) {
  EXPECT_EQ(Msi::UpgradeTableDescription().KeyColumnCount(), 5u);
  EXPECT_EQ(Msi::ClassTableDescription().KeyColumnCount(), 3u);
  // TypeLib writes PRIMARY KEY before NOT NULL, and its keys are counted all the same.
  EXPECT_EQ(Msi::TypeLibTableDescription().KeyColumnCount(), 3u);
  EXPECT_EQ(Msi::FeatureComponentsTableDescription().KeyColumnCount(), 2u);
  EXPECT_EQ(Msi::FeatureTableDescription().KeyColumnCount(), 1u);
  EXPECT_EQ(Msi::PatchMetadataTableDescription().KeyColumnCount(), 2u);
}

TEST_F(MsiTableDescriptionTest, CreateTableStatements) {
  EXPECT_EQ(Msi::BinaryTableDescription().CreateTableStatement(),
            u"Create Table `Binary` (`Name` CHAR(72) NOT NULL, `Data` OBJECT NOT NULL PRIMARY KEY `Name`)");
  // PRIMARY KEY leaves the column texts and becomes one closing clause, with the five key names in
  // index order.
  EXPECT_EQ(Msi::UpgradeTableDescription().CreateTableStatement(),
            u"Create Table `Upgrade` (`UpgradeCode` CHAR(38) NOT NULL, `VersionMin` CHAR(20), `VersionMax` CHAR(20), "
            u"`Language` CHAR(255), `Attributes` LONG NOT NULL, `Remove` CHAR(255), `ActionProperty` CHAR(72) NOT "
            u"NULL PRIMARY KEY `UpgradeCode`, `VersionMin`, `VersionMax`, `Language`, `Attributes`)");
  Msi::MsiTableDescription keyless(u"Keyless");
  keyless.AddColumn(0, u"Value", u"LONGCHAR LOCALIZABLE");
  EXPECT_EQ(keyless.CreateTableStatement(), u"Create Table `Keyless` (`Value` LONGCHAR LOCALIZABLE)");
}

TEST_F(MsiTableDescriptionTest, NamesSplicedIntoSqlMustBeIdentifiers) {
  // The constructor and AddColumn accept such names; the check comes when the SQL text is built.
  Msi::MsiTableDescription quoted(u"Bad` (`x` SHORT)--");
  quoted.AddColumn(0, u"Name", u"SHORT");
  EXPECT_EQ(Raised([&] { quoted.CreateTableStatement(); }), 1133u);
  Msi::MsiTableDescription column(u"Good");
  column.AddColumn(0, u"a`b", u"SHORT");
  EXPECT_EQ(Raised([&] { column.CreateTableStatement(); }), 1133u);
  for (const char16_t* ok : {u"Feature_", u"_Tables", u"UpgradedFiles_OptionalData", u"A.B1"}) {
    EXPECT_TRUE(Msi::IsIdentifier(ok));
  }
  for (const char16_t* bad : {u"", u"1abc", u"a b", u"a'b", u"a`b"}) EXPECT_FALSE(Msi::IsIdentifier(bad));
}

}  // namespace
