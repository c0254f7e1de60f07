// The composite builder's runs as data: for each mode and choice, the
// members in their order with their behaviours and weights, the weights the
// progress calculator was asked for, and what the install and uninstall
// operations were handed.
#include "installer/engine/composite_builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "installer/engine/composite_progress_calculator.h"
#include "installer/engine/operation_extract.h"
#include "installer/engine/operation_install.h"
#include "installer/engine/operation_uninstall.h"
#include "installer/engine/operation_uninstall_qcf.h"
#include "installer/engine/packaged_rules_test_support.h"
#include "platform/base/utf.h"
#include "platform/msi/installed_product.h"

namespace NorvaleInstaller {
namespace {
namespace builder_test {

// The tests register a fake installed product, set up an InstallationManager and ask it for a
// plan, then compare that plan with tables of text and numbers; no operation is run.
// RecordingCalculator stands in for the progress calculator and keeps the raw weights in the order
// they were requested, which differs from the order of the members. The packed rules and the
// registered product must agree on the upgrade code and version range for the manager to find the
// product.
constexpr const char16_t* kOwnUpgrade = u"{7B94E2A0-C5D3-4F18-A67E-0D29B3C8F514}";
constexpr const char16_t* kOwnCode = u"{7B000000-0000-4000-8000-000000000001}";

std::string Rules() {
  return "<updateInfo><upgradeID>{7B94E2A0-C5D3-4F18-A67E-0D29B3C8F514}</upgradeID>"
         "<major-upgrades><major-upgrade min-version=\"16.0.0\" max-version=\"99.0\" "
         "upgrade-code=\"{7B94E2A0-C5D3-4F18-A67E-0D29B3C8F514}\"/></major-upgrades></updateInfo>";
}

// Records the weights it hands out and whether they were normalised.
class RecordingCalculator : public Mivo::Interface<RecordingCalculator, CompositeProgressCalculator> {
 public:
  void SetRange(std::int32_t, std::int32_t) override {}
  // Only counted and not passed to the inner calculator, so the recorded weights are the raw ones.
  void NormalizeWeights() override { ++normalized; }
  // Recorded first, then delegated, so that the operations under test receive a real listener.
  OperationObserverPtr CreateMemberListener(double weight) override {
    weights.push_back(weight);
    return inner_->CreateMemberListener(weight);
  }
  std::vector<double> weights;
  // A count, not a flag, so a second call would show up too.
  int normalized = 0;

 private:
  // Kept as a member because the listeners it creates refer back to it only weakly. It has no
  // parent, so progress goes nowhere.
  std::shared_ptr<CompositeProgressCalculator> inner_ = CreateCompositeProgressCalculator(nullptr);
};

// The rows fill this by position, so a new field in the middle shifts the values of every row.
struct Case {
  const char* title;
  std::int32_t mode;
  std::int32_t features_to_install;
  std::int32_t features_to_remove;
  bool remove_cairnfold;
  // Installed features of our product (0: nothing installed); with a cached
  // package unless `no_cache`.
  std::int32_t installed_features;
  // Leaves the registered product without a local package, which gives a removal an empty package
  // path and so the "extract" member.
  bool no_cache;
  // "name/behaviour/weight" per member; weights as the calculator got them.
  std::vector<std::string> members;
  // In the order of the requests: the Windows Installer's 1.0 comes before the weights of members
  // that run ahead of it. Members without a listener do not appear.
  std::vector<double> weights;
};

const char* Short(MemberBehaviour b) {
  switch (b) {
    case MemberBehaviour::kRequireSuccess:
      return "RS";
    case MemberBehaviour::kProceedIfFailed:
      return "PIF";
    case MemberBehaviour::kPerformAtRollback:
      return "PAR";
  }
  return "?";
}

// to_string writes six decimals and four characters are kept: 0.5 becomes "0.500000", then "0.50".
// Differences past the second decimal are lost here, but the calculator's weights are compared in
// full.
std::string Describe(const PlannedMember& m) {
  std::string weight = m.weight == 0 ? "-" : std::to_string(m.weight).substr(0, 4);
  return m.name + "/" + Short(m.behaviour) + "/" + weight;
}

// Must stay above kCases, whose rows copy it: objects in one source file are initialised from top
// to bottom.
const std::vector<std::string> kUpdateMembers = {
    "restrictions/RS/0.01", "shutdown 1/RS/-", "unregister shell/RS/0.01", "manage processes/PIF/0.03",
    "stop backup/RS/0.01", "sync agent auto start/PAR/-", "restart 2/PAR/-", "install/RS/1.00",
    "launch monitor/PIF/-", "restart 1/PIF/-", "restart 2/PIF/-"};
// Five weights for eleven members, since the other six have no listener.
const std::vector<double> kUpdateWeights = {0.01, 1.0, 0.01, 0.03, 0.01};

// Rows with empty lists still expect a composite and one normalising call. Where the package is
// extracted, 0.5 comes before the 1.0; the protected partition's 0.05 comes last, as its listener
// is requested last.
const Case kCases[] = {
    {"first install", 0, 3, 0, false, 0, false,
     {"restrictions/RS/0.01", "shutdown 1/RS/-", "install/RS/1.00", "launch monitor/PIF/-", "restart 1/PIF/-",
      "restart 2/PIF/-"},
     {0.01, 1.0}},
    {"first install of the boot media only: no monitor, no restarts", 0, 2, 0, false, 0, false,
     {"restrictions/RS/0.01", "shutdown 1/RS/-", "install/RS/1.00"}, {0.01, 1.0}},
    {"install with nothing chosen", 0, 0, 0, false, 0, false, {}, {}},
    {"update", 1, 3, 0, false, 3, false, kUpdateMembers, kUpdateWeights},
    {"update of the boot media only", 1, 2, 0, false, 3, false,
     {"restrictions/RS/0.01", "shutdown 1/RS/-", "unregister shell/RS/0.01", "manage processes/PIF/0.03",
      "stop backup/RS/0.01", "sync agent auto start/PAR/-", "restart 2/PAR/-", "install/RS/1.00"},
     kUpdateWeights},
    {"change", 2, 1, 0, false, 3, false, kUpdateMembers, kUpdateWeights},
    {"change with nothing chosen", 2, 0, 0, false, 3, false, {}, {}},
    {"repair", 3, 3, 0, false, 3, false, kUpdateMembers, kUpdateWeights},
    {"removal", 4, 3, 3, false, 3, false,
     {"restrictions/RS/0.01", "shutdown 1/RS/-", "unregister shell/RS/0.01", "manage processes/PIF/0.03",
      "stop backup/RS/0.01", "uninstall/RS/1.00"},
     {0.01, 1.0, 0.01, 0.03, 0.01}},
    {"removal with the protected partition", 4, 3, 3, true, 3, false,
     {"restrictions/RS/0.01", "shutdown 1/RS/-", "unregister shell/RS/0.01", "manage processes/PIF/0.03",
      "stop backup/RS/0.01", "remove protected partition/PIF/0.05", "uninstall/RS/1.00"},
     {0.01, 1.0, 0.01, 0.03, 0.01, 0.05}},
    {"removal without a cached package extracts first", 4, 3, 3, false, 3, true,
     {"restrictions/RS/0.01", "extract/RS/0.50", "shutdown 1/RS/-", "unregister shell/RS/0.01",
      "manage processes/PIF/0.03", "stop backup/RS/0.01", "uninstall/RS/1.00"},
     {0.01, 0.5, 1.0, 0.01, 0.03, 0.01}},
    {"removal with nothing chosen", 4, 3, 0, false, 3, false, {}, {}},
};

class BuilderTest : public testing::PackagedRulesTest {
 protected:
  void SetUp() override {
    PackagedRulesTest::SetUp();
    // The resource is named after the package with ".xml" added; the package path test expects the
    // same package name.
    PackResources({{"QuillonHarborlineOEM.msi.xml", Rules()}});
  }

  // A failed ASSERT here leaves only this helper, and the calling test goes on.
  void Install(std::int32_t features, bool cached) {
    platform::msi::InstalledProduct p;
    p.product_code = kOwnCode;
    p.upgrade_code = kOwnUpgrade;
    p.name = u"Brenmark Vaultkeep";
    p.version = u"18.0.5000";
    if (cached) p.local_package = u"C:\\Windows\\Installer\\7B000000.msi";
    p.per_machine = true;
    // The features are bits, so 3 registers both and 0 would register a product without any.
    if (features & kFeatureMain) p.features.push_back({u"HarborlineClient", INSTALLSTATE_LOCAL});
    if (features & kFeatureBootMedia) p.features.push_back({u"Vestrun", INSTALLSTATE_LOCAL});
    ASSERT_EQ(platform::msi::RegisterInstalledProduct(p), 0u);
  }
};

TEST_F(BuilderTest, MembersOfEachRunInOrderWithBehavioursAndWeights) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.title);
    // Drops the product of the previous row, so each row starts from its own installed state and
    // its own cached package or lack of one.
    platform::msi::UnregisterInstalledProduct(kOwnCode);
    if (c.installed_features != 0) Install(c.installed_features, !c.no_cache);
    // A new manager per row, because planning a change writes the features to remove back into the
    // manager.
    InstallationManager manager;
    manager.SetMode(c.mode);
    manager.SetFeaturesToInstall(c.features_to_install);
    manager.SetFeaturesToRemove(c.features_to_remove);
    manager.SetRemoveCairnfold(c.remove_cairnfold);
    // Planted so that the empty error list checked below proves that planning cleared it.
    manager.AddError(Common::Error(0x1111111100000001, 1));
    auto calculator = std::make_shared<RecordingCalculator>();
    CompositePlan plan = manager.PlanComposite(nullptr, calculator);
    ASSERT_NE(plan.composite, nullptr);
    std::vector<std::string> members;
    for (const PlannedMember& m : plan.members) members.push_back(Describe(m));
    EXPECT_EQ(members, c.members);
    EXPECT_EQ(calculator->weights, c.weights);
    EXPECT_EQ(calculator->normalized, 1);
    EXPECT_TRUE(manager.GetErrors().empty());
    // An install with nothing chosen has no members and therefore no rollback uninstall either.
    EXPECT_EQ(plan.rollback_uninstall != nullptr, c.mode == kModeInstall && !c.members.empty());
  }
}

TEST_F(BuilderTest, ModesAboveRemovalBuildNothingAndLeaveTheCalculatorAlone) {
  for (std::int32_t mode : {5, 6, 100}) {
    SCOPED_TRACE(mode);
    InstallationManager manager;
    manager.SetMode(mode);
    manager.AddError(Common::Error(0x1111111100000001, 1));
    auto calculator = std::make_shared<RecordingCalculator>();
    EXPECT_EQ(manager.BuildComposite(nullptr, calculator), nullptr);
    EXPECT_EQ(calculator->normalized, 0);
    EXPECT_TRUE(calculator->weights.empty());
    // The errors are cleared even though nothing is built, as that happens before the mode is
    // examined.
    EXPECT_TRUE(manager.GetErrors().empty());
  }
}

TEST_F(BuilderTest, ChangeRemovesTheInstalledFeaturesNotChosen) {
  Install(kFeatureMain | kFeatureBootMedia, true);
  InstallationManager manager;
  manager.SetMode(kModeChange);
  manager.SetFeaturesToInstall(kFeatureMain);
  // No removal choice was set, so the value checked next can only come from the planning: both
  // features installed, less the main one.
  CompositePlan plan = manager.PlanComposite(nullptr, std::make_shared<RecordingCalculator>());
  EXPECT_EQ(manager.GetFeaturesToRemove(), kRemoveBootMedia);
  EXPECT_EQ(plan.properties[u"REMOVE"], u"Vestrun");
}

TEST_F(BuilderTest, OperationsShareOnePackagePathAndTheUninstallTakesTheCodeOfBuildTime) {
  {
    SCOPED_TRACE("install: the package beside the program's current folder");
    InstallationManager manager;
    // No setter is called, so this also pins the defaults of a new manager: an install with
    // features to add.
    CompositePlan plan = manager.PlanComposite(nullptr, std::make_shared<RecordingCalculator>());
    ASSERT_NE(plan.package_path, nullptr);
    EXPECT_EQ(*plan.package_path, JoinPath(GetCurrentDirectoryText(), u"QuillonHarborlineOEM.msi"));
    EXPECT_EQ(plan.properties.count(u"ADDLOCAL"), 1u);
  }
  {
    SCOPED_TRACE("removal: the cached package, the code of the product installed at build time");
    Install(kFeatureMain, true);
    InstallationManager manager;
    manager.SetMode(kModeRemove);
    manager.SetFeaturesToRemove(3);
    manager.SetRemoveCairnfold(true);
    manager.SetCairnfoldOption(true);
    CompositePlan plan = manager.PlanComposite(nullptr, std::make_shared<RecordingCalculator>());
    EXPECT_EQ(*plan.package_path, u"C:\\Windows\\Installer\\7B000000.msi");
    // Unregistered after planning, so the code checked below must have been read while the plan
    // was built.
    platform::msi::UnregisterInstalledProduct(kOwnCode);
    auto uninstall = std::dynamic_pointer_cast<OperationUninstall>(plan.members.back().operation);
    ASSERT_NE(uninstall, nullptr);
    EXPECT_EQ(uninstall->GetProductCode(), kOwnCode);
    // Index 5 follows restrictions, shutdown 1, unregister shell, manage processes and stop
    // backup. The cached package matters here: an "extract" member would shift it to 6.
    auto removal = std::dynamic_pointer_cast<OperationUninstallQCF>(plan.members[5].operation);
    ASSERT_NE(removal, nullptr);
  }
}

}  // namespace builder_test
}  // namespace
}  // namespace NorvaleInstaller
