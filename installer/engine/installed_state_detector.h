// What of the product family is installed: the product of the package's
// upgrade code with its version, cached package and features, the products
// the package upgrades, the products that block installation, and the
// maker's other product.
//
//   NorvaleInstaller::InstalledStateDetector detector(
//       NorvaleInstaller::GetResourceStringOrEmpty("norvale_installer_msi_package_name"));
//   detector.Detect();
//   if (detector.GetState() == 2) show(detector.GetConflictingProductsText());
//   if (detector.HasInstalledProduct()) ... detector.GetInstalledVersionText() ...
//
// Detection reads the rules (the package information file, or the package
// set with SetPackagePath) and asks Windows Installer again on every call;
// the getters that do not detect answer from the last detection or ask
// Windows Installer directly. Nothing here raises.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "installer/engine/package_info.h"

namespace NorvaleInstaller {

// One installed product that a rule matched.
struct InstalledProductRecord {
  std::u16string product_code;
  std::u16string product_name;  // "InstalledProductName"
  std::u16string version_text;  // "VersionString"
  std::u16string upgrade_code;  // of the rule that matched
};

// States of a detection.
inline constexpr std::int32_t kStateNothingInstalled = 0;
inline constexpr std::int32_t kStateInstalled = 1;
inline constexpr std::int32_t kStateBlocked = 2;

// Feature bits of the installed product.
inline constexpr std::int32_t kFeatureMain = 1;
inline constexpr std::int32_t kFeatureBootMedia = 2;

class InstalledStateDetector {
 public:
  explicit InstalledStateDetector(std::u16string package_name) : package_name_(std::move(package_name)) {}

  void Detect();

  std::int32_t GetState() const { return state_; }
  const std::u16string& GetUpgradeCode() const { return upgrade_code_; }
  // The first product installed under the upgrade code; empty for none.
  std::u16string GetInstalledProductCode() const;
  std::u16string GetInstalledVersionText() const;
  // The major number of the installed product's version; 0 when none.
  std::int32_t GetInstalledVersionNumber() const;
  // The installed product's cached package when `installed` is true.
  std::u16string GetInstalledPackagePath(bool installed) const;
  // An installed product of this major version that Windows Installer knows.
  bool HasInstalledProduct() const;
  bool HasSameMajorVersion(const std::u16string& product_code) const;
  // Detects, then: an upgrade target of the package's upgrade code is newer
  // than the version this installer carries.
  bool HasNewerVersionInstalled();
  // Detects, then: some installed product is upgraded by the package.
  bool HasConflictingProducts();
  std::vector<InstalledProductRecord> GetConflictingProducts() const { return conflicting_; }
  // "Please uninstall ..., and try again." naming them; empty for none.
  std::u16string GetConflictingProductsText() const;
  bool IsTollanInstalled() const;
  std::vector<PackageFeature> GetFeatures() const { return features_; }
  std::int32_t GetFeatureBits() const { return feature_bits_; }
  void SetPackagePath(const std::u16string& path) { package_path_ = path; }

 private:
  void MatchInstalledProducts(const std::vector<UpgradeRange>& rules, std::vector<InstalledProductRecord>* out) const;

  std::int32_t state_ = kStateNothingInstalled;
  std::u16string upgrade_code_;
  std::vector<InstalledProductRecord> conflicting_;
  std::vector<InstalledProductRecord> upgrade_targets_;
  std::int32_t feature_bits_ = 0;
  std::u16string package_name_;
  std::u16string package_path_;
  bool current_user_ = false;
  std::vector<PackageFeature> features_;
};

// The version this installer carries: "18.0.6036".
std::u16string GetBuiltInVersionText();

// Product properties by Msi::MsiProductImpl's indexes; empty when the query fails.
inline constexpr std::int32_t kInfoInstalledProductName = 3;
inline constexpr std::int32_t kInfoLocalPackage = 6;
inline constexpr std::int32_t kInfoVersionString = 12;
std::u16string GetInstalledProductInfo(const std::u16string& product_code, std::int32_t index);
// The feature is installed locally (or in the default state).
bool IsFeatureInstalled(const std::u16string& product_code, const std::u16string& feature);
// The product property, or the installer's failure as an error with the
// Win32 code as its cause.
Common::Error GetProductInfoText(const std::u16string& product_code, const std::u16string& property,
                                 std::u16string* text);
// False only for a product installed for the current user alone.
bool IsPerMachineProduct(const InstalledProductRecord& record);

}  // namespace NorvaleInstaller
