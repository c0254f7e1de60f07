// The removal through Windows Installer and the clean-ups after it.
#include "installer/engine/operation_uninstall.h"

#include <memory>
#include <utility>

#include "foundation/reg_key.h"
#include "installer/engine/product_constants.h"

namespace NorvaleInstaller {

namespace {

constexpr int kUninstallKeyView = 1;
// The kind the log summary of a removal is written with.
constexpr std::int32_t kKindUninstall = 4;

MsiProperties RemovalProperties(MsiProperties properties) {
  properties[u"REBOOT"] = u"ReallySuppress";
  properties[u"REMOVE"] = u"ALL";
  return properties;
}

}  // namespace

Common::Error RemoveVisibleUninstallEntry(const std::u16string& product_code) {
  std::unique_ptr<Common::RegKey> uninstall;
  Common::Error error = Common::OpenRegKey(uninstall, HKEY_LOCAL_MACHINE, kUninstallKey, false, kUninstallKeyView);
  if (error) return error;
  return uninstall->DeleteSubKey(product_code + u"Visible");
}

OperationUninstall::OperationUninstall(OperationObserverPtr observer, std::shared_ptr<std::u16string> package_path,
                                       MsiProperties properties, std::u16string log_path, std::u16string product_code)
    : OperationInstall(std::move(observer), std::move(package_path), RemovalProperties(std::move(properties)),
                       std::move(log_path), nullptr, kKindUninstall),
      product_code_(std::move(product_code)) {}

OperationUninstall::~OperationUninstall() = default;

std::u16string OperationUninstall::GetProductCode() {
  return product_code_.empty() ? OperationInstall::GetProductCode() : product_code_;
}

void OperationUninstall::Run(const StopedStatePtr& stopped) {
  // Asked before the removal: once the product is gone, its upgrade code
  // names no product any more.
  const std::u16string product_code = GetProductCode();
  OperationInstall::Run(stopped);
  // A removal that failed, or was cancelled without a stop, has thrown: the
  // entries go only with the product.
  if (stopped && stopped->IsStopped()) return;
  // Without a code the key name would be "Visible" alone, an entry of
  // someone else.
  if (!product_code.empty()) RemoveVisibleUninstallEntry(product_code);
  DeleteExternalTrackingId();
}

}  // namespace NorvaleInstaller
