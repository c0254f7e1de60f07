// The package's typed lookups of the component child tables, one per class of
// the list in msi_package.h.
#include "msi/tables/msi_child_tables.h"

namespace Msi {

#define MSI_DEFINE_CHILD_LOOKUP(Name)                                             \
  Msi##Name* MsiPackage::Get##Name(const std::u16string& key, Msi##Name** out) { \
    return Lookup<Msi##Name>(key, out);                                           \
  }
MSI_COMPONENT_CHILD_ROWS(MSI_DEFINE_CHILD_LOOKUP)
#undef MSI_DEFINE_CHILD_LOOKUP

}  // namespace Msi
