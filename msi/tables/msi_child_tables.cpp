// The package's typed lookups of the component child tables and of the other
// rows it finds by key, one per class of the lists in msi_package.h.
#include "msi/tables/msi_child_tables.h"

#include "msi/tables/msi_combo_box.h"
#include "msi/tables/msi_dialog.h"
#include "msi/tables/msi_icon.h"
#include "msi/tables/msi_install_execute_sequence.h"
#include "msi/tables/msi_mime.h"
#include "msi/tables/msi_odbc_source_attribute.h"
#include "msi/tables/msi_prog_id.h"
#include "msi/tables/msi_radio_group.h"
#include "msi/tables/msi_verb.h"

namespace Msi {

#define MSI_DEFINE_CHILD_LOOKUP(Name)                                             \
  Msi##Name* MsiPackage::Get##Name(const std::u16string& key, Msi##Name** out) { \
    return Lookup<Msi##Name>(key, out);                                           \
  }
MSI_COMPONENT_CHILD_ROWS(MSI_DEFINE_CHILD_LOOKUP)
MSI_MODEL_ROWS(MSI_DEFINE_CHILD_LOOKUP)
#undef MSI_DEFINE_CHILD_LOOKUP

}  // namespace Msi
