// The MsiAssembly row.
#include "msi/tables/msi_assembly.h"

#include "msi/tables/msi_component.h"
#include "msi/tables/msi_feature.h"
#include "msi/tables/msi_file.h"

namespace Msi {

IMsiAssemblyComponent* MsiAssembly::Component() {
  return dynamic_cast<IMsiAssemblyComponent*>(Related<MsiComponent>(kComponent));
}

MsiFeature* MsiAssembly::Feature() { return Related<MsiFeature>(kFeature); }

MsiFile* MsiAssembly::ManifestFile() { return Related<MsiFile>(kFileManifest); }

MsiFile* MsiAssembly::ApplicationFile() { return Related<MsiFile>(kFileApplication); }

}  // namespace Msi
