// The stand-in for the Windows Installer interface: include this where a
// Windows program would include msi.h and msiquery.h.
#pragma once

#include "platform/msi/database.h"
#include "platform/msi/error_record.h"
#include "platform/msi/file_hash.h"
#include "platform/msi/install.h"
#include "platform/msi/install_ui.h"
#include "platform/msi/installed_product.h"
#include "platform/msi/msi_handle_table.h"
#include "platform/msi/msi_types.h"
#include "platform/msi/product_info.h"
#include "platform/msi/record.h"
#include "platform/msi/session.h"
#include "platform/msi/summary_info.h"
#include "platform/msi/view.h"
