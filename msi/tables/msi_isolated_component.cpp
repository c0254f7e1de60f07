// The IsolatedComponent row.
#include "msi/tables/msi_isolated_component.h"

#include "msi/tables/msi_component.h"

namespace Msi {

IMsiFileComponent* MsiIsolatedComponent::FileComponent(int column) const {
  return dynamic_cast<IMsiFileComponent*>(Related<MsiComponent>(column));
}

}  // namespace Msi
