// Registry helpers of the COM stand-in: deleting a key with everything below
// it, reading a text value, and GUIDs in the braced form keys and values
// name them by.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/win32/registry/registry.h"

namespace platform::com {
// True when the key is gone (or was not there).
bool DeleteKeyTree(HKEY root, const std::u16string& path);
// A REG_SZ or REG_EXPAND_SZ value (expanded) without its terminating zero;
// none when the key or value is missing or of another type.
std::optional<std::u16string> ReadRegistryText(HKEY root, const std::u16string& path, const char16_t* name);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::u16string BracedGuid(const GUID& guid);
// Exactly that form, digits of either case; none for anything else.
std::optional<GUID> ReadBracedGuid(std::u16string_view text);
}  // namespace platform::com
