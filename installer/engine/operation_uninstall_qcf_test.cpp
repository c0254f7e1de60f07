// The protected partition's removal with the product's browse-folder and
// tools programs (the stand-in with scripted exit codes), its folder in My
// Computer, and the licence agreement's record.
#include "installer/engine/operation_uninstall_qcf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "installer/engine/operations_test_support.h"
#include "installer/engine/process_runner.h"
#include "product_stand_ins/product_tool_process.h"

namespace NorvaleInstaller {
namespace {

using platform::product::ProductToolStartsForTesting;
using platform::product::ScriptProductToolForTesting;
using testing::RecordingObserver;

constexpr const char16_t* kNameSpaceKey =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MyComputer\\NameSpace\\"
    u"{8E06D43B-71C2-4b5e-A39D-16F0E2B84C7D}";

class UninstallQcfTest : public testing::OperationsTest {
 protected:
  void SetUp() override {
    OperationsTest::SetUp();
    // Both programs must be in place before a test runs, since the code under test starts them by
    // the paths registered below.
    ASSERT_EQ(platform::product::InstallProductToolForTesting(helper_), 0u);
    ASSERT_EQ(platform::product::InstallProductToolForTesting(tools_), 0u);
    SetString(HKEY_LOCAL_MACHINE, testing::kSettingsKey, u"BrowseFolderHelperExePath", helper_);
    SetString(HKEY_LOCAL_MACHINE, testing::kSettingsKey, u"ToolsMainExePath", tools_);
    SetString(HKEY_LOCAL_MACHINE, kNameSpaceKey, u"", u"Quillon Cairnfold", KEY_WOW64_64KEY);
  }

  // The starts the stand-in recorded, as "<program> <arguments>" with the
  // product's folder left out.
  static std::vector<std::string> Starts() {
    std::vector<std::string> starts;
    const std::string folder = platform::ToUtf8(testing::kProductFolder);
    for (std::string line : ProductToolStartsForTesting()) {
      // Drops everything up to the first tab. A line without a tab is kept whole, because npos + 1
      // wraps to 0.
      line = line.substr(line.find('\t') + 1);
      // Erases every occurrence of the folder, so a quoted full path of Tools.exe becomes
      // "Tools.exe" in its quotes. The folder must not be empty: find would then match at 0 for
      // ever.
      for (std::size_t at; (at = line.find(folder)) != std::string::npos;) line.erase(at, folder.size());
      starts.push_back(line);
    }
    return starts;
  }
  static bool NameSpacePresent() { return KeyExists(HKEY_LOCAL_MACHINE, kNameSpaceKey, KEY_WOW64_64KEY); }

  const std::u16string helper_ = std::u16string(testing::kProductFolder) + u"BrowseFolderHelper.exe";
  const std::u16string tools_ = std::u16string(testing::kProductFolder) + u"Tools.exe";
  std::shared_ptr<RecordingObserver> observer_ = std::make_shared<RecordingObserver>();
};

TEST_F(UninstallQcfTest, APresentPartitionIsUnhookedAndRemovedThroughTheWizardOrSilently) {
  struct Case {
    std::uint32_t hidden;
    const char* tools_start;
  } cases[] = {{0, "\"Tools.exe\" /qcf_wizard"}, {1, "\"Tools.exe\" /delete_hidden 6036"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tools_start);
    // The record of starts outlives a round; without this the second round would also see the
    // first one's two lines.
    std::filesystem::remove(root() + "/product/tool_starts.txt");
    // The previous round deleted the key, so it is put back; otherwise the check that it is gone
    // would prove nothing.
    SetString(HKEY_LOCAL_MACHINE, kNameSpaceKey, u"", u"Quillon Cairnfold", KEY_WOW64_64KEY);
    auto observer = std::make_shared<RecordingObserver>();
    OperationUninstallQCF remove(observer);
    remove.SetDeleteHidden(c.hidden);
    remove.Run(CreateStopedState());
    EXPECT_EQ(remove.GetRollback(), nullptr);
    // The order counts as well: the presence test comes first, and only its exit code 0 leads to
    // the tools program.
    EXPECT_EQ(Starts(), (std::vector<std::string>{"\"BrowseFolderHelper.exe\" /check_qcf", c.tools_start}));
    EXPECT_FALSE(NameSpacePresent());
    EXPECT_EQ(observer->Calls(), (std::vector<std::string>{"Message:Checking...", "Cancel:1", "Range:0,100",
                                                           "Position:2", "Position:100"}));
  }
}

TEST_F(UninstallQcfTest, NoPartitionMeansNothingIsTouched) {
  // Any exit code but 0 means that no partition is present.
  ScriptProductToolForTesting(u"BrowseFolderHelper.exe", "exit 1");
  EXPECT_FALSE(IsCairnfoldPresent());
  OperationUninstallQCF(observer_).Run(nullptr);
  // One start comes from the direct call above and one from Run; no tools program follows either.
  EXPECT_EQ(Starts(), (std::vector<std::string>{"\"BrowseFolderHelper.exe\" /check_qcf",
                                                "\"BrowseFolderHelper.exe\" /check_qcf"}));
  EXPECT_TRUE(NameSpacePresent());
  EXPECT_EQ(observer_->Calls().back(), "Position:100");
}

TEST_F(UninstallQcfTest, WithoutARegisteredToolsProgramTheFolderIsUnhookedOnly) {
  HKEY settings = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, testing::kSettingsKey, 0, KEY_WRITE, &settings), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteValueW(settings, u"ToolsMainExePath"), ERROR_SUCCESS);
  RegCloseKey(settings);
  // The null observer and null stop state also show that Run needs neither.
  OperationUninstallQCF(nullptr).Run(nullptr);
  EXPECT_EQ(Starts(), (std::vector<std::string>{"\"BrowseFolderHelper.exe\" /check_qcf"}));
  EXPECT_FALSE(NameSpacePresent());
}

TEST_F(UninstallQcfTest, ABrowseFolderProgramThatCannotStartFailsTheRunAndAStoppedRunDoesNothing) {
  // A number in place of the text makes the path empty, so the command becomes a pair of empty
  // quotes followed by /check_qcf, which cannot start.
  SetDword(HKEY_LOCAL_MACHINE, testing::kSettingsKey, u"BrowseFolderHelperExePath", 1);
  EXPECT_EQ(GetBrowseFolderProgramPath(), u"");
  try {
    OperationUninstallQCF(observer_).Run(nullptr);
    ADD_FAILURE() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), kErrorChildProcessStart);
    EXPECT_TRUE(error.GetCause());
  }
  // The presence test threw before the key's deletion was reached.
  EXPECT_TRUE(NameSpacePresent());

  auto stopped = CreateStopedState();
  stopped->Stop();
  auto observer = std::make_shared<RecordingObserver>();
  // The helper's value is still unusable here, so the absence of a throw shows that the stop is
  // checked before the presence test.
  OperationUninstallQCF(observer).Run(stopped);
  EXPECT_TRUE(observer->Calls().empty());
  EXPECT_TRUE(Starts().empty());
}

TEST_F(UninstallQcfTest, TheLicenceAgreementIsRecordedInTheProductsSettings) {
  EXPECT_EQ(GetBrowseFolderProgramPath(), helper_);
  StoreEulaAccepted();
  // The recorded value is the number 1, not a text.
  EXPECT_EQ(ValueText(HKEY_LOCAL_MACHINE, testing::kSettingsKey, u"EulaAccepted"), "#1");
}

}  // namespace
}  // namespace NorvaleInstaller
