// The ODBC rows over the package of model_rows_package.h: data sources,
// drivers and translators with their related rows, the Registration rule,
// and the attribute lists with their digest keys, read once each with the
// owner's key bound (an apostrophe in it too).
#include "msi/tables/msi_odbc_data_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msi/core/digest_key.h"
#include "msi/core/testing/error_chain.h"
#include "msi/tables/msi_component.h"
#include "msi/tables/msi_file.h"
#include "msi/tables/msi_odbc_driver.h"
#include "msi/tables/msi_odbc_translator.h"
#include "msi/tables/testing/model_rows_package.h"
#include "platform/base/utf.h"

namespace {

using Msi::testing::CodeOf;

class MsiOdbcTest : public Msi::testing::ModelRowsTest {
 protected:
  void SetUp() override {
    ModelRowsTest::SetUp();
    Open(false);
  }
  static std::u16string AttributeKey(const std::u16string& owner, const std::u16string& name) {
    return Msi::DigestKey({Msi::DigestPart::Text(owner), Msi::DigestPart::Text(name)});
  }
};

TEST_F(MsiOdbcTest, RowsGiveTheirColumnsAndTheRowsTheyName) {
  Msi::MsiODBCDataSource* sales = package_->GetODBCDataSource(u"Sales");
  ASSERT_NE(sales, nullptr);
  EXPECT_EQ(sales->DataSource(), u"Sales");
  EXPECT_EQ(sales->Component(), package_->GetComponent(u"Core"));
  EXPECT_EQ(sales->Description(), u"Sales figures");
  EXPECT_EQ(sales->DriverDescription(), u"Widget SQL");
  EXPECT_FALSE(sales->Registration());
  EXPECT_TRUE(package_->GetODBCDataSource(u"O'Neil")->Registration());

  Msi::MsiODBCDriver* driver = package_->GetODBCDriver(u"WidgetSql");
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(driver->Driver(), u"WidgetSql");
  EXPECT_EQ(driver->Description(), u"Widget SQL");
  EXPECT_EQ(driver->Component(), package_->GetComponent(u"Core"));
  EXPECT_EQ(driver->File(), package_->GetFile(u"core.dll"));
  EXPECT_EQ(driver->SetupFile(), package_->GetFile(u"setup.dll"));
  Msi::MsiODBCTranslator* translator = package_->GetODBCTranslator(u"Latin1");
  ASSERT_NE(translator, nullptr);
  EXPECT_EQ(translator->Translator(), u"Latin1");
  EXPECT_EQ(translator->File(), package_->GetFile(u"core.dll"));
  EXPECT_EQ(translator->SetupFile(), nullptr);  // File_Setup is null
  EXPECT_EQ(package_->GetODBCDriver(u"Latin1"), nullptr);

  // Setters take the keys of the rows they are given, or empty for none.
  translator->SetComponent(nullptr);
  EXPECT_TRUE(translator->IsRegistered());
  EXPECT_EQ(translator->Component(), nullptr);
  translator->SetFile(package_->GetFile(u"setup.dll"));
  EXPECT_EQ(translator->File(), package_->GetFile(u"setup.dll"));
  sales->SetComponent(nullptr);
  EXPECT_EQ(sales->Component(), nullptr);
  sales->SetComponent(package_->GetComponent(u"Core"));
  EXPECT_EQ(sales->Component(), package_->GetComponent(u"Core"));
}

TEST_F(MsiOdbcTest, RegistrationIsZeroOrOne) {
  Msi::MsiODBCDataSource* sales = package_->GetODBCDataSource(u"Sales");
  sales->SetRegistration(1);
  EXPECT_TRUE(sales->Registration());
  EXPECT_TRUE(sales->IsRegistered());
  sales->SetRegistration(0);
  EXPECT_FALSE(sales->Registration());
  for (std::int32_t refused : {2, -1, 10}) {
    SCOPED_TRACE(refused);
    sales->Unregister();
    EXPECT_EQ(CodeOf([&] { sales->SetRegistration(refused); }), 5u);
    EXPECT_FALSE(sales->Registration());
    EXPECT_FALSE(sales->IsRegistered());
  }
  // A row that holds another number, or none, does not read.
  Msi::MsiTable& table = package_->Database().GetTable(u"ODBCDataSource");
  for (const char16_t* text : {u"2", u"", u"-1"}) {
    SCOPED_TRACE(platform::ToUtf8(text));
    Msi::MsiRow* row = table.NewRow();
    sales->WriteRow(*row);
    row->Value(u"Registration") = text;
    Msi::MsiODBCDataSource read;
    read.ReadRow(*row);
    EXPECT_EQ(CodeOf([&] { read.Registration(); }), 5u);
  }
}

TEST_F(MsiOdbcTest, AttributeListsReadTheirOwnersRowsOnce) {
  Msi::MsiODBCDataSource* sales = package_->GetODBCDataSource(u"Sales");
  auto first = sales->SourceAttributes();
  const std::uint64_t views = ViewsOpened();
  auto second = sales->SourceAttributes();
  EXPECT_EQ(ViewsOpened(), views);
  std::vector<std::pair<std::u16string, std::u16string>> listed;
  for (; first->IsValid(); first->Next()) {
    Msi::IMsiODBCSourceAttribute* a = first->Current();
    EXPECT_EQ(a->DataSource(), sales);
    // The value is evaluated against the package (one level: a property's
    // value is not evaluated again).
    listed.push_back({a->Attribute(), a->Value()});
  }
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::pair<std::u16string, std::u16string>>{
                        {u"Database", u"sales"}, {u"Server", u"db.[ProductName].example.com"}}));
  EXPECT_TRUE(second->IsValid());
  sales->SourceAttributes();
  EXPECT_EQ(ViewsOpened(), views);

  // A key with an apostrophe selects exactly its own rows.
  auto staff = package_->GetODBCDataSource(u"O'Neil")->SourceAttributes();
  ASSERT_TRUE(staff->IsValid());
  EXPECT_EQ(staff->Current()->Value(), u"staff.example.com");
  staff->Next();
  EXPECT_FALSE(staff->IsValid());

  // The same attribute name under two sources: two rows, two keys; a key
  // made of the columns swapped is another key.
  Msi::MsiODBCSourceAttribute* sales_server = package_->GetODBCSourceAttribute(AttributeKey(u"Sales", u"Server"));
  Msi::MsiODBCSourceAttribute* staff_server = package_->GetODBCSourceAttribute(AttributeKey(u"O'Neil", u"Server"));
  ASSERT_NE(sales_server, nullptr);
  ASSERT_NE(staff_server, nullptr);
  EXPECT_NE(sales_server, staff_server);
  EXPECT_EQ(package_->GetODBCSourceAttribute(AttributeKey(u"Server", u"Sales")), nullptr);

  // Driver attributes are found once their driver's list read them.
  EXPECT_EQ(package_->GetODBCAttribute(AttributeKey(u"WidgetSql", u"APILevel")), nullptr);
  auto driver_attributes = package_->GetODBCDriver(u"WidgetSql")->Attributes();
  Msi::MsiODBCAttribute* level = package_->GetODBCAttribute(AttributeKey(u"WidgetSql", u"APILevel"));
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->Driver(), package_->GetODBCDriver(u"WidgetSql"));
  EXPECT_EQ(level->Value(), u"1");
  // The list stays as first read: a row written since does not join it.
  auto port = std::make_unique<Msi::MsiODBCSourceAttribute>(package_.get());
  port->SetDataSource(sales);
  port->SetAttribute(u"Port");
  ASSERT_TRUE(package_->Attach(port));
  package_->Commit();
  int count = 0;
  for (auto again = sales->SourceAttributes(); again->IsValid(); again->Next()) ++count;
  EXPECT_EQ(count, 2);

  // A source without rows lists none.
  auto none = std::make_unique<Msi::MsiODBCDataSource>(package_.get())->SourceAttributes();
  EXPECT_FALSE(none->IsValid());
}

TEST_F(MsiOdbcTest, AnAttributesKeyIsMadeOnceBothColumnsAreSet) {
  auto attribute = std::make_unique<Msi::MsiODBCSourceAttribute>(package_.get());
  EXPECT_EQ(attribute->Key(), u"");
  attribute->SetDataSource(package_->GetODBCDataSource(u"Sales"));
  EXPECT_EQ(attribute->Key(), u"");
  attribute->SetAttribute(u"Port");
  const std::u16string key = attribute->Key();
  EXPECT_EQ(key, AttributeKey(u"Sales", u"Port"));
  // Kept for the object's life, whatever the columns say later.
  attribute->SetDataSource(package_->GetODBCDataSource(u"O'Neil"));
  attribute->SetAttribute(u"Host");
  EXPECT_EQ(attribute->Key(), key);
  EXPECT_EQ(attribute->DataSource(), package_->GetODBCDataSource(u"O'Neil"));
  attribute->SetDataSource(nullptr);
  EXPECT_EQ(attribute->DataSource(), nullptr);
}

}  // namespace
