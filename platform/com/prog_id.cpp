// ProgIDs read from the registry.
#include "platform/com/prog_id.h"

#include <string>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/com/registry_tree.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/guid.h"
#include "platform/win32/registry/registry.h"

// Turns a ProgID into a CLSID by reading the default value of its CLSID subkey under
// HKEY_CLASSES_ROOT and parsing the braced text; clsid is written only once the parse has
// succeeded, so a failed call leaves the caller's variable as it was.
HRESULT CLSIDFromProgID(LPCOLESTR prog_id, CLSID* clsid) {
  if (auto fault = platform::CheckFault("CLSIDFromProgID")) return static_cast<HRESULT>(*fault);
  if (prog_id == nullptr || clsid == nullptr) return E_INVALIDARG;
  const std::u16string path = std::u16string(prog_id) + u"\\CLSID";
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key);
  if (status == ERROR_FILE_NOT_FOUND) return CO_E_CLASSSTRING;
  if (status != ERROR_SUCCESS) return REGDB_E_READREGDB;
  WCHAR text[64] = {};
  // One character less than the zeroed buffer is offered, 126 of 128 bytes, so the text stays
  // terminated even when the stored string has no terminator.
  DWORD size = sizeof text - sizeof(WCHAR);
  DWORD type = 0;
  status = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  if (status == ERROR_FILE_NOT_FOUND || status == ERROR_MORE_DATA) return CO_E_CLASSSTRING;
  if (status != ERROR_SUCCESS) return REGDB_E_READREGDB;
  std::optional<GUID> read = type == REG_SZ ? platform::com::ReadBracedGuid(text) : std::nullopt;
  if (!read) return CO_E_CLASSSTRING;
  *clsid = *read;
  return S_OK;
}
