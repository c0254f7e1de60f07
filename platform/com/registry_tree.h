// Deleting a registry key with everything below it, for the registrar and
// the type-library registration.
#pragma once

#include <string>

#include "platform/win32/registry.h"

namespace platform::com {
// True when the key is gone (or was not there).
bool DeleteKeyTree(HKEY root, const std::u16string& path);
}  // namespace platform::com
