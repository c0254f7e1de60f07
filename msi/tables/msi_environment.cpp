// The Environment row.
#include "msi/tables/msi_environment.h"

#include "msi/tables/msi_component.h"

namespace Msi {

MsiComponent* MsiEnvironment::Component() { return Related<MsiComponent>(kComponent); }

const MsiComponent* MsiEnvironment::Component() const { return Related<MsiComponent>(kComponent); }

}  // namespace Msi
