// The ServiceInstall row: one service that a component installs, with its
// dependencies split into services of the same package, load-order groups
// and other services. Read-only: nothing changes the row through the object.
//
//   Msi::MsiServiceInstall* svc = package->GetServiceInstall(u"WidgetSvc");
//   std::vector<std::u16string> groups;
//   svc->GroupDependencies(groups);   // {"+NetworkProvider"}
//
// The Password getter evaluates the column like the others; nothing here
// traces or logs a value.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class MsiComponent;
class MsiServiceInstall;

class IMsiServiceInstall : public IMsiObject {
 public:
  virtual const std::u16string& ServiceInstall() = 0;
  // Formatted getters: the column evaluated against the package, a new text
  // on every call.
  virtual std::u16string Name() = 0;
  virtual std::u16string DisplayName() = 0;
  // Msi::Error 5 when the column is not a number.
  virtual std::int32_t ServiceType() = 0;
  virtual std::int32_t StartType() = 0;
  virtual std::int32_t ErrorControl() = 0;
  virtual std::u16string LoadOrderGroup() = 0;
  // The whole column, separators included.
  virtual std::u16string Dependencies() = 0;
  virtual std::u16string StartName() = 0;
  virtual std::u16string Password() = 0;
  virtual std::u16string Arguments() = 0;
  // The component Component_ names, or null.
  virtual MsiComponent* Component() = 0;
  virtual std::u16string Description() = 0;
  // The dependencies, the stored column split at "[~]": the items that are
  // keys of ServiceInstall rows of the package; the items that begin with
  // "+" (load-order groups, "+" kept); the rest. Read on first use and kept.
  virtual std::unique_ptr<IMsiIterator<IMsiServiceInstall>> DependentServices() = 0;
  virtual void GroupDependencies(std::vector<std::u16string>& groups) = 0;
  virtual void ExternalDependencies(std::vector<std::u16string>& services) = 0;
};

class MsiServiceInstall;

template <>
struct RowTraits<MsiServiceInstall> : RowTraitsBase<MsiServiceInstall> {
  using Description = ServiceInstallTableDescription;
  using Interface = IMsiServiceInstall;
  static constexpr RowLayout kLayout{13, ColumnSet({0}), KeyPolicy::Column, ColumnSet({3, 4, 5})};
};

class MsiServiceInstall : public TextRow<MsiServiceInstall> {
 public:
  // Component_ (11) names the owning component.
  enum Column {
    kServiceInstall = 0,
    kName = 1,
    kDisplayName = 2,
    kServiceType = 3,
    kStartType = 4,
    kErrorControl = 5,
    kLoadOrderGroup = 6,
    kDependencies = 7,
    kStartName = 8,
    kPassword = 9,
    kArguments = 10,
    kComponent = 11,
    kDescription = 12,
  };

  // For a package (every column empty, filled by ReadRow), or without one for
  // a prototype that only reads and matches rows.
  explicit MsiServiceInstall(MsiPackage* package = nullptr) : TextRow(package) {}

  const std::u16string& ServiceInstall() override { return Text(kServiceInstall); }
  std::u16string Name() override { return Formatted(kName); }
  std::u16string DisplayName() override { return Formatted(kDisplayName); }
  std::int32_t ServiceType() override { return Integer(kServiceType); }
  std::int32_t StartType() override { return Integer(kStartType); }
  std::int32_t ErrorControl() override { return Integer(kErrorControl); }
  std::u16string LoadOrderGroup() override { return Formatted(kLoadOrderGroup); }
  std::u16string Dependencies() override { return Formatted(kDependencies); }
  std::u16string StartName() override { return Formatted(kStartName); }
  std::u16string Password() override { return Formatted(kPassword); }
  std::u16string Arguments() override { return Formatted(kArguments); }
  MsiComponent* Component() override;
  std::u16string Description() override { return Formatted(kDescription); }
  std::unique_ptr<IMsiIterator<IMsiServiceInstall>> DependentServices() override;
  void GroupDependencies(std::vector<std::u16string>& groups) override;
  void ExternalDependencies(std::vector<std::u16string>& services) override;

  // The items of a Dependencies text: split at every "[~]", empty items
  // dropped, a last item without a separator after it kept.
  static std::vector<std::u16string> SplitDependencies(const std::u16string& text);

 private:
  void LoadDependencies();

  bool dependencies_loaded_ = false;
  std::vector<std::u16string> dependent_services_;
  std::vector<std::u16string> dependency_items_;
};

}  // namespace Msi
