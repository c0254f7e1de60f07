// The main dialog the program entry makes: the installer's dialog over the
// process's installation manager.
#include <memory>
#include <string>
#include <vector>

#include "installer/engine/file_copier.h"
#include "installer/engine/installation_manager.h"
#include "installer/engine/report_hand_off.h"
#include "installer/ui/main_dialog.h"
#include "installer/ui/mivo_page_v2.h"

namespace NorvaleInstaller {

std::unique_ptr<MainDialog> CreateMainDialog(bool start_installation) {
  InstallationManager& manager = GetInstallationManager();
  MivoPageV2Services services;
  services.build_composite = [&manager](OperationEventsListenerPtr listener,
                                        std::shared_ptr<CompositeProgressCalculator> calculator) {
    return manager.BuildComposite(std::move(listener), std::move(calculator));
  };
  services.send_usage_measure = [](UsageMeasureKind kind, bool no_product_installed, int installed_version_number) {
    // No client id: the report sender finds the stored one itself.
    SendUsageMeasure(u"Norvale2015", static_cast<std::int32_t>(kind), std::string(), no_product_installed,
                     static_cast<std::uint32_t>(installed_version_number));
  };
  services.send_install_report = [](const std::u16string& msi_log_path) { SendInstallReport(msi_log_path); };
  // The licence texts go into the private temporary folder, where the
  // manager's licence paths point; after a failed copy the links find no file.
  services.copy_files = [](const std::vector<std::u16string>& files) {
    FileCopier& copier = FileCopier::Instance();
    copier.Start(files);
    copier.Wait();
  };
  return std::make_unique<MivoPageV2>(start_installation, manager, std::move(services));
}

}  // namespace NorvaleInstaller
