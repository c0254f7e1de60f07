// Secret settings: values a program must not carry in its code or resources.
//
// A secret setting is a file of the system root's "settings" folder, readable
// by its owner only, provisioned when the machine is set up (tests copy theirs
// into each fresh root). The layer hands its bytes to the caller, who parses
// them and never traces, shows or reports them.
//
//   std::string value;
//   DWORD error = platform::ReadSecretSetting("obfuscation", &value);
//   if (error != ERROR_SUCCESS) ... ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED ...
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/kernel/types.h"

namespace platform {

// Reads `$PLATFORM_ROOT/settings/<name>` whole. Errors: ERROR_INVALID_NAME for
// a name other than letters, digits, "_" and "-"; ERROR_FILE_NOT_FOUND when it
// is not there; ERROR_ACCESS_DENIED when the file is not a regular file or
// grants any access to others than its owner (a secret others can read is no
// longer one); the translated host error when reading fails.
DWORD ReadSecretSetting(std::string_view name, std::string* value);

// Reads a host file whole with the same checks (ERROR_ACCESS_DENIED for a
// link, a file that is not regular, or one others may read or write, or that
// another user owns), for the stores that keep secrets under the system
// root.
DWORD ReadOwnerOnlyFile(const std::string& host_path, std::string* content);

}  // namespace platform
