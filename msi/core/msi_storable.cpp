// The out-of-line anchor of the row objects' root interface.
#include "msi/core/msi_storable.h"

namespace Msi {

IMsiObject::~IMsiObject() = default;

}  // namespace Msi
