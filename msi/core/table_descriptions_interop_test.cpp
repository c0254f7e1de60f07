// Every table description creates its table on a new database; msiinfo export
// shows the columns, types and keys transcribed in testdata/msi/table_heads.txt.
#include "msi/core/table_descriptions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

#include "platform/base/utf.h"
#include "platform/msi/msi.h"
#include "platform/msi/testing/msi_fixture.h"
#include "platform/win32/kernel/error_codes.h"

namespace {

class TableDescriptionsInteropTest : public platform::testing::MsiTest {};

std::vector<std::unique_ptr<Msi::MsiTableDescription>> AllDescriptions() {
  std::vector<std::unique_ptr<Msi::MsiTableDescription>> all;
  all.push_back(std::make_unique<Msi::FeatureTableDescription>());
  all.push_back(std::make_unique<Msi::DirectoryTableDescription>());
  all.push_back(std::make_unique<Msi::RegistryTableDescription>());
  all.push_back(std::make_unique<Msi::ComponentTableDescription>());
  all.push_back(std::make_unique<Msi::FeatureComponentsTableDescription>());
  all.push_back(std::make_unique<Msi::FileTableDescription>());
  all.push_back(std::make_unique<Msi::ShortcutTableDescription>());
  all.push_back(std::make_unique<Msi::BinaryTableDescription>());
  all.push_back(std::make_unique<Msi::MediaTableDescription>());
  all.push_back(std::make_unique<Msi::PropertyTableDescription>());
  all.push_back(std::make_unique<Msi::CustomActionTableDescription>());
  all.push_back(std::make_unique<Msi::MsiFileHashTableDescription>());
  all.push_back(std::make_unique<Msi::ExtensionTableDescription>());
  all.push_back(std::make_unique<Msi::MIMETableDescription>());
  all.push_back(std::make_unique<Msi::VerbTableDescription>());
  all.push_back(std::make_unique<Msi::ClassTableDescription>());
  all.push_back(std::make_unique<Msi::ProgIdTableDescription>());
  all.push_back(std::make_unique<Msi::AppIdTableDescription>());
  all.push_back(std::make_unique<Msi::IconTableDescription>());
  all.push_back(std::make_unique<Msi::ODBCDataSourceTableDescription>());
  all.push_back(std::make_unique<Msi::TypeLibTableDescription>());
  all.push_back(std::make_unique<Msi::MsiAssemblyTableDescription>());
  all.push_back(std::make_unique<Msi::MsiAssemblyNameTableDescription>());
  all.push_back(std::make_unique<Msi::FontTableDescription>());
  all.push_back(std::make_unique<Msi::EnvironmentTableDescription>());
  all.push_back(std::make_unique<Msi::DuplicateFileTableDescription>());
  all.push_back(std::make_unique<Msi::ServiceInstallTableDescription>());
  all.push_back(std::make_unique<Msi::ODBCTranslatorTableDescription>());
  all.push_back(std::make_unique<Msi::ODBCSourceAttributeTableDescription>());
  all.push_back(std::make_unique<Msi::ODBCDriverTableDescription>());
  all.push_back(std::make_unique<Msi::ODBCAttributeTableDescription>());
  all.push_back(std::make_unique<Msi::IniFileTableDescription>());
  all.push_back(std::make_unique<Msi::MoveFileTableDescription>());
  all.push_back(std::make_unique<Msi::IsolatedComponentTableDescription>());
  all.push_back(std::make_unique<Msi::CreateFolderTableDescription>());
  all.push_back(std::make_unique<Msi::InstallExecuteSequenceTableDescription>());
  all.push_back(std::make_unique<Msi::UpgradeTableDescription>());
  all.push_back(std::make_unique<Msi::RestrictedProductsTableDescription>());
  all.push_back(std::make_unique<Msi::ControlTableDescription>());
  all.push_back(std::make_unique<Msi::ComboBoxTableDescription>());
  all.push_back(std::make_unique<Msi::RadioButtonTableDescription>());
  all.push_back(std::make_unique<Msi::DialogTableDescription>());
  all.push_back(std::make_unique<Msi::UpgradeNonMsiTableDescription>());
  all.push_back(std::make_unique<Msi::ImageFamiliesTableDescription>());
  all.push_back(std::make_unique<Msi::UpgradedImagesTableDescription>());
  all.push_back(std::make_unique<Msi::TargetImagesTableDescription>());
  all.push_back(std::make_unique<Msi::UpgradedFiles_OptionalDataTableDescription>());
  all.push_back(std::make_unique<Msi::PropertiesTableDescription>());
  all.push_back(std::make_unique<Msi::PatchSequenceTableDescription>());
  all.push_back(std::make_unique<Msi::PatchMetadataTableDescription>());
  return all;
}

// table name -> its three head lines.
std::map<std::string, std::string> ExpectedHeads() {
  std::ifstream in(std::string(TESTDATA_DIR) + "/msi/table_heads.txt");
  std::map<std::string, std::string> heads;
  std::vector<std::string> block;
  std::string line;
  auto flush = [&] {
    if (block.size() == 3) {
      std::string table = block[2].substr(0, block[2].find('\t'));
      heads[table] = block[0] + "\n" + block[1] + "\n" + block[2] + "\n";
    }
    block.clear();
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '#') continue;
    if (line.empty()) {
      flush();
    } else {
      block.push_back(line);
    }
  }
  flush();
  return heads;
}

TEST_F(TableDescriptionsInteropTest, EachCreatesItsTable) {
  std::u16string path = BuildPackage("new");
  MSIHANDLE db = 0;
  ASSERT_EQ(MsiOpenDatabaseW(path.c_str(), MSIDBOPEN_TRANSACT, &db), ERROR_SUCCESS);
  auto all = AllDescriptions();
  ASSERT_EQ(all.size(), 50u);
  for (const auto& d : all) {
    SCOPED_TRACE(platform::ToUtf8(d->Name()));
    MSIHANDLE view = 0;
    ASSERT_EQ(MsiDatabaseOpenViewW(db, d->CreateTableStatement().c_str(), &view), ERROR_SUCCESS);
    EXPECT_EQ(MsiViewExecute(view, 0), ERROR_SUCCESS);
    MsiCloseHandle(view);
  }
  ASSERT_EQ(MsiDatabaseCommit(db), ERROR_SUCCESS);
  ASSERT_EQ(MsiCloseHandle(db), ERROR_SUCCESS);

  std::map<std::string, std::string> heads = ExpectedHeads();
  ASSERT_EQ(heads.size(), 50u);
  for (const auto& d : all) {
    std::string table = platform::ToUtf8(d->Name());
    SCOPED_TRACE(table);
    std::string exported = ExportTable("new", table);
    std::size_t end = 0;
    for (int i = 0; i < 3 && end != std::string::npos; ++i) end = exported.find('\n', end == 0 ? 0 : end + 1);
    ASSERT_NE(end, std::string::npos) << exported;
    EXPECT_EQ(exported.substr(0, end + 1), heads[table]);
  }
}

}  // namespace
