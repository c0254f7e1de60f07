// The uninstall operation against the simulated Windows Installer: the
// removal's properties, and the product's visible entry and tracking id,
// which go only with a removal that succeeded.
#include "installer/engine/operation_uninstall.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/reg_key.h"
#include "installer/engine/engine_error.h"
#include "installer/engine/install_operation_test_support.h"
#include "installer/engine/product_constants.h"
#include "platform/win32/kernel/error_codes.h"

namespace NorvaleInstaller {
namespace {

using platform::ToUtf8;

// Runs real removals against the simulated Windows Installer and checks what is left: the product,
// its "Visible" entry and the tracking id. SetUp installs the product and creates both records,
// and RunFor turns a thrown error into a value, so a test can compare the outcome with the
// registry afterwards. The cases cover a given and a looked-up product code, cancelled and failed
// removals, a code that cannot be found and an entry that is already gone.
constexpr int kView = 1;

class OperationUninstallTest : public testing::InstallOperationTest {
 protected:
  void SetUp() override {
    InstallOperationTest::SetUp();
    // The removal needs an installed product; the entry and the tracking id are then added by hand
    // below.
    ASSERT_EQ(MsiInstallProductW(package_->c_str(), u""), ERROR_SUCCESS);
    std::unique_ptr<Common::RegKey> key;
    ASSERT_FALSE(Common::CreateRegKeyByPath(HKEY_LOCAL_MACHINE, VisibleEntry(), key, kView));
    StoreExternalTrackingId(u"partner-7");
    // Without these two checks a set-up that wrote nothing would let the later "is gone" checks
    // pass.
    ASSERT_TRUE(EntryThere());
    ASSERT_TRUE(TrackingIdThere());
  }

  // The code follows kUninstallKey with no separator between them, so that constant has to end
  // with its own backslash.
  static std::u16string VisibleEntry() { return std::u16string(kUninstallKey) + testing::kAgentCode + u"Visible"; }
  static bool EntryThere() {
    std::unique_ptr<Common::RegKey> key;
    return !Common::OpenRegKeyByPath(HKEY_LOCAL_MACHINE, VisibleEntry(), key, true, kView);
  }
  static bool TrackingIdThere() {
    bool exists = false;
    // The returned error is dropped: `exists` starts as false, so a failed query counts as absent
    // unless the call sets it.
    Common::RegValueExists(HKEY_LOCAL_MACHINE, kTrackingIdKey, kTrackingIdValue, exists, kView);
    return exists;
  }
  // A run without a throw gives the default error, which tests as false and has code 0. Exceptions
  // of other types pass through and fail the test.
  Common::Error RunFor(const std::shared_ptr<OperationUninstall>& operation, const StopedStatePtr& stopped) {
    try {
      operation->Run(stopped);
    } catch (const Common::Error& error) {
      return error;
    }
    return Common::Error();
  }
};

// With the product's code given, or found through the package's upgrade
// code before the product goes.
TEST_F(OperationUninstallTest, RemovesTheProductWithItsEntries) {
  // The empty code takes the other branch of GetProductCode, the lookup by the base class.
  for (const char16_t* stored : {testing::kAgentCode, u""}) {
    SCOPED_TRACE(ToUtf8(stored));
    WriteScenario("info a custom action runs\n");
    WatchInstall({u"REMOVE", u"REBOOT"});
    // REMOVE and REBOOT are given conflicting values on purpose: RemovalProperties must overwrite
    // both, while UNINST_DELETE_QCF has to pass through unchanged.
    auto uninstall = std::make_shared<OperationUninstall>(
        observer_, package_, MsiProperties{{u"REMOVE", u"Docs"}, {u"REBOOT", u"Force"}, {u"UNINST_DELETE_QCF", u"0"}},
        log_path_, stored);
    const Common::Error error = RunFor(uninstall, CreateStopedState());
    ASSERT_FALSE(error);
    EXPECT_EQ(during_.properties[u"REMOVE"], u"ALL");
    EXPECT_EQ(during_.properties[u"REBOOT"], u"ReallySuppress");
    // TARGETDIR comes neither from the set above nor from RemovalProperties, yet it is part of the
    // expected line.
    EXPECT_NE(MsiLog().find("Command Line: REBOOT=\"ReallySuppress\" REMOVE=\"ALL\" TARGETDIR=\"\" "
                            "UNINST_DELETE_QCF=\"0\""),
              std::string::npos);
    EXPECT_FALSE(instmsi::IsProductRegistered(testing::kAgentCode));
    EXPECT_EQ(FileText(std::u16string(platform::testing::kAgentFolder) + u"main.exe"), "<none>");
    EXPECT_FALSE(EntryThere());
    EXPECT_FALSE(TrackingIdThere());
    // A removal offers nothing to undo, committed or not.
    ASSERT_TRUE(uninstall->GetRollback());
    EXPECT_FALSE(uninstall->GetRollback()->GetRollback());
    EXPECT_TRUE(observer_->CallsStartingWith("SetRebootRequired").empty());

    // Again for the next round.
    ASSERT_EQ(MsiInstallProductW(package_->c_str(), u""), ERROR_SUCCESS);
    std::unique_ptr<Common::RegKey> key;
    ASSERT_FALSE(Common::CreateRegKeyByPath(HKEY_LOCAL_MACHINE, VisibleEntry(), key, kView));
    StoreExternalTrackingId(u"partner-7");
  }
}

TEST_F(OperationUninstallTest, AnEmptyPropertySetBecomesTheRemovalsOwn) {
  auto uninstall = std::make_shared<OperationUninstall>(observer_, package_, MsiProperties{}, log_path_, u"");
  ASSERT_FALSE(RunFor(uninstall, nullptr));
  // The line break straight after TARGETDIR shows that no further property was passed.
  EXPECT_NE(MsiLog().find("Command Line: REBOOT=\"ReallySuppress\" REMOVE=\"ALL\" TARGETDIR=\"\"\r\n"),
            std::string::npos);
}

// A removal that did not happen leaves the entries: cancelled by a stop,
// cancelled by the user's answer alone, failed.
TEST_F(OperationUninstallTest, TheEntriesStayWithoutASuccessfulRemoval) {
  struct Case {
    const char* scenario;
    bool stop;
    std::uint32_t code;  // of the error Run throws
  };
  // The first two rows get the same cancel answer and differ only in the stop. With it, the base
  // Run returns normally and the IsStopped check keeps the entries, so the code is 0; without it,
  // the base Run throws and the clean-ups are never reached. The third row fails with Windows
  // Installer's own result 1603.
  const Case cases[] = {
      {"warning Files are in use.\n", true, 0},
      {"warning Files are in use.\n", false, kErrorUserExit},
      {"result 1603\n", false, kErrorInstallationFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scenario) + (c.stop ? " stopped" : ""));
    WriteScenario(c.scenario);
    auto stopped = CreateStopedState();
    // The hook holds the round's `c` and `stopped` by reference, so each round has to set a new
    // one before it runs.
    observer_->hook = [&](const std::string&) {
      if (c.stop) stopped->Stop();
      return static_cast<int>(kAnswerCancel);
    };
    auto uninstall = std::make_shared<OperationUninstall>(observer_, package_, MsiProperties{}, log_path_, u"");
    const Common::Error error = RunFor(uninstall, stopped);
    EXPECT_EQ(error.GetCode(), c.code);
    EXPECT_TRUE(instmsi::IsProductRegistered(testing::kAgentCode));
    EXPECT_TRUE(EntryThere());
    EXPECT_TRUE(TrackingIdThere());
  }
}

// A product the package information does not name leaves no code to find:
// no entry is touched, not even one named "Visible" alone.
TEST_F(OperationUninstallTest, WithoutAProductCodeNoEntryIsTouched) {
  // The package now names an upgrade code under which the product is not installed, so the lookup
  // gives an empty code although the removal itself succeeds.
  PackResources({{"QuillonHarborlineOEM.msi.xml",
                  "<updateInfo><upgradeID>{E1000000-0000-4000-8000-00000000000E}</upgradeID></updateInfo>"}});
  const std::u16string others = std::u16string(kUninstallKey) + u"Visible";
  std::unique_ptr<Common::RegKey> key;
  ASSERT_FALSE(Common::CreateRegKeyByPath(HKEY_LOCAL_MACHINE, others, key, kView));
  auto uninstall = std::make_shared<OperationUninstall>(observer_, package_, MsiProperties{}, log_path_, u"");
  ASSERT_FALSE(RunFor(uninstall, CreateStopedState()));
  EXPECT_FALSE(instmsi::IsProductRegistered(testing::kAgentCode));
  // The product's own entry stays too: without the code its name cannot be built.
  EXPECT_TRUE(EntryThere());
  EXPECT_FALSE(Common::OpenRegKeyByPath(HKEY_LOCAL_MACHINE, others, key, true, kView));
}

TEST_F(OperationUninstallTest, AMissingVisibleEntryIsNoFailure) {
  ASSERT_FALSE(Common::DeleteRegKeyByPath(HKEY_LOCAL_MACHINE, VisibleEntry(), kView));
  // Called directly, the function reports the missing key as an error.
  EXPECT_TRUE(RemoveVisibleUninstallEntry(testing::kAgentCode));
  auto uninstall =
      std::make_shared<OperationUninstall>(observer_, package_, MsiProperties{}, log_path_, testing::kAgentCode);
  // Run drops that same error and still goes on to delete the tracking id, as the last check
  // shows.
  EXPECT_FALSE(RunFor(uninstall, CreateStopedState()));
  EXPECT_FALSE(instmsi::IsProductRegistered(testing::kAgentCode));
  EXPECT_FALSE(TrackingIdThere());
}

}  // namespace
}  // namespace NorvaleInstaller
