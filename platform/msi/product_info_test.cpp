// Installed products: recording them and the product, component and feature
// queries over the record.
#include "platform/msi/product_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/utf.h"
#include "platform/msi/installed_product.h"
#include "platform/msi/testing/msi_fixture.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/registry/registry.h"

namespace {

using platform::msi::InstalledProduct;

// Checks the installed-product queries by recording products through RegisterInstalledProduct and
// reading them back through the public functions. ProductInfoTest starts each test with one sample
// product in the store, while RelatedProductsTest records what each test needs itself, because
// there the order of recording matters. Most tests walk a table of cases, and a scoped trace names
// the row that fails. Some go below the interface, to the record, the registry key or the system
// root, to pin down where the data lives.
constexpr const char16_t* kCode = u"{6E3A0C1B-24D5-4F7A-9B21-0C8D5E7F1A23}";
constexpr const char16_t* kUpgrade = u"{0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9}";
constexpr const char16_t* kComponent = u"{C0FFEE00-1111-4222-8333-444455556666}";
constexpr const char16_t* kOtherComponent = u"{C0FFEE00-1111-4222-8333-777788889999}";
// Well formed but not recorded by the fixture, so lookups fail as unknown rather than as
// malformed. Tests also use it as a component code and an upgrade code that match nothing.
constexpr const char16_t* kMissingCode = u"{00000000-0000-4000-8000-000000000001}";

// The tests' expected values come from these fields, so a change here must be carried into the
// tables below.
InstalledProduct Sample() {
  InstalledProduct p;
  p.product_code = kCode;
  p.upgrade_code = kUpgrade;
  p.name = u"Backup Agent";
  p.version = u"4.2.1031";
  p.local_package = u"C:\\Windows\\Installer\\5a2f.msi";
  // HelpLink is recorded with an empty value on purpose, to set it against a known property that
  // is not recorded at all.
  p.properties = {{u"InstallLocation", u"C:\\Program Files\\Agent\\"}, {u"Publisher", u"Maker"},
                  {u"HelpLink", u""}};
  // One feature for each state that MsiQueryFeatureStateW reports for a recorded feature.
  p.features = {{u"Main", INSTALLSTATE_LOCAL},
                {u"Docs", INSTALLSTATE_SOURCE},
                {u"Extras", INSTALLSTATE_ADVERTISED},
                {u"Tools", INSTALLSTATE_ABSENT}};
  // The absent component has a path in its record, so a test can show that the query holds it
  // back.
  p.components = {{kComponent, INSTALLSTATE_LOCAL, u"C:\\Program Files\\Agent\\agent.exe"},
                  {kOtherComponent, INSTALLSTATE_ABSENT, u"C:\\Program Files\\Agent\\tools.exe"}};
  return p;
}

// Puts the sample product into the store before each test.
class ProductInfoTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against an empty
    // store.
    ASSERT_EQ(platform::msi::RegisterInstalledProduct(Sample()), ERROR_SUCCESS);
  }

  // The whole value through the two-call protocol; the result of the first
  // call that fails.
  static UINT Info(const char16_t* product, const char16_t* property, std::u16string* text) {
    DWORD length = 0;
    // With no buffer the call only reports the length. On failure the function returns here and
    // leaves text untouched.
    if (UINT r = MsiGetProductInfoW(product, property, nullptr, &length); r != ERROR_SUCCESS) return r;
    std::u16string buffer(length + 1, u'#');
    // The size passed in counts the terminator, the one handed back does not: for "Maker" the
    // first call reports 5, the second is given 6 and must report 5 again.
    DWORD size = length + 1;
    UINT r = MsiGetProductInfoW(product, property, buffer.data(), &size);
    EXPECT_EQ(size, length);
    *text = buffer.substr(0, size);
    return r;
  }
};

TEST_F(ProductInfoTest, AnswersRecordedAndDerivedProperties) {
  struct Case {
    const char16_t* property;
    UINT result;
    std::u16string text;
  };
  // The name, version and package rows come from fields of the record, not from its property list.
  // AssignmentType is 1 although Sample does not set per_machine; a later test sets it to false
  // and gets 0.
  const Case cases[] = {
      {u"InstalledProductName", ERROR_SUCCESS, u"Backup Agent"},
      {u"ProductName", ERROR_SUCCESS, u"Backup Agent"},
      {u"VersionString", ERROR_SUCCESS, u"4.2.1031"},
      {u"VersionMajor", ERROR_SUCCESS, u"4"},
      {u"VersionMinor", ERROR_SUCCESS, u"2"},
      {u"Version", ERROR_SUCCESS, u"67240967"},  // 4 << 24 | 2 << 16 | 1031
      {u"LocalPackage", ERROR_SUCCESS, u"C:\\Windows\\Installer\\5a2f.msi"},
      {u"AssignmentType", ERROR_SUCCESS, u"1"},
      {u"InstallLocation", ERROR_SUCCESS, u"C:\\Program Files\\Agent\\"},
      {u"Publisher", ERROR_SUCCESS, u"Maker"},
      {u"HelpLink", ERROR_SUCCESS, u""},      // recorded empty
      {u"RegOwner", ERROR_SUCCESS, u""},      // known, never recorded
      {u"installlocation", ERROR_UNKNOWN_PROPERTY, u""},  // names compare exactly
      {u"UpgradeCode", ERROR_UNKNOWN_PROPERTY, u""},      // kept, but not a product property
      {u"", ERROR_UNKNOWN_PROPERTY, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.property));
    std::u16string text;
    EXPECT_EQ(Info(kCode, c.property, &text), c.result);
    // A refused name leaves text unwritten, so it is compared only on success.
    if (c.result == ERROR_SUCCESS) {
      EXPECT_EQ(text, c.text);
    }
  }
}

TEST_F(ProductInfoTest, BufferRules) {
  // The lambda fixes product and property, leaving buffer and size for the shared check to vary.
  platform::testing::ExpectInstallerBufferRules(u"Maker", [](char16_t* buffer, DWORD* size) {
    return MsiGetProductInfoW(kCode, u"Publisher", buffer, size);
  });
  // Neither buffer nor size is a valid question: is the property known for this product?
  EXPECT_EQ(MsiGetProductInfoW(kCode, u"Publisher", nullptr, nullptr), ERROR_SUCCESS);
}

TEST_F(ProductInfoTest, ProductErrors) {
  struct Case {
    const char* name;
    const char16_t* product;
    const char16_t* property;
    UINT result;
  };
  // The second row fixes the order of checks: the missing product is reported before the unknown
  // name. Each malformed code breaks one thing; the moved dash, for instance, keeps the length at
  // 38, so a length check alone would not catch it.
  const Case cases[] = {
      {"not installed", kMissingCode, u"InstallLocation", ERROR_UNKNOWN_PRODUCT},
      {"not installed, unknown property", kMissingCode, u"Nonsense", ERROR_UNKNOWN_PRODUCT},
      {"lower-case code", u"{6e3a0c1b-24d5-4f7a-9b21-0c8d5e7f1a23}", u"Publisher", ERROR_SUCCESS},
      {"no braces", u"6E3A0C1B-24D5-4F7A-9B21-0C8D5E7F1A23", u"Publisher", ERROR_INVALID_PARAMETER},
      {"not hexadecimal", u"{6E3A0C1B-24D5-4F7A-9B21-0C8D5E7F1A2G}", u"Publisher", ERROR_INVALID_PARAMETER},
      {"dash moved", u"{6E3A0C1B2-4D5-4F7A-9B21-0C8D5E7F1A23}", u"Publisher", ERROR_INVALID_PARAMETER},
      {"empty code", u"", u"Publisher", ERROR_INVALID_PARAMETER},
      {"no code", nullptr, u"Publisher", ERROR_INVALID_PARAMETER},
      {"no property", kCode, nullptr, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DWORD length = 0;
    EXPECT_EQ(MsiGetProductInfoW(c.product, c.property, nullptr, &length), c.result);
  }
}

TEST_F(ProductInfoTest, FeatureStates) {
  struct Case {
    const char16_t* product;
    const char16_t* feature;
    INSTALLSTATE state;
  };
  // Exactly 38 characters pass the length check and are merely not found, giving UNKNOWN; 39 are
  // refused as INVALIDARG before the store is read.
  const std::u16string longest(MAX_FEATURE_CHARS, u'F');
  const std::u16string too_long(MAX_FEATURE_CHARS + 1, u'F');
  const Case cases[] = {
      {kCode, u"Main", INSTALLSTATE_LOCAL},
      {kCode, u"Docs", INSTALLSTATE_SOURCE},
      {kCode, u"Extras", INSTALLSTATE_ADVERTISED},
      {kCode, u"Tools", INSTALLSTATE_ABSENT},
      {kCode, u"Missing", INSTALLSTATE_UNKNOWN},
      {kCode, longest.c_str(), INSTALLSTATE_UNKNOWN},
      {kCode, too_long.c_str(), INSTALLSTATE_INVALIDARG},
      {kCode, u"", INSTALLSTATE_INVALIDARG},
      {kCode, nullptr, INSTALLSTATE_INVALIDARG},
      {kMissingCode, u"Main", INSTALLSTATE_UNKNOWN},
      {u"{6E3A0C1B}", u"Main", INSTALLSTATE_INVALIDARG},
      {nullptr, u"Main", INSTALLSTATE_INVALIDARG},
  };
  for (const Case& c : cases) {
    // One row has a null feature, which must not reach ToUtf8.
    SCOPED_TRACE(c.feature != nullptr ? platform::ToUtf8(c.feature) : "(null)");
    EXPECT_EQ(MsiQueryFeatureStateW(c.product, c.feature), c.state);
  }
}

TEST_F(ProductInfoTest, ComponentPaths) {
  // Here size is what the caller passes in, while length and text are what the size variable and
  // the buffer must hold afterwards.
  struct Case {
    const char* name;
    const char16_t* product;
    const char16_t* component;
    bool with_buffer;
    DWORD size;
    INSTALLSTATE state;
    DWORD length;
    std::u16string text;
  };
  const std::u16string path = u"C:\\Program Files\\Agent\\agent.exe";
  // 32 characters, the length expected whether the path fits, is cut short or is only measured.
  const DWORD n = static_cast<DWORD>(path.size());
  // A size of 4 leaves room for three characters and the terminator, hence the cut text, while the
  // length still reports all 32. Rows that fail before the path is copied expect 64 and "#", the
  // values set before the call.
  const Case cases[] = {
      {"local, the whole path", kCode, kComponent, true, 64, INSTALLSTATE_LOCAL, n, path},
      {"local, no buffer", kCode, kComponent, false, 0, INSTALLSTATE_LOCAL, n, u""},
      {"local, short buffer", kCode, kComponent, true, 4, INSTALLSTATE_MOREDATA, n, u"C:\\"},
      {"code in lower case", kCode, u"{c0ffee00-1111-4222-8333-444455556666}", true, 64, INSTALLSTATE_LOCAL, n,
       path},
      {"absent has no path", kCode, kOtherComponent, true, 64, INSTALLSTATE_ABSENT, 0, u""},
      {"not the product's", kCode, u"{C0FFEE00-1111-4222-8333-000000000000}", true, 64, INSTALLSTATE_UNKNOWN, 64,
       u"#"},
      {"product not installed", kMissingCode, kComponent, true, 64, INSTALLSTATE_UNKNOWN, 64, u"#"},
      {"malformed component", kCode, u"agent.exe", true, 64, INSTALLSTATE_INVALIDARG, 64, u"#"},
      {"malformed product", u"{}", kComponent, true, 64, INSTALLSTATE_INVALIDARG, 64, u"#"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The "#" is a marker: if it is still there, the call did not write to the buffer.
    char16_t buffer[64] = u"#";
    DWORD size = c.size;
    EXPECT_EQ(MsiGetComponentPathW(c.product, c.component, c.with_buffer ? buffer : nullptr, &size), c.state);
    EXPECT_EQ(size, c.length);
    if (c.with_buffer) {
      EXPECT_EQ(std::u16string(buffer), c.text);
    }
  }
  char16_t buffer[8];
  // A buffer without its size is refused, since the call could not tell how much fits. With
  // neither given, the state alone is answered.
  EXPECT_EQ(MsiGetComponentPathW(kCode, kComponent, buffer, nullptr), INSTALLSTATE_INVALIDARG);
  EXPECT_EQ(MsiGetComponentPathW(kCode, kComponent, nullptr, nullptr), INSTALLSTATE_LOCAL);
}

// The second record differs in each part checked below, so anything left over from the first would
// show.
TEST_F(ProductInfoTest, RegisteringAgainReplacesTheWholeRecord) {
  InstalledProduct p = Sample();
  p.version = u"5.0";
  // Read back below as AssignmentType 0.
  p.per_machine = false;
  p.properties = {{u"Publisher", u"New Maker"}};
  p.features = {{u"Main", INSTALLSTATE_ABSENT}};
  p.components.clear();
  ASSERT_EQ(platform::msi::RegisterInstalledProduct(p), ERROR_SUCCESS);
  std::u16string text;
  EXPECT_EQ(Info(kCode, u"VersionString", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, u"5.0");
  EXPECT_EQ(Info(kCode, u"AssignmentType", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, u"0");
  EXPECT_EQ(Info(kCode, u"InstallLocation", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, u"");  // not carried over from the first record
  EXPECT_EQ(MsiQueryFeatureStateW(kCode, u"Main"), INSTALLSTATE_ABSENT);
  EXPECT_EQ(MsiQueryFeatureStateW(kCode, u"Docs"), INSTALLSTATE_UNKNOWN);
  // The same component was LOCAL in the sample; with the list cleared the product no longer has
  // it.
  EXPECT_EQ(MsiGetComponentPathW(kCode, kComponent, nullptr, nullptr), INSTALLSTATE_UNKNOWN);

  platform::msi::InstalledProductRecord record;
  // MsiGetProductInfoW refuses UpgradeCode as a property, so the stored upgrade code can only be
  // checked on the record itself.
  ASSERT_EQ(platform::msi::ReadInstalledProduct(kCode, &record), ERROR_SUCCESS);
  EXPECT_EQ(record.upgrade_code, platform::UpcaseWide(kUpgrade));

  // The code is given in lower case to show that removal, like the queries, finds the product
  // whatever the case.
  EXPECT_EQ(platform::msi::UnregisterInstalledProduct(u"{6e3a0c1b-24d5-4f7a-9b21-0c8d5e7f1a23}"), ERROR_SUCCESS);
  EXPECT_EQ(Info(kCode, u"VersionString", &text), ERROR_UNKNOWN_PRODUCT);
  // Removing it a second time reports the product as unknown instead of succeeding quietly.
  EXPECT_EQ(platform::msi::UnregisterInstalledProduct(kCode), ERROR_UNKNOWN_PRODUCT);
}

TEST_F(ProductInfoTest, RefusesMalformedRecords) {
  // A plain function pointer is enough because the lambdas capture nothing; each applies a single
  // defect to a good record.
  struct Case {
    const char* name;
    void (*spoil)(InstalledProduct&);
  };
  // The version limits follow from the packed number, which gives the major field the top 8 bits
  // and the build the low 16: 256 and 65536 are the first values that do not fit. VersionString is
  // refused as a property because the version field already supplies it. ADVERTISED is a valid
  // state for a feature but not for a component.
  const Case cases[] = {
      {"product code", [](InstalledProduct& p) { p.product_code = u"{6E3A0C1B-24D5-4F7A-9B21}"; }},
      {"upgrade code", [](InstalledProduct& p) { p.upgrade_code = u"upgrade"; }},
      {"empty version", [](InstalledProduct& p) { p.version = u""; }},
      {"major above 255", [](InstalledProduct& p) { p.version = u"256.0.0"; }},
      {"build above 65535", [](InstalledProduct& p) { p.version = u"1.0.65536"; }},
      {"five fields", [](InstalledProduct& p) { p.version = u"1.2.3.4.5"; }},
      {"empty field", [](InstalledProduct& p) { p.version = u"1..3"; }},
      {"letters", [](InstalledProduct& p) { p.version = u"1.2b"; }},
      {"unknown property", [](InstalledProduct& p) { p.properties.push_back({u"Colour", u"red"}); }},
      {"property a field gives", [](InstalledProduct& p) { p.properties.push_back({u"VersionString", u"9"}); }},
      {"feature name too long",
       [](InstalledProduct& p) { p.features.push_back({std::u16string(39, u'F'), INSTALLSTATE_LOCAL}); }},
      {"feature state", [](InstalledProduct& p) { p.features.push_back({u"X", INSTALLSTATE_DEFAULT}); }},
      {"component code", [](InstalledProduct& p) { p.components.push_back({u"agent", INSTALLSTATE_LOCAL, u""}); }},
      {"component state",
       [](InstalledProduct& p) { p.components.push_back({kMissingCode, INSTALLSTATE_ADVERTISED, u""}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstalledProduct p = Sample();
    // The fixture's own code would not do here: its Main feature is already recorded, so the check
    // that nothing was written would fail. It is set before spoil runs, so that the first row can
    // overwrite it.
    p.product_code = kMissingCode;
    c.spoil(p);
    EXPECT_EQ(platform::msi::RegisterInstalledProduct(p), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MsiQueryFeatureStateW(kMissingCode, u"Main"), INSTALLSTATE_UNKNOWN);  // nothing written
  }
  // The accepted counterpart, under the same product code, shows that the refusals came from the
  // defects and not from the code.
  InstalledProduct fields_only = Sample();
  fields_only.product_code = kMissingCode;
  fields_only.version = u"1.2.3.4";  // a fourth field is allowed and ignored
  EXPECT_EQ(platform::msi::RegisterInstalledProduct(fields_only), ERROR_SUCCESS);
}

// The record is the registry's: another program of the machine sees it, and
// a damaged value is the installer's damaged configuration.
TEST_F(ProductInfoTest, RecordLivesInTheRegistry) {
  std::u16string key = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\Products\\";
  // The product's key is its code, braces included, in upper case.
  key += kCode;
  HKEY product = nullptr;
  // KEY_WOW64_64KEY selects the 64-bit registry view, where the record is expected. KEY_SET_VALUE
  // is needed for the damage done further down.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | KEY_SET_VALUE | KEY_WOW64_64KEY, &product),
            ERROR_SUCCESS);
  char16_t text[64] = {};
  DWORD type = 0;
  // The registry counts in bytes, not characters as the installer functions do: 128 for these 64
  // characters.
  DWORD bytes = sizeof text;
  EXPECT_EQ(RegQueryValueExW(product, u"LocalPackage", nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(std::u16string(text), u"C:\\Windows\\Installer\\5a2f.msi");

  DWORD number = 7;
  // Publisher is text in the record; rewriting it as a REG_DWORD leaves a value of the wrong type.
  ASSERT_EQ(RegSetValueExW(product, u"Publisher", 0, REG_DWORD, reinterpret_cast<BYTE*>(&number), sizeof number),
            ERROR_SUCCESS);
  RegCloseKey(product);
  DWORD length = 0;
  // The question is about LocalPackage, which is intact: one damaged value spoils the whole
  // record, so the feature and component queries fail as well.
  EXPECT_EQ(MsiGetProductInfoW(kCode, u"LocalPackage", nullptr, &length), ERROR_BAD_CONFIGURATION);
  EXPECT_EQ(MsiQueryFeatureStateW(kCode, u"Main"), INSTALLSTATE_BADCONFIG);
  EXPECT_EQ(MsiGetComponentPathW(kCode, kComponent, nullptr, nullptr), INSTALLSTATE_BADCONFIG);
}

TEST_F(ProductInfoTest, EachSystemRootHasItsOwnProducts) {
  std::string other = platform::testing::MakeTempDir("products");
  // Copied into a string at once, because the setenv below may invalidate the pointer that getenv
  // returns.
  std::string mine = std::getenv("PLATFORM_ROOT");
  setenv("PLATFORM_ROOT", other.c_str(), 1);
  DWORD length = 0;
  // The result is kept and checked only after the root is restored and the directory removed, so a
  // failure cannot leave the process on the other root.
  UINT elsewhere = MsiGetProductInfoW(kCode, u"LocalPackage", nullptr, &length);
  setenv("PLATFORM_ROOT", mine.c_str(), 1);
  platform::testing::RemoveTree(other);
  EXPECT_EQ(elsewhere, ERROR_UNKNOWN_PRODUCT);
  // Back on the first root the product is found again, so the switch hid the record and did not
  // lose it.
  EXPECT_EQ(MsiGetProductInfoW(kCode, u"LocalPackage", nullptr, &length), ERROR_SUCCESS);
}

}  // namespace

namespace {

// Starts without the sample product, so the lists below hold only what a test records.
class RelatedProductsTest : public platform::testing::PlatformTest {
 protected:
  // The least these tests record: codes, a name and a version, with no features, components or
  // properties.
  static InstalledProduct Product(const char16_t* code, const char16_t* upgrade) {
    InstalledProduct p;
    p.product_code = code;
    p.upgrade_code = upgrade;
    p.name = u"Agent";
    p.version = u"1.0";
    return p;
  }
  static std::vector<std::u16string> Related(const char16_t* upgrade) {
    std::vector<std::u16string> codes;
    // Asks for index 0, 1, 2 and so on until a call fails. An end other than ERROR_NO_MORE_ITEMS
    // fails the test but still leaves the loop.
    for (DWORD i = 0;; ++i) {
      char16_t buffer[39] = {};
      UINT r = MsiEnumRelatedProductsW(upgrade, 0, i, buffer);
      if (r != ERROR_SUCCESS) {
        EXPECT_EQ(r, ERROR_NO_MORE_ITEMS);
        return codes;
      }
      codes.emplace_back(buffer);
    }
  }
};

// Sorts before kThirdCode. The test records the two the other way round, so a list sorted by code
// would be told apart from one in install order.
constexpr const char16_t* kSecondCode = u"{11111111-2222-4333-8444-555566667777}";
constexpr const char16_t* kThirdCode = u"{99999999-2222-4333-8444-555566667777}";

TEST_F(RelatedProductsTest, ListsProductsOfTheUpgradeCodeInInstallOrder) {
  ASSERT_EQ(platform::msi::RegisterInstalledProduct(Product(kThirdCode, kUpgrade)), ERROR_SUCCESS);
  // A product without an upgrade code is accepted. It sits between the two matches and must
  // neither be listed nor take up an index.
  ASSERT_EQ(platform::msi::RegisterInstalledProduct(Product(kCode, u"")), ERROR_SUCCESS);
  // The upgrade code is kUpgrade in lower case; the product must still be listed with the first
  // one.
  ASSERT_EQ(platform::msi::RegisterInstalledProduct(Product(kSecondCode, u"{0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9}")),
            ERROR_SUCCESS);
  EXPECT_EQ(Related(kUpgrade), (std::vector<std::u16string>{kThirdCode, kSecondCode}));
  // Recording a product again (a repair, a reinstall) makes it the newest.
  ASSERT_EQ(platform::msi::RegisterInstalledProduct(Product(kThirdCode, kUpgrade)), ERROR_SUCCESS);
  // kThirdCode has moved from first to last, and it appears once, not twice.
  EXPECT_EQ(Related(kUpgrade), (std::vector<std::u16string>{kSecondCode, kThirdCode}));
  // A well-formed upgrade code with no products is no error: index 0 already answers
  // ERROR_NO_MORE_ITEMS.
  EXPECT_TRUE(Related(kMissingCode).empty());

  char16_t buffer[39] = {};
  // From here one argument at a time is wrong: a non-zero reserved value, a malformed upgrade
  // code, no buffer, no upgrade code.
  EXPECT_EQ(MsiEnumRelatedProductsW(kUpgrade, 1, 0, buffer), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MsiEnumRelatedProductsW(u"{bad}", 0, 0, buffer), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MsiEnumRelatedProductsW(kUpgrade, 0, 0, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MsiEnumRelatedProductsW(nullptr, 0, 0, buffer), ERROR_INVALID_PARAMETER);
}

TEST_F(RelatedProductsTest, PatchesInOrderWithTheirTransforms) {
  InstalledProduct p = Product(kCode, kUpgrade);
  // The second patch has no transforms, which lets a one-character buffer succeed for it below.
  p.patches = {{kSecondCode, u":Patch1;:Patch1.1"}, {kThirdCode, u""}};
  ASSERT_EQ(platform::msi::RegisterInstalledProduct(p), ERROR_SUCCESS);
  char16_t patch[39] = {};
  char16_t transforms[64] = {};
  DWORD length = 64;
  ASSERT_EQ(MsiEnumPatchesW(kCode, 0, patch, transforms, &length), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(patch), kSecondCode);
  EXPECT_EQ(std::u16string(transforms), u":Patch1;:Patch1.1");
  // The length of ":Patch1;:Patch1.1" without its terminator; the call was given 64.
  EXPECT_EQ(length, 17u);
  // A one-character buffer cannot hold the transforms: the code comes all the same.
  length = 1;
  // Cleared so that the code found afterwards must have been written by the second call and not
  // left from the first.
  patch[0] = 0;
  EXPECT_EQ(MsiEnumPatchesW(kCode, 0, patch, transforms, &length), ERROR_MORE_DATA);
  EXPECT_EQ(std::u16string(patch), kSecondCode);
  // Set again before each call that depends on it, because the call before wrote a text length
  // into it. One character is just enough for the terminator of an empty text.
  length = 1;
  EXPECT_EQ(MsiEnumPatchesW(kCode, 1, patch, transforms, &length), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(patch), kThirdCode);
  length = 1;
  // Two patches are recorded, so index 2 is the first one past the end.
  EXPECT_EQ(MsiEnumPatchesW(kCode, 2, patch, transforms, &length), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(MsiEnumPatchesW(kMissingCode, 0, patch, transforms, &length), ERROR_UNKNOWN_PRODUCT);
  EXPECT_EQ(MsiEnumPatchesW(kCode, 0, nullptr, transforms, &length), ERROR_INVALID_PARAMETER);
  // A malformed product code is an invalid parameter, whereas the well-formed but unrecorded one
  // above is an unknown product.
  EXPECT_EQ(MsiEnumPatchesW(u"{x}", 0, patch, transforms, &length), ERROR_INVALID_PARAMETER);
}

}  // namespace
