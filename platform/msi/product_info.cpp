// Product, component and feature queries over the installed-products store.
#include "platform/msi/product_info.h"

#include <string>
#include <vector>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/msi/installed_product.h"
#include "platform/msi/internal/libmsi_bridge.h"
#include "platform/win32/kernel/error_codes.h"

namespace platform::msi {
namespace {

// The state a failed read of the product's record answers with.
INSTALLSTATE StateOfReadFailure(UINT result) {
  // A damaged record keeps a state of its own; other failures, such as ERROR_UNKNOWN_PRODUCT,
  // become UNKNOWN. Callers must sort out ERROR_INVALID_PARAMETER beforehand.
  return result == ERROR_BAD_CONFIGURATION ? INSTALLSTATE_BADCONFIG : INSTALLSTATE_UNKNOWN;
}

}  // namespace
}  // namespace platform::msi

using namespace platform::msi;

UINT WINAPI MsiGetProductInfoW(LPCWSTR product, LPCWSTR property, LPWSTR value, DWORD* length) {
  if (auto fault = platform::CheckFault("MsiGetProductInfoW")) return *fault;
  // Leaving out both value and length is allowed: the call then only tells whether the product and
  // property are known.
  if (product == nullptr || property == nullptr || (value != nullptr && length == nullptr)) {
    return ERROR_INVALID_PARAMETER;
  }
  InstalledProductRecord record;
  // The product is read before the property name is judged, so an unknown name on a missing
  // product gives ERROR_UNKNOWN_PRODUCT.
  if (UINT result = ReadInstalledProduct(WideArg(product), &record); result != ERROR_SUCCESS) return result;
  std::u16string_view name = WideArg(property);
  if (!IsProductInfoProperty(name)) return ERROR_UNKNOWN_PROPERTY;
  const std::u16string* text = record.Property(name);
  // A null text means a known property with no recorded value; it is answered as an empty string
  // with success.
  return CopyOut(text != nullptr ? std::u16string_view(*text) : std::u16string_view(), value, length);
}

INSTALLSTATE WINAPI MsiGetComponentPathW(LPCWSTR product, LPCWSTR component, LPWSTR path, DWORD* length) {
  if (auto fault = platform::CheckFault("MsiGetComponentPathW")) return static_cast<INSTALLSTATE>(*fault);
  // Only the component code's form is checked here; a malformed product code comes back from
  // ReadInstalledProduct as ERROR_INVALID_PARAMETER.
  if (product == nullptr || component == nullptr || (path != nullptr && length == nullptr) ||
      !IsInstallerCode(WideArg(component))) {
    return INSTALLSTATE_INVALIDARG;
  }
  InstalledProductRecord record;
  UINT result = ReadInstalledProduct(WideArg(product), &record);
  // Must precede StateOfReadFailure, which would turn a malformed code into UNKNOWN.
  if (result == ERROR_INVALID_PARAMETER) return INSTALLSTATE_INVALIDARG;
  if (result != ERROR_SUCCESS) return StateOfReadFailure(result);
  for (const InstalledComponent& c : record.components) {
    if (!platform::EqualsNoCase(c.code, WideArg(component))) continue;
    bool present = c.state == INSTALLSTATE_LOCAL || c.state == INSTALLSTATE_SOURCE;
    // An absent component yields an empty path even when its record holds one. A buffer that is
    // too small replaces the component's state with MOREDATA.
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
  // A null feature has no test of its own: it is refused because WideArg gives an empty name for
  // it.
  if (product == nullptr || name.empty() || name.size() > MAX_FEATURE_CHARS) return INSTALLSTATE_INVALIDARG;
  InstalledProductRecord record;
  UINT result = ReadInstalledProduct(WideArg(product), &record);
  if (result == ERROR_INVALID_PARAMETER) return INSTALLSTATE_INVALIDARG;
  if (result != ERROR_SUCCESS) return StateOfReadFailure(result);
  for (const InstalledFeature& f : record.features) {
    // Feature names compare exactly, case included, unlike component codes.
    if (f.name == name) return f.state;
  }
  return INSTALLSTATE_UNKNOWN;
}

namespace platform::msi {
namespace {

// Writes a code with its terminator into a caller's buffer of 39 characters.
void CopyCode(std::u16string_view code, LPWSTR buffer) {
  std::size_t i = 0;
  // A braced code has 38 characters: 32 digits, 4 dashes and 2 braces. Stopping there leaves the
  // last of the 39 places for the terminator.
  for (; i < code.size() && i < 38; ++i) buffer[i] = code[i];
  buffer[i] = 0;
}

}  // namespace
}  // namespace platform::msi

UINT WINAPI MsiEnumRelatedProductsW(LPCWSTR upgrade_code, DWORD reserved, DWORD index, LPWSTR product) {
  if (auto fault = platform::CheckFault("MsiEnumRelatedProductsW")) return *fault;
  if (upgrade_code == nullptr || !IsInstallerCode(WideArg(upgrade_code)) || reserved != 0 || product == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  std::vector<InstalledProductCode> products;
  // The list is read afresh on each call, so a product recorded or removed between two calls can
  // shift the indexes.
  if (UINT result = ListInstalledProducts(&products); result != ERROR_SUCCESS) return result;
  DWORD seen = 0;
  for (const InstalledProductCode& p : products) {
    if (!platform::EqualsNoCase(p.upgrade_code, WideArg(upgrade_code))) continue;
    // Only matches advance the count. If the first and third products match, index 1 gives the
    // third.
    if (seen++ == index) {
      CopyCode(p.product_code, product);
      return ERROR_SUCCESS;
    }
  }
  return ERROR_NO_MORE_ITEMS;
}

UINT WINAPI MsiEnumPatchesW(LPCWSTR product, DWORD index, LPWSTR patch, LPWSTR transforms, DWORD* transforms_length) {
  if (auto fault = platform::CheckFault("MsiEnumPatchesW")) return *fault;
  if (product == nullptr || patch == nullptr || transforms == nullptr || transforms_length == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  InstalledProductRecord record;
  if (UINT result = ReadInstalledProduct(WideArg(product), &record); result != ERROR_SUCCESS) return result;
  // Checked before anything is written, so the caller's buffers and length stay as they were past
  // the last patch.
  if (index >= record.patches.size()) return ERROR_NO_MORE_ITEMS;
  const InstalledPatch& p = record.patches[index];
  // The code is copied before the transforms, so the caller has it even when CopyOut answers
  // ERROR_MORE_DATA.
  CopyCode(platform::UpcaseWide(p.code), patch);
  return CopyOut(p.transforms, transforms, transforms_length);
}
