// The stand-in for the Win32 interface: include this where a Windows program
// would include the system's headers.
#pragma once

#include "platform/win32/ansi.h"
#include "platform/win32/code_page.h"
#include "platform/win32/console.h"
#include "platform/win32/environment.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/file.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/memory.h"
#include "platform/win32/module.h"
#include "platform/win32/sync_objects.h"
#include "platform/win32/system_info.h"
#include "platform/win32/system_message.h"
#include "platform/win32/system_modules.h"
#include "platform/win32/thread.h"
#include "platform/win32/timing.h"
#include "platform/win32/tls.h"
#include "platform/win32/token.h"
#include "platform/win32/types.h"
#include "platform/win32/waitable.h"
