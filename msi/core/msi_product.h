// Queries about one installed product, identified by its product code: its
// product properties and the install state of its components and features.
//
//   std::unique_ptr<Msi::IMsiProduct> product = Msi::CreateProduct(code);
//   if (product->FeatureState(u"Main") == Msi::InstallState::kLocal) ...
//   std::u16string where = product->GetInfo(4);  // InstallLocation; throws Common::Error
//
// Construction does not contact the installer, so an unknown code is only
// noticed when a query runs. The object stores nothing but the code, which
// makes it safe to use from several threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Msi {

// The install state of a component or feature, as the model reports it.
enum class InstallState : std::int32_t {
  kAbsent = 0,
  kAdvertised = 1,
  kDefault = 2,
  kInvalidArgument = 3,
  kLocal = 4,
  kRemoved = 5,
  kSource = 6,
  kUnknown = 7,
};

class IMsiProduct {
 public:
  // The code exactly as it was given.
  virtual std::u16string ProductCode() const = 0;
  // The product property of an index (see MsiProductImpl::PropertyName).
  // Throws a Common::Error made of the installer's result alone (its first
  // record is the system code, 0x80070645 for an unknown product).
  virtual std::u16string GetInfo(std::int32_t index) const = 0;
  // Never throw: an unexpected answer is kUnknown.
  virtual InstallState ComponentState(const std::u16string& component_code) const = 0;
  virtual InstallState FeatureState(const std::u16string& feature) const = 0;
  virtual ~IMsiProduct() = default;
};

class MsiProductImpl : public IMsiProduct {
 public:
  explicit MsiProductImpl(std::u16string product_code);

  std::u16string ProductCode() const override;
  std::u16string GetInfo(std::int32_t index) const override;
  InstallState ComponentState(const std::u16string& component_code) const override;
  InstallState FeatureState(const std::u16string& feature) const override;

  // Maps a property index to the installer's property name: 0 "HelpLink",
  // 1 "HelpTelephone", 2 "InstallDate", 3 "InstalledProductName",
  // 4 "InstallLocation", 5 "InstallSource", 6 "LocalPackage", 7 "Publisher",
  // 8 "URLInfoAbout", 9 "URLUpdateInfo", 10 "VersionMinor",
  // 11 "VersionMajor", 12 "VersionString", 13 "ProductID", 14 "RegCompany",
  // 15 "RegOwner", 16 "AssignmentType". Out-of-range indexes (negative ones
  // included) give "", which the installer rejects as an unknown property.
  static std::u16string PropertyName(std::int32_t index);

 private:
  std::u16string product_code_;
};

std::unique_ptr<IMsiProduct> CreateProduct(const std::u16string& product_code);

}  // namespace Msi
