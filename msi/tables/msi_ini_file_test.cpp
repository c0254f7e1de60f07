// IniFile, MoveFile and CreateFolder rows over the package of
// model_rows_package.h: the folders their columns name, the coded Action
// and Options columns, the formatted columns, and the component links.
#include "msi/tables/msi_ini_file.h"

#include <gtest/gtest.h>

#include <string>

#include "msi/core/digest_key.h"
#include "msi/core/testing/error_chain.h"
#include "msi/tables/msi_component.h"
#include "msi/tables/msi_create_folder.h"
#include "msi/tables/msi_directory.h"
#include "msi/tables/msi_move_file.h"
#include "msi/tables/testing/model_rows_package.h"
#include "platform/base/utf.h"

namespace {

using Msi::testing::CodeOf;

class IniMoveFolderRowsTest : public Msi::testing::ModelRowsTest {
 protected:
  void SetUp() override {
    ModelRowsTest::SetUp();
    Open(false);
    ini_ = package_->GetIniFile(u"WidgetIni");
    move_ = package_->GetMoveFile(u"OldLogs");
    ASSERT_NE(ini_, nullptr);
    ASSERT_NE(move_, nullptr);
  }
  // A row object read from the row `source` writes, with one column changed.
  template <class T>
  std::unique_ptr<T> Changed(T& source, const char16_t* table, const char16_t* column, const std::u16string& value) {
    Msi::MsiRow* row = package_->Database().GetTable(table).NewRow();
    source.WriteRow(*row);
    row->Value(column) = value;
    auto read = std::make_unique<T>(package_.get());
    read->ReadRow(*row);
    return read;
  }
  Msi::MsiIniFile* ini_ = nullptr;
  Msi::MsiMoveFile* move_ = nullptr;
};

TEST_F(IniMoveFolderRowsTest, IniColumnsAreEvaluatedAndFoldersResolved) {
  EXPECT_EQ(ini_->IniFile(), u"WidgetIni");
  EXPECT_EQ(ini_->FileName(), u"widget.ini");
  EXPECT_EQ(ini_->Section(), u"Widget");
  EXPECT_EQ(ini_->IniKey(), u"Path");
  // A directory reference in formatted text ends with a backslash.
  EXPECT_EQ(ini_->Value(), package_->GetDirectory(u"INSTALLDIR")->TargetPath() + u"\\");
  EXPECT_EQ(ini_->Component(), package_->GetComponent(u"Core"));
  // A directory key: its target path; no such directory, or none: empty.
  EXPECT_EQ(ini_->DirProperty(), package_->GetDirectory(u"INSTALLDIR")->TargetPath());
  EXPECT_EQ(Changed(*ini_, u"IniFile", u"DirProperty", u"NOWHERE")->DirProperty(), u"");
  EXPECT_EQ(package_->GetIniFile(u"BadIni")->DirProperty(), u"");

  EXPECT_EQ(move_->SourceFolder(), package_->GetDirectory(u"INSTALLDIR")->TargetPath());
  EXPECT_EQ(move_->DestFolder(), package_->GetDirectory(u"DATADIR")->TargetPath());
  EXPECT_EQ(move_->SourceName(), u"*.log");
  EXPECT_EQ(move_->DestName(), u"old.log");
  EXPECT_EQ(move_->FileKey(), u"OldLogs");
  const Msi::IMsiMoveFile* read_only = move_;
  EXPECT_EQ(read_only->Component(), package_->GetComponent(u"Core"));
  EXPECT_EQ(Changed(*move_, u"MoveFile", u"SourceFolder", u"")->SourceFolder(), u"");

  // The component is kept as its key and looked up again.
  ini_->SetComponent(nullptr);
  EXPECT_EQ(ini_->Component(), nullptr);
  ini_->SetComponent(package_->GetComponent(u"Core"));
  EXPECT_EQ(ini_->Component(), package_->GetComponent(u"Core"));
  move_->SetComponent(nullptr);
  EXPECT_EQ(move_->Component(), nullptr);
}

TEST_F(IniMoveFolderRowsTest, ActionsAndOptionsHoldTheirKnownValuesOnly) {
  EXPECT_EQ(ini_->Action(), 0);
  // An action the table does not define is an error, not a value.
  Msi::MsiIniFile* bad = package_->GetIniFile(u"BadIni");
  EXPECT_EQ(CodeOf([&] { bad->Action(); }), 121u);
  EXPECT_EQ(CodeOf([&] { Changed(*ini_, u"IniFile", u"Action", u"")->Action(); }), 5u);
  struct Set {
    std::int32_t given;
    std::int32_t kept;
  };
  for (const Set& s : {Set{1, 1}, Set{3, 3}, Set{0, 0}, Set{2, 0}, Set{-1, 0}, Set{7, 0}}) {
    SCOPED_TRACE(s.given);
    ini_->Unregister();
    ini_->SetAction(s.given);
    EXPECT_EQ(ini_->Action(), s.kept);
    EXPECT_TRUE(ini_->IsRegistered());
  }

  EXPECT_EQ(move_->Options(), 1);
  for (const char16_t* text : {u"01", u"2", u"", u" 1"}) {
    SCOPED_TRACE(platform::ToUtf8(text));
    EXPECT_EQ(CodeOf([&] { Changed(*move_, u"MoveFile", u"Options", text)->Options(); }), 121u);
  }
  move_->SetOptions(0);
  EXPECT_EQ(move_->Options(), 0);
  // Another number leaves the column, and still registers the row.
  move_->Unregister();
  move_->SetOptions(5);
  EXPECT_EQ(move_->Options(), 0);
  EXPECT_TRUE(move_->IsRegistered());
}

TEST_F(IniMoveFolderRowsTest, CreatedFoldersNameTheirComponentAndDirectory) {
  auto it = package_->GetComponent(u"Core")->CreateFolders();
  ASSERT_TRUE(it->IsValid());
  Msi::IMsiCreateFolder* folder = it->Current();
  EXPECT_EQ(folder->Component(), package_->GetComponent(u"Core"));
  EXPECT_EQ(folder->Directory(), package_->GetDirectory(u"DATADIR"));
  const std::u16string key = Msi::DigestKey({Msi::DigestPart::Text(u"Core"), Msi::DigestPart::Text(u"DATADIR")});
  EXPECT_EQ(package_->GetCreateFolder(key), folder);
  // Without a directory the row has no key.
  Msi::MsiCreateFolder* row = package_->GetCreateFolder(key);
  EXPECT_EQ(Changed(*row, u"CreateFolder", u"Directory_", u"")->Key(), u"");
}

}  // namespace
