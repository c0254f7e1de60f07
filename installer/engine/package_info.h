// What the installer knows of the package it carries: the upgrade code, the
// major-upgrade and restricted-product rules and the features, read from
// the package information file in the resource package or from a Windows
// Installer package's own tables; and the small path and text helpers the
// engine shares.
//
//   NorvaleInstaller::PackageInfo info;
//   NorvaleInstaller::ReadPackageInfoFile(u"QuillonHarborlineOEM.msi", &info);  // "...msi.xml"
//   for (const auto& rule : info.major_upgrades) ... rule.upgrade_code, rule.min_version ...
//   std::u16string version = NorvaleInstaller::ReadPackageVersion(u"QuillonHarborlineOEM.msi");
//
// None of the readers raises: what cannot be read leaves the information
// as it was (or empty, as each says).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class xml_document;
class xml_element;

namespace NorvaleInstaller {

struct UpgradeRange {
  std::u16string upgrade_code;  // braced GUID text
  std::u16string min_version;
  std::u16string max_version;
};

struct PackageFeature {
  std::u16string name;
  // Whether the feature is to be installed; the readers leave it false, the
  // choice of features sets it.
  bool selected = false;
};

struct PackageInfo {
  std::u16string upgrade_id;
  std::vector<UpgradeRange> major_upgrades;
  std::vector<UpgradeRange> restricted_products;
  std::vector<PackageFeature> features;
};

// From the resource package's member named after the package file with
// ".xml" appended: `upgradeID`, the children of `major-upgrades` and
// `restricted-products` (each list replaced when its element is there), and
// the names of the `feature` children of `product-content` (appended).
void ReadPackageInfoFile(const std::u16string& package_file_name, PackageInfo* info);

// From a Windows Installer package: its UpgradeCode property, its Upgrade
// and RestrictedProducts rows and its features. A path that names no file
// changes nothing; a package that cannot be read is logged, and the lists
// refilled before that keep what they got.
void ReadPackageInfoFromPackage(const std::u16string& package_path, PackageInfo* info);

// The features whose selected flag is set, in order.
std::vector<PackageFeature> SelectFeatures(const PackageInfo& info);

// The `version` of the package information file whose root is `updateInfo`;
// empty when there is none.
std::u16string ReadPackageVersion(const std::u16string& package_file_name);

// The attributes `upgrade-code`, `min-version` and `max-version` (empty when missing).
UpgradeRange ReadUpgradeRange(const xml_element& element);
std::u16string ReadFeatureName(const xml_element& element);

// The named member of the resource package, parsed; none when it cannot be
// opened or is no XML.
std::unique_ptr<xml_document> LoadPackagedXml(const std::u16string& member_name);

// The text parts of the first child of that name, joined; false when there is none.
bool GetElementText(const xml_element& element, const char* child_name, std::u16string* text);

// first + "\" + second, without the backslash when first is empty or ends in one (or in "/").
std::u16string JoinPath(const std::u16string& first, const std::u16string& second);
bool IsPathSeparator(char16_t c);

// The resource string of the key; empty when there is none.
std::u16string GetResourceStringOrEmpty(const char* key);

// The process's current directory; empty when it cannot be read.
std::u16string GetCurrentDirectoryText();

// Decimal digits of the value by Common::FormatDecimal32 with `flags` and
// its terminate flag.
std::u16string FormatNumberText(std::uint32_t value, std::uint32_t flags);

// A narrow copy of a wide text, one low byte per unit; null for null.
class NarrowText {
 public:
  explicit NarrowText(const char16_t* text);
  const char* get() const { return text_ ? text_.get() : nullptr; }

 private:
  std::unique_ptr<char[]> text_;
};

// The file the main dialog's update download stored.
class UpdateDownload {
 public:
  static void SetFilePath(const std::u16string& path);
  static std::u16string GetFilePath();
};

}  // namespace NorvaleInstaller
