// COM and Windows Installer stand side by side over the Win32 stand-in.
#include "platform/msi/record.h"
#include "platform/win32/file.h"
