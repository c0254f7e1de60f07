// Windows Installer functions that answer about installed products: a
// product's properties, a component's path and state, a feature's state.
//
//   DWORD length = 0;
//   if (MsiGetProductInfoW(code, u"InstallLocation", nullptr, &length) == ERROR_SUCCESS) {
//     std::u16string text(length + 1, 0);
//     DWORD size = length + 1;
//     MsiGetProductInfoW(code, u"InstallLocation", text.data(), &size);
//   }
//   if (MsiQueryFeatureStateW(code, u"Main") == INSTALLSTATE_LOCAL) ...
//
// They read the installed-products store (installed_product.h) of the
// current system root. Texts follow the installer's buffer rules: sizes are
// in characters; on the way in the buffer's whole size, its terminator
// included; on the way out the text's length without it. With no buffer the
// call only reports the length; a buffer too small receives as much as fits,
// terminated, and the call answers ERROR_MORE_DATA (INSTALLSTATE_MOREDATA for
// a component path).
//
// The two functions that return an INSTALLSTATE return an injected fault's
// value as the state.
#pragma once

#include "platform/msi/msi_types.h"

// ERROR_INVALID_PARAMETER for a missing or malformed product code, a missing
// name, or a buffer without a size; ERROR_UNKNOWN_PRODUCT for a product that
// is not installed; ERROR_UNKNOWN_PROPERTY for a name the installer does not
// know (the empty name among them); ERROR_BAD_CONFIGURATION for a damaged
// record. A known property the product has no value for is empty.
UINT WINAPI MsiGetProductInfoW(LPCWSTR product, LPCWSTR property, LPWSTR value, DWORD* length);

// The component's state for the product, and for a component installed
// locally or to run from source its path. INSTALLSTATE_INVALIDARG for a
// missing or malformed code or a buffer without a size; INSTALLSTATE_UNKNOWN
// for a product that is not installed or a component it does not have;
// INSTALLSTATE_BADCONFIG for a damaged record.
INSTALLSTATE WINAPI MsiGetComponentPathW(LPCWSTR product, LPCWSTR component, LPWSTR path, DWORD* length);

// The feature's state: LOCAL, SOURCE, ADVERTISED or ABSENT. INSTALLSTATE_INVALIDARG
// for a missing or malformed product code or a feature name that is empty or
// longer than MAX_FEATURE_CHARS; INSTALLSTATE_UNKNOWN for a product that is
// not installed or a feature it does not have; INSTALLSTATE_BADCONFIG for a
// damaged record.
INSTALLSTATE WINAPI MsiQueryFeatureStateW(LPCWSTR product, LPCWSTR feature);

// The index-th product installed under an upgrade code, in the order the
// products were installed, into a buffer of 39 characters.
// ERROR_INVALID_PARAMETER for a missing or malformed upgrade code, a
// non-zero reserved argument or no buffer; ERROR_NO_MORE_ITEMS past the last;
// ERROR_BAD_CONFIGURATION for a damaged store.
UINT WINAPI MsiEnumRelatedProductsW(LPCWSTR upgrade_code, DWORD reserved, DWORD index, LPWSTR product);

// The index-th patch applied to a product: its code into a buffer of 39
// characters and its transforms under the installer's buffer rules
// (ERROR_MORE_DATA when they do not fit; the patch code is given all the
// same). ERROR_INVALID_PARAMETER for a missing or malformed product code or
// missing buffers; ERROR_UNKNOWN_PRODUCT for a product that is not
// installed; ERROR_NO_MORE_ITEMS past the last patch.
UINT WINAPI MsiEnumPatchesW(LPCWSTR product, DWORD index, LPWSTR patch, LPWSTR transforms, DWORD* transforms_length);
