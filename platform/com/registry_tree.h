// Registry helpers of the COM stand-in: deleting a key with everything below
// it, and reading a text value.
#pragma once

#include <optional>
#include <string>

#include "platform/win32/registry.h"

namespace platform::com {
// True when the key is gone (or was not there).
bool DeleteKeyTree(HKEY root, const std::u16string& path);
// A REG_SZ or REG_EXPAND_SZ value (expanded) without its terminating zero;
// none when the key or value is missing or of another type.
std::optional<std::u16string> ReadRegistryText(HKEY root, const std::u16string& path, const char16_t* name);
}  // namespace platform::com
