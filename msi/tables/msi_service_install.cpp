// The ServiceInstall row and its dependencies.
#include "msi/tables/msi_service_install.h"

#include <algorithm>

#include "msi/tables/msi_component.h"

namespace Msi {

MsiComponent* MsiServiceInstall::Component() { return Related<MsiComponent>(kComponent); }

std::vector<std::u16string> MsiServiceInstall::SplitDependencies(const std::u16string& text) {
  static const std::u16string kSeparator = u"[~]";
  std::vector<std::u16string> items;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(kSeparator, start);
    // The list usually ends with two separators, but a last item without
    // one is still a dependency of the service.
    std::u16string item = text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
    if (!item.empty()) items.push_back(std::move(item));
    if (end == std::u16string::npos) break;
    start = end + kSeparator.size();
  }
  return items;
}

void MsiServiceInstall::LoadDependencies() {
  if (dependencies_loaded_) return;
  dependency_items_.clear();
  dependent_services_.clear();
  dependency_items_ = SplitDependencies(Text(kDependencies));
  if (MsiPackage* package = Package()) {
    for (const std::u16string& item : dependency_items_) {
      if (package->GetServiceInstall(item) != nullptr) dependent_services_.push_back(item);
    }
  }
  dependencies_loaded_ = true;
}

std::unique_ptr<IMsiIterator<IMsiServiceInstall>> MsiServiceInstall::DependentServices() {
  LoadDependencies();
  return std::make_unique<MsiIterator<MsiServiceInstall>>(Package(), &dependent_services_);
}

void MsiServiceInstall::GroupDependencies(std::vector<std::u16string>& groups) {
  LoadDependencies();
  groups.clear();
  for (const std::u16string& item : dependency_items_) {
    if (item.front() == u'+') groups.push_back(item);
  }
}

void MsiServiceInstall::ExternalDependencies(std::vector<std::u16string>& services) {
  LoadDependencies();
  services.clear();
  for (const std::u16string& item : dependency_items_) {
    if (item.front() == u'+') continue;
    if (std::find(dependent_services_.begin(), dependent_services_.end(), item) != dependent_services_.end()) continue;
    services.push_back(item);
  }
}

}  // namespace Msi
