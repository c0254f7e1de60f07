// The installed-products store: product records in the layer's registry.
#include "platform/msi/installed_product.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/digit_run.h"
#include "platform/base/le.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/registry/registry.h"
#include "platform/win32/registry/registry_store.h"

namespace platform::msi {

namespace {

// Stored path of the products key (64-bit view, so no redirection applies).
const std::vector<std::u16string>& ProductsPath() {
  // Built once, on the first call, and shared by the readers and writers below. The hive is the
  // first element because the walk starts at the store's top node.
  static const std::vector<std::u16string> path = {
      std::u16string(kHiveLocalMachine), u"SOFTWARE", u"Microsoft", u"Windows", u"CurrentVersion", u"Installer",
      u"Products"};
  return path;
}

// These names are the stored format, so changing one hides what existing records hold under it.
// UpgradeCode is a value of the product key; Features, Components and Patches are subkeys; State
// and Path are values of a single component's key.
constexpr std::u16string_view kUpgradeCode = u"UpgradeCode";
constexpr std::u16string_view kFeatures = u"Features";
constexpr std::u16string_view kComponents = u"Components";
constexpr std::u16string_view kState = u"State";
constexpr std::u16string_view kPath = u"Path";
constexpr std::u16string_view kPatches = u"Patches";
bool IsHex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// Encodes text as REG_SZ data: two little-endian bytes per UTF-16 unit, then a two-byte
// terminator. "1" becomes 31 00 00 00, and empty text still gives the two terminator bytes.
std::vector<std::uint8_t> SzData(std::u16string_view text) {
  std::vector<std::uint8_t> data;
  data.reserve((text.size() + 1) * 2);
  for (char16_t c : text) PutLe16(&data, c);
  PutLe16(&data, 0);
  return data;
}

// Always four bytes, the size ReadDword insists on. States go through an unsigned cast here and a
// signed one there, so negative INSTALLSTATE values survive the round trip.
std::vector<std::uint8_t> DwordData(std::uint32_t value) {
  std::vector<std::uint8_t> data;
  PutLe32(&data, value);
  return data;
}

// A REG_SZ value's text without its terminator; false for another type or
// an odd size.
bool ReadSz(const RegValueRecord& value, std::u16string* text) {
  if (value.type != REG_SZ || value.data.size() % 2 != 0) return false;
  text->clear();
  // Data of no bytes skips the loop and reads as empty text, which counts as success. Zeros at the
  // end are stripped afterwards, while one in the middle stays in the text.
  for (std::size_t i = 0; i + 1 < value.data.size(); i += 2) text->push_back(GetLe16(&value.data[i]));
  while (!text->empty() && text->back() == 0) text->pop_back();
  return true;
}

// The registry keeps keys sorted by name; the order products were recorded
// in, which related-product enumeration answers in, is a number of its own.
constexpr std::u16string_view kInstallOrder = u"InstallOrder";


// Answers 0 when the number is missing, is not REG_SZ or holds a character other than a digit:
// "12x" gives 0, not 12. Registration numbers from 1, so such records sort ahead of numbered ones.
std::uint64_t InstallOrderOf(const RegNode& product) {
  const RegValueRecord* value = product.FindValue(kInstallOrder);
  std::u16string text;
  if (value == nullptr || !ReadSz(*value, &text)) return 0;
  std::uint64_t number = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return 0;
    number = number * 10 + static_cast<std::uint64_t>(c - u'0');
  }
  return number;
}

// The names MsiGetProductInfoW answers: those of installed products, then
// those it also answers for advertised ones.
constexpr std::u16string_view kInfoNames[] = {
    u"HelpLink",     u"HelpTelephone", u"InstallDate",   u"InstalledLanguage", u"InstalledProductName",
    u"InstallLocation", u"InstallSource", u"LocalPackage", u"Publisher",      u"URLInfoAbout",
    u"URLUpdateInfo", u"VersionMinor", u"VersionMajor",  u"VersionString",     u"ProductID",
    u"RegCompany",   u"RegOwner",      u"InstanceType",  u"Transforms",        u"Language",
    u"ProductName",  u"AssignmentType", u"PackageCode",  u"Version",           u"ProductIcon",
    u"PackageName",  u"AuthorizedLUAApp"};

// The names the record's own fields give.
constexpr std::u16string_view kFieldNames[] = {u"InstalledProductName", u"ProductName", u"VersionString",
                                               u"VersionMajor",         u"VersionMinor", u"Version",
                                               u"LocalPackage",         u"AssignmentType"};

// Takes a pointer so that callers can pass the result of FindValue directly; null counts as a
// failed read. The output is left alone on failure.
bool ReadDword(const RegValueRecord* value, std::int32_t* number) {
  if (value == nullptr || value->type != REG_DWORD || value->data.size() != 4) return false;
  *number = static_cast<std::int32_t>(GetLe32(value->data.data()));
  return true;
}

// A product version's three numbers; false when the text is not one.
bool ParseVersion(std::u16string_view text, std::uint32_t parts[3]) {
  static constexpr std::uint32_t kLimits[4] = {255, 255, 65535, 65535};
  parts[0] = parts[1] = parts[2] = 0;
  std::size_t index = 0;
  std::size_t pos = 0;
  for (;;) {
    // Reached with index 4 only after a fourth dot, so a fifth field is refused before kLimits is
    // read past its end.
    if (index == 4) return false;
    platform::DigitRun run = platform::ReadDigitRun(text.substr(pos), kLimits[index]);
    // An empty run covers empty text, a leading or doubled dot and a trailing one: in "4.2." the
    // text after the last dot is empty.
    if (run.length == 0 || run.overflow) return false;
    pos += run.length;
    if (index < 3) parts[index] = static_cast<std::uint32_t>(run.value);
    ++index;
    if (pos == text.size()) return true;
    if (text[pos] != u'.') return false;
    ++pos;
  }
}

std::u16string Decimal(std::uint32_t value) { return ToUtf16(std::to_string(value)); }

bool FeatureStateAllowed(INSTALLSTATE s) {
  return s == INSTALLSTATE_LOCAL || s == INSTALLSTATE_SOURCE || s == INSTALLSTATE_ADVERTISED ||
         s == INSTALLSTATE_ABSENT;
}

// Unlike a feature, a component cannot be recorded as ADVERTISED, but it can be SOURCEABSENT or
// NOTUSED.
bool ComponentStateAllowed(INSTALLSTATE s) {
  return s == INSTALLSTATE_LOCAL || s == INSTALLSTATE_SOURCE || s == INSTALLSTATE_ABSENT ||
         s == INSTALLSTATE_SOURCEABSENT || s == INSTALLSTATE_NOTUSED;
}

}  // namespace

bool IsInstallerCode(std::u16string_view code) {
  // The length is tested first, which makes front, back and the fixed indexes below valid. Inside
  // the braces the groups of 8, 4, 4, 4 and 12 digits put the dashes at 9, 14, 19 and 24.
  if (code.size() != 38 || code.front() != u'{' || code.back() != u'}') return false;
  for (std::size_t i = 1; i < 37; ++i) {
    bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? code[i] != u'-' : !IsHex(code[i])) return false;
  }
  return true;
}

// Also true for the names that a product's own fields supply, so RegisterInstalledProduct needs
// its separate kFieldNames check.
bool IsProductInfoProperty(std::u16string_view name) {
  return std::find(std::begin(kInfoNames), std::end(kInfoNames), name) != std::end(kInfoNames);
}

// The pointer refers into this record's properties and lasts only until they change or the record
// goes away. Names are compared with case, and a property that is present but empty gives a
// pointer to empty text, not null.
const std::u16string* InstalledProductRecord::Property(std::u16string_view name) const {
  for (const auto& [key, value] : properties) {
    if (key == name) return &value;
  }
  return nullptr;
}

// Validates the whole product first, then prepares the property values, and only then opens the
// registry update, so a refused product leaves the store untouched.
UINT RegisterInstalledProduct(const InstalledProduct& product) {
  std::uint32_t version[3];
  if (!IsInstallerCode(product.product_code) ||
      (!product.upgrade_code.empty() && !IsInstallerCode(product.upgrade_code)) ||
      !ParseVersion(product.version, version)) {
    return ERROR_INVALID_PARAMETER;
  }
  for (const auto& [name, value] : product.properties) {
    // A name that a field supplies, such as "VersionString", would otherwise be written twice with
    // possibly different values. UpgradeCode and InstallOrder are not in kInfoNames, so a caller's
    // property cannot overwrite those either.
    bool given_by_field =
        std::find(std::begin(kFieldNames), std::end(kFieldNames), name) != std::end(kFieldNames);
    if (!IsProductInfoProperty(name) || given_by_field) return ERROR_INVALID_PARAMETER;
  }
  for (const InstalledFeature& f : product.features) {
    if (f.name.empty() || f.name.size() > MAX_FEATURE_CHARS || !FeatureStateAllowed(f.state)) {
      return ERROR_INVALID_PARAMETER;
    }
  }
  for (const InstalledComponent& c : product.components) {
    if (!IsInstallerCode(c.code) || !ComponentStateAllowed(c.state)) return ERROR_INVALID_PARAMETER;
  }
  for (const InstalledPatch& patch : product.patches) {
    if (!IsInstallerCode(patch.code)) return ERROR_INVALID_PARAMETER;
  }

  std::vector<std::pair<std::u16string, std::u16string>> values = product.properties;
  values.emplace_back(u"InstalledProductName", product.name);
  values.emplace_back(u"ProductName", product.name);
  values.emplace_back(u"VersionString", product.version);
  values.emplace_back(u"VersionMajor", Decimal(version[0]));
  values.emplace_back(u"VersionMinor", Decimal(version[1]));
  // Packs the version as major in the top byte, minor in the next and build in the low 16 bits:
  // 4.2.1 gives 0x04020001, stored as "67239937". ParseVersion's limits keep the parts from
  // overlapping.
  values.emplace_back(u"Version", Decimal((version[0] << 24) | (version[1] << 16) | version[2]));
  values.emplace_back(u"LocalPackage", product.local_package);
  values.emplace_back(u"AssignmentType", product.per_machine ? u"1" : u"0");

  std::u16string key = UpcaseWide(product.product_code);
  // The order number is chosen and the record written in the same update, so two processes
  // registering at once cannot pick the same number.
  return RegistryStore::Update([&](RegNode& top, bool* changed) -> DWORD {
    RegNode* products = &top;
    for (const auto& name : ProductsPath()) products = products->AddChild(name);
    std::uint64_t order = 0;
    // Runs before the old record is removed. With products numbered 1, 2 and 3, registering the
    // first again gives it 4, which moves it to the end; the gap does no harm because only the
    // relative order is used.
    for (const auto& other : products->children()) order = std::max(order, InstallOrderOf(*other));
    // Drops the old key with its subkeys, so features, components or patches missing from the new
    // record do not linger. Finding nothing to remove is fine here.
    products->RemoveChild(key);
    RegNode* node = products->AddChild(key);
    node->SetValue(kInstallOrder, REG_SZ, SzData(ToUtf16(std::to_string(order + 1))));
    for (const auto& [name, value] : values) node->SetValue(name, REG_SZ, SzData(value));
    // Without an upgrade code the value is left out, and the readers then answer an empty string.
    if (!product.upgrade_code.empty()) {
      node->SetValue(kUpgradeCode, REG_SZ, SzData(UpcaseWide(product.upgrade_code)));
    }
    // Features and Components are created even when empty, Patches only when there are some. The
    // reader takes a missing subkey as an empty list.
    RegNode* features = node->AddChild(kFeatures);
    for (const InstalledFeature& f : product.features) {
      features->SetValue(f.name, REG_DWORD, DwordData(static_cast<std::uint32_t>(f.state)));
    }
    RegNode* components = node->AddChild(kComponents);
    for (const InstalledComponent& c : product.components) {
      RegNode* component = components->AddChild(UpcaseWide(c.code));
      component->SetValue(kState, REG_DWORD, DwordData(static_cast<std::uint32_t>(c.state)));
      component->SetValue(kPath, REG_SZ, SzData(c.path));
    }
    if (!product.patches.empty()) {
      RegNode* patches = node->AddChild(kPatches);
      for (const InstalledPatch& patch : product.patches) {
        patches->SetValue(UpcaseWide(patch.code), REG_SZ, SzData(patch.transforms));
      }
    }
    *changed = true;
    return ERROR_SUCCESS;
  });
}

UINT UnregisterInstalledProduct(std::u16string_view product_code) {
  if (!IsInstallerCode(product_code)) return ERROR_INVALID_PARAMETER;
  return RegistryStore::Update([&](RegNode& top, bool* changed) -> DWORD {
    RegNode* products = FindRegNode(top, ProductsPath());
    // A missing products key and a missing product give the same error, and both return before the
    // change flag is set.
    if (products == nullptr || !products->RemoveChild(product_code)) return ERROR_UNKNOWN_PRODUCT;
    *changed = true;
    return ERROR_SUCCESS;
  });
}

UINT ReadInstalledProduct(std::u16string_view product_code, InstalledProductRecord* record) {
  if (!IsInstallerCode(product_code) || record == nullptr) return ERROR_INVALID_PARAMETER;
  // Everything is collected here and moved to the caller only on success, so a failed read leaves
  // *record as it was.
  InstalledProductRecord read;
  DWORD result = RegistryStore::Read([&](const RegNode& top) -> DWORD {
    RegNode* products = FindRegNode(top, ProductsPath());
    RegNode* node = products != nullptr ? products->FindChild(product_code) : nullptr;
    if (node == nullptr) return ERROR_UNKNOWN_PRODUCT;
    for (const RegValueRecord& value : node->values()) {
      std::u16string text;
      // Checked before the name is looked at, so one value that is not well-formed REG_SZ, even
      // the install order, fails the whole read.
      if (!ReadSz(value, &text)) return ERROR_BAD_CONFIGURATION;
      // The order number is the store's own bookkeeping and must not appear among the properties.
      if (EqualsNoCase(value.name, kInstallOrder)) continue;
      if (EqualsNoCase(value.name, kUpgradeCode)) {
        read.upgrade_code = std::move(text);
      } else {
        read.properties.emplace_back(value.name, std::move(text));
      }
    }
    if (const RegNode* features = node->FindChild(kFeatures)) {
      for (const RegValueRecord& value : features->values()) {
        std::int32_t state = 0;
        if (!ReadDword(&value, &state)) return ERROR_BAD_CONFIGURATION;
        read.features.push_back({value.name, static_cast<INSTALLSTATE>(state)});
      }
    }
    if (const RegNode* components = node->FindChild(kComponents)) {
      for (const auto& child : components->children()) {
        InstalledComponent c;
        c.code = child->name();
        std::int32_t state = 0;
        const RegValueRecord* path = child->FindValue(kPath);
        // A component needs both values. ReadDword copes with a null State, but Path has to be
        // tested before it is dereferenced.
        if (!ReadDword(child->FindValue(kState), &state) || path == nullptr || !ReadSz(*path, &c.path)) {
          return ERROR_BAD_CONFIGURATION;
        }
        c.state = static_cast<INSTALLSTATE>(state);
        read.components.push_back(std::move(c));
      }
    }
    if (const RegNode* patches = node->FindChild(kPatches)) {
      for (const RegValueRecord& value : patches->values()) {
        InstalledPatch patch{value.name, {}};
        if (!ReadSz(value, &patch.transforms)) return ERROR_BAD_CONFIGURATION;
        read.patches.push_back(std::move(patch));
      }
    }
    return ERROR_SUCCESS;
  });
  // An unreadable registry is reported like a damaged record; other errors pass through unchanged.
  if (result == ERROR_BADDB) return ERROR_BAD_CONFIGURATION;
  if (result == ERROR_SUCCESS) *record = std::move(read);
  return result;
}

UINT ListInstalledProducts(std::vector<InstalledProductCode>* products) {
  if (products == nullptr) return ERROR_INVALID_PARAMETER;
  std::vector<std::pair<std::uint64_t, InstalledProductCode>> list;
  DWORD result = RegistryStore::Read([&](const RegNode& top) -> DWORD {
    RegNode* node = FindRegNode(top, ProductsPath());
    // No products key means nothing has been recorded, which is an empty list and a success here,
    // whereas ReadInstalledProduct answers ERROR_UNKNOWN_PRODUCT.
    if (node == nullptr) return ERROR_SUCCESS;
    for (const auto& child : node->children()) {
      InstalledProductCode entry{UpcaseWide(child->name()), {}};
      // A missing upgrade code leaves the field empty, but an unreadable one fails the whole
      // listing.
      if (const RegValueRecord* upgrade = child->FindValue(kUpgradeCode)) {
        if (!ReadSz(*upgrade, &entry.upgrade_code)) return ERROR_BAD_CONFIGURATION;
      }
      list.emplace_back(InstallOrderOf(*child), std::move(entry));
    }
    return ERROR_SUCCESS;
  });
  if (result == ERROR_BADDB) return ERROR_BAD_CONFIGURATION;
  if (result != ERROR_SUCCESS) return result;
  // The registry yields keys by name, so the recorded numbers restore the install order. Being
  // stable, the sort keeps records with equal numbers, such as several at 0, in name order.
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Cleared only once the read has succeeded, so on an error the caller's list keeps its contents.
  products->clear();
  for (auto& [order, entry] : list) products->push_back(std::move(entry));
  return result;
}

}  // namespace platform::msi
