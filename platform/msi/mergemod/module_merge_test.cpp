// Merging a merge module built with msibuild and gcab into a package built
// the same way: the module's rows as msiinfo exports the merged package, its
// files renumbered after the package's and extracted by msiextract, its
// directories below the redirect directory, its actions scheduled, and the
// errors of rows that conflict, of a missing feature and of a language the
// module does not serve.
#include "platform/msi/mergemod/module_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/base/utf.h"
#include "platform/msi/testing/merge_packages.h"

namespace {

using platform::msi::MergeError;
using platform::msi::ModuleMerge;
using platform::testing::Id;
using platform::testing::Idt;
using platform::testing::kModuleId;
using platform::testing::Rows;
using platform::testing::Sorted;

// Fixture for merging one module into one package. A test may first rewrite the module's tables
// with ImportTables, then merges, and reads the result back from the package file through Table,
// ListTables or DumpPackage. MergeAll covers the common path and commits even after a failed
// merge, so a test can see which rows still went in. Tests that must look at the package before or
// without a commit drive ModuleMerge themselves.
class ModuleMergeTest : public platform::testing::MergePackagesTest {
 protected:
  // Opens both, merges under Main into INSTALLDIR, closes both (committing).
  HRESULT MergeAll(const std::u16string& feature = u"Main", const std::u16string& redirect = u"INSTALLDIR") {
    ModuleMerge merge;
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void and this one returns the HRESULT.
    EXPECT_EQ(merge.OpenDatabase(u"C:\\pkg\\product.msi"), S_OK);
    EXPECT_EQ(merge.OpenModule(u"C:\\pkg\\module.msi", 1033), S_OK);
    HRESULT result = merge.Merge(feature, redirect);
    // Copied before the closes: each operation replaces the errors of the one before, and `merge`
    // itself ends with this function.
    errors_ = merge.Errors();
    EXPECT_EQ(merge.CloseModule(), S_OK);
    EXPECT_EQ(merge.CloseDatabase(true), S_OK);
    return result;
  }
  std::vector<MergeError> errors_;
};

TEST_F(ModuleMergeTest, TheModulesRowsJoinThePackage) {
  ASSERT_EQ(MergeAll(), S_OK);
  EXPECT_TRUE(errors_.empty());
  // Files numbered after the package's, in the module's order.
  EXPECT_EQ(Table("File"), Sorted({{"core.txt", "Core", "core.txt", "5", "", "", "512", "1"},
                                   {"more.txt", "Core", "more.txt", "5", "", "", "512", "2"},
                                   {Id("lib.txt"), Id("ModComp"), "lib.txt", "4", "", "", "512", "3"},
                                   {Id("data.bin"), Id("ModComp"), "data.bin", "3", "", "", "512", "4"}}));
  // The module's root is the redirect directory.
  EXPECT_EQ(Table("Directory"), Sorted({{"TARGETDIR", "", "SourceDir"},
                                        {"ProgramFilesFolder", "TARGETDIR", "."},
                                        {"INSTALLDIR", "ProgramFilesFolder", "Widget"},
                                        {Id("ModDir"), "INSTALLDIR", "Shared"}}));
  // The row for the module's component is made from the feature name passed to Merge; the
  // package's own row for Core stays.
  EXPECT_EQ(Table("FeatureComponents"), Sorted({{"Main", "Core"}, {"Main", Id("ModComp")}}));
  EXPECT_EQ(Table("ModuleSignature"), (Rows{{kModuleId, "1033", "1.0.0"}}));
  EXPECT_EQ(Table("ModuleComponents"), (Rows{{Id("ModComp"), kModuleId, "1033"}}));
  EXPECT_EQ(Table("CustomAction"), (Rows{{Id("SetUp"), "51", "ModProp", "done"}}));
  EXPECT_EQ(Table("Property"), Sorted({{"ProductName", "Widget"}, {"ProductLanguage", "1033"},
                                       {"ProductCode", "{20000000-0000-0000-0000-000000000002}"}, {"ModProp", "on"}}));
  // Scheduled after its base action; a standard action stays where it was.
  EXPECT_EQ(Table("InstallExecuteSequence"), Sorted({{"CostInitialize", "", "800"},
                                                     {"InstallFiles", "", "4000"},
                                                     {"InstallFinalize", "", "6600"},
                                                     {Id("SetUp"), "NOT Installed", "4001"},
                                                     {Id("Early"), "", "100"}}));
  // The module's sequence table is input to the scheduling, not a table to copy. Its SetUp action
  // came out above as a row of InstallExecuteSequence, at 4001, one past InstallFiles at 4000.
  EXPECT_EQ(ListTables("product").find("ModuleInstallExecuteSequence"), std::string::npos);
  // A disk of its own for the module's files.
  EXPECT_EQ(Table("Media"), Sorted({{"1", "2", "", "#data.cab", "", ""}, {"2", "4", "", "#merge2.cab", "", ""}}));

  // Unpacking with a separate tool checks that the File rows, the Media rows and the embedded
  // cabinets agree with each other, which comparing tables alone can't show.
  const std::string out = root() + "/extracted";
  std::filesystem::create_directories(out);
  Run(std::string(MSIEXTRACT_PATH) + " -C " + Quote(out) + " " + Quote(PackageHostPath("product")));
  std::vector<std::pair<std::string, std::string>> extracted;
  // Recursive because the extracted files may lie in nested directories. Only the bare file name
  // is kept, so this compares contents and not where each file lands.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
    if (entry.is_regular_file()) {
      extracted.push_back({entry.path().filename().string(), platform::testing::ReadHostFile(entry.path().string())});
    }
  }
  // Directory iteration has no specified order, so the pairs are sorted to match the expected
  // list, which is written in name order.
  std::sort(extracted.begin(), extracted.end());
  EXPECT_EQ(extracted, (std::vector<std::pair<std::string, std::string>>{
                           {"core.txt", "core\n"}, {"data.bin", "bin"}, {"lib.txt", "lib\n"}, {"more.txt", "more\n"}}));
}

TEST_F(ModuleMergeTest, ARowThatDiffersIsAConflictAndTheOthersStillMerge) {
  // ProductName is a key the package already holds with the value Widget, so Gadget conflicts.
  // ModProp has no counterpart there and should merge.
  ImportTables("module", {Idt({"Property|Value", "s72|l0", "Property|Property", "ProductName|Gadget", "ModProp|on"})});
  EXPECT_EQ(MergeAll(), E_FAIL);
  // Fatal, since the next line takes the first element.
  ASSERT_EQ(errors_.size(), 1u);
  const MergeError& e = errors_[0];
  EXPECT_EQ(e.type, MergeError::kTableMerge);
  EXPECT_EQ(e.database_table, u"Property");
  // Only the primary key values identify the row, not its other columns. Both sides give the same
  // key because the conflict is between two rows with one key.
  EXPECT_EQ(e.database_keys, std::vector<std::u16string>{u"ProductName"});
  EXPECT_EQ(e.module_table, u"Property");
  EXPECT_EQ(e.module_keys, std::vector<std::u16string>{u"ProductName"});
  // The language is the one given to OpenModule.
  EXPECT_EQ(e.language, 1033);
  const Rows properties = Table("Property");
  EXPECT_NE(std::find(properties.begin(), properties.end(), std::vector<std::string>{"ProductName", "Widget"}),
            properties.end());
  EXPECT_NE(std::find(properties.begin(), properties.end(), std::vector<std::string>{"ModProp", "on"}), properties.end());
  // Two files of the package and two of the module: a conflict in Property doesn't keep the other
  // tables from merging.
  EXPECT_EQ(Table("File").size(), 4u);
}

TEST_F(ModuleMergeTest, AFailedMergeLeavesThePackageFileAsItWasUntilACommit) {
  ImportTables("module", {Idt({"Property|Value", "s72|l0", "Property|Property", "ProductName|Gadget", "ModProp|on"})});
  // The file's bytes, not only what a reader makes of them.
  const std::string before = platform::testing::ReadHostFile(PackageHostPath("product"));
  // MergeAll would commit, and the file has to be read between Merge and CloseDatabase here.
  ModuleMerge merge;
  ASSERT_EQ(merge.OpenDatabase(u"C:\\pkg\\product.msi"), S_OK);
  ASSERT_EQ(merge.OpenModule(u"C:\\pkg\\module.msi", 1033), S_OK);
  EXPECT_EQ(merge.Merge(u"Main", u"INSTALLDIR"), E_FAIL);
  // Compared inside EXPECT_TRUE so that a failure doesn't print the binary contents of both
  // packages.
  EXPECT_TRUE(platform::testing::ReadHostFile(PackageHostPath("product")) == before);
  EXPECT_EQ(merge.CloseModule(), S_OK);
  EXPECT_EQ(merge.CloseDatabase(false), S_OK);
  EXPECT_TRUE(platform::testing::ReadHostFile(PackageHostPath("product")) == before);
}

// The module's files come from its "MergeModule.CABinet" stream; without
// it, or with a file it lacks, the files would be in no disk of the package.
TEST_F(ModuleMergeTest, FileRowsWithoutTheirCabinetFailTheMerge) {
  // A good File row, used in each case, so that an error can only come from what the case adds or
  // takes away.
  const std::string files = Id("lib.txt") + "|" + Id("ModComp") + "|lib.txt|4|||512|1";
  // The three heading lines of an exported table: column names, column types, then the table name
  // with its key column.
  const std::string file_table[] = {"File|Component_|FileName|FileSize|Version|Language|Attributes|Sequence",
                                    "s72|s72|l255|i4|S72|S20|I2|i2", "File|File"};
  // Takes the rows by value, so the heading lines go in front of a copy.
  auto file_rows = [&](std::vector<std::string> rows) {
    rows.insert(rows.begin(), std::begin(file_table), std::end(file_table));
    ImportTables("module", {Idt(rows)});
  };
  // Climbs from the work folder to the module itself, a file that exists.
  std::string outside;
  // The count needn't match the depth of the work folder: a surplus ".." at the root stays at the
  // root.
  for (int i = 0; i < 32; ++i) outside += "../";
  outside += PackageHostPath("module");
  // Only builds the command; the last case runs it.
  const std::string drop = std::string(MSIBUILD_FOR_TESTS) + " " + Quote(PackageHostPath("module")) + " -q " +
                           Quote("DELETE FROM `_Streams` WHERE `Name`='MergeModule.CABinet'");
  // The cases run in this order on the same module. The one that drops the cabinet stands last,
  // because the others need that stream in place.
  const struct {
    const char* name;
    std::function<void()> prepare;  // changes the module
    std::u16string path;            // of the FILE_CREATE error
  } cases[] = {
      {"a file the cabinet lacks",
       [&] { file_rows({files, Id("lost.txt") + "|" + Id("ModComp") + "|lost.txt|4|||512|2"}); },
       u"MergeModule.CABinet\\" + platform::ToUtf16(Id("lost.txt"))},
      {"a key that leads out of the work folder",
       [&] { file_rows({files, outside + "|" + Id("ModComp") + "|out.txt|4|||512|2"}); },
       u"MergeModule.CABinet\\" + platform::ToUtf16(outside)},
      {"the cabinet under another name",
       [&] {
         // Back to the one good row, so the stream's name is the only thing wrong. The new stream
         // does hold lib.txt, which shows that a similar name isn't accepted; the error path then
         // names the stream alone, with no file after it.
         file_rows({files});
         Run(drop);
         AddCabinet("module", "MergeModule.CAB", {{Id("lib.txt"), "lib\n"}});
       },
       u"MergeModule.CABinet"},
  };
  const std::map<std::string, std::string> before = DumpPackage("product");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must run before OpenModule, while no merge has the module open.
    c.prepare();
    ModuleMerge merge;
    ASSERT_EQ(merge.OpenDatabase(u"C:\\pkg\\product.msi"), S_OK);
    ASSERT_EQ(merge.OpenModule(u"C:\\pkg\\module.msi", 1033), S_OK);
    EXPECT_EQ(merge.Merge(u"Main", u"INSTALLDIR"), E_FAIL);
    // Exactly one error: lib.txt, which the cabinet has, isn't reported beside the bad row.
    ASSERT_EQ(merge.Errors().size(), 1u);
    EXPECT_EQ(merge.Errors()[0].type, MergeError::kFileCreate);
    EXPECT_EQ(merge.Errors()[0].path, c.path);
    EXPECT_EQ(merge.CloseModule(), S_OK);
    EXPECT_EQ(merge.CloseDatabase(false), S_OK);
    EXPECT_EQ(DumpPackage("product"), before);
  }
}

TEST_F(ModuleMergeTest, ATableNameTheInstallerDoesNotAllowIsNotMerged) {
  // Names go into statements; one that is no identifier could end its quotes.
  ImportTables("module", {Idt({"Key|Value", "s72|S72", "Odd-Name|Key", "k|v"})});
  EXPECT_EQ(MergeAll(), E_FAIL);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].type, MergeError::kTableMerge);
  // The table is named as the module spells it, though the package has no such table.
  EXPECT_EQ(errors_[0].database_table, u"Odd-Name");
  EXPECT_EQ(ListTables("product").find("Odd-Name"), std::string::npos);
  // The module's two files still joined the package's two, so one refused table doesn't stop the
  // merge.
  EXPECT_EQ(Table("File").size(), 4u);
}

TEST_F(ModuleMergeTest, ComponentsNeedAFeature) {
  const std::map<std::string, std::string> before = DumpPackage("product");
  EXPECT_EQ(MergeAll(u""), E_FAIL);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].type, MergeError::kFeatureRequired);
  // MergeAll committed, yet nothing changed. Unlike a row conflict, a missing feature keeps all of
  // the module's rows out.
  EXPECT_EQ(DumpPackage("product"), before);
}

TEST_F(ModuleMergeTest, AnActionWithoutItsBaseActionIsNotScheduled) {
  // The fields are Action, an empty Sequence, the BaseAction NoSuchAction, After 0 and an empty
  // Condition. With no number of its own, the action can only be placed relative to its base,
  // which neither sequence holds.
  ImportTables("module", {Idt({"Action|Sequence|BaseAction|After|Condition", "s72|I2|S72|I2|S255",
                               "ModuleInstallExecuteSequence|Action", Id("Lost") + "||NoSuchAction|0|"})});
  EXPECT_EQ(MergeAll(), E_FAIL);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].type, MergeError::kResequenceMerge);
  // The error names the package's table that the action was meant for, while the key is the
  // module's action.
  EXPECT_EQ(errors_[0].database_table, u"InstallExecuteSequence");
  EXPECT_EQ(errors_[0].module_keys, std::vector<std::u16string>{platform::ToUtf16(Id("Lost"))});
}

TEST_F(ModuleMergeTest, OperationsAnswerTheirState) {
  const std::map<std::string, std::string> before = DumpPackage("product");
  ModuleMerge merge;
  EXPECT_EQ(merge.Merge(u"Main", u""), E_UNEXPECTED);
  EXPECT_EQ(merge.CloseDatabase(true), E_UNEXPECTED);
  EXPECT_EQ(merge.CloseModule(), E_UNEXPECTED);
  EXPECT_EQ(merge.OpenDatabase(u"C:\\pkg\\missing.msi"), E_INVALIDARG);
  EXPECT_EQ(merge.OpenModule(u"C:\\pkg\\missing.msm", 1033), E_INVALIDARG);
  // Succeeds after the failed open above, so a failed open leaves no package open.
  ASSERT_EQ(merge.OpenDatabase(u"C:\\pkg\\product.msi"), S_OK);
  EXPECT_EQ(merge.OpenDatabase(u"C:\\pkg\\product.msi"), E_UNEXPECTED);
  // A package alone isn't enough; Merge needs the module as well.
  EXPECT_EQ(merge.Merge(u"Main", u""), E_UNEXPECTED);

  // A language the module does not serve; its own, or a neutral module.
  EXPECT_TRUE(FAILED(merge.OpenModule(u"C:\\pkg\\module.msi", 1031)));
  ASSERT_EQ(merge.Errors().size(), 1u);
  EXPECT_EQ(merge.Errors()[0].type, MergeError::kLanguageUnsupported);
  EXPECT_EQ(merge.Errors()[0].language, 1031);
  // The same object opens the module after refusing it for 1031, so a refusal leaves no module
  // open.
  ASSERT_EQ(merge.OpenModule(u"C:\\pkg\\module.msi", 1033), S_OK);
  // The successful open cleared the LANGUAGE_UNSUPPORTED error of the call before.
  EXPECT_TRUE(merge.Errors().empty());
  ASSERT_EQ(merge.Merge(u"Main", u"INSTALLDIR"), S_OK);
  EXPECT_EQ(merge.CloseModule(), S_OK);
  // Not committed: the package stays as it was.
  EXPECT_EQ(merge.CloseDatabase(false), S_OK);
  EXPECT_EQ(DumpPackage("product"), before);

  // Language 0 makes the module neutral. The merge above closed the module first, so its table can
  // be rewritten.
  ImportTables("module", {Idt({"ModuleID|Language|Version", "s72|i2|s32", "ModuleSignature|ModuleID|Language",
                               std::string(kModuleId) + "|0|1.0.0"})});
  ModuleMerge neutral;
  // 1031 was refused while the signature said 1033 and is accepted now. No package is open here:
  // opening a module doesn't depend on one.
  EXPECT_EQ(neutral.OpenModule(u"C:\\pkg\\module.msi", 1031), S_OK);
}

}  // namespace
