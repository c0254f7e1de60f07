// Environment, DuplicateFile and ServiceInstall rows over the package of
// model_rows_package.h: formatted and integer columns, the related rows,
// the folder of a duplicate, and a service's dependencies split into the
// package's services, load-order groups and other services.
#include "msi/tables/msi_service_install.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msi/core/testing/error_chain.h"
#include "msi/tables/msi_component.h"
#include "msi/tables/msi_directory.h"
#include "msi/tables/msi_duplicate_file.h"
#include "msi/tables/msi_environment.h"
#include "msi/tables/msi_file.h"
#include "msi/tables/msi_property.h"
#include "msi/tables/testing/model_rows_package.h"
#include "platform/base/utf.h"

namespace {

using Msi::testing::CodeOf;
using Texts = std::vector<std::u16string>;

TEST(ServiceDependenciesTest, TheListSplitsAtEverySeparator) {
  struct Case {
    const char16_t* text;
    Texts items;
  };
  const Case cases[] = {
      {u"A[~]B[~][~]", {u"A", u"B"}},
      {u"one[~]two[~]three[~]", {u"one", u"two", u"three"}},
      {u"x[~]yz[~]abc[~]", {u"x", u"yz", u"abc"}},
      // A last item without a separator after it is a dependency too.
      {u"A[~]B", {u"A", u"B"}},
      {u"Lone", {u"Lone"}},
      {u"", {}},
      {u"[~][~]", {}},
      {u"[~]A[~][~]B[~]", {u"A", u"B"}},
      {u"+Net[~]", {u"+Net"}},
      {u"A[~", {u"A[~"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.text));
    EXPECT_EQ(Msi::MsiServiceInstall::SplitDependencies(c.text), c.items);
  }
}

class ComponentRowsTest : public Msi::testing::ModelRowsTest {
 protected:
  void SetUp() override {
    ModelRowsTest::SetUp();
    Open(true);
  }
};

TEST_F(ComponentRowsTest, ServiceColumnsAreEvaluatedAndRead) {
  Msi::MsiServiceInstall* service = package_->GetServiceInstall(u"WidgetSvc");
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->ServiceInstall(), u"WidgetSvc");
  EXPECT_EQ(service->Name(), u"Widget");
  EXPECT_EQ(service->DisplayName(), u"Widget Service");
  EXPECT_EQ(service->ServiceType(), 16);
  EXPECT_EQ(service->StartType(), 2);
  EXPECT_EQ(service->ErrorControl(), 1);
  EXPECT_EQ(service->LoadOrderGroup(), u"Base");
  EXPECT_EQ(service->Dependencies(), u"Helper[~]+Net[~]Tcpip[~]HelperSvc[~][~]");
  EXPECT_EQ(service->StartName(), u".\\widget");
  EXPECT_EQ(service->Password(), u"secret");
  EXPECT_EQ(service->Arguments(), u"-run");
  EXPECT_EQ(service->Component(), package_->GetComponent(u"Core"));
  EXPECT_EQ(service->Description(), u"Runs Widget");

  // Integer columns that are no number cannot be read.
  Msi::MsiTable& table = package_->Database().GetTable(u"ServiceInstall");
  Msi::MsiRow* row = table.NewRow();
  service->WriteRow(*row);
  row->Value(u"StartType") = u"";
  row->Value(u"ErrorControl") = u"high";
  Msi::MsiServiceInstall read(package_.get());
  read.ReadRow(*row);
  EXPECT_EQ(CodeOf([&] { read.StartType(); }), 5u);
  EXPECT_EQ(CodeOf([&] { read.ErrorControl(); }), 5u);
  EXPECT_EQ(read.ServiceType(), 16);
}

TEST_F(ComponentRowsTest, DependenciesSplitIntoServicesGroupsAndOthers) {
  Msi::MsiServiceInstall* service = package_->GetServiceInstall(u"WidgetSvc");
  Texts services;
  for (auto it = service->DependentServices(); it->IsValid(); it->Next()) {
    ASSERT_NE(it->Current(), nullptr);
    services.push_back(it->Current()->ServiceInstall());
  }
  // Helper is a ServiceInstall key; HelperSvc only the Name of that row.
  EXPECT_EQ(services, Texts{u"Helper"});
  Texts groups = {u"left over"};
  service->GroupDependencies(groups);
  EXPECT_EQ(groups, Texts{u"+Net"});
  Texts external = {u"left over"};
  service->ExternalDependencies(external);
  EXPECT_EQ(external, (Texts{u"Tcpip", u"HelperSvc"}));

  // A service without dependencies has none of any kind.
  Msi::MsiServiceInstall* helper = package_->GetServiceInstall(u"Helper");
  EXPECT_FALSE(helper->DependentServices()->IsValid());
  helper->GroupDependencies(groups);
  EXPECT_TRUE(groups.empty());
  EXPECT_EQ(helper->DisplayName(), u"Helper");
}

TEST_F(ComponentRowsTest, EnvironmentRowsGiveTheirEvaluatedValue) {
  auto it = package_->GetComponent(u"Core")->Environments();
  ASSERT_TRUE(it->IsValid());
  Msi::IMsiEnvironment* path = it->Current();
  EXPECT_EQ(path->Environment(), u"WidgetPath");
  EXPECT_EQ(path->Name(), u"=-*PATH");
  EXPECT_EQ(path->Value(), u"\\Widget\\bin");
  EXPECT_EQ(path->Component(), package_->GetComponent(u"Core"));
  const Msi::IMsiEnvironment* read_only = path;
  EXPECT_EQ(read_only->Component(), path->Component());
}

TEST_F(ComponentRowsTest, ADuplicatesFolderComesFromAPropertyOrADirectory) {
  Msi::MsiDuplicateFile* copy = package_->GetDuplicateFile(u"CoreCopy");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->FileKey(), u"CoreCopy");
  EXPECT_EQ(copy->File(), package_->GetFile(u"core.dll"));
  EXPECT_EQ(copy->Component(), package_->GetComponent(u"Core"));
  EXPECT_EQ(copy->DestName(), u"copy.dll");
  // A directory key: the directory's target path.
  EXPECT_EQ(copy->DestFolder(), package_->GetDirectory(u"DATADIR")->TargetPath());
  // A property wins over a directory of the same name, also when empty.
  Msi::MsiDuplicateFile* desk = package_->GetDuplicateFile(u"CoreDesk");
  EXPECT_EQ(desk->DestFolder(), u"C:\\Users\\Public\\Desktop\\");
  package_->SetProperty(u"DATADIR", u"");
  EXPECT_EQ(copy->DestFolder(), u"");
  package_->SetProperty(u"DATADIR", u"D:\\Data\\");
  EXPECT_EQ(copy->DestFolder(), u"D:\\Data\\");

  // Neither a property nor a directory: Msi::Error 101.
  Msi::MsiTable& table = package_->Database().GetTable(u"DuplicateFile");
  Msi::MsiRow* row = table.NewRow();
  copy->WriteRow(*row);
  row->Value(u"DestFolder") = u"NOWHERE";
  Msi::MsiDuplicateFile lost(package_.get());
  lost.ReadRow(*row);
  EXPECT_EQ(CodeOf([&] { lost.DestFolder(); }), 101u);
}

}  // namespace
