// Installed product information: properties by index, component and feature
// states, over products recorded in the installer's store.
#include "msi/core/msi_product.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/error.h"
#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/msi/msi.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"

namespace {

// Checks the product queries against a product that SetUp records in the installer's store before
// each test. One group of tests reads real recorded data through product_; another forces
// installer results with a ScopedFault, to reach answers the store would not give. Errors are
// compared by the system value that ThrownSystemValue extracts from the thrown record.
constexpr const char16_t* kCode = u"{2F6A4C88-91B0-4D3E-A5C7-6B1E0D9F3A42}";
constexpr const char16_t* kComponent = u"{7D0C9E21-5A3B-4C8F-B610-2E4D7F9A1C35}";

// The system value of the first record of what the call throws; 0 when it
// throws nothing or its first record is not a system code.
std::uint32_t ThrownSystemValue(const std::function<void()>& f) {
  try {
    f();
  } catch (const Common::Error& e) {
    // A record with a cause beneath it also counts as a mismatch, so the tests notice if GetInfo
    // ever wraps the installer's result in a further record.
    if (e.GetCode() != Common::kErrorSystemCode || e.GetCause()) return 0;
    return e.Node()->size;  // the system-code record keeps its value here
  }
  return 0;
}

class MsiProductTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    platform::msi::InstalledProduct p;
    p.product_code = kCode;
    p.name = u"Backup Agent";
    // The expected VersionMajor "7" and VersionMinor "1" have no entry in the property list below;
    // they correspond to the first two parts of this version.
    p.version = u"7.1.200";
    p.local_package = u"C:\\Windows\\Installer\\77c1.msi";
    // Each property its own text, so a shifted index table shows.
    p.properties = {{u"HelpLink", u"help-link"},         {u"HelpTelephone", u"help-phone"},
                    {u"InstallDate", u"20240131"},       {u"InstallLocation", u"C:\\Program Files\\Agent\\"},
                    {u"InstallSource", u"D:\\setup\\"},  {u"Publisher", u"Maker"},
                    {u"URLInfoAbout", u"about-url"},     {u"URLUpdateInfo", u"update-url"},
                    {u"ProductID", u"product-id"},       {u"RegCompany", u"reg-company"},
                    {u"RegOwner", u""}};
    // One feature per state that FeatureState can report from recorded data; the remaining answers
    // are forced in StateMapping.
    p.features = {{u"Main", INSTALLSTATE_LOCAL},
                  {u"Docs", INSTALLSTATE_SOURCE},
                  {u"Extras", INSTALLSTATE_ADVERTISED},
                  {u"Tools", INSTALLSTATE_ABSENT}};
    p.components = {{kComponent, INSTALLSTATE_LOCAL, u"C:\\Program Files\\Agent\\agent.exe"}};
    // Registration has to succeed before any query means anything, so a failure here ends the
    // set-up at once.
    ASSERT_EQ(platform::msi::RegisterInstalledProduct(p), ERROR_SUCCESS);
    product_ = Msi::CreateProduct(kCode);
  }

  std::unique_ptr<Msi::IMsiProduct> product_;
};

TEST_F(MsiProductTest, GetInfoReadsThePropertyOfEachIndex) {
  // Listed in index order. Index 15 is recorded as empty text and must come back as "" without an
  // error, unlike an unknown property, which throws. Index 16 reads "1" although SetUp sets no
  // AssignmentType.
  const std::u16string expected[] = {
      u"help-link",  u"help-phone", u"20240131",   u"Backup Agent", u"C:\\Program Files\\Agent\\",
      u"D:\\setup\\", u"C:\\Windows\\Installer\\77c1.msi", u"Maker", u"about-url", u"update-url",
      u"1",          u"7",          u"7.1.200",    u"product-id",   u"reg-company",
      u"",           u"1"};
  // The bound matches both the name table and the expected list; a property added to the table
  // needs an entry here and a higher bound.
  for (std::int32_t i = 0; i < 17; ++i) {
    SCOPED_TRACE(platform::ToUtf8(Msi::MsiProductImpl::PropertyName(i)));
    EXPECT_EQ(product_->GetInfo(i), expected[i]);
  }
}

TEST_F(MsiProductTest, GetInfoFailuresCarryTheInstallerResult) {
  struct Case {
    const char* name;
    const char16_t* code;
    std::int32_t index;
    std::uint32_t system_value;
  };
  // The expected values are Win32 codes in HRESULT form, 0x80070000 plus the code: 1605 is 0x645,
  // giving 0x80070645. Indexes 17 and -1 share a result because both map to the empty property
  // name.
  const Case cases[] = {
      {"product not installed", u"{00000000-0000-4000-8000-000000000000}", 4, 0x80070645},  // 1605
      {"index past the table", kCode, 17, 0x80070648},                                      // 1608
      {"negative index", kCode, -1, 0x80070648},
      {"malformed code", u"Agent", 4, 0x80070057},  // 87
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto product = Msi::CreateProduct(c.code);  // accepted: only the operations fail
    EXPECT_EQ(ThrownSystemValue([&] { product->GetInfo(c.index); }), c.system_value);
  }
  // The second call of the two fails on its own.
  platform::ScopedFault f("MsiGetProductInfoW", ERROR_BAD_CONFIGURATION, {.nth = 2});
  // The length query succeeds and the read after it fails, so this covers the second result check
  // in GetInfo. ERROR_BAD_CONFIGURATION is 1610, or 0x64A.
  EXPECT_EQ(ThrownSystemValue([&] { product_->GetInfo(7); }), 0x8007064Au);
}

TEST_F(MsiProductTest, PropertyNames) {
  EXPECT_EQ(Msi::MsiProductImpl::PropertyName(0), u"HelpLink");
  EXPECT_EQ(Msi::MsiProductImpl::PropertyName(16), u"AssignmentType");
  EXPECT_EQ(Msi::MsiProductImpl::PropertyName(17), u"");
  // The most negative index becomes 2147483648 as unsigned, still far past the 17 names.
  EXPECT_EQ(Msi::MsiProductImpl::PropertyName(INT32_MIN), u"");
}

TEST_F(MsiProductTest, ProductCodeIsKeptAsGiven) {
  const std::u16string lower = u"{2f6a4c88-91b0-4d3e-a5c7-6b1e0d9f3a42}";
  auto product = Msi::CreateProduct(lower);
  EXPECT_EQ(product->ProductCode(), lower);
  // The installer finds the product although the code's letters differ in case from the registered
  // ones, so the object has no need to normalise what it is given.
  EXPECT_EQ(product->GetInfo(7), u"Maker");
}

TEST_F(MsiProductTest, StatesOfRecordedFeaturesAndComponents) {
  using S = Msi::InstallState;
  EXPECT_EQ(product_->FeatureState(u"Main"), S::kLocal);
  EXPECT_EQ(product_->FeatureState(u"Docs"), S::kSource);
  EXPECT_EQ(product_->FeatureState(u"Extras"), S::kAdvertised);
  EXPECT_EQ(product_->FeatureState(u"Tools"), S::kAbsent);
  // A well-formed but unrecorded feature name is merely unknown, while an empty name is an invalid
  // argument. The two lines after it draw the same distinction for product codes: truncated
  // against well-formed but not installed.
  EXPECT_EQ(product_->FeatureState(u"Missing"), S::kUnknown);
  EXPECT_EQ(product_->FeatureState(u""), S::kInvalidArgument);
  EXPECT_EQ(Msi::CreateProduct(u"{2F6A4C88}")->FeatureState(u"Main"), S::kInvalidArgument);
  EXPECT_EQ(Msi::CreateProduct(u"{00000000-0000-4000-8000-000000000000}")->FeatureState(u"Main"), S::kUnknown);

  EXPECT_EQ(product_->ComponentState(kComponent), S::kLocal);
  EXPECT_EQ(product_->ComponentState(u"{7D0C9E21-5A3B-4C8F-B610-000000000000}"), S::kUnknown);
  EXPECT_EQ(product_->ComponentState(u"agent.exe"), S::kUnknown);  // the installer's invalid argument
}

// Every state the installer can answer, mapped.
TEST_F(MsiProductTest, StateMapping) {
  using S = Msi::InstallState;
  struct Case {
    INSTALLSTATE answer;
    S component;
    S feature;
  };
  // The columns differ in three rows: an invalid argument is reported as such only for features,
  // the advertised value reads as removed for components, and the default state is recognised only
  // for components. The last row is a number without a named state, which must reach the default
  // branch of both switches.
  const Case cases[] = {
      {INSTALLSTATE_NOTUSED, S::kUnknown, S::kUnknown},
      {INSTALLSTATE_BADCONFIG, S::kUnknown, S::kUnknown},
      {INSTALLSTATE_SOURCEABSENT, S::kUnknown, S::kUnknown},
      {INSTALLSTATE_MOREDATA, S::kUnknown, S::kUnknown},
      {INSTALLSTATE_INVALIDARG, S::kUnknown, S::kInvalidArgument},
      {INSTALLSTATE_UNKNOWN, S::kUnknown, S::kUnknown},
      {INSTALLSTATE_BROKEN, S::kUnknown, S::kUnknown},
      {INSTALLSTATE_ADVERTISED, S::kRemoved, S::kAdvertised},
      {INSTALLSTATE_ABSENT, S::kAbsent, S::kAbsent},
      {INSTALLSTATE_LOCAL, S::kLocal, S::kLocal},
      {INSTALLSTATE_SOURCE, S::kSource, S::kSource},
      {INSTALLSTATE_DEFAULT, S::kDefault, S::kUnknown},
      {static_cast<INSTALLSTATE>(6), S::kUnknown, S::kUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    // The fault takes an unsigned value, so negative states wrap here: INSTALLSTATE_INVALIDARG,
    // -2, is passed as 0xFFFFFFFE.
    auto answer = static_cast<std::uint32_t>(c.answer);
    {
      // Each fault sits in its own block, so it ends before the next one is set up and cannot
      // carry over into the next case.
      platform::ScopedFault f("MsiGetComponentPathW", answer);
      EXPECT_EQ(product_->ComponentState(kComponent), c.component);
    }
    {
      platform::ScopedFault f("MsiQueryFeatureStateW", answer);
      EXPECT_EQ(product_->FeatureState(u"Main"), c.feature);
    }
  }
}

}  // namespace
