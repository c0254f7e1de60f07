// The MSI package: opening with its preloads, the property operations, the
// language, saving and committing, and the end of a package with its
// registry entries.
#include "msi/tables/internal/table_codes.h"
#include "msi/tables/msi_package.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "foundation/unicode_layer.h"
#include "fs/file_handle.h"
#include "msi/core/error.h"
#include "msi/core/merge_manager.h"
#include "msi/core/msi_row_cursor.h"
#include "msi/core/msi_statement.h"
#include "msi/core/msi_text.h"
#include "msi/tables/msi_cab.h"
#include "msi/tables/msi_component.h"
#include "msi/tables/msi_dialog.h"
#include "msi/tables/msi_directory.h"
#include "msi/tables/msi_feature.h"
#include "msi/tables/msi_file.h"
#include "msi/tables/msi_install_execute_sequence.h"
#include "msi/tables/msi_property.h"
// Upgrade, RestrictedProducts and UpgradeNonMsi rows.
#include "msi/tables/msi_major_upgrade.h"
#include "msi/tables/msi_nonmsi_upgrade.h"
#include "msi/tables/msi_restricted_product.h"
#include "platform/msi/msi.h"
// MsiAssembly and IsolatedComponent rows.
#include "msi/tables/msi_assembly.h"
#include "msi/tables/msi_isolated_component.h"
// Binary and CustomAction rows.
#include "msi/tables/msi_binary.h"
#include "msi/tables/msi_custom_action.h"
#include "platform/msi/session.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/modules/win32.h"

namespace Msi {

namespace {

constexpr std::uint32_t kSourceId = 0x6E1FBBA0;  // the package's high half of its line tags

// Tables whose objects are saved first, in this order; the others follow by
// table name.
int SaveRank(const std::u16string& table) {
  static const char16_t* const kFirst[] = {u"Directory", u"Feature", u"Component", u"Property",
                                           u"Binary",    u"CustomAction", u"Media"};
  for (int i = 0; i < static_cast<int>(std::size(kFirst)); ++i) {
    if (table == kFirst[i]) return i;
  }
  return static_cast<int>(std::size(kFirst));
}

// A text in the installer's two steps: the length with an empty buffer,
// then, only when that reports ERROR_MORE_DATA, the text into length + 1.
template <class Query>
std::u16string InstallerText(Query query) {
  WCHAR empty[1] = {};
  DWORD length = 0;
  if (query(empty, &length) != ERROR_MORE_DATA) return {};
  std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
  DWORD size = length + 1;
  if (query(text.data(), &size) != ERROR_SUCCESS) return {};
  text.resize(std::min<std::size_t>(size, length));
  return text;
}

}  // namespace

std::unique_ptr<MsiPackage> MsiPackage::Create(const std::u16string& path, bool read_only) {
  auto package = std::make_unique<MsiPackage>();
  package->Open(path, read_only);
  return package;
}

MsiPackage::MsiPackage() = default;

MsiPackage::~MsiPackage() {
  if (state_ != kClosed) {
    try {
      Close();
    } catch (...) {
      // The destructor never throws; the error has nowhere to go.
    }
  }
  // A row object's end may reach a registry of the package again and enter a
  // new entry; those go too.
  while (!deleters_.empty()) {
    std::set<std::unique_ptr<IdentityMapDeleterBase>> doomed = std::move(deleters_);
    deleters_.clear();
    doomed.clear();
  }
  property_keys_.clear();
}

void MsiPackage::Close() {
  try {
    database_.Close();
  } catch (const Error& e) {
    Wrap<Error>(0x6E1FBBA0FEB10F85, kCodeClose, e);
  }
  state_ = kClosed;
}

void MsiPackage::Open(const std::u16string& path, bool read_only) {
  try {
    if (state_ == kOpen) throw Error(0xFEB10E7A, kSourceId, kCodeAlreadyOpen);
    std::size_t separator = path.rfind(u'\\');
    if (separator == std::u16string::npos) separator = path.rfind(u'/');
    if (separator == std::u16string::npos) throw Error(0xFEB10E80, kSourceId, kCodeOpen);
    SetPath(path.substr(0, separator));
    database_path_ = path;
    WatchFiles();
    database_.Open(path, read_only);
    summary_.Read(database_);
    Preload();
    state_ = kOpen;
  } catch (const Error& e) {
    Wrap<Error>(0x6E1FBBA0FEB10E8B, kCodeOpen, e);
  } catch (...) {
    throw Error(0xFEB10E8F, kSourceId, kCodeOpen);
  }
}

void MsiPackage::RegisterDeleter(std::unique_ptr<IdentityMapDeleterBase> deleter) {
  deleters_.insert(std::move(deleter));
}

void MsiPackage::Save(bool write_now) {
  // Saving writes rows: the kept reads may no longer say what the tables hold.
  table_reads_.clear();
  try {
    // Every registered object is written, whether or not a key list of the
    // package names it, table by table in a fixed order. A map made while
    // saving holds only objects just read, which are clean.
    std::vector<IdentityMapDeleterBase*> maps;
    for (const auto& deleter : deleters_) {
      if (!deleter->TableName().empty()) maps.push_back(deleter.get());
    }
    std::stable_sort(maps.begin(), maps.end(), [](IdentityMapDeleterBase* a, IdentityMapDeleterBase* b) {
      std::u16string ta = a->TableName();
      std::u16string tb = b->TableName();
      int ra = SaveRank(ta);
      int rb = SaveRank(tb);
      return ra != rb ? ra < rb : ta < tb;
    });
    for (IdentityMapDeleterBase* map : maps) map->SaveObjects(write_now);
  } catch (const Error& e) {
    Wrap<Error>(0x6E1FBBA0FEB1122B, kCodeSave, e);
  } catch (...) {
    throw Error(0xFEB1122F, kSourceId, kCodeSave);
  }
}

std::uint32_t MsiPackage::Commit() {
  try {
    NumberFiles();
    Save(false);
    database_.Commit();
    // Reads kept while saving were taken before the rows were written.
    table_reads_.clear();
    state_ = kCommitted;
    return 0;
  } catch (const Error& e) {
    Wrap<Error>(0x6E1FBBA0FEB10F74, kCodeCommit, e);
  } catch (...) {
    throw Error(0xFEB10F78, kSourceId, kCodeCommit);
  }
}

std::uint32_t MsiPackage::WriteSummary() {
  summary_.WriteNew(database_);
  return 0;
}

MsiProperty* MsiPackage::GetProperty(const std::u16string& key, MsiProperty** out) {
  return Lookup<MsiProperty>(key, out);
}

MsiProperty* MsiPackage::AttachNewProperty(std::unique_ptr<MsiProperty> property) {
  std::u16string name = property->Name();
  MsiProperty* raw = property.get();
  if (!Attach(property)) return nullptr;
  property_keys_.push_back(name);
  return raw;
}

IMsiProperty* MsiPackage::FindProperty(const std::u16string& name, bool create) {
  if (std::find(property_keys_.begin(), property_keys_.end(), name) != property_keys_.end()) {
    return GetProperty(name);
  }
  // An object a lookup made earlier outside the list is the one to hand out:
  // a second object of the same name could never be attached.
  if (MsiProperty* live = GetIdentityMap<MsiProperty>().Find(name)) {
    property_keys_.push_back(name);
    return live;
  }
  MsiTable& table = database_.GetTable(TableName<PropertyTableDescription>());
  table.Load();
  MsiRowCursor<MsiProperty> cursor(table);
  MsiProperty probe(nullptr, name, {});
  auto at = cursor.FindMatching(probe);
  if (at != table.RowsEnd()) return AttachNewProperty(std::make_unique<MsiProperty>(cursor.Current(at), this));
  if (create) return AttachNewProperty(std::make_unique<MsiProperty>(this, name, std::u16string()));
  return nullptr;
}

IMsiProperty* MsiPackage::SetProperty(const std::u16string& name, const std::u16string& value) {
  if (IMsiProperty* found = FindProperty(name, false)) {
    found->SetValue(value);
    return found;
  }
  MsiProperty* added = AttachNewProperty(std::make_unique<MsiProperty>(this, name, value));
  // Registered only once attached, so a failed add leaves nothing to save.
  if (added != nullptr) added->Register();
  return added;
}

std::u16string MsiPackage::GetInstallerProperty(const std::u16string& name) {
  MSIHANDLE handle = database_.Handle();
  return InstallerText([&](LPWSTR buffer, DWORD* length) { return MsiGetPropertyW(handle, name.c_str(), buffer, length); });
}

std::u16string MsiPackage::GetTargetPath(const std::u16string& directory_key) {
  MSIHANDLE handle = database_.Handle();
  return InstallerText(
      [&](LPWSTR buffer, DWORD* length) { return MsiGetTargetPathW(handle, directory_key.c_str(), buffer, length); });
}

// Upgrade, RestrictedProducts and UpgradeNonMsi rows.

IMsiMajorUpgrade* MsiPackage::AddMajorUpgrade(const std::u16string& upgrade_code) {
  auto upgrade = std::make_unique<MsiMajorUpgrade>(this, upgrade_code, ++authored_upgrades_);
  MsiMajorUpgrade* raw = upgrade.get();
  std::u16string key = raw->Key();
  if (!Attach(upgrade)) return nullptr;
  major_upgrade_keys_.push_back(key);
  return raw;
}

IMsiNonmsiUpgrade* MsiPackage::AddNonmsiUpgrade(const std::u16string& product) {
  auto upgrade = std::make_unique<MsiNonmsiUpgrade>(this);
  upgrade->SetProduct(product);
  MsiNonmsiUpgrade* raw = upgrade.get();
  // A second object of the product could never be written apart from the
  // first: the product is the table's key.
  if (!Attach(upgrade)) return nullptr;
  nonmsi_upgrade_keys_.push_back(product);
  return raw;
}

std::unique_ptr<IMsiIterator<IMsiMajorUpgrade>> MsiPackage::MajorUpgrades() {
  if (major_upgrade_keys_.empty()) ReadTable<MsiMajorUpgrade>(&major_upgrade_keys_);
  return std::make_unique<MsiIterator<MsiMajorUpgrade>>(this, &major_upgrade_keys_);
}

std::unique_ptr<IMsiIterator<IMsiRestrictedProduct>> MsiPackage::RestrictedProducts() {
  if (restricted_product_keys_.empty()) ReadTable<MsiRestrictedProduct>(&restricted_product_keys_);
  return std::make_unique<MsiIterator<MsiRestrictedProduct>>(this, &restricted_product_keys_);
}

// MsiAssembly and IsolatedComponent rows.

void MsiPackage::ReadAssemblies() {
  ReadTable<MsiAssembly>(nullptr);
  // Mapped once attached: a row whose object did not attach has died and
  // must not be found.
  GetIdentityMap<MsiAssembly>().ForEachLive(
      [this](MsiAssembly& assembly) { MapAssembly(assembly.ComponentKey(), &assembly); });
}

std::unique_ptr<IMsiIterator<IMsiIsolatedComponent>> MsiPackage::IsolatedComponents() {
  return std::make_unique<MsiIterator<MsiIsolatedComponent>>(this, &isolated_component_keys_);
}

// Directory and Feature rows.

MsiDirectory* MsiPackage::GetDirectory(const std::u16string& key, MsiDirectory** out) {
  return Lookup<MsiDirectory>(key, out);
}

bool MsiPackage::HasTable(const std::u16string& table_name) { return database_.HasTable(table_name); }

MsiRow* MsiPackage::FindTableRow(const std::u16string& table_name, const std::u16string& key) {
  MsiTable& table = database_.GetTable(table_name);
  if (!table.IsSingleKey()) return nullptr;
  if (MsiRow* cached = table.CachedRow(key)) return cached;
  // One read of the table serves every key looked up, instead of a query
  // (a scan of the table) per key.
  std::vector<MsiRow*> rows = RowsWhere(table_name, table.Columns().PrimaryKeys().front()->name, key);
  return rows.empty() ? nullptr : rows.front();
}

MsiPackage::TableRead& MsiPackage::KeptRead(const std::u16string& table) {
  auto [at, made] = table_reads_.try_emplace(table);
  TableRead& read = at->second;
  if (made) {
    try {
      // A table the database lacks has no rows; reaching it through GetTable
      // would create it, and a later commit would write it.
      if (HasTable(table)) {
        read.rows = std::make_unique<MsiTable>(database_.GetTable(table));
        read.rows->Load();
      }
    } catch (...) {
      table_reads_.erase(at);
      throw;
    }
  }
  return read;
}

std::vector<MsiRow*> MsiPackage::RowsWhere(const std::u16string& table, const std::u16string& column,
                                           const std::u16string& value) {
  TableRead& read = KeptRead(table);
  if (read.rows == nullptr) return {};
  auto [index, fresh] = read.by_column.try_emplace(column);
  if (fresh) {
    for (auto it = read.rows->RowsBegin(); it != read.rows->RowsEnd(); ++it) {
      index->second[(*it)->Value(column)].push_back(it->get());
    }
  }
  auto hit = index->second.find(value);
  return hit == index->second.end() ? std::vector<MsiRow*>() : hit->second;
}

MsiDirectory* MsiPackage::GetRootDirectory() { return GetDirectory(root_directory_); }

MsiDirectory* MsiPackage::CreateRootDirectory() {
  MsiDirectory* root = GetRootDirectory();
  if (root == nullptr) {
    auto made = std::make_unique<MsiDirectory>(this, root_directory_, u"SourceDir");
    root = made.get();
    // Nothing can hold the key: the lookup above found no object for it.
    Attach(made);
  }
  root->Register();
  return root;
}

void MsiPackage::AddStandardFolders() {
  // The folders hang under the root, which is made when it is missing
  // rather than dereferenced as null.
  MsiDirectory* root = CreateRootDirectory();
  for (const std::u16string& id : StandardFolderIds()) root->AddChild(id)->SetSourceName(u".");
}

MsiFeature* MsiPackage::GetFeature(const std::u16string& key, MsiFeature** out) {
  return Lookup<MsiFeature>(key, out);
}

MsiFeature* MsiPackage::AddFeature(const std::u16string& name, const std::u16string& title,
                                   IMsiDirectory* directory) {
  auto feature = std::make_unique<MsiFeature>(this, name, title, directory != nullptr ? directory : GetRootDirectory());
  MsiFeature* raw = feature.get();
  std::u16string key = raw->Feature();
  // Refused rather than listed: a second object of the key could never be
  // reached, saved or owned.
  if (!Attach(feature)) throw Error(0xFEB110C0, kSourceId, kCodeFeatureExists);
  feature_keys_.push_back(key);
  raw->Register();
  return raw;
}

std::unique_ptr<IMsiIterator<IMsiFeature>> MsiPackage::Features() {
  return std::make_unique<MsiIterator<MsiFeature>>(this, &feature_keys_);
}

MsiFeature* MsiPackage::FindFeature(const std::u16string& name) {
  for (const std::u16string& key : feature_keys_) {
    MsiFeature* feature = GetFeature(key);
    if (feature != nullptr && feature->Feature() == name) return feature;
  }
  return nullptr;
}

void MsiPackage::RemoveFeature(MsiFeature* feature) {
  std::u16string key = feature->Feature();
  auto at = std::find(feature_keys_.begin(), feature_keys_.end(), key);
  if (at == feature_keys_.end()) throw Error(0xFEB110B9, kSourceId, kCodeNotARootFeature);
  if (MsiFeature* cached = GetIdentityMap<MsiFeature>().Find(key)) cached->RemoveChildren();
  Detach<MsiFeature>(key);
  feature_keys_.erase(std::find(feature_keys_.begin(), feature_keys_.end(), key));
}

// File and Component rows.

void MsiPackage::WatchFiles() {
  MsiNotifierList<MsiFile>& observers = NotifierList<MsiFile>();
  for (bool more = observers.First(); more; observers.Next(), more = observers.IsValid()) {
    if (observers.Current()->IsFor(this)) return;
  }
  observers.Add(std::make_unique<MsiNotify<MsiFile, MsiPackage>>(this, &MsiPackage::OnFileAttached));
}

void MsiPackage::OnFileAttached(MsiFile* file) { file_keys_.push_back(file->Key()); }

MsiFile* MsiPackage::GetFile(const std::u16string& key, MsiFile** out) { return Lookup<MsiFile>(key, out); }

MsiComponent* MsiPackage::GetComponent(const std::u16string& key, MsiComponent** out) {
  return Lookup<MsiComponent>(key, out);
}

std::unique_ptr<IMsiIterator<IMsiFile>> MsiPackage::Files() {
  if (!files_read_) ReadFiles();
  return std::make_unique<MsiIterator<MsiFile>>(this, &file_keys_);
}

void MsiPackage::ReadFiles() {
  // A file is laid down by its component: one without a Component row would
  // be listed with no component for its callers to follow. Checked before
  // anything is listed, so a failed read leaves the list as it was.
  if (MsiTable* table = KeptRead(TableName<FileTableDescription>()).rows.get()) {
    for (auto it = table->RowsBegin(); it != table->RowsEnd(); ++it) {
      const std::u16string& component = RowField<FileTableDescription>(**it, MsiFile::kComponent);
      if (RowsWhere(TableName<ComponentTableDescription>(), u"Component", component).empty()) {
        throw Error(0x6E1FBBA0FEB112C4, kCodeNoRelatedRow,
                    u"The File row " + RowField<FileTableDescription>(**it, MsiFile::kFile) + u" names the component " +
                        component + u", which has no Component row");
      }
    }
  }
  files_read_ = true;
  // Files attached before (key paths, lookups, new files) would otherwise
  // hide the rest of the table: the list becomes every row in table order,
  // then the files that have no row yet, in the order they came.
  std::vector<std::u16string> earlier = std::move(file_keys_);
  file_keys_.clear();
  std::set<std::u16string> listed;
  // The rows of the kept read, which the key paths have mostly read already.
  if (MsiTable* table = KeptRead(TableName<FileTableDescription>()).rows.get()) {
    IdentityMap<MsiFile>& map = GetIdentityMap<MsiFile>();
    for (auto it = table->RowsBegin(); it != table->RowsEnd(); ++it) {
      const std::u16string& key = RowField<FileTableDescription>(**it, MsiFile::kFile);
      if (!listed.insert(key).second) continue;
      if (map.Find(key) != nullptr) {
        file_keys_.push_back(key);
        continue;
      }
      std::unique_ptr<MsiFile> file = LoadRowObject<MsiFile>(**it, this);
      file->OnLoaded();
      MsiFile* raw = file.get();
      // The observer lists the key once the file is attached.
      if (Attach(file)) raw->Unregister();
    }
  }
  for (const std::u16string& key : earlier) {
    if (listed.insert(key).second) file_keys_.push_back(key);
  }
}

IMsiComponent* MsiPackage::FindComponentById(const std::u16string& id) {
  std::unique_ptr<MsiTable> copy = OpenTable<ComponentTableDescription>(database_);
  copy->SetFilter(u"`ComponentId` = ?");
  copy->AddFilterParameter(id);
  copy->Load();
  if (copy->RowsBegin() == copy->RowsEnd()) return nullptr;
  return GetComponent(RowField<ComponentTableDescription>(**copy->RowsBegin(), MsiComponent::kComponent));
}

std::int32_t MsiPackage::LastFileSequence() {
  MsiTable& table = database_.GetTable(TableName<FileTableDescription>());
  table.Load();
  std::int32_t last = 0;
  for (auto it = table.RowsBegin(); it != table.RowsEnd(); ++it) {
    MsiFile probe;
    probe.ReadRow(**it);
    last = std::max(last, StringToInt(probe.Sequence()));
  }
  return last;
}

void MsiPackage::AddComponent(IMsiComponent& component) {
  const std::u16string& key = component.Component();
  if (std::find(component_keys_.begin(), component_keys_.end(), key) != component_keys_.end()) {
    throw Error(0xFEB110C9, kSourceId, kCodeComponentListed);
  }
  component_keys_.push_back(key);
}

void MsiPackage::RemoveComponent(IMsiComponent& component) {
  std::u16string key = component.Component();
  auto listed = std::find(component_keys_.begin(), component_keys_.end(), key);
  if (listed == component_keys_.end()) throw Error(0xFEB110D1, kSourceId, kCodeComponentNotListed);
  Detach<MsiComponent>(key);
  component_keys_.erase(std::find(component_keys_.begin(), component_keys_.end(), key));
}

MsiAssembly* MsiPackage::FindAssembly(const std::u16string& component) const {
  auto hit = assemblies_.find(component);
  return hit == assemblies_.end() ? nullptr : hit->second;
}

void MsiPackage::MapAssembly(const std::u16string& component, MsiAssembly* assembly) {
  assemblies_[component] = assembly;
}

// --- Language, the open path's preloads and the Media rows ---

namespace {

// The code page that is not a number raises twice from one place: the cause
// and its wrap.
constexpr Common::LineTag kCodePageNotANumber = 0x6E1FBBA0FEB11263;

bool IsDecimal(const std::u16string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// The import file: deleted when it goes, on whichever path leaves the scope.
class ImportFile {
 public:
  explicit ImportFile(std::u16string path) : path_(std::move(path)) {}
  ImportFile(const ImportFile&) = delete;
  ImportFile& operator=(const ImportFile&) = delete;
  ~ImportFile() { Delete(); }
  void Delete() {
    if (path_.empty()) return;
    Windows::GetLayer()->DeleteFileW(path_.c_str());
    path_.clear();
  }

 private:
  std::u16string path_;
};

// Closes a summary-information handle when it goes.
class SummaryHandle {
 public:
  SummaryHandle() = default;
  SummaryHandle(const SummaryHandle&) = delete;
  SummaryHandle& operator=(const SummaryHandle&) = delete;
  ~SummaryHandle() {
    if (handle_ != 0) MsiCloseHandle(handle_);
  }
  MSIHANDLE* out() { return &handle_; }
  MSIHANDLE get() const { return handle_; }

 private:
  MSIHANDLE handle_ = 0;
};

bool InstallerSucceeded(UINT result) { return result == ERROR_SUCCESS || result == ERROR_MORE_DATA; }

}  // namespace

void MsiPackage::Preload() {
  // In this order; a preloaded table's row class has its one line at its place.
  // CustomAction rows, to the custom-action list.
  ReadTable<MsiCustomAction>(&custom_action_keys_);
  // MsiAssembly rows, into the assembly map.
  ReadAssemblies();
  // Directory rows, clean; no key list. Then the root directory's key.
  ReadTable<MsiDirectory>(nullptr);
  CheckParents<DirectoryTableDescription>(MsiDirectory::kDirectory, MsiDirectory::kParent);
  root_directory_ = u"TARGETDIR";
  // The top-level Feature rows, to the feature list; each loads its subtree.
  CheckParents<FeatureTableDescription>(MsiFeature::kFeature, MsiFeature::kParent);
  ReadTable<MsiFeature>(&feature_keys_, u"`Feature_Parent` = ''");
  // IsolatedComponent rows, to the isolated-component list.
  ReadTable<MsiIsolatedComponent>(&isolated_component_keys_);
  // Media rows, to the media list, counted.
  ReadMedia();
  // Property rows, through the interface's own table object: FindProperty
  // searches the same cached rows later. Every package has the table (its
  // ProductCode lives there); without it each later lookup would fail on its
  // own, naming nothing.
  if (!HasTable(TableName<PropertyTableDescription>())) {
    throw Error(0x6E1FBBA0FEB112C0, kCodeNoTable, u"The package has no Property table");
  }
  ReadTable<MsiProperty>(&property_keys_, {}, true);
  // An opened package speaks the language its ProductLanguage names, so the
  // files added to it take that language.
  if (MsiProperty* product_language = GetIdentityMap<MsiProperty>().Find(u"ProductLanguage")) {
    const std::u16string& text = product_language->Value();
    if (IsDecimal(text) && text.size() <= 5 && StringToInt(text) <= 0xFFFF) {
      language_ = static_cast<std::uint16_t>(StringToInt(text));
    }
  }
}

void MsiPackage::CheckParents(const std::u16string& table, const std::u16string& key_column,
                               const std::u16string& parent_column) {
  MsiTable* rows = KeptRead(table).rows.get();
  if (rows == nullptr) return;
  std::unordered_map<std::u16string, std::u16string> parents;
  std::vector<std::u16string> order;
  for (auto it = rows->RowsBegin(); it != rows->RowsEnd(); ++it) {
    const std::u16string& key = (*it)->Value(key_column);
    if (parents.emplace(key, (*it)->Value(parent_column)).second) order.push_back(key);
  }
  // Each key is walked once: 1 while its chain is being followed, 2 once it
  // is known to end at a root (no parent, itself as parent) or at a parent
  // that has no row.
  std::unordered_map<std::u16string, int> state;
  for (const std::u16string& start : order) {
    std::vector<const std::u16string*> chain;
    for (const std::u16string* at = &start;;) {
      int& mark = state[*at];
      if (mark == 2) break;
      if (mark == 1) {
        throw Error(0x6E1FBBA0FEB112A4, kCodeParentCycle,
                    u"The " + table + u" row " + *at + u" is its own ancestor through " + parent_column);
      }
      mark = 1;
      chain.push_back(at);
      auto parent = parents.find(*at);
      const std::u16string& next = parent->second;
      if (next.empty() || next == *at || parents.count(next) == 0) break;
      at = &parents.find(next)->first;
    }
    for (const std::u16string* key : chain) state[*key] = 2;
  }
}

void MsiPackage::ReadMedia() {
  const std::size_t before = media_keys_.size();
  ReadTable<MsiCab>(&media_keys_);
  cabinet_counter_ = static_cast<std::uint16_t>(cabinet_counter_ + (media_keys_.size() - before));
}

MsiCab* MsiPackage::GetCab(const std::u16string& key, MsiCab** out) { return Lookup<MsiCab>(key, out); }

IMsiCab* MsiPackage::AddCab(const std::u16string& name) {
  for (const std::u16string& key : media_keys_) {
    MsiCab* cab = GetCab(key);
    if (cab != nullptr && (cab->Name() == name || cab->Name() == u"#" + name)) {
      throw Error(0x6E1FBBA0FEB11116, kCodeCabinetExists, u"The package has a cabinet named " + name);
    }
  }
  const std::u16string disk_id = IntToString(static_cast<std::uint16_t>(cabinet_counter_ + 1), 10);
  auto cab = std::make_unique<MsiCab>(this, disk_id, name, MsiCab::kDirectiveFile);
  MsiCab* raw = cab.get();
  // A Media row read at open may hold the number: the row wins.
  if (!Attach(cab)) throw Error(0x6E1FBBA0FEB1111A, kCodeCabinetExists, u"The package has a disk " + disk_id);
  ++cabinet_counter_;
  media_keys_.push_back(disk_id);
  raw->Register();
  return raw;
}

void MsiPackage::EmbedCab(IMsiCab* cab) {
  if (cab == nullptr) throw Error(0x6E1FBBA0FEB11124, kCodeNoCabinet);
  cab->SetExternal(false);
}

void MsiPackage::RemoveCab(IMsiCab& cab) {
  const std::u16string key = cab.DiskId();
  auto listed = std::find(media_keys_.begin(), media_keys_.end(), key);
  if (listed == media_keys_.end()) throw Error(0x6E1FBBA0FEB1112F, kCodeNoCabinet);
  media_keys_.erase(listed);
  Detach<MsiCab>(key);
}

// Merge modules.

namespace {

// The module copy's checks: whether it has a table (a name bound, never
// spliced), its rows, and the component keys to link.
bool CopyHasRows(MsiDatabaseInterface& copy, const std::u16string& sql, const std::u16string& parameter = {}) {
  MsiStatement statement(copy);
  statement.SetSql(sql);
  if (!parameter.empty()) statement.AddParameter(parameter);
  MsiRecordset rows;
  statement.Execute(&rows);
  return rows.RowCount() != 0;
}

}  // namespace

bool MsiPackage::MergeModule(IMsiFeature* feature, const std::u16string& module_path) {
  Windows::LayerNT* layer = Windows::GetLayer();
  WCHAR folder[260] = {};
  if (layer->GetTempPathW(260, folder) == 0) {
    PrintMergeMessage(u"MSI Merge Module error: Unable to GetTempPath. ErrorCode = " +
                      IntToString(static_cast<int>(GetLastError()), 10));
    return false;
  }
  WCHAR copy_path[260] = {};
  if (Windows::LayerGetTempFileName(folder, u"tmp", 0, copy_path) == 0) {
    PrintMergeMessage(u"MSI Merge Module error: Unable to GetTempFileName. ErrorCode = " +
                      IntToString(static_cast<int>(GetLastError()), 10));
    return false;
  }
  if (!layer->CopyFileW(module_path.c_str(), copy_path, FALSE)) {
    PrintMergeMessage(u"MSI Merge Module error: " + IntToString(static_cast<int>(GetLastError()), 10) +
                      u", unable to create temporary copy of the file '" + module_path + u"'.");
    return false;
  }
  const std::u16string copy(copy_path);
  Commit();
  database_.Close();
  state_ = kClosed;
  table_reads_.clear();

  bool result = true;
  std::vector<std::u16string> components;
  try {
    MsiDatabaseInterface module;
    module.Open(copy, false);
    if (!CopyHasRows(module, u"Select * From `_Tables` Where `Name` = ?", u"ModuleSignature")) {
      PrintMergeMessage(u"MSI Merge Module error: ModuleSignature table not found in " + module_path + u"\n");
    } else if (!CopyHasRows(module, u"Select * From `ModuleSignature`")) {
      PrintMergeMessage(u"MSI Merge Module error: ModuleSignature table is empty in " + module_path + u"\n");
      result = false;
    }
    if (result) {
      if (!CopyHasRows(module, u"Select * From `_Tables` Where `Name` = ?", u"Component")) {
        PrintMergeMessage(u"MSI Merge Module warning: Component table not found - force create.\n");
        MsiStatement create(module);
        create.SetSql(
            u"CREATE TABLE `Component` (`Component` CHAR(72) NOT NULL, `ComponentId` CHAR(38), `Directory_` "
            u"CHAR(72) NOT NULL, `Attributes` SHORT NOT NULL, `Condition` CHAR(255), `KeyPath` CHAR(72) NOT NULL "
            u"PRIMARY KEY `Component`)");
        create.Execute(nullptr);
      }
      MsiStatement keys(module);
      keys.SetSql(u"Select `Component` From `Component`");
      MsiRecordset rows;
      keys.Execute(&rows);
      for (std::size_t i = 0; i < rows.RowCount(); ++i) components.push_back(rows.Row(i).Value(u"Component"));
      // The merge object reads the copy from its file.
      module.Commit();
    }
    module.Close();
  } catch (...) {
    result = false;
  }

  const std::u16string feature_name = feature != nullptr ? feature->Feature() : std::u16string();
  if (result) {
    MergeManager merge;
    if (!merge.OpenDatabase(database_path_) || !merge.OpenModule(copy, language_) ||
        !merge.Merge(feature_name, feature != nullptr ? KeyOf(feature->Directory()) : std::u16string())) {
      std::u16string texts;
      for (MergeError& error : merge.Errors()) texts += error.Text();
      PrintMergeMessage(u"MSI Merge Module error:" + texts + u"\n");
      result = false;
    }
    merge.CloseModule();
    merge.CloseDatabase();
  }

  try {
    database_.Open(database_path_, false);
    state_ = kOpen;
    // The module's components belong to the feature; the merge object may
    // have linked them already.
    if (result && !feature_name.empty()) {
      for (const std::u16string& component : components) {
        MsiStatement linked(database_);
        linked.SetSql(u"Select `Feature_` From `FeatureComponents` Where `Feature_` = ? And `Component_` = ?");
        linked.AddParameter(feature_name);
        linked.AddParameter(component);
        MsiRecordset rows;
        linked.Execute(&rows);
        if (rows.RowCount() != 0) continue;
        MsiStatement link(database_);
        link.SetSql(u"Insert into `FeatureComponents` (`Feature_`, `Component_`) Values (?, ?)");
        link.AddParameter(feature_name);
        link.AddParameter(component);
        link.Execute(nullptr);
      }
    }
  } catch (...) {
    result = false;
  }
  return result;
}

// Execute sequence and dialogs.

std::unique_ptr<IMsiIterator<IMsiInstallExecuteSequence>> MsiPackage::InstallExecuteSequences() {
  if (install_execute_sequence_keys_.empty()) {
    ReadTable<MsiInstallExecuteSequence>(&install_execute_sequence_keys_);
  }
  return std::make_unique<MsiIterator<MsiInstallExecuteSequence>>(this, &install_execute_sequence_keys_);
}

std::unique_ptr<IMsiIterator<IMsiDialog>> MsiPackage::Dialogs() {
  if (dialog_keys_.empty()) ReadTable<MsiDialog>(&dialog_keys_);
  return std::make_unique<MsiIterator<MsiDialog>>(this, &dialog_keys_);
}

IMsiDialog* MsiPackage::AddDialog(const std::u16string& name) {
  for (auto it = Dialogs(); it->IsValid(); it->Next()) {
    IMsiDialog* dialog = it->Current();
    if (dialog != nullptr && dialog->Dialog() == name) {
      throw Error(0x6E1FBBA0FEB112B6, kCodeDialogExists, u"The package has a dialog named " + name);
    }
  }
  auto dialog = std::make_unique<MsiDialog>(this, name);
  MsiDialog* raw = dialog.get();
  if (!Attach(dialog)) throw Error(0x6E1FBBA0FEB112BA, kCodeDialogNotKept, u"The dialog " + name + u" cannot be kept");
  dialog_keys_.push_back(name);
  return raw;
}

void MsiPackage::SetLanguage(std::uint16_t language) {
  language_ = language;
  try {
    Windows::LayerNT* layer = Windows::GetLayer();
    WCHAR code_page_text[16] = {};
    int length = layer->GetLocaleInfoW(language, LOCALE_IDEFAULTANSICODEPAGE, code_page_text, 16);
    if (length <= 0 || length >= 16) throw Error(0x6E1FBBA0FEB11260, kCodeLanguage);
    const std::u16string code_page(code_page_text);
    if (!IsDecimal(code_page)) Wrap<Error>(kCodePageNotANumber, kCodeLanguage, Error(kCodePageNotANumber, kCodeNotANumber));

    WCHAR folder[260] = {};
    DWORD folder_length = GetTempPathW(260, folder);
    if (folder_length == 0 || folder_length >= 246) throw Error(0x6E1FBBA0FEB11268, kCodeLanguage);
    WCHAR path[260] = {};
    if (Windows::LayerGetTempFileName(folder, u"msi", 0, path) == 0) throw Error(0x6E1FBBA0FEB1126D, kCodeLanguage);
    // The name's file exists from here on: it goes on every path.
    ImportFile import_file(path);
    {
      FileHandle file(path, GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
      if (!file.is_open()) throw Error(0x6E1FBBA0FEB11271, kCodeLanguage);
      // An import that forces the database's code page: no column names, no
      // types, then the code page and the marker.
      std::string text = "\n\n";
      for (char16_t c : code_page) text += static_cast<char>(c);
      text += "\t_ForceCodepage";
      DWORD written = 0;
      if (!WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
          written != text.size()) {
        throw Error(0x6E1FBBA0FEB1127A, kCodeLanguage);
      }
      file.close();
    }
    const std::u16string full(path);
    const std::u16string file_name = full.substr(full.rfind(u'\\') + 1);
    UINT r = MsiDatabaseImportW(database_.Handle(), folder, file_name.c_str());
    if (!InstallerSucceeded(r)) throw Error(0x6E1FBBA0FEB1127E, kCodeLanguage, FormatSystemMessage(r));
    import_file.Delete();

    SummaryHandle summary;
    r = MsiGetSummaryInformationW(database_.Handle(), nullptr, 2, summary.out());
    if (!InstallerSucceeded(r)) throw Error(0x6E1FBBA0FEB11284, kCodeLanguage, FormatSystemMessage(r));
    r = MsiSummaryInfoSetPropertyW(summary.get(), PID_CODEPAGE, VT_I2, StringToInt(code_page), nullptr, nullptr);
    if (!InstallerSucceeded(r)) throw Error(0x6E1FBBA0FEB11288, kCodeLanguage, FormatSystemMessage(r));
    const std::u16string language_text = IntToString(language, 10);
    const std::u16string template_text = u"Intel;" + language_text;
    r = MsiSummaryInfoSetPropertyW(summary.get(), PID_TEMPLATE, VT_LPSTR, 0, nullptr, template_text.c_str());
    if (!InstallerSucceeded(r)) throw Error(0x6E1FBBA0FEB1128E, kCodeLanguage, FormatSystemMessage(r));
    // The package's copy of the summary says what the database now says.
    summary_.SetTemplate(template_text);
    SetProperty(u"ProductLanguage", language_text);
    // A summary that cannot be saved loses the code page and the template:
    // reported, not passed over.
    r = MsiSummaryInfoPersist(summary.get());
    if (!InstallerSucceeded(r)) throw Error(0x6E1FBBA0FEB11293, kCodeLanguage, FormatSystemMessage(r));
  } catch (const Error&) {
    throw;
  } catch (...) {
    throw Error(0x6E1FBBA0FEB11298, kCodeLanguage);
  }
}

// Binary and CustomAction rows.

MsiBinary* MsiPackage::GetBinary(const std::u16string& key, MsiBinary** out) { return Lookup<MsiBinary>(key, out); }

MsiCustomAction* MsiPackage::GetCustomAction(const std::u16string& key, MsiCustomAction** out) {
  return Lookup<MsiCustomAction>(key, out);
}

IMsiBinary* MsiPackage::FindBinary(const std::u16string& name) {
  for (const std::u16string& key : binary_keys_) {
    MsiBinary* binary = GetBinary(key);
    if (binary != nullptr && binary->Name() == name) return binary;
  }
  return nullptr;
}

IMsiDll* MsiPackage::AddBinary(const std::u16string& data_path) {
  // New names are generated, so a second add of one library is told by its file.
  for (const std::u16string& key : binary_keys_) {
    MsiBinary* binary = GetBinary(key);
    if (binary != nullptr && binary->Data() == data_path) throw Error(0xFEB110F9, kSourceId, kCodeBinaryExists);
  }
  auto dll = std::make_unique<MsiDll>(this, data_path);
  MsiDll* raw = dll.get();
  std::u16string key = raw->Key();
  if (!Attach(dll)) return nullptr;
  binary_keys_.push_back(key);
  raw->Register();
  return raw;
}

IMsiCustomActionDll* MsiPackage::AddDllCustomAction(const std::u16string& text, IMsiDll* dll) {
  MsiBinary* binary = dll != nullptr ? GetBinary(dll->Name()) : nullptr;
  if (binary == nullptr) throw Error(0xFEB110E0, kSourceId, kCodeNoDllBinary);
  auto action = std::make_unique<MsiCustomActionDll>(this, text, dll);
  MsiCustomActionDll* raw = action.get();
  std::u16string key = raw->Key();
  if (!Attach(action)) return nullptr;
  custom_action_keys_.push_back(key);
  raw->Register();
  return raw;
}

std::unique_ptr<IMsiIterator<IMsiCustomAction>> MsiPackage::CustomActions() {
  return std::make_unique<MsiIterator<MsiCustomAction>>(this, &custom_action_keys_);
}

std::unique_ptr<CADll> MsiPackage::OpenCADll(const std::u16string& binary_name) {
  return database_.OpenCADll(binary_name);
}

// File numbering at commit.
void MsiPackage::NumberFiles() {
  // The highest number of the files that have rows and are not numbered
  // again here: a cabinet's new files must come after it, or they would take
  // numbers that the files of a later disk hold.
  std::set<std::u16string> numbered;
  std::vector<MsiCab*> cabs;
  for (const std::u16string& key : media_keys_) {
    if (MsiCab* cab = GetCab(key)) {
      cabs.push_back(cab);
      numbered.insert(cab->FileKeys().begin(), cab->FileKeys().end());
    }
  }
  std::int32_t highest = 0;
  if (MsiTable* rows = KeptRead(TableName<FileTableDescription>()).rows.get()) {
    for (auto it = rows->RowsBegin(); it != rows->RowsEnd(); ++it) {
      if (numbered.count(RowField<FileTableDescription>(**it, MsiFile::kFile)) != 0) continue;
      const std::u16string& sequence = RowField<FileTableDescription>(**it, MsiFile::kSequence);
      if (IsDecimal(sequence) && sequence.size() <= 9) highest = std::max(highest, StringToInt(sequence));
    }
  }
  std::int32_t sequence = 0;
  for (MsiCab* cab : cabs) {
    const std::int32_t start = std::max(sequence, cab->ReadLastSequence());
    const bool adds = std::any_of(cab->FileKeys().begin(), cab->FileKeys().end(),
                                  [this](const std::u16string& file) { return GetFile(file) != nullptr; });
    if (adds && start < highest) {
      throw Error(0x6E1FBBA0FEB112AC, kCodeNumbering,
                  u"Files added to the cabinet of disk " + cab->DiskId() + u" would take the numbers of files of a later disk");
    }
    sequence = cab->NumberFiles(sequence);
  }
  // A file to be written needs a number; without one the commit could only
  // fail on the row, or write a file outside every disk.
  GetIdentityMap<MsiFile>().ForEachLive([](MsiFile& file) {
    if (file.IsRegistered() && file.Sequence().empty()) {
      throw Error(0x6E1FBBA0FEB112B1, kCodeNumbering,
                  u"The file " + file.File() + u" has no sequence number: it is in no cabinet");
    }
  });
}

}  // namespace Msi
