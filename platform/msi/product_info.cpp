// Product, component and feature queries over the installed-products store.
#include "platform/msi/product_info.h"

#include <string>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/msi/installed_product.h"
#include "platform/msi/internal/libmsi_bridge.h"
#include "platform/win32/error_codes.h"

namespace platform::msi {
namespace {

// The state a failed read of the product's record answers with.
INSTALLSTATE StateOfReadFailure(UINT result) {
  return result == ERROR_BAD_CONFIGURATION ? INSTALLSTATE_BADCONFIG : INSTALLSTATE_UNKNOWN;
}

}  // namespace
}  // namespace platform::msi

using namespace platform::msi;

UINT WINAPI MsiGetProductInfoW(LPCWSTR product, LPCWSTR property, LPWSTR value, DWORD* length) {
  if (auto fault = platform::CheckFault("MsiGetProductInfoW")) return *fault;
  if (product == nullptr || property == nullptr || (value != nullptr && length == nullptr)) {
    return ERROR_INVALID_PARAMETER;
  }
  InstalledProductRecord record;
  if (UINT result = ReadInstalledProduct(WideArg(product), &record); result != ERROR_SUCCESS) return result;
  std::u16string_view name = WideArg(property);
  if (!IsProductInfoProperty(name)) return ERROR_UNKNOWN_PROPERTY;
  const std::u16string* text = record.Property(name);
  return CopyOut(text != nullptr ? std::u16string_view(*text) : std::u16string_view(), value, length);
}

INSTALLSTATE WINAPI MsiGetComponentPathW(LPCWSTR product, LPCWSTR component, LPWSTR path, DWORD* length) {
  if (auto fault = platform::CheckFault("MsiGetComponentPathW")) return static_cast<INSTALLSTATE>(*fault);
  if (product == nullptr || component == nullptr || (path != nullptr && length == nullptr) ||
      !IsInstallerCode(WideArg(component))) {
    return INSTALLSTATE_INVALIDARG;
  }
  InstalledProductRecord record;
  UINT result = ReadInstalledProduct(WideArg(product), &record);
  if (result == ERROR_INVALID_PARAMETER) return INSTALLSTATE_INVALIDARG;
  if (result != ERROR_SUCCESS) return StateOfReadFailure(result);
  for (const InstalledComponent& c : record.components) {
    if (!platform::EqualsNoCase(c.code, WideArg(component))) continue;
    bool present = c.state == INSTALLSTATE_LOCAL || c.state == INSTALLSTATE_SOURCE;
    if (CopyOut(present ? std::u16string_view(c.path) : std::u16string_view(), path, length) == ERROR_MORE_DATA) {
      return INSTALLSTATE_MOREDATA;
    }
    return c.state;
  }
  return INSTALLSTATE_UNKNOWN;
}

INSTALLSTATE WINAPI MsiQueryFeatureStateW(LPCWSTR product, LPCWSTR feature) {
  if (auto fault = platform::CheckFault("MsiQueryFeatureStateW")) return static_cast<INSTALLSTATE>(*fault);
  std::u16string_view name = WideArg(feature);
  if (product == nullptr || name.empty() || name.size() > MAX_FEATURE_CHARS) return INSTALLSTATE_INVALIDARG;
  InstalledProductRecord record;
  UINT result = ReadInstalledProduct(WideArg(product), &record);
  if (result == ERROR_INVALID_PARAMETER) return INSTALLSTATE_INVALIDARG;
  if (result != ERROR_SUCCESS) return StateOfReadFailure(result);
  for (const InstalledFeature& f : record.features) {
    if (f.name == name) return f.state;
  }
  return INSTALLSTATE_UNKNOWN;
}
