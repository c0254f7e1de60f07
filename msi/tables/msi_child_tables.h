// The sixteen row classes of the tables that hang from a component, for code
// that reaches them all (the component's child lists, the package's lookups).
//
//   Msi::MsiRegistry* value = package->GetRegistry(u"RegRunKey");
//   Msi::MsiIterator<Msi::MsiRegistry> it(package, &keys);   // keys of a child list
#pragma once

#include "msi/tables/msi_app_id.h"
#include "msi/tables/msi_assembly_name.h"
#include "msi/tables/msi_class.h"
#include "msi/tables/msi_create_folder.h"
#include "msi/tables/msi_duplicate_file.h"
#include "msi/tables/msi_environment.h"
#include "msi/tables/msi_extension.h"
#include "msi/tables/msi_ini_file.h"
#include "msi/tables/msi_move_file.h"
#include "msi/tables/msi_odbc_data_source.h"
#include "msi/tables/msi_odbc_driver.h"
#include "msi/tables/msi_odbc_translator.h"
#include "msi/tables/msi_package.h"
#include "msi/tables/msi_registry.h"
#include "msi/tables/msi_service_install.h"
#include "msi/tables/msi_shortcut.h"
#include "msi/tables/msi_type_lib.h"
