// Every row class of the dialog, execute-sequence, ODBC, environment,
// duplicate-file, service, COM class, type-library, ini-file, move-file and
// created-folder tables over one package imported with msibuild: each row is
// reached through the model, and written back unchanged (msidump before and
// after), and the setters' changes are what msiinfo exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "msi/core/testing/error_chain.h"
#include "msi/tables/msi_child_tables.h"
#include "msi/tables/msi_class.h"
#include "msi/tables/msi_combo_box.h"
#include "msi/tables/msi_component.h"
#include "msi/tables/msi_dialog.h"
#include "msi/tables/msi_feature.h"
#include "msi/tables/msi_file.h"
#include "msi/tables/msi_icon.h"
#include "msi/tables/msi_install_execute_sequence.h"
#include "msi/tables/msi_mime.h"
#include "msi/tables/msi_odbc_data_source.h"
#include "msi/tables/msi_odbc_driver.h"
#include "msi/tables/msi_odbc_translator.h"
#include "msi/tables/msi_prog_id.h"
#include "msi/tables/msi_radio_group.h"
#include "msi/tables/msi_verb.h"
#include "msi/tables/testing/model_rows_package.h"
#include "platform/base/utf.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// msiinfo lists a table's rows in no fixed order.
Rows Sorted(Rows rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The row objects a walk reached, by table.
class Reached {
 public:
  template <class I>
  void Add(const char* table, I* row) {
    ASSERT_NE(row, nullptr) << table;
    auto* storable = dynamic_cast<Msi::IMsiStorable*>(row);
    ASSERT_NE(storable, nullptr) << table;
    by_table_[table].insert(storable);
  }
  template <class I>
  void AddAll(const char* table, std::unique_ptr<Msi::IMsiIterator<I>> it) {
    for (; it->IsValid(); it->Next()) Add(table, it->Current());
  }
  std::size_t Count(const std::string& table) const {
    auto hit = by_table_.find(table);
    return hit == by_table_.end() ? 0 : hit->second.size();
  }
  void RegisterAll(Msi::MsiDatabaseInterface& database) {
    for (auto& [table, rows] : by_table_) {
      for (Msi::IMsiStorable* row : rows) database.Register(row);
    }
  }
  std::vector<std::string> Tables() const {
    std::vector<std::string> names;
    for (const auto& entry : by_table_) names.push_back(entry.first);
    return names;
  }

 private:
  std::map<std::string, std::set<Msi::IMsiStorable*>> by_table_;
};

class ModelRowsRoundTripTest : public Msi::testing::ModelRowsTest {
 protected:
  // Every row of the package's tables of these row classes, reached the
  // ways the model offers.
  Reached Walk() {
    Reached reached;
    reached.AddAll("InstallExecuteSequence", package_->InstallExecuteSequences());
    for (auto dialogs = package_->Dialogs(); dialogs->IsValid(); dialogs->Next()) {
      Msi::IMsiDialog* dialog = dialogs->Current();
      reached.Add("Dialog", dialog);
      for (const auto& row : ExportRows(ExportTable("rows", "Control"))) {
        if (row[0] != platform::ToUtf8(dialog->Dialog())) continue;
        Msi::MsiControl* control =
            package_->GetControl(Msi::MsiControl::KeyOf(dialog->Dialog(), platform::ToUtf16(row[1])));
        reached.Add("Control", control);
        if (auto* group = dynamic_cast<Msi::IMsiRadioGroup*>(control)) {
          for (group->First(); group->IsValid(); group->Next()) reached.Add("RadioButton", group->Current());
        }
        if (auto* box = dynamic_cast<Msi::IMsiComboBox*>(control)) {
          for (box->First(); box->IsValid(); box->Next()) reached.Add("ComboBox", box->Current());
        }
      }
    }
    // The radio buttons of a property no control shows are read by no one.
    Msi::MsiComponent* core = package_->GetComponent(u"Core");
    for (auto it = core->ODBCDataSources(); it->IsValid(); it->Next()) {
      reached.Add("ODBCDataSource", it->Current());
      reached.AddAll("ODBCSourceAttribute", it->Current()->SourceAttributes());
    }
    for (auto it = core->ODBCDrivers(); it->IsValid(); it->Next()) {
      reached.Add("ODBCDriver", it->Current());
      reached.AddAll("ODBCAttribute", it->Current()->Attributes());
    }
    reached.AddAll("ODBCTranslator", core->ODBCTranslators());
    reached.AddAll("Environment", core->Environments());
    reached.AddAll("DuplicateFile", core->DuplicateFiles());
    reached.AddAll("ServiceInstall", core->ServiceInstalls());
    for (auto it = core->Classes(); it->IsValid(); it->Next()) {
      Msi::IMsiClass* com = it->Current();
      reached.Add("Class", com);
      if (com->Icon() != nullptr) reached.Add("Icon", com->Icon());
      for (auto ids = com->ProgIds(); ids->IsValid(); ids->Next()) {
        reached.Add("ProgId", ids->Current());
        reached.AddAll("ProgId", ids->Current()->ProgIds());
      }
    }
    for (auto it = core->Extensions(); it->IsValid(); it->Next()) {
      reached.Add("Extension", it->Current());
      reached.AddAll("Verb", it->Current()->Verbs());
      reached.AddAll("MIME", it->Current()->MIMEs());
    }
    reached.AddAll("TypeLib", core->TypeLibs());
    reached.AddAll("AppId", core->AppIds());
    reached.AddAll("IniFile", core->IniFiles());
    reached.AddAll("MoveFile", core->MoveFiles());
    reached.AddAll("CreateFolder", core->CreateFolders());
    return reached;
  }
};

TEST_F(ModelRowsRoundTripTest, EveryRowWrittenBackLeavesThePackageAsItWas) {
  const std::map<std::string, std::string> before = DumpPackage("rows");
  Open(false);
  Reached reached = Walk();
  for (const std::string& table : reached.Tables()) {
    SCOPED_TRACE(table);
    std::size_t rows = ExportRows(ExportTable("rows", table)).size();
    if (table == "RadioButton") --rows;  // OTHER: no control shows it
    EXPECT_EQ(reached.Count(table), rows);
  }
  EXPECT_EQ(reached.Tables().size(), 24u);
  reached.RegisterAll(package_->Database());
  package_->Commit();
  package_.reset();
  EXPECT_EQ(DumpPackage("rows"), before);
}

TEST_F(ModelRowsRoundTripTest, OpeningAndCommittingWritesNothing) {
  const std::map<std::string, std::string> before = DumpPackage("rows");
  Open(false);
  Walk();
  package_->Commit();
  package_.reset();
  EXPECT_EQ(DumpPackage("rows"), before);
}

TEST_F(ModelRowsRoundTripTest, SettersChangeOnlyTheirRows) {
  const std::map<std::string, std::string> before = DumpPackage("rows");
  Open(false);
  Msi::MsiODBCDataSource* sales = package_->GetODBCDataSource(u"Sales");
  sales->SetDescription(u"Sales, by region");
  sales->SetRegistration(1);
  sales->SetDriverDescription(u"Widget SQL 2");
  Msi::MsiODBCDriver* driver = package_->GetODBCDriver(u"WidgetSql");
  driver->SetSetupFile(nullptr);
  driver->SetFile(package_->GetFile(u"setup.dll"));
  auto attributes = driver->Attributes();
  attributes->Current()->SetValue(u"2");
  Msi::MsiODBCTranslator* translator = package_->GetODBCTranslator(u"Latin1");
  translator->SetSetupFile(package_->GetFile(u"setup.dll"));
  translator->SetDescription(u"Latin-1");
  Msi::MsiIniFile* ini = package_->GetIniFile(u"WidgetIni");
  ini->SetSection(u"Paths");
  ini->SetAction(3);
  Msi::MsiMoveFile* move = package_->GetMoveFile(u"OldLogs");
  move->SetOptions(0);
  move->SetDestName(u"older.log");
  package_->Commit();
  package_.reset();

  const std::map<std::string, std::string> after = DumpPackage("rows");
  std::set<std::string> changed;
  for (const auto& [file, text] : after) {
    auto was = before.find(file);
    if (was == before.end() || was->second != text) changed.insert(file);
  }
  EXPECT_EQ(changed, (std::set<std::string>{"ODBCDataSource.idt", "ODBCDriver.idt", "ODBCAttribute.idt",
                                            "ODBCTranslator.idt", "IniFile.idt", "MoveFile.idt"}));
  EXPECT_EQ(Sorted(ExportRows(ExportTable("rows", "ODBCDataSource"))),
            (Rows{{"O'Neil", "Core", "Staff", "Widget SQL", "1"},
                  {"Sales", "Core", "Sales, by region", "Widget SQL 2", "1"}}));
  EXPECT_EQ(Sorted(ExportRows(ExportTable("rows", "ODBCDriver"))),
            (Rows{{"WidgetSql", "Core", "Widget SQL", "setup.dll", ""}}));
  EXPECT_EQ(Sorted(ExportRows(ExportTable("rows", "ODBCAttribute"))),
            (Rows{{"WidgetSql", "APILevel", "2"}, {"WidgetSql", "FileUsage", "0"}}));
  EXPECT_EQ(Sorted(ExportRows(ExportTable("rows", "ODBCTranslator"))),
            (Rows{{"Latin1", "Core", "Latin-1", "core.dll", "setup.dll"}}));
  EXPECT_EQ(Sorted(ExportRows(ExportTable("rows", "IniFile"))),
            (Rows{{"BadIni", "bad.ini", "", "Main", "Key", "v", "2", "Core"},
                  {"WidgetIni", "widget.ini", "INSTALLDIR", "Paths", "Path", "[INSTALLDIR]", "3", "Core"}}));
  EXPECT_EQ(Sorted(ExportRows(ExportTable("rows", "MoveFile"))),
            (Rows{{"OldLogs", "Core", "*.log", "older.log", "INSTALLDIR", "DATADIR", "0"}}));
}

TEST_F(ModelRowsRoundTripTest, AuthoredRowsAreWrittenAsAuthored) {
  Open(false);
  Msi::MsiComponent* core = package_->GetComponent(u"Core");
  auto ini = std::make_unique<Msi::MsiIniFile>(package_.get());
  Msi::MsiIniFile* new_ini = ini.get();
  new_ini->SetIniFile(u"NewIni");
  new_ini->SetFileName(u"new.ini");
  new_ini->SetDirProperty(u"DATADIR");
  new_ini->SetSection(u"Main");
  new_ini->SetIniKey(u"Level");
  new_ini->SetValue(u"[MODE]");
  new_ini->SetAction(1);
  new_ini->SetComponent(core);
  ASSERT_TRUE(package_->Attach(ini));

  auto move = std::make_unique<Msi::MsiMoveFile>(package_.get());
  Msi::MsiMoveFile* new_move = move.get();
  new_move->SetFileKey(u"NewMove");
  new_move->SetComponent(core);
  new_move->SetSourceName(u"a.txt");
  new_move->SetDestName(u"b.txt");
  new_move->SetSourceFolder(u"INSTALLDIR");
  new_move->SetDestFolder(u"DATADIR");
  new_move->SetOptions(1);
  ASSERT_TRUE(package_->Attach(move));

  Msi::MsiODBCDataSource* sales = package_->GetODBCDataSource(u"Sales");
  auto attribute = std::make_unique<Msi::MsiODBCSourceAttribute>(package_.get());
  attribute->SetDataSource(sales);
  attribute->SetAttribute(u"Port");
  attribute->SetValue(u"5432");
  ASSERT_TRUE(package_->Attach(attribute));
  Msi::MsiODBCDriver* driver = package_->GetODBCDriver(u"WidgetSql");
  auto driver_attribute = std::make_unique<Msi::MsiODBCAttribute>(package_.get());
  driver_attribute->SetDriver(driver);
  driver_attribute->SetAttribute(u"SQLLevel");
  driver_attribute->SetValue(u"0");
  ASSERT_TRUE(package_->Attach(driver_attribute));
  package_->Commit();
  package_.reset();

  const Rows ini_rows = ExportRows(ExportTable("rows", "IniFile"));
  EXPECT_NE(std::find(ini_rows.begin(), ini_rows.end(),
                      std::vector<std::string>{"NewIni", "new.ini", "DATADIR", "Main", "Level", "[MODE]", "1", "Core"}),
            ini_rows.end());
  EXPECT_EQ(Sorted(ExportRows(ExportTable("rows", "MoveFile"))),
            (Rows{{"NewMove", "Core", "a.txt", "b.txt", "INSTALLDIR", "DATADIR", "1"},
                  {"OldLogs", "Core", "*.log", "old.log", "INSTALLDIR", "DATADIR", "1"}}));
  const Rows sources = ExportRows(ExportTable("rows", "ODBCSourceAttribute"));
  EXPECT_NE(std::find(sources.begin(), sources.end(), std::vector<std::string>{"Sales", "Port", "5432"}), sources.end());
  EXPECT_EQ(sources.size(), 4u);
  const Rows drivers = ExportRows(ExportTable("rows", "ODBCAttribute"));
  EXPECT_NE(std::find(drivers.begin(), drivers.end(), std::vector<std::string>{"WidgetSql", "SQLLevel", "0"}),
            drivers.end());
}

TEST_F(ModelRowsRoundTripTest, TheExecuteSequenceIsReadAsItStands) {
  Open(true);
  std::map<std::u16string, std::pair<std::u16string, std::int32_t>> actions;
  for (auto it = package_->InstallExecuteSequences(); it->IsValid(); it->Next()) {
    Msi::IMsiInstallExecuteSequence* action = it->Current();
    ASSERT_NE(action, nullptr);
    actions[action->Action()] = {action->Condition(), action->Sequence()};
  }
  EXPECT_EQ(actions, (std::map<std::u16string, std::pair<std::u16string, std::int32_t>>{
                         {u"CostInitialize", {u"", 800}},
                         {u"InstallFiles", {u"NOT Installed", 4000}},
                         {u"Early", {u"", -1}},
                     }));
  Msi::MsiInstallExecuteSequence* files = package_->GetInstallExecuteSequence(u"InstallFiles");
  ASSERT_NE(files, nullptr);
  EXPECT_FALSE(files->IsRegistered());
  EXPECT_EQ(package_->GetInstallExecuteSequence(u"installfiles"), nullptr);
  // A sequence that is no number is refused when asked for, not when read.
  Msi::MsiRow* row = package_->Database().GetTable(u"InstallExecuteSequence").NewRow();
  files->WriteRow(*row);
  for (const char16_t* text : {u"", u"40a"}) {
    row->Value(u"Sequence") = text;
    Msi::MsiInstallExecuteSequence read(package_.get());
    read.ReadRow(*row);
    EXPECT_EQ(Msi::testing::CodeOf([&] { read.Sequence(); }), 5u);
  }
}

}  // namespace
