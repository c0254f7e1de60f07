// The main dialog the program entry makes: the installer's dialog over the
// process's installation manager.
#include <memory>

#include "installer/engine/installation_manager.h"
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
  return std::make_unique<MivoPageV2>(start_installation, manager, std::move(services));
}

}  // namespace NorvaleInstaller
