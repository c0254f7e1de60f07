// The installer's record of the products installed on the simulated machine:
// what the install path writes and the product functions (product_info.h)
// read.
//
// The records live in the layer's one registry, so they belong to the
// current system root and every process of the machine sees them. Each
// product is one key in the 64-bit view,
//
//   HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Installer\Products\{PRODUCT-CODE}
//     values    the product's properties by the names MsiGetProductInfoW
//               takes ("VersionString", "LocalPackage", "AssignmentType"...),
//               all REG_SZ, and "UpgradeCode"
//     Features  one REG_DWORD per feature: its INSTALLSTATE
//     Components\{COMPONENT-CODE}  "State" (REG_DWORD INSTALLSTATE), "Path"
//     Patches   one REG_SZ per patch code: its transforms
//
// with codes in upper case. Registering writes a whole product under the
// registry's cross-process lock, so a reader never sees half of one.
//
//   platform::msi::InstalledProduct p;
//   p.product_code = u"{6E3A0C1B-...}";
//   p.name = u"Backup Agent";
//   p.version = u"4.2.1";
//   p.local_package = u"C:\\Windows\\Installer\\1a2b.msi";
//   p.features = {{u"Main", INSTALLSTATE_LOCAL}};
//   platform::msi::RegisterInstalledProduct(p);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/msi/msi_types.h"

namespace platform::msi {

struct InstalledFeature {
  std::u16string name;
  INSTALLSTATE state = INSTALLSTATE_LOCAL;  // LOCAL, SOURCE, ADVERTISED or ABSENT
};

struct InstalledComponent {
  std::u16string code;  // "{GUID}"
  INSTALLSTATE state = INSTALLSTATE_LOCAL;  // LOCAL, SOURCE, ABSENT, SOURCEABSENT or NOTUSED
  std::u16string path;  // the key path MsiGetComponentPathW answers
};

struct InstalledPatch {
  std::u16string code;        // "{GUID}"
  std::u16string transforms;  // the patch's transforms, ";"-separated
};

struct InstalledProduct {
  std::u16string product_code;  // "{GUID}", any case
  std::u16string upgrade_code;  // "{GUID}", or empty for none
  std::u16string name;          // ProductName and InstalledProductName
  std::u16string version;       // ProductVersion: "major.minor[.build[.x]]"
  std::u16string local_package; // the cached package's Windows path
  bool per_machine = true;      // AssignmentType "1"; "0" for a per-user install
  // Further properties by their MsiGetProductInfoW names (InstallLocation,
  // Publisher, HelpLink, InstallDate...). The ones the fields above give are
  // not accepted here.
  std::vector<std::pair<std::u16string, std::u16string>> properties;
  std::vector<InstalledFeature> features;
  std::vector<InstalledComponent> components;
  std::vector<InstalledPatch> patches;  // in the order they were applied
};

// Records a product, replacing any record of the same code whole. Errors:
// ERROR_INVALID_PARAMETER for a malformed product, upgrade or component code,
// a version that is not a product version (major and minor up to 255, build
// up to 65535), a property name that MsiGetProductInfoW does not know or
// that a field gives, or a state a feature or component cannot be recorded
// in; the registry's error when it cannot be written.
UINT RegisterInstalledProduct(const InstalledProduct& product);

// Removes a product's record. ERROR_UNKNOWN_PRODUCT when there is none,
// ERROR_INVALID_PARAMETER for a malformed code.
UINT UnregisterInstalledProduct(std::u16string_view product_code);

// The product's property values as MsiGetProductInfoW answers them (derived
// ones included), its upgrade code, its features and its components, read in
// one piece.
struct InstalledProductRecord {
  std::u16string upgrade_code;  // upper case; empty for none
  std::vector<std::pair<std::u16string, std::u16string>> properties;
  std::vector<InstalledFeature> features;
  std::vector<InstalledComponent> components;
  std::vector<InstalledPatch> patches;

  // The value of a property; null when the record holds none by that name.
  const std::u16string* Property(std::u16string_view name) const;
};

// Reads a product's record. ERROR_UNKNOWN_PRODUCT when there is none,
// ERROR_INVALID_PARAMETER for a malformed code, ERROR_BAD_CONFIGURATION when
// the stored record or the registry is damaged.
UINT ReadInstalledProduct(std::u16string_view product_code, InstalledProductRecord* record);

// The codes of the installed products, upper case, in the order they were
// last recorded (an upgrade or repair records its product again), each
// with its upgrade code (empty for none).
struct InstalledProductCode {
  std::u16string product_code;
  std::u16string upgrade_code;
};
UINT ListInstalledProducts(std::vector<InstalledProductCode>* products);

// True for a code in Windows Installer's form: 38 characters,
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in hexadecimal digits of any case.
bool IsInstallerCode(std::u16string_view code);

// Whether MsiGetProductInfoW knows a property name (compared exactly).
bool IsProductInfoProperty(std::u16string_view name);

}  // namespace platform::msi
