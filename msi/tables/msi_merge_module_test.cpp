// MergeModule of the package over packages built with msibuild and gcab and
// the merge object of mergemod.dll: a module merged under a feature as
// msiinfo exports the package, and its files extracted by msiextract; the
// checks of the module's copy; the printed failures; and the package open
// for update afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "msi/core/testing/merge_object.h"
#include "msi/tables/msi_feature.h"
#include "msi/tables/msi_package.h"
#include "msi/tables/msi_property.h"
#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/msi/testing/merge_packages.h"
#include "platform/testing/std_capture.h"
#include "platform/win32/kernel/error_codes.h"

namespace {

using platform::testing::Id;
using platform::testing::Idt;
using platform::testing::Rows;
using platform::testing::Sorted;

class MsiMergeModuleTest : public platform::testing::MergePackagesTest {
 protected:
  void SetUp() override {
    MergePackagesTest::SetUp();
    Msi::testing::InstallMergeObject();
  }
  // MergeModule of the module under Main, read-only package or not; what
  // it printed goes to `printed`.
  bool Merge(const std::u16string& module, bool read_only, std::string* printed) {
    package_ = Msi::MsiPackage::Create(u"C:\\pkg\\product.msi", read_only);
    Msi::MsiFeature* main = package_->FindFeature(u"Main");
    EXPECT_NE(main, nullptr);
    bool merged = false;
    {
      platform::testing::StdCapture out(1);
      merged = package_->MergeModule(main, module);
      *printed = out.Text();
    }
    return merged;
  }
  std::map<std::string, std::string> Extracted() {
    const std::string out = root() + "/extracted";
    std::filesystem::create_directories(out);
    Run(std::string(MSIEXTRACT_PATH) + " -C " + Quote(out) + " " + Quote(PackageHostPath("product")));
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
      if (entry.is_regular_file()) files[entry.path().filename().string()] = platform::testing::ReadHostFile(entry.path().string());
    }
    return files;
  }
  std::unique_ptr<Msi::MsiPackage> package_;
};

TEST_F(MsiMergeModuleTest, AModuleIsMergedUnderAFeature) {
  std::string printed;
  // A package opened read-only is open for update afterwards.
  ASSERT_TRUE(Merge(u"C:\\pkg\\module.msi", true, &printed)) << printed;
  EXPECT_EQ(printed, "");
  // Still the package's: a change is written by the next commit.
  package_->SetProperty(u"AfterMerge", u"yes");
  package_->Commit();
  package_.reset();

  EXPECT_EQ(Table("FeatureComponents"), Sorted({{"Main", "Core"}, {"Main", Id("ModComp")}}));
  EXPECT_EQ(Table("Directory"), Sorted({{"TARGETDIR", "", "SourceDir"},
                                        {"ProgramFilesFolder", "TARGETDIR", "."},
                                        {"INSTALLDIR", "ProgramFilesFolder", "Widget"},
                                        {Id("ModDir"), "INSTALLDIR", "Shared"}}));
  std::map<std::string, std::string> sequences;
  for (const auto& row : Table("File")) sequences[row[0]] = row[7];
  EXPECT_EQ(sequences, (std::map<std::string, std::string>{
                           {"core.txt", "1"}, {"more.txt", "2"}, {Id("lib.txt"), "3"}, {Id("data.bin"), "4"}}));
  EXPECT_EQ(Table("ModuleSignature").size(), 1u);
  const Rows properties = Table("Property");
  EXPECT_NE(std::find(properties.begin(), properties.end(), std::vector<std::string>{"AfterMerge", "yes"}),
            properties.end());
  EXPECT_EQ(Extracted(), (std::map<std::string, std::string>{
                             {"core.txt", "core\n"}, {"more.txt", "more\n"}, {"lib.txt", "lib\n"}, {"data.bin", "bin"}}));
}

TEST_F(MsiMergeModuleTest, TheModulesCopyIsCheckedFirst) {
  // Without a signature the merge goes on; with an empty one it is not done.
  std::string printed;
  const std::map<std::string, std::string> before = DumpPackage("product");
  Run(std::string(MSIBUILD_FOR_TESTS) + " " + Quote(PackageHostPath("module")) + " -q " +
      Quote("DELETE FROM `ModuleSignature`"));
  EXPECT_FALSE(Merge(u"C:\\pkg\\module.msi", false, &printed));
  EXPECT_EQ(printed, "MSI Merge Module error: ModuleSignature table is empty in C:\\pkg\\module.msi\n");
  package_.reset();
  EXPECT_EQ(DumpPackage("product"), before);

  Run(std::string(MSIBUILD_FOR_TESTS) + " " + Quote(PackageHostPath("module")) + " -q " +
      Quote("DROP TABLE `ModuleSignature`"));
  EXPECT_TRUE(Merge(u"C:\\pkg\\module.msi", false, &printed));
  EXPECT_EQ(printed, "MSI Merge Module error: ModuleSignature table not found in C:\\pkg\\module.msi\n");
  package_.reset();
  EXPECT_EQ(Table("FeatureComponents"), Sorted({{"Main", "Core"}, {"Main", Id("ModComp")}}));
}

TEST_F(MsiMergeModuleTest, FailuresArePrintedAndAnswerFalse) {
  std::string printed;
  EXPECT_FALSE(Merge(u"C:\\pkg\\missing.msm", false, &printed));
  EXPECT_EQ(printed, "MSI Merge Module error: 2, unable to create temporary copy of the file 'C:\\pkg\\missing.msm'.");

  // A conflicting row: the merge object's errors, one text.
  ImportTables("module", {Idt({"Property|Value", "s72|l0", "Property|Property", "ProductName|Gadget", "ModProp|on"})});
  EXPECT_FALSE(Merge(u"C:\\pkg\\module.msi", false, &printed));
  EXPECT_EQ(printed,
            "MSI Merge Module error: Type = TABLE_MERGE\n DatabaseTable = Property\n ModuleTable = Property\n"
            " Language = 1033\n\n");
  // Open for update all the same.
  package_->SetProperty(u"AfterFailure", u"1");
  package_->Commit();

  platform::InjectFaultForTesting("GetTempFileNameW", ERROR_ACCESS_DENIED, {1, true});
  EXPECT_FALSE(Merge(u"C:\\pkg\\module.msi", false, &printed));
  platform::ClearFaultsForTesting();
  EXPECT_EQ(printed, "MSI Merge Module error: Unable to GetTempFileName. ErrorCode = 5");
}

}  // namespace
