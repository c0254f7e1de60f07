// The MsiAssemblyName row.
#include "msi/tables/msi_assembly_name.h"

#include "msi/tables/msi_component.h"

namespace Msi {

IMsiAssemblyComponent* MsiAssemblyName::Component() {
  return dynamic_cast<IMsiAssemblyComponent*>(Related<MsiComponent>(kComponent));
}

}  // namespace Msi
