// The installed-state detector over the simulated Windows Installer's store,
// with the rules of a packaged information file or of a package.
#include "installer/engine/installed_state_detector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/engine/packaged_rules_test_support.h"
#include "installer/engine/product_constants.h"
#include "platform/base/utf.h"
#include "platform/win32/registry/registry.h"

namespace NorvaleInstaller {
namespace {

using platform::ToUtf8;

constexpr const char16_t* kOwnCode = u"{7B94E2A0-C5D3-4F18-A67E-0D29B3C8F514}";
constexpr const char16_t* kOlderLine = u"{AAAAAAAA-0000-4000-8000-000000000001}";
constexpr const char16_t* kBlocking = u"{BBBBBBBB-0000-4000-8000-000000000001}";
constexpr const char16_t* kProductA = u"{A0000000-0000-4000-8000-00000000000A}";
constexpr const char16_t* kProductB = u"{B0000000-0000-4000-8000-00000000000B}";

std::string Rules(const std::string& extra_majors = "") {
  return "<updateInfo><upgradeID>{7B94E2A0-C5D3-4F18-A67E-0D29B3C8F514}</upgradeID>"
         "<product-content><feature name=\"HarborlineClient\"/><feature name=\"Vestrun\"/></product-content>"
         "<major-upgrades>"
         "<major-upgrade min-version=\"16.0.0\" max-version=\"18.0.6036\" upgrade-code=\"{7B94E2A0-C5D3-4F18-A67E-0D29B3C8F514}\"/>"
         "<major-upgrade min-version=\"5.0\" max-version=\"9.0\" upgrade-code=\"{AAAAAAAA-0000-4000-8000-000000000001}\"/>" +
         extra_majors +
         "</major-upgrades><restricted-products>"
         "<restricted-product min-version=\"11.0.0\" max-version=\"11.6.0\" upgrade-code=\"{BBBBBBBB-0000-4000-8000-000000000001}\"/>"
         "</restricted-products></updateInfo>";
}

class DetectorTest : public testing::PackagedRulesTest {
 protected:
  void SetUp() override {
    PackagedRulesTest::SetUp();
    PackResources({{"QuillonHarborlineOEM.msi.xml", Rules()}});
  }
  static std::vector<std::string> Codes(const std::vector<InstalledProductRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(ToUtf8(r.product_code + u" " + r.version_text));
    return out;
  }
  InstalledStateDetector detector_{u"QuillonHarborlineOEM.msi"};
};

TEST_F(DetectorTest, NothingOfTheFamilyInstalled) {
  detector_.Detect();
  EXPECT_EQ(detector_.GetState(), kStateNothingInstalled);
  EXPECT_EQ(detector_.GetUpgradeCode(), kOwnCode);
  EXPECT_EQ(detector_.GetInstalledProductCode(), u"");
  EXPECT_EQ(detector_.GetInstalledVersionText(), u"");
  EXPECT_EQ(detector_.GetInstalledVersionNumber(), 0);
  EXPECT_EQ(detector_.GetInstalledPackagePath(true), u"");
  EXPECT_FALSE(detector_.HasInstalledProduct());
  EXPECT_FALSE(detector_.HasConflictingProducts());
  EXPECT_FALSE(detector_.HasNewerVersionInstalled());
  EXPECT_EQ(detector_.GetConflictingProductsText(), u"");
  EXPECT_EQ(detector_.GetFeatureBits(), 0);
  EXPECT_FALSE(detector_.IsTollanInstalled());
  EXPECT_TRUE(detector_.GetFeatures().empty());  // no feature is chosen yet
}

// One installed product of the package's own upgrade code, at the versions
// around the rules' ends.
TEST_F(DetectorTest, TheProductOfThePackagesUpgradeCode) {
  struct Case {
    const char16_t* version;
    bool target;        // an upgrade target of the 16.0.0 - 18.0.6036 rule
    bool same_major;    // HasInstalledProduct
    std::int32_t bits;  // Main is installed locally, Vestrun from source
  };
  const Case cases[] = {
      {u"18.0.5000", true, true, kFeatureMain},
      {u"18.0.6036", true, true, kFeatureMain},
      {u"18.0.6036.1", false, true, kFeatureMain},
      {u"18.0.7000", false, true, kFeatureMain},
      {u"17.5", true, false, 0},
      {u"16.0", true, false, 0},
      {u"15.9.9", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.version));
    Installed(kProductA, kOwnCode, c.version, u"Brenmark Vaultkeep", true,
              {{u"HarborlineClient", INSTALLSTATE_LOCAL}, {u"Vestrun", INSTALLSTATE_SOURCE}});
    detector_.Detect();
    EXPECT_EQ(detector_.GetState(), kStateInstalled);
    EXPECT_EQ(detector_.GetInstalledProductCode(), kProductA);
    EXPECT_EQ(detector_.GetInstalledVersionText(), c.version);
    EXPECT_EQ(detector_.GetInstalledPackagePath(true), u"C:\\Windows\\Installer\\A0000000.msi");
    EXPECT_EQ(detector_.GetInstalledPackagePath(false), u"");
    EXPECT_EQ(detector_.HasInstalledProduct(), c.same_major);
    EXPECT_EQ(detector_.GetFeatureBits(), c.bits);
    EXPECT_EQ(detector_.HasConflictingProducts(), c.target);
    EXPECT_FALSE(detector_.HasNewerVersionInstalled());
    EXPECT_TRUE(detector_.GetConflictingProducts().empty());
  }
  EXPECT_EQ(detector_.GetInstalledVersionNumber(), 15);
}

TEST_F(DetectorTest, ANewerVersionOfTheSameUpgradeCode) {
  PackResources({{"QuillonHarborlineOEM.msi.xml",
                  Rules("<major-upgrade min-version=\"18.0.0\" max-version=\"99.0\" "
                        "upgrade-code=\"{7B94E2A0-C5D3-4F18-A67E-0D29B3C8F514}\"/>"
                        "<major-upgrade min-version=\"10.0\" max-version=\"99.0\" "
                        "upgrade-code=\"{AAAAAAAA-0000-4000-8000-000000000001}\"/>")}});
  Installed(kProductB, kOlderLine, u"19.0");  // newer, but of another product line
  EXPECT_FALSE(detector_.HasNewerVersionInstalled());
  Installed(kProductA, kOwnCode, u"18.0.7000",
            u"Brenmark Vaultkeep", true, {{u"HarborlineClient", INSTALLSTATE_ABSENT}, {u"Vestrun", INSTALLSTATE_LOCAL}});
  EXPECT_TRUE(detector_.HasNewerVersionInstalled());
  EXPECT_EQ(detector_.GetFeatureBits(), kFeatureBootMedia);
  EXPECT_EQ(Codes(detector_.GetConflictingProducts()), std::vector<std::string>{});
}

TEST_F(DetectorTest, RestrictedAndPerUserProductsBlock) {
  Installed(kProductB, kBlocking, u"11.2", u"Old Backup");
  detector_.Detect();
  EXPECT_EQ(detector_.GetState(), kStateBlocked);
  EXPECT_EQ(Codes(detector_.GetConflictingProducts()), (std::vector<std::string>{ToUtf8(kProductB) + " 11.2"}));
  EXPECT_EQ(detector_.GetConflictingProductsText(), u"Please uninstall Old Backup (version 11.2), and try again.");

  // An upgrade target installed for the current user alone is named too,
  // after the state was decided.
  platform::msi::UnregisterInstalledProduct(kProductB);
  Installed(kProductA, kOwnCode, u"17.0", u"Brenmark Vaultkeep 17", false);
  detector_.Detect();
  EXPECT_EQ(detector_.GetState(), kStateInstalled);
  EXPECT_EQ(Codes(detector_.GetConflictingProducts()), (std::vector<std::string>{ToUtf8(kProductA) + " 17.0"}));
  EXPECT_EQ(detector_.GetConflictingProductsText(),
            u"Cannot remove the following components, because they were installed for the current user only: "
            u"Brenmark Vaultkeep 17 (version 17.0). Please uninstall them manually and try again.");
}

TEST_F(DetectorTest, OnlyTheFirstRelatedProductOfAnUpgradeCodeIsLookedAt) {
  Installed(kProductB, kOlderLine, u"4.0");  // below the 5.0 - 9.0 rule
  Installed(kProductA, kOlderLine, u"6.0");  // would match, but comes second
  detector_.Detect();
  EXPECT_FALSE(detector_.HasConflictingProducts());
}

TEST_F(DetectorTest, TheMakersOtherProduct) {
  Installed(kProductB, kTollanSecondUpgradeCode, u"3.0");
  EXPECT_FALSE(detector_.IsTollanInstalled());
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kTollanSettingsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char16_t other[] = u"tollan";
  RegSetValueExW(key, kTollanModeValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(other), sizeof other);
  EXPECT_FALSE(detector_.IsTollanInstalled());  // the text must match exactly
  const char16_t mode[] = u"Tollan";
  RegSetValueExW(key, kTollanModeValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(mode), sizeof mode);
  RegCloseKey(key);
  EXPECT_TRUE(detector_.IsTollanInstalled());
  detector_.Detect();
  EXPECT_EQ(detector_.GetState(), kStateBlocked);
  platform::msi::UnregisterInstalledProduct(kProductB);
  Installed(kProductA, kTollanUpgradeCode, u"1.0");
  EXPECT_TRUE(detector_.IsTollanInstalled());
}

TEST_F(DetectorTest, RulesFromAPackageAndNoRulesAtAll) {
  Installed(kProductA, platform::ToUtf16(platform::testing::kAgentUpgradeCode), u"1.0.0");
  InstalledStateDetector from_package(u"QuillonHarborlineOEM.msi");
  from_package.SetPackagePath(Package("agent1", "{A1000000-0000-4000-8000-000000000001}", "1.0.0", "v1", true));
  from_package.Detect();
  EXPECT_EQ(from_package.GetUpgradeCode(), platform::ToUtf16(platform::testing::kAgentUpgradeCode));
  EXPECT_TRUE(from_package.HasConflictingProducts());
  EXPECT_EQ(from_package.GetState(), kStateInstalled);

  // Neither a package nor a rules file: the last detection's fields stay.
  Installed(kProductB, kBlocking, u"11.2");
  detector_.Detect();
  ASSERT_EQ(detector_.GetState(), kStateBlocked);
  InstalledStateDetector nothing(u"");
  nothing.Detect();
  EXPECT_EQ(nothing.GetState(), kStateNothingInstalled);
  EXPECT_EQ(nothing.GetUpgradeCode(), u"");
  EXPECT_TRUE(nothing.GetConflictingProducts().empty());
}

TEST_F(DetectorTest, QueriesOfOneProduct) {
  EXPECT_EQ(GetBuiltInVersionText(), u"18.0.6036");
  std::u16string text = u"stale";
  Common::Error error = GetProductInfoText(kProductA, u"VersionString", &text);
  ASSERT_TRUE(error);
  EXPECT_EQ(error.GetCode(), Common::kErrorSystemCode);
  EXPECT_EQ(text, u"stale");
  EXPECT_EQ(GetInstalledProductInfo(kProductA, kInfoVersionString), u"");
  EXPECT_FALSE(IsFeatureInstalled(kProductA, u"HarborlineClient"));
  EXPECT_TRUE(IsPerMachineProduct({kProductA, u"", u"", u""}));  // a failed query counts as per machine
}

}  // namespace
}  // namespace NorvaleInstaller
