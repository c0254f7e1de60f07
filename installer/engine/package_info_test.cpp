// The package's rules from its information file (in a resource package made
// with zip) and from a package built with msibuild, and the small helpers.
#include "installer/engine/package_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/xml_document.h"
#include "installer/engine/packaged_rules_test_support.h"
#include "msi/tables/testing/file_component_schema.h"
#include "platform/base/utf.h"

namespace NorvaleInstaller {
namespace {

using platform::ToUtf16;
using platform::ToUtf8;

// The delivered file's shape, with two rules of each kind.
const std::string kRules = R"(<?xml version="1.0" encoding="UTF-8"?>
<updateInfo>
  <file>QuillonHarborlineOEM.msi</file>
  <packageID>{11111111-2222-4333-8444-555555555555}</packageID>
  <productID>{22222222-3333-4444-8555-666666666666}</productID>
  <upgradeID>{7B94E2A0-C5D3-4F18-A67E-0D29B3C8F514}</upgradeID>
  <edition>1</edition>
  <language>1</language>
  <version>18.0.6036</version>
  <type>Update</type>
  <productName>Brenmark Vaultkeep</productName>
  <md5>0123456789abcdef0123456789abcdef</md5>
  <product-content>
    <components>
      <component destination="INSTALLDIR" name="{33333333-0000-4000-8000-000000000001}" size="1024"/>
    </components>
    <feature description="The product" display="1" name="HarborlineClient" title="Client"/>
    <Feature name="NotAFeature"/>
    <feature description="Boot media" display="1" name="Vestrun" title="Media"/>
    <feature display="0" title="Nameless"/>
  </product-content>
  <major-upgrades>
    <major-upgrade attributes="256" language="1033" max-version="18.0.6036" min-version="16.0.0" upgrade-code="{7B94E2A0-C5D3-4F18-A67E-0D29B3C8F514}"/>
    <older max-version="9.0" upgrade-code="{AAAAAAAA-0000-4000-8000-000000000001}"/>
  </major-upgrades>
  <restricted-products>
    <restricted-product max-version="11.6.0" min-version="11.0.0" upgrade-code="{BBBBBBBB-0000-4000-8000-000000000001}"/>
    <restricted-product max-version="99.0.0" min-version="0.0.1" upgrade-code="{BBBBBBBB-0000-4000-8000-000000000002}"/>
  </restricted-products>
</updateInfo>
)";

std::vector<std::string> Ranges(const std::vector<UpgradeRange>& ranges) {
  std::vector<std::string> out;
  for (const auto& r : ranges) out.push_back(ToUtf8(r.upgrade_code + u"|" + r.min_version + u"|" + r.max_version));
  return out;
}

std::vector<std::string> Names(const std::vector<PackageFeature>& features) {
  std::vector<std::string> out;
  for (const auto& f : features) out.push_back(ToUtf8(f.name) + (f.selected ? "+" : ""));
  return out;
}

class PackageInfoTest : public testing::PackagedRulesTest {};

TEST_F(PackageInfoTest, ReadsTheRulesOfTheInformationFile) {
  PackResources({{"QuillonHarborlineOEM.msi.xml", kRules}});
  PackageInfo info;
  ReadPackageInfoFile(u"QuillonHarborlineOEM.msi", &info);
  EXPECT_EQ(info.upgrade_id, u"{7B94E2A0-C5D3-4F18-A67E-0D29B3C8F514}");
  EXPECT_EQ(Ranges(info.major_upgrades),
            (std::vector<std::string>{"{7B94E2A0-C5D3-4F18-A67E-0D29B3C8F514}|16.0.0|18.0.6036",
                                      "{AAAAAAAA-0000-4000-8000-000000000001}||9.0"}));
  EXPECT_EQ(Ranges(info.restricted_products),
            (std::vector<std::string>{"{BBBBBBBB-0000-4000-8000-000000000001}|11.0.0|11.6.0",
                                      "{BBBBBBBB-0000-4000-8000-000000000002}|0.0.1|99.0.0"}));
  EXPECT_EQ(Names(info.features), (std::vector<std::string>{"HarborlineClient", "Vestrun", ""}));
  // Nothing is chosen until the choice of features marks it.
  EXPECT_TRUE(SelectFeatures(info).empty());
  info.features[1].selected = true;
  info.features[2].selected = true;
  EXPECT_EQ(Names(SelectFeatures(info)), (std::vector<std::string>{"Vestrun+", "+"}));
  EXPECT_EQ(ReadPackageVersion(u"QuillonHarborlineOEM.msi"), u"18.0.6036");
}

TEST_F(PackageInfoTest, WhatTheFileLacksStaysAsItWas) {
  const PackageInfo before{u"{OLD}", {{u"{A}", u"1", u"2"}}, {{u"{B}", u"3", u"4"}}, {{u"Old", true}}};
  struct Case {
    const char* name;
    std::string file;  // empty: no member at all
    std::string upgrade_id;
    std::vector<std::string> majors, restricted, features;
  };
  const Case cases[] = {
      {"no member", "", "{OLD}", {"{A}|1|2"}, {"{B}|3|4"}, {"Old+"}},
      {"not XML", "<updateInfo>", "{OLD}", {"{A}|1|2"}, {"{B}|3|4"}, {"Old+"}},
      {"no elements", "<updateInfo/>", "{OLD}", {"{A}|1|2"}, {"{B}|3|4"}, {"Old+"}},
      {"empty lists and id", "<x><upgradeID/><major-upgrades/><restricted-products/><product-content/></x>", "", {}, {},
       {"Old+"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file.empty()) {
      PackResources({});
    } else {
      PackResources({{"QuillonHarborlineOEM.msi.xml", c.file}});
    }
    PackageInfo info = before;
    ReadPackageInfoFile(u"QuillonHarborlineOEM.msi", &info);
    EXPECT_EQ(ToUtf8(info.upgrade_id), c.upgrade_id);
    EXPECT_EQ(Ranges(info.major_upgrades), c.majors);
    EXPECT_EQ(Ranges(info.restricted_products), c.restricted);
    EXPECT_EQ(Names(info.features), c.features);
  }
}

TEST_F(PackageInfoTest, PackageVersionOnlyFromAnUpdateInfoRoot) {
  struct Case {
    std::string file;  // empty: no member
    const char16_t* version;
  };
  const Case cases[] = {
      {"<updateInfo><version>18.0.7000</version></updateInfo>", u"18.0.7000"},
      {"<updateInfo><version>18.<!-- part -->0</version></updateInfo>", u"18.0"},
      {"<updateinfo><version>18.0.7000</version></updateinfo>", u""},
      {"<updateInfo><file>x</file></updateInfo>", u""},
      {"not XML", u""},
      {"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    if (c.file.empty()) {
      PackResources({});
    } else {
      PackResources({{"QuillonHarborlineOEM.msi.xml", c.file}});
    }
    EXPECT_EQ(ReadPackageVersion(u"QuillonHarborlineOEM.msi"), c.version);
  }
}

TEST_F(PackageInfoTest, ReadsTheRulesOfAWindowsInstallerPackage) {
  using Msi::testing::kFeatureTable;
  using Msi::testing::kPropertyTable;
  std::u16string package = BuildPackage(
      "rules",
      {kPropertyTable, "INSERT INTO `Property` (`Property`, `Value`) VALUES ('UpgradeCode', '{7B94E2A0-C5D3-4F18-A67E-0D29B3C8F514}')",
       "CREATE TABLE `Upgrade` (`UpgradeCode` CHAR(38) NOT NULL, `VersionMin` CHAR(20), `VersionMax` CHAR(20), "
       "`Language` CHAR(255), `Attributes` LONG NOT NULL, `Remove` CHAR(255), `ActionProperty` CHAR(72) NOT NULL "
       "PRIMARY KEY `UpgradeCode`, `VersionMin`, `VersionMax`, `Language`, `Attributes`)",
       "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMin`, `VersionMax`, `Language`, `Attributes`, `Remove`, "
       "`ActionProperty`) VALUES ('{7B94E2A0-C5D3-4F18-A67E-0D29B3C8F514}', '16.0.0', '18.0.6036', '', 256, '', 'OLD')",
       "CREATE TABLE `RestrictedProducts` (`UpgradeCode` CHAR(38) NOT NULL, `VersionMin` CHAR(20), "
       "`VersionMax` CHAR(20), `ActionProperty` CHAR(72) NOT NULL PRIMARY KEY `UpgradeCode`, `VersionMin`, "
       "`VersionMax`)",
       "INSERT INTO `RestrictedProducts` (`UpgradeCode`, `VersionMin`, `VersionMax`, `ActionProperty`) VALUES "
       "('{BBBBBBBB-0000-4000-8000-000000000001}', '11.0.0', '11.6.0', 'BLOCKED')",
       kFeatureTable,
       "INSERT INTO `Feature` (`Feature`, `Feature_Parent`, `Title`, `Display`, `Level`, `Attributes`) VALUES "
       "('HarborlineClient', '', 'Client', 1, 1, 0)",
       "INSERT INTO `Feature` (`Feature`, `Feature_Parent`, `Title`, `Display`, `Level`, `Attributes`) VALUES "
       "('Vestrun', '', 'Media', 2, 1, 0)"});
  PackageInfo info{u"{OLD}", {{u"{A}", u"1", u"2"}}, {}, {{u"Old", true}}};
  ReadPackageInfoFromPackage(package, &info);
  EXPECT_EQ(info.upgrade_id, u"{7B94E2A0-C5D3-4F18-A67E-0D29B3C8F514}");
  EXPECT_EQ(Ranges(info.major_upgrades),
            (std::vector<std::string>{"{7B94E2A0-C5D3-4F18-A67E-0D29B3C8F514}|16.0.0|18.0.6036"}));
  EXPECT_EQ(Ranges(info.restricted_products),
            (std::vector<std::string>{"{BBBBBBBB-0000-4000-8000-000000000001}|11.0.0|11.6.0"}));
  EXPECT_EQ(Names(info.features), (std::vector<std::string>{"HarborlineClient", "Vestrun"}));

  // A path that names nothing, and a file that is no package: nothing changes.
  const PackageInfo before{u"{OLD}", {{u"{A}", u"1", u"2"}}, {}, {{u"Old", true}}};
  WriteHostFile(root() + "/drive_c/pkg/broken.msi", "not a package");
  for (const char16_t* path : {u"C:\\pkg\\missing.msi", u"C:\\pkg\\broken.msi"}) {
    SCOPED_TRACE(ToUtf8(path));
    info = before;
    ReadPackageInfoFromPackage(path, &info);
    EXPECT_EQ(info.upgrade_id, u"{OLD}");
    EXPECT_EQ(Ranges(info.major_upgrades), (std::vector<std::string>{"{A}|1|2"}));
    EXPECT_EQ(Names(info.features), (std::vector<std::string>{"Old+"}));
  }
}

TEST(PackageInfoHelpersTest, PathsAndTexts) {
  struct Join {
    const char16_t* first;
    const char16_t* second;
    const char16_t* joined;
  };
  const Join joins[] = {
      {u"C:\\App\\", u"x.dll", u"C:\\App\\x.dll"},
      {u"C:\\App", u"x.dll", u"C:\\App\\x.dll"},
      {u"C:/App/", u"x.dll", u"C:/App/x.dll"},
      {u"", u"x.dll", u"x.dll"},
      {u"D:", u"x.dll", u"D:\\x.dll"},
  };
  for (const Join& j : joins) {
    SCOPED_TRACE(ToUtf8(j.first));
    EXPECT_EQ(JoinPath(j.first, j.second), j.joined);
  }
  EXPECT_TRUE(IsPathSeparator(u'\\'));
  EXPECT_TRUE(IsPathSeparator(u'/'));
  EXPECT_FALSE(IsPathSeparator(u':'));
  EXPECT_EQ(FormatNumberText(0, 0), u"0");
  EXPECT_EQ(FormatNumberText(4294967295u, 0), u"4294967295");
  EXPECT_EQ(FormatNumberText(1208, 0), u"1208");
  EXPECT_EQ(NarrowText(u"Tool\u0141.exe").get(), std::string("Tool\x41.exe"));
  EXPECT_EQ(NarrowText(nullptr).get(), nullptr);

  xml_document document;
  const std::string xml = "<a><b>one<c/>two</b><b>later</b></a>";
  int line = 0, column = 0;
  ASSERT_TRUE(document.LoadBytes(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size(), &line, &column));
  std::u16string text = u"stale";
  EXPECT_TRUE(GetElementText(*document.root(), "b", &text));
  EXPECT_EQ(text, u"onetwo");
  EXPECT_FALSE(GetElementText(*document.root(), "d", &text));

  EXPECT_FALSE(GetCurrentDirectoryText().empty());
  UpdateDownload::SetFilePath(u"C:\\Downloads\\new.msi");
  EXPECT_EQ(UpdateDownload::GetFilePath(), u"C:\\Downloads\\new.msi");
  UpdateDownload::SetFilePath(u"");
}

TEST_F(PackageInfoTest, ResourceStrings) {
  PackResources({});
  EXPECT_EQ(GetResourceStringOrEmpty("harborline_feature"), u"HarborlineClient");
  EXPECT_EQ(GetResourceStringOrEmpty("no_such_key"), u"");
}

}  // namespace
}  // namespace NorvaleInstaller
