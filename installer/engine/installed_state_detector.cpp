// Detecting the installed products of the family.
#include "installer/engine/installed_state_detector.h"

#include "foundation/format_message.h"
#include "foundation/message_catalogue.h"
#include "foundation/registry.h"
#include "foundation/wide_string.h"
#include "installer/engine/live_update_version.h"
#include "installer/engine/msi_api.h"
#include "installer/engine/product_constants.h"
#include "msi/core/msi_product.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/registry/registry.h"

namespace NorvaleInstaller {

namespace {

constexpr std::uint32_t kBuiltInMajor = 18, kBuiltInMinor = 0, kBuiltInBuild = 6036;

std::shared_ptr<LiveUpdate::Version> VersionOf(const std::u16string& text) {
  return LiveUpdate::CreateVersion(Common::NarrowLowBytes(text));
}

bool HasRelatedProduct(const std::u16string& upgrade_code) {
  std::u16string code;
  instmsi::GetFirstRelatedProduct(upgrade_code, &code);
  return !code.empty();
}

}  // namespace

std::u16string GetBuiltInVersionText() {
  Fdisk::FormatMessage version(u"{0}.{1}.{2}");
  version.AddUnsigned(kBuiltInMajor).AddUnsigned(kBuiltInMinor).AddUnsigned(kBuiltInBuild);
  return version;
}

std::u16string GetInstalledProductInfo(const std::u16string& product_code, std::int32_t index) {
  try {
    return Msi::CreateProduct(product_code)->GetInfo(index);
  } catch (const Common::Error&) {
    return {};
  }
}

bool IsFeatureInstalled(const std::u16string& product_code, const std::u16string& feature) {
  try {
    Msi::InstallState state = Msi::CreateProduct(product_code)->FeatureState(feature);
    return state == Msi::InstallState::kLocal || state == Msi::InstallState::kDefault;
  } catch (const Common::Error&) {
    return false;
  }
}

Common::Error GetProductInfoText(const std::u16string& product_code, const std::u16string& property,
                                 std::u16string* text) {
  // The error is the installer's result alone, as the product queries give it.
  auto failure = [](UINT result) {
    Common::Error error;
    error.AddWin32Cause(static_cast<std::int32_t>(result));
    return error;
  };
  DWORD length = 0;
  UINT result = MsiGetProductInfoW(product_code.c_str(), property.c_str(), nullptr, &length);
  if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA) return failure(result);
  std::u16string buffer(static_cast<std::size_t>(length) + 1, u'\0');
  DWORD size = length + 1;
  result = MsiGetProductInfoW(product_code.c_str(), property.c_str(), buffer.data(), &size);
  if (result != ERROR_SUCCESS) return failure(result);
  buffer.resize(size);
  *text = std::move(buffer);
  return Common::Error();
}

bool IsPerMachineProduct(const InstalledProductRecord& record) {
  std::u16string assignment;
  if (GetProductInfoText(record.product_code, u"AssignmentType", &assignment)) return true;
  return !assignment.empty() && assignment[0] == u'1';
}

void InstalledStateDetector::MatchInstalledProducts(const std::vector<UpgradeRange>& rules,
                                                    std::vector<InstalledProductRecord>* out) const {
  for (const UpgradeRange& rule : rules) {
    std::u16string code;
    instmsi::GetFirstRelatedProduct(rule.upgrade_code, &code);
    if (code.empty()) continue;
    const std::u16string version_text = GetInstalledProductInfo(code, kInfoVersionString);
    auto version = VersionOf(version_text);
    if (LiveUpdate::CompareVersions(VersionOf(rule.min_version), version) <= 0 &&
        LiveUpdate::CompareVersions(version, VersionOf(rule.max_version)) <= 0) {
      out->push_back({code, GetInstalledProductInfo(code, kInfoInstalledProductName), version_text, rule.upgrade_code});
    }
  }
}

void InstalledStateDetector::Detect() {
  PackageInfo rules;
  if (!package_path_.empty()) {
    ReadPackageInfoFromPackage(package_path_, &rules);
  } else if (!package_name_.empty()) {
    ReadPackageInfoFile(package_name_, &rules);
  } else {
    return;
  }
  conflicting_.clear();
  MatchInstalledProducts(rules.restricted_products, &conflicting_);
  upgrade_targets_.clear();
  MatchInstalledProducts(rules.major_upgrades, &upgrade_targets_);
  upgrade_code_ = rules.upgrade_id;
  features_ = SelectFeatures(rules);
  feature_bits_ = 0;
  if (HasInstalledProduct()) {
    const std::u16string code = GetInstalledProductCode();
    if (IsFeatureInstalled(code, GetResourceStringOrEmpty("harborline_feature"))) feature_bits_ |= kFeatureMain;
    if (IsFeatureInstalled(code, GetResourceStringOrEmpty("media_feature"))) feature_bits_ |= kFeatureBootMedia;
  }
  const std::u16string installed = GetInstalledProductCode();
  if (!conflicting_.empty() || IsTollanInstalled()) {
    state_ = kStateBlocked;
  } else if (!installed.empty() && instmsi::IsProductRegistered(installed)) {
    state_ = kStateInstalled;
  } else {
    state_ = kStateNothingInstalled;
  }
  // After the state: a product installed for the current user alone cannot
  // be upgraded from here, so it is named with the conflicts.
  current_user_ = false;
  for (const InstalledProductRecord& target : upgrade_targets_) {
    if (target.product_code.empty() || IsPerMachineProduct(target)) continue;
    current_user_ = true;
    conflicting_.push_back(target);
  }
}

std::u16string InstalledStateDetector::GetInstalledProductCode() const {
  std::u16string code;
  if (!upgrade_code_.empty()) instmsi::GetFirstRelatedProduct(upgrade_code_, &code);
  return code;
}

std::u16string InstalledStateDetector::GetInstalledVersionText() const {
  if (upgrade_code_.empty()) return {};
  const std::u16string code = GetInstalledProductCode();
  return code.empty() ? std::u16string() : GetInstalledProductInfo(code, kInfoVersionString);
}

std::int32_t InstalledStateDetector::GetInstalledVersionNumber() const {
  const std::u16string code = GetInstalledProductCode();
  if (code.empty() || !instmsi::IsProductRegistered(code)) return 0;
  return VersionOf(GetInstalledProductInfo(code, kInfoVersionString))->Major();
}

std::u16string InstalledStateDetector::GetInstalledPackagePath(bool installed) const {
  if (!installed) return {};
  const std::u16string code = GetInstalledProductCode();
  return code.empty() ? std::u16string() : GetInstalledProductInfo(code, kInfoLocalPackage);
}

bool InstalledStateDetector::HasInstalledProduct() const {
  const std::u16string code = GetInstalledProductCode();
  return !code.empty() && instmsi::IsProductRegistered(code) && HasSameMajorVersion(code);
}

bool InstalledStateDetector::HasSameMajorVersion(const std::u16string& product_code) const {
  if (product_code.empty()) return false;
  return VersionOf(GetInstalledProductInfo(product_code, kInfoVersionString))->Major() ==
         VersionOf(GetBuiltInVersionText())->Major();
}

bool InstalledStateDetector::HasNewerVersionInstalled() {
  Detect();
  auto built_in = VersionOf(GetBuiltInVersionText());
  for (const InstalledProductRecord& target : upgrade_targets_) {
    if (LiveUpdate::CompareVersions(built_in, VersionOf(target.version_text)) < 0 &&
        target.upgrade_code == upgrade_code_) {
      return true;
    }
  }
  return false;
}

bool InstalledStateDetector::HasConflictingProducts() {
  Detect();
  return !upgrade_targets_.empty();
}

std::u16string InstalledStateDetector::GetConflictingProductsText() const {
  if (conflicting_.empty()) return {};
  std::u16string list;
  for (std::size_t i = 0; i < conflicting_.size(); ++i) {
    if (i > 0) list += u", ";
    list += conflicting_[i].product_name + u" (version " + conflicting_[i].version_text + u")";
  }
  Fdisk::FormatMessage text(Common::CatalogueText(current_user_ ? Common::TextId::PerUserComponentsRemain
                                                                : Common::TextId::UninstallProductFirst));
  text.AddWideString(list);
  return text;
}

bool InstalledStateDetector::IsTollanInstalled() const {
  if (HasRelatedProduct(kTollanUpgradeCode)) return true;
  if (!HasRelatedProduct(kTollanSecondUpgradeCode)) return false;
  Windows::Registry machine(HKEY_LOCAL_MACHINE, 0);
  return machine.QueryString(kTollanSettingsKey, kTollanModeValue, u"") == kTollanModeText;
}

}  // namespace NorvaleInstaller
