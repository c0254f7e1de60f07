// The package's rules from its information file or its own tables, and the
// engine's small path and text helpers.
#include "installer/engine/package_info.h"

#include <algorithm>
#include <mutex>

#include "foundation/message_catalogue.h"
#include "foundation/number_format.h"
#include "foundation/wide_string.h"
#include "fs/i_file.h"
#include "fs/xml_document.h"
#include "installer/engine/installer_log.h"
#include "msi/tables/msi_feature.h"
#include "msi/tables/msi_major_upgrade.h"
#include "msi/tables/msi_package.h"
#include "msi/tables/msi_property.h"
#include "msi/tables/msi_restricted_product.h"
#include "platform/base/utf.h"
#include "platform/win32/files/directory.h"
#include "platform/win32/processes/process_settings.h"
#include "startup/resource_package.h"
#include "startup/resource_xml.h"

namespace NorvaleInstaller {

namespace {

std::unique_ptr<xml_document> Parse(i_file* opened) {
  std::unique_ptr<i_file> file(opened);
  if (!file) return nullptr;
  auto document = std::make_unique<xml_document>();
  int line = 0, column = 0;
  if (!document->Load(file.get(), &line, &column) || document->root() == nullptr) return nullptr;
  return document;
}

std::vector<UpgradeRange> RangesOf(const xml_element& list) {
  std::vector<UpgradeRange> ranges;
  for (const xml_element* child : list.children()) ranges.push_back(ReadUpgradeRange(*child));
  return ranges;
}

template <typename Row>
std::vector<UpgradeRange> RangesOf(Msi::IMsiIterator<Row>* rows) {
  std::vector<UpgradeRange> ranges;
  for (bool more = rows->First(); more && rows->IsValid(); rows->Next()) {
    Row* row = rows->Current();
    if (row == nullptr) break;
    ranges.push_back({row->UpgradeCode(), row->VersionMin(), row->VersionMax()});
  }
  return ranges;
}

std::mutex& DownloadMutex() {
  static std::mutex mutex;
  return mutex;
}

std::u16string& DownloadPath() {
  static std::u16string path;
  return path;
}

}  // namespace

void ReadPackageInfoFile(const std::u16string& package_file_name, PackageInfo* info) {
  std::unique_ptr<xml_document> document = LoadPackagedXml(package_file_name + u".xml");
  if (!document) return;
  const xml_element& root = *document->root();
  if (const xml_element* id = root.FindChild("upgradeID")) info->upgrade_id = std::u16string(id->texts().front());
  if (const xml_element* list = root.FindChild("major-upgrades")) info->major_upgrades = RangesOf(*list);
  if (const xml_element* content = root.FindChild("product-content")) {
    for (const xml_element* child : content->children()) {
      if (child->HasName("feature")) info->features.push_back({ReadFeatureName(*child), false});
    }
  }
  if (const xml_element* list = root.FindChild("restricted-products")) info->restricted_products = RangesOf(*list);
}

void ReadPackageInfoFromPackage(const std::u16string& package_path, PackageInfo* info) {
  if (GetFileAttributesW(package_path.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  try {
    std::unique_ptr<Msi::MsiPackage> package = Msi::MsiPackage::Create(package_path, true);
    if (Msi::IMsiProperty* code = package->FindProperty(u"UpgradeCode", false)) info->upgrade_id = code->Value();
    info->major_upgrades.clear();
    info->major_upgrades = RangesOf(package->MajorUpgrades().get());
    info->restricted_products.clear();
    info->restricted_products = RangesOf(package->RestrictedProducts().get());
    info->features.clear();
    auto features = package->Features();
    for (bool more = features->First(); more && features->IsValid(); features->Next()) {
      if (Msi::IMsiFeature* feature = features->Current()) info->features.push_back({feature->Feature(), false});
    }
  } catch (const Common::Error& error) {
    LogInfo(Common::CatalogueText(Common::TextId::CannotOpenMsiDatabase));
    LogError(error);
  }
}

std::vector<PackageFeature> SelectFeatures(const PackageInfo& info) {
  std::vector<PackageFeature> selected;
  for (const PackageFeature& f : info.features) {
    if (f.selected) selected.push_back(f);
  }
  return selected;
}

std::u16string ReadPackageVersion(const std::u16string& package_file_name) {
  std::unique_ptr<xml_document> document =
      Parse(ResourceOpenFromPackage(platform::ToUtf8(package_file_name + u".xml").c_str()));
  if (!document || !document->root()->HasName("updateInfo")) return {};
  std::u16string version;
  GetElementText(*document->root(), "version", &version);
  return version;
}

UpgradeRange ReadUpgradeRange(const xml_element& element) {
  return {element.GetAttribute("upgrade-code", u""), element.GetAttribute("min-version", u""),
          element.GetAttribute("max-version", u"")};
}

std::u16string ReadFeatureName(const xml_element& element) { return element.GetAttribute("name", u""); }

std::unique_ptr<xml_document> LoadPackagedXml(const std::u16string& member_name) {
  if (OpenResourcePackage() == nullptr) return nullptr;
  return Parse(OpenPackagedFile(member_name.c_str()));
}

bool GetElementText(const xml_element& element, const char* child_name, std::u16string* text) {
  const xml_element* child = element.FindChild(child_name);
  if (child == nullptr) return false;
  text->clear();
  for (const std::u16string_view part : child->texts()) *text += part;
  return true;
}

bool IsPathSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

std::u16string JoinPath(const std::u16string& first, const std::u16string& second) {
  if (first.empty()) return second;
  return IsPathSeparator(first.back()) ? first + second : first + u"\\" + second;
}

std::u16string GetResourceStringOrEmpty(const char* key) {
  const char16_t* text = GetResourceString(key);
  return text != nullptr ? std::u16string(text) : std::u16string();
}

std::u16string GetCurrentDirectoryText() {
  DWORD length = GetCurrentDirectoryW(0, nullptr);
  if (length == 0) return {};
  std::u16string text(length, u'\0');
  DWORD written = GetCurrentDirectoryW(length, text.data());
  if (written == 0 || written >= length) return {};
  text.resize(written);
  return text;
}

std::u16string FormatNumberText(std::uint32_t value, std::uint32_t flags) {
  // Ten digits, leading blanks when asked for, and the terminator.
  char16_t buffer[16] = {};
  Common::FormatDecimal32(buffer, value, flags | Common::kTerminate);
  return buffer;
}

NarrowText::NarrowText(const char16_t* text) {
  if (text == nullptr) return;
  const std::string narrow = Common::NarrowLowBytes(text);
  text_ = std::make_unique<char[]>(narrow.size() + 1);
  std::copy(narrow.begin(), narrow.end(), text_.get());
  text_[narrow.size()] = '\0';
}

void UpdateDownload::SetFilePath(const std::u16string& path) {
  std::lock_guard lock(DownloadMutex());
  DownloadPath() = path;
}

std::u16string UpdateDownload::GetFilePath() {
  std::lock_guard lock(DownloadMutex());
  return DownloadPath();
}

}  // namespace NorvaleInstaller
