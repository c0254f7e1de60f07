// The MSI package: an installation database, opened read-only or for
// update, together with the row objects loaded from or added to it. The
// package owns its database interface and summary information, and (via its
// deleters) an identity map for each row class it has touched. Rows are
// found by key through one typed lookup and are destroyed with the package.
//
//   std::unique_ptr<Msi::MsiPackage> package = Msi::MsiPackage::Create(u"C:\\setup\\product.msi", true);
//   if (Msi::IMsiProperty* code = package->FindProperty(u"UpgradeCode", false)) use(code->Value());
//   package->SetProperty(u"ARPCOMMENTS", u"...");   // on a package opened for update
//   package->Commit();
//
// Identity maps and observer lists live in process-wide tables, one per row
// class, keyed by package; destroying a package removes its entries. Errors
// are Msi::Error values with the package's source id in the line tag's high
// half: Open wraps into code 13, Commit into 14, Save into 16. Nothing is
// locked, as a package and its rows are only ever used from one thread at a
// time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "msi/core/identity_map.h"
#include "msi/core/msi_database_interface.h"
#include "msi/core/msi_iterator.h"
#include "msi/core/msi_notifier.h"
#include "msi/core/msi_row_cursor.h"
#include "msi/core/msi_singleton.h"
#include "msi/core/msi_storable.h"
#include "msi/core/msi_summary.h"
#include "msi/core/msi_table.h"
#include "msi/tables/row_traits.h"

namespace Msi {

class IMsiProperty;
class MsiPackage;
class MsiProperty;
// Upgrade, RestrictedProducts and UpgradeNonMsi rows.
class IMsiMajorUpgrade;
class IMsiNonmsiUpgrade;
class IMsiRestrictedProduct;
class MsiMajorUpgrade;
class MsiNonmsiUpgrade;
class MsiRestrictedProduct;
// MsiAssembly and IsolatedComponent rows.
class IMsiIsolatedComponent;
class MsiIsolatedComponent;
// Directory and Feature rows.
class IMsiDirectory;
class IMsiFeature;
class MsiDirectory;
class MsiFeature;
// Media rows.
class IMsiCab;
class MsiCab;
// The other row classes the package looks up by key, each through
// MsiPackage::Get<Name> (msi_child_tables.cpp): the execute sequence, the
// dialogs with their controls and items, the COM class rows that hang from
// classes and extensions, and the ODBC attribute rows.
#define MSI_MODEL_ROWS(X)                                                                                         \
  X(InstallExecuteSequence) X(Dialog) X(Control) X(RadioButton) X(ComboBoxValue) X(ProgId) X(Icon) X(Verb) X(MIME) \
  X(ODBCSourceAttribute) X(ODBCAttribute)
#define MSI_DECLARE_MODEL_ROW(Name) \
  class IMsi##Name;                 \
  class Msi##Name;
MSI_MODEL_ROWS(MSI_DECLARE_MODEL_ROW)
#undef MSI_DECLARE_MODEL_ROW

// File and Component rows.
class IMsiComponent;
class IMsiFile;
class MsiAssembly;
class MsiComponent;
class MsiFile;
// Component child tables: the row classes that hang from a component through
// its Component_ column (AppId through the component's classes), each reached
// by key through MsiPackage::Get<Name>. One list drives the declarations and
// the definitions (msi_child_tables.cpp).
#define MSI_COMPONENT_CHILD_ROWS(X)                                                                    \
  X(Registry) X(Shortcut) X(Extension) X(Class) X(ODBCDataSource) X(TypeLib) X(AssemblyName) X(Environment) \
  X(DuplicateFile) X(ServiceInstall) X(ODBCTranslator) X(ODBCDriver) X(IniFile) X(MoveFile) X(CreateFolder) \
  X(AppId)
#define MSI_DECLARE_CHILD_ROW(Name) \
  class IMsi##Name;                 \
  class Msi##Name;
MSI_COMPONENT_CHILD_ROWS(MSI_DECLARE_CHILD_ROW)
#undef MSI_DECLARE_CHILD_ROW
// A component's child lists in the order of its iterators: the getter's name
// and the row class's (the File rows, listed first, are the package core's).
#define MSI_COMPONENT_CHILD_LISTS(X)                                                                          \
  X(Files, File) X(Registries, Registry) X(Classes, Class) X(Extensions, Extension)                           \
  X(ODBCDataSources, ODBCDataSource) X(ODBCDrivers, ODBCDriver) X(ODBCTranslators, ODBCTranslator)            \
  X(TypeLibs, TypeLib) X(AppIds, AppId) X(Shortcuts, Shortcut) X(Environments, Environment)                   \
  X(DuplicateFiles, DuplicateFile) X(ServiceInstalls, ServiceInstall) X(IniFiles, IniFile) X(MoveFiles, MoveFile) \
  X(CreateFolders, CreateFolder)

// Binary and CustomAction rows.
class IMsiBinary;
class IMsiCustomAction;
class IMsiCustomActionDll;
class IMsiDll;
class MsiBinary;
class MsiCustomAction;

class IMsiPackage : public IMsiObject {
 public:
  // Saves every registered row object, then commits the database; the
  // result of the commit (0).
  virtual std::uint32_t Commit() = 0;
  // For a new database: writes the complete summary stream, built from the
  // summary's author, subject and package code. Always answers 0.
  virtual std::uint32_t WriteSummary() = 0;
  virtual IMsiSummary* Summary() = 0;
  virtual IMsiSummaryEx* SummaryEx() = 0;
  // The directory that contains the .msi file.
  virtual std::u16string Path() = 0;
  virtual void SetPath(const std::u16string& path) = 0;
  // The 16-bit language id: 0xFFFF until SetLanguage, except on an opened
  // package whose ProductLanguage is a language id, which is taken at open.
  virtual std::uint16_t Language() = 0;
  // Gives the database the language's ANSI code page, the summary the
  // template "Intel;<id>" and the package the property ProductLanguage. The
  // id is kept also when a step fails.
  virtual void SetLanguage(std::uint16_t language) = 0;
  // The property of the name; with `create`, a new one with an empty value
  // when the package has none. Null otherwise.
  virtual IMsiProperty* FindProperty(const std::u16string& name, bool create) = 0;
  // The property of the name with the value, created when absent.
  virtual IMsiProperty* SetProperty(const std::u16string& name, const std::u16string& value) = 0;
  // The value Windows Installer gives for a property of the package's
  // handle; empty when it gives none (always for a package opened from a
  // file: without an install session the installer refuses). Never throws.
  virtual std::u16string GetInstallerProperty(const std::u16string& name) = 0;

  // Upgrade, RestrictedProducts and UpgradeNonMsi rows.
  // A new registered upgrade row of the code; every call gives a row of its
  // own, also for a code given before.
  virtual IMsiMajorUpgrade* AddMajorUpgrade(const std::u16string& upgrade_code) = 0;
  // A new registered UpgradeNonMsi row of the product; null when the
  // package has a row of that product already.
  virtual IMsiNonmsiUpgrade* AddNonmsiUpgrade(const std::u16string& product) = 0;
  // The upgrade rows; the table is read when the package knows none yet.
  virtual std::unique_ptr<IMsiIterator<IMsiMajorUpgrade>> MajorUpgrades() = 0;
  // The same for the RestrictedProducts rows.
  virtual std::unique_ptr<IMsiIterator<IMsiRestrictedProduct>> RestrictedProducts() = 0;
  // MsiAssembly and IsolatedComponent rows.
  // The IsolatedComponent rows, read when the package opened.
  virtual std::unique_ptr<IMsiIterator<IMsiIsolatedComponent>> IsolatedComponents() = 0;

  // Directory and Feature rows.
  // Under the root directory (made when missing, as CreateRootDirectory
  // does), one child per standard folder with the source name ".".
  virtual void AddStandardFolders() = 0;
  // The root directory, made (key TARGETDIR, name "SourceDir") and attached
  // when the package has none; registered in either case.
  virtual MsiDirectory* CreateRootDirectory() = 0;
  // The root directory, or null.
  virtual MsiDirectory* GetRootDirectory() = 0;
  // A new top-level feature (Level 100, the next expanded display number)
  // in the directory, or in the root directory for null; listed, attached
  // and registered. Msi::Error 21 when a feature holds the key already.
  virtual MsiFeature* AddFeature(const std::u16string& name, const std::u16string& title,
                                 IMsiDirectory* directory) = 0;
  // Over the top-level features: read at open, or added.
  virtual std::unique_ptr<IMsiIterator<IMsiFeature>> Features() = 0;
  // The top-level feature of the name exactly, or null.
  virtual MsiFeature* FindFeature(const std::u16string& name) = 0;

  // File and Component rows.
  // The package's files: on first use every row of the File table in table
  // order, whatever files were attached before, then the files added that
  // have no row yet.
  virtual std::unique_ptr<IMsiIterator<IMsiFile>> Files() = 0;
  // The component whose ComponentId is the text, or null.
  virtual IMsiComponent* FindComponentById(const std::u16string& id) = 0;
  // The highest Sequence of the File rows; 0 when there are none.
  virtual std::int32_t LastFileSequence() = 0;

  // Binary and CustomAction rows.
  // A new Binary row of a generated name whose stream is the file's bytes,
  // written by the next Commit; Msi::Error code 51 when a library added
  // earlier to this package is that file.
  virtual IMsiDll* AddBinary(const std::u16string& data_path) = 0;
  // A new action of a generated name and type 1 calling into the library,
  // which must be a Binary row of this package (Msi::Error code 50 when it
  // is not); its function is named with SetTarget.
  virtual IMsiCustomActionDll* AddDllCustomAction(const std::u16string& text, IMsiDll* dll) = 0;
  // Over the actions read at open and those added.
  virtual std::unique_ptr<IMsiIterator<IMsiCustomAction>> CustomActions() = 0;
  // The library of the Binary row, extracted to a file of its own and loaded;
  // none when there is no such row or it does not load.
  virtual std::unique_ptr<CADll> OpenCADll(const std::u16string& binary_name) = 0;

  // Execute sequence and dialogs.
  // The InstallExecuteSequence rows; the table is read when the package
  // knows none yet.
  virtual std::unique_ptr<IMsiIterator<IMsiInstallExecuteSequence>> InstallExecuteSequences() = 0;
  // The same for the Dialog rows; each dialog brings its controls.
  virtual std::unique_ptr<IMsiIterator<IMsiDialog>> Dialogs() = 0;
  // A new dialog of the name, listed but not registered; Msi::Error 130
  // when the package has a dialog of that name, 131 when it cannot be kept.
  virtual IMsiDialog* AddDialog(const std::u16string& name) = 0;

  // Cabinets.
  // A new cabinet of the name, with the next disk id, listed and registered;
  // the commit builds it beside the package. Msi::Error 92 when a cabinet
  // of the name, or of "#" and the name, exists.
  virtual IMsiCab* AddCab(const std::u16string& name) = 0;
  // The cabinet goes into the package as a stream instead of beside it;
  // Msi::Error 91 for null.
  virtual void EmbedCab(IMsiCab* cab) = 0;

  // Merge modules.
  // Commits the package and merges the merge module into it through the
  // system's merge object, under the feature, into the feature's directory;
  // its components are linked to the feature. A copy of the module in the
  // temporary folder is what is merged. Failures are printed as lines that
  // begin "MSI Merge Module error" and answer false; nothing is raised.
  // Afterwards the package is open for update, whatever it was opened for.
  virtual bool MergeModule(IMsiFeature* feature, const std::u16string& module_path) = 0;
};

// Makes a row object of class T for the package from a table row. Row
// classes whose objects are made otherwise (by a factory of kinds, with
// defaults before the row is read) specialize it.
template <class T>
std::unique_ptr<T> LoadRowObject(MsiRow& row, MsiPackage* package);
// Shortcut rows: makes a row object of class T for a child list from a
// table row. The same as LoadRowObject unless a class's lists make their
// objects otherwise than its lookup does (shortcuts: lists by kind, the
// lookup a plain row).
template <class T>
std::unique_ptr<T> LoadListObject(MsiRow& row, MsiPackage* package);

class MsiPackage : public IMsiPackage, public IMsiStorable {
 public:
  enum State : std::uint32_t { kCreated = 0, kOpen = 1, kCommitted = 2, kClosed = 3 };

  // Ties one registry entry of the package to the package's life: its
  // destruction removes the entry.
  class IdentityMapDeleterBase {
   public:
    virtual ~IdentityMapDeleterBase() = default;
    // Saves the live objects of the entry's map; nothing for entries that
    // hold no row objects.
    virtual void SaveObjects(bool /*write_now*/) {}
    // The table the objects belong to; empty for entries without objects.
    virtual std::u16string TableName() const { return {}; }
  };
  template <class T>
  class IdentityMapDeleter;
  template <class T>
  class NotifierListDeleter;

  // A new package opened on the path; a failed Open destroys it again and
  // its error propagates.
  static std::unique_ptr<MsiPackage> Create(const std::u16string& path, bool read_only);

  MsiPackage();
  // Closes the database (an error there is dropped), then deletes every
  // row object and registry entry of the package.
  ~MsiPackage() override;
  MsiPackage(const MsiPackage&) = delete;
  MsiPackage& operator=(const MsiPackage&) = delete;

  void Open(const std::u16string& path, bool read_only);
  // 2, 4, 6 ...: the Display value of the next new feature.
  std::int32_t NextFeatureDisplay() { return 2 * feature_display_++ + 2; }

  // IMsiStorable: the package saves its registered row objects.
  void Save(bool write_now) override;
  bool MatchesRow(MsiRow& /*row*/) override { return false; }

  // IMsiPackage.
  std::uint32_t Commit() override;
  std::uint32_t WriteSummary() override;
  IMsiSummary* Summary() override { return &summary_; }
  IMsiSummaryEx* SummaryEx() override { return &summary_; }
  std::u16string Path() override { return source_directory_; }
  void SetPath(const std::u16string& path) override { source_directory_ = path; }
  std::uint16_t Language() override { return language_; }
  IMsiProperty* FindProperty(const std::u16string& name, bool create) override;
  IMsiProperty* SetProperty(const std::u16string& name, const std::u16string& value) override;
  std::u16string GetInstallerProperty(const std::u16string& name) override;
  // The folder Windows Installer resolves for a directory key; empty when it
  // resolves none (always without an install session).
  std::u16string GetTargetPath(const std::u16string& directory_key);

  // Upgrade, RestrictedProducts and UpgradeNonMsi rows.
  IMsiMajorUpgrade* AddMajorUpgrade(const std::u16string& upgrade_code) override;
  IMsiNonmsiUpgrade* AddNonmsiUpgrade(const std::u16string& product) override;
  std::unique_ptr<IMsiIterator<IMsiMajorUpgrade>> MajorUpgrades() override;
  std::unique_ptr<IMsiIterator<IMsiRestrictedProduct>> RestrictedProducts() override;
  // MsiAssembly and IsolatedComponent rows.
  std::unique_ptr<IMsiIterator<IMsiIsolatedComponent>> IsolatedComponents() override;

  MsiProperty* GetProperty(const std::u16string& key, MsiProperty** out = nullptr);

  // Directory and Feature rows.
  void AddStandardFolders() override;
  MsiDirectory* CreateRootDirectory() override;
  MsiDirectory* GetRootDirectory() override;
  MsiDirectory* GetDirectory(const std::u16string& key, MsiDirectory** out = nullptr);
  MsiFeature* AddFeature(const std::u16string& name, const std::u16string& title, IMsiDirectory* directory) override;
  std::unique_ptr<IMsiIterator<IMsiFeature>> Features() override;
  MsiFeature* FindFeature(const std::u16string& name) override;
  MsiFeature* GetFeature(const std::u16string& key, MsiFeature** out = nullptr);
  // Deletes a top-level feature with its subtree and drops its key
  // (Msi::Error 20 when it is not listed); the rows stay.
  void RemoveFeature(MsiFeature* feature);
  const std::vector<std::u16string>& FeatureKeys() const { return feature_keys_; }
  // The package's identity map of T when it has one; never makes one (for
  // row objects that end while their package ends).
  template <class T>
  IdentityMap<T>* FindIdentityMap();
  // Whether the database has the table; asking never creates it, as
  // GetTable does for a described table.
  bool HasTable(const std::u16string& table_name);

  MsiDatabaseInterface& Database() { return database_; }
  const std::u16string& DatabasePath() const { return database_path_; }
  const std::u16string& RootDirectoryKey() const { return root_directory_; }
  State GetState() const { return state_; }
  // The names of the properties the package knows: read at open, found or added.
  const std::vector<std::u16string>& PropertyKeys() const { return property_keys_; }

  // The identity-map family, one instance per row class T (the class whose
  // map the objects live in).
  template <class T>
  IdentityMap<T>& GetIdentityMap();
  // Finds the T with this key: first in the identity map, otherwise (for
  // single-key tables) by reading T's table, running OnLoaded and attaching
  // the object. Null if the key is empty or no row has it. Does not change
  // whether the object is registered for saving.
  template <class T>
  T* Lookup(const std::u16string& key, T** out = nullptr);
  // Enters the object into the identity map of its class and then tells the
  // class's observers. False when a live object holds the key: the caller
  // keeps its object. On success `object` is empty.
  template <class K>
  bool Attach(std::unique_ptr<K>& object);
  // Destroys the live object for `key`, keeping its map entry as an empty
  // slot; false if there was no object. The database is left alone.
  template <class T>
  bool Detach(const std::u16string& key);
  template <class T>
  MsiNotifierList<T>& NotifierList();
  void RegisterDeleter(std::unique_ptr<IdentityMapDeleterBase> deleter);
  // How many row-object registries (maps, observer lists) hold an entry of
  // this package.
  std::size_t RegistryEntryCount() const { return deleters_.size(); }

  // Language, the open path's preloads and the Media rows.
  void SetLanguage(std::uint16_t language) override;
  MsiCab* GetCab(const std::u16string& key, MsiCab** out = nullptr);
  IMsiCab* AddCab(const std::u16string& name) override;
  bool MergeModule(IMsiFeature* feature, const std::u16string& module_path) override;
  void EmbedCab(IMsiCab* cab) override;
  // Drops the cabinet from the media list and deletes it; Msi::Error 91 when
  // it is not listed. The Media row stays.
  void RemoveCab(IMsiCab& cab);
  // The disk ids of the package's cabinets: read at open, or added.
  const std::vector<std::u16string>& MediaKeys() const { return media_keys_; }
  // The cabinets read at open plus those added.
  std::uint16_t CabinetCount() const { return cabinet_counter_; }

  // Reads T's table (a read-only copy, selected by `filter` when it is not
  // empty, or the interface's own table object; nothing when the database
  // lacks the table) into objects: each is read,
  // completed and attached; an attached object is clean (unregistered) and
  // its key is appended to `keys` when given; one that does not attach is
  // deleted.
  template <class T>
  void ReadTable(std::vector<std::u16string>* keys, const std::u16string& filter = {}, bool own_table = false);
  // Reads the rows of T's table whose column `owner_column` holds
  // `owner_key` (bound as a parameter, never spliced into the query), in
  // table order: each object is read, its key appended to `keys`, and
  // attached; where a live object has the key already it stays, and the new
  // one is deleted.
  // With `complete`, each object that attached is then completed
  // (OnLoaded, which may load its own children the same way) and left clean.
  template <class T>
  void LoadChildren(std::int32_t owner_column, const std::u16string& owner_key, std::vector<std::u16string>& keys,
                    bool complete = false);

  // Component child tables: GetRegistry, GetShortcut ... GetAppId, each the
  // typed lookup of its class (Lookup); a digest key (Extension, Class,
  // TypeLib, MsiAssemblyName, CreateFolder) finds only objects a list attached.
#define MSI_DECLARE_CHILD_LOOKUP(Name) Msi##Name* Get##Name(const std::u16string& key, Msi##Name** out = nullptr);
  MSI_COMPONENT_CHILD_ROWS(MSI_DECLARE_CHILD_LOOKUP)
  // The same for the other rows of MSI_MODEL_ROWS; controls, radio buttons,
  // combo-box values, verbs and the ODBC attributes have digest keys.
  MSI_MODEL_ROWS(MSI_DECLARE_CHILD_LOOKUP)
#undef MSI_DECLARE_CHILD_LOOKUP

  // Execute sequence and dialogs.
  std::unique_ptr<IMsiIterator<IMsiInstallExecuteSequence>> InstallExecuteSequences() override;
  std::unique_ptr<IMsiIterator<IMsiDialog>> Dialogs() override;
  IMsiDialog* AddDialog(const std::u16string& name) override;
  const std::vector<std::u16string>& DialogKeys() const { return dialog_keys_; }
  // The keys of the rows of T's table whose column `owner_column` holds
  // `owner_key` (bound as a parameter), in table order, read through one
  // prototype: no row object is made. For classes keyed by one column.
  template <class T>
  void LoadChildKeys(std::int32_t owner_column, const std::u16string& owner_key, std::vector<std::u16string>& keys);

  // The rows of TD's table whose column `owner_column` holds `owner_key`
  // exactly, in table order; none when the database lacks the table. Served
  // from one read of the whole table that the package keeps, grouped by the
  // column on first use, so that reading every owner's rows costs one query
  // in all. The read is dropped when the package saves, which can change the
  // tables.
  template <class TD>
  std::vector<MsiRow*> OwnedRows(std::int32_t owner_column, const std::u16string& owner_key) {
    return RowsWhere(TableName<TD>(), Singleton<TD>::Instance().GetColumn(owner_column).name, owner_key);
  }

 private:
  MsiProperty* AttachNewProperty(std::unique_ptr<MsiProperty> property);
  void Close();

  // Language, the open path's preloads and the Media rows.
  void Preload();
  void ReadMedia();
  std::vector<std::u16string> media_keys_;
  // Execute sequence and dialogs.
  std::vector<std::u16string> install_execute_sequence_keys_;
  std::vector<std::u16string> dialog_keys_;

  // Msi::Error 22, naming the table and the key, when a row of TD's table
  // is its own ancestor through its parent column: a walk up the parents
  // would never end. A row naming itself is a root, a parent without a row
  // ends the walk.
  template <class TD>
  void CheckParents(std::int32_t key_column, std::int32_t parent_column) {
    const MsiTableDescription& description = Singleton<TD>::Instance();
    CheckParents(TableName<TD>(), description.GetColumn(key_column).name, description.GetColumn(parent_column).name);
  }
  void CheckParents(const std::u16string& table, const std::u16string& key_column, const std::u16string& parent_column);

  // Kept table reads (OwnedRows): a table's rows (null when the database
  // lacks the table) and, per column name, the rows by that column's text.
  struct TableRead {
    std::unique_ptr<MsiTable> rows;
    std::map<std::u16string, std::unordered_map<std::u16string, std::vector<MsiRow*>>> by_column;
  };
  // The kept read of a table, read now when there is none.
  TableRead& KeptRead(const std::u16string& table);
  std::vector<MsiRow*> RowsWhere(const std::u16string& table, const std::u16string& column,
                                 const std::u16string& value);
  // The row of a key of a single-key table: a row the interface's table
  // holds (stored, not yet written), else the kept read's; null for none.
  MsiRow* FindTableRow(const std::u16string& table, const std::u16string& key);
  std::map<std::u16string, TableRead> table_reads_;
  std::uint16_t cabinet_counter_ = 0;

  std::vector<std::u16string> property_keys_;
  // Upgrade, RestrictedProducts and UpgradeNonMsi rows.
  std::vector<std::u16string> major_upgrade_keys_;
  std::vector<std::u16string> restricted_product_keys_;
  std::vector<std::u16string> nonmsi_upgrade_keys_;
  std::uint32_t authored_upgrades_ = 0;
  // MsiAssembly and IsolatedComponent rows.
  void ReadAssemblies();
  std::vector<std::u16string> isolated_component_keys_;
  // Directory and Feature rows.
  std::vector<std::u16string> feature_keys_;
  MsiSummary summary_;
  std::u16string root_directory_;
  std::u16string database_path_;
  std::u16string source_directory_;
  std::uint16_t language_ = 0xFFFF;
  std::int32_t feature_display_ = 0;
  State state_ = kCreated;
  MsiDatabaseInterface database_;
  std::set<std::unique_ptr<IdentityMapDeleterBase>> deleters_;

  // File and Component rows.
 public:
  std::unique_ptr<IMsiIterator<IMsiFile>> Files() override;
  IMsiComponent* FindComponentById(const std::u16string& id) override;
  std::int32_t LastFileSequence() override;
  MsiFile* GetFile(const std::u16string& key, MsiFile** out = nullptr);
  MsiComponent* GetComponent(const std::u16string& key, MsiComponent** out = nullptr);
  // Lists a new component's key (Msi::Error code 31 when it is listed).
  void AddComponent(IMsiComponent& component);
  // Removes `component` from the package's list and destroys it; raises
  // Msi::Error 30 if its key is not on the list. Database rows stay.
  void RemoveComponent(IMsiComponent& component);
  // The assembly row of a component key, or null.
  MsiAssembly* FindAssembly(const std::u16string& component) const;
  void MapAssembly(const std::u16string& component, MsiAssembly* assembly);
  const std::vector<std::u16string>& ComponentKeys() const { return component_keys_; }
  // The keys of the files attached so far, in the order they were attached;
  // in table order from the first Files on.
  const std::vector<std::u16string>& FileKeys() const { return file_keys_; }

 private:
  // Lists every newly attached file; set up when the package opens.
  void WatchFiles();
  void OnFileAttached(MsiFile* file);
  // The first Files: the whole File table into the file list.
  void ReadFiles();
  bool files_read_ = false;

  std::vector<std::u16string> component_keys_;
  std::vector<std::u16string> file_keys_;
  std::map<std::u16string, MsiAssembly*> assemblies_;

  // Binary and CustomAction rows.
 public:
  IMsiDll* AddBinary(const std::u16string& data_path) override;
  IMsiCustomActionDll* AddDllCustomAction(const std::u16string& text, IMsiDll* dll) override;
  std::unique_ptr<IMsiIterator<IMsiCustomAction>> CustomActions() override;
  std::unique_ptr<CADll> OpenCADll(const std::u16string& binary_name) override;
  // The first binary added to the package whose name is the name, or null.
  IMsiBinary* FindBinary(const std::u16string& name);
  MsiBinary* GetBinary(const std::u16string& key, MsiBinary** out = nullptr);
  MsiCustomAction* GetCustomAction(const std::u16string& key, MsiCustomAction** out = nullptr);
  // The binaries added; the actions read at open and added.
  const std::vector<std::u16string>& BinaryKeys() const { return binary_keys_; }
  const std::vector<std::u16string>& CustomActionKeys() const { return custom_action_keys_; }

 private:
  std::vector<std::u16string> custom_action_keys_;
  std::vector<std::u16string> binary_keys_;

  // File numbering at commit: the files of the cabinets get the sequence
  // numbers 1, 2, 3 ... across the media list, in the order they were added.
  void NumberFiles();
};

// For one row class, the per-package identity maps and observer lists,
// shared by the whole process; created lazily and torn down at exit.
template <class T>
std::map<const MsiPackage*, std::unique_ptr<IdentityMap<T>>>& IdentityMapRegistry() {
  static std::map<const MsiPackage*, std::unique_ptr<IdentityMap<T>>> registry;
  return registry;
}

template <class T>
std::map<const MsiPackage*, MsiNotifierList<T>>& NotifierListRegistry() {
  static std::map<const MsiPackage*, MsiNotifierList<T>> registry;
  return registry;
}

// Removes the package's identity map of T from the registry and deletes it
// with every object it holds; false when the package has none.
template <class T>
bool DropIdentityMap(const MsiPackage* package) {
  auto& registry = IdentityMapRegistry<T>();
  auto hit = registry.find(package);
  if (hit == registry.end()) return false;
  std::unique_ptr<IdentityMap<T>> map = std::move(hit->second);
  registry.erase(hit);
  map.reset();
  return true;
}

// Removes the package's observer list of T, deleting its observers.
template <class T>
bool DropNotifierList(const MsiPackage* package) {
  return NotifierListRegistry<T>().erase(package) != 0;
}

template <class T>
class MsiPackage::IdentityMapDeleter : public IdentityMapDeleterBase {
 public:
  explicit IdentityMapDeleter(MsiPackage* package) : package_(package) {}
  ~IdentityMapDeleter() override { DropIdentityMap<T>(package_); }
  void SaveObjects(bool write_now) override {
    auto& registry = IdentityMapRegistry<T>();
    auto hit = registry.find(package_);
    if (hit == registry.end()) return;
    hit->second->ForEachLive([write_now](T& object) { object.Save(write_now); });
  }
  std::u16string TableName() const override { return Msi::TableName<typename RowTraits<T>::Description>(); }

 private:
  MsiPackage* package_;
};

template <class T>
class MsiPackage::NotifierListDeleter : public IdentityMapDeleterBase {
 public:
  explicit NotifierListDeleter(MsiPackage* package) : package_(package) {}
  ~NotifierListDeleter() override { DropNotifierList<T>(package_); }

 private:
  MsiPackage* package_;
};

// Walks a key list, looking each key's object up through the package when
// asked for it; positioned on the first key when made. Keys appended behind
// the position are reached; the list must outlive the iterator.
template <class T>
class MsiIterator : public IMsiIterator<typename RowTraits<T>::Interface> {
 public:
  using Interface = typename RowTraits<T>::Interface;

  MsiIterator(MsiPackage* package, const std::vector<std::u16string>* keys) : package_(package), keys_(keys) {
    MsiIterator::First();
  }
  bool First() override {
    position_ = 0;
    valid_ = !keys_->empty();
    return valid_;
  }
  void Next() override {
    if (!valid_) return;
    if (++position_ >= keys_->size()) valid_ = false;
  }
  bool IsValid() override { return valid_; }
  Interface* Current() override {
    if (!valid_ || position_ >= keys_->size()) return nullptr;
    return package_->Lookup<typename RowTraits<T>::IdentityMapOf>((*keys_)[position_]);
  }

 private:
  MsiPackage* package_;
  const std::vector<std::u16string>* keys_;
  std::size_t position_ = 0;
  bool valid_ = false;
};

template <class T>
std::unique_ptr<T> LoadRowObject(MsiRow& row, MsiPackage* package) {
  auto object = std::make_unique<T>(package);
  object->ReadRow(row);
  return object;
}

template <class T>
std::unique_ptr<T> LoadListObject(MsiRow& row, MsiPackage* package) {
  return LoadRowObject<T>(row, package);
}

template <class T>
IdentityMap<T>& MsiPackage::GetIdentityMap() {
  auto& registry = IdentityMapRegistry<T>();
  auto hit = registry.find(this);
  if (hit != registry.end()) return *hit->second;
  IdentityMap<T>& map = *registry.emplace(this, std::make_unique<IdentityMap<T>>()).first->second;
  RegisterDeleter(std::make_unique<IdentityMapDeleter<T>>(this));
  return map;
}

template <class T>
IdentityMap<T>* MsiPackage::FindIdentityMap() {
  auto& registry = IdentityMapRegistry<T>();
  auto hit = registry.find(this);
  return hit == registry.end() ? nullptr : hit->second.get();
}

template <class T>
T* MsiPackage::Lookup(const std::u16string& key, T** out) {
  static_assert(std::is_same_v<typename RowTraits<T>::IdentityMapOf, T>, "look up by the class of the map");
  if (key.empty()) return nullptr;
  T* found = GetIdentityMap<T>().Find(key);
  if (found == nullptr) {
    const std::u16string table = TableName<typename RowTraits<T>::Description>();
    // A table the database lacks has no row to find; looking is no reason
    // to create it.
    if (!HasTable(table)) return nullptr;
    MsiRow* row = FindTableRow(table, key);
    if (row == nullptr) return nullptr;
    std::unique_ptr<T> object = LoadRowObject<T>(*row, this);
    object->OnLoaded();
    T* made = object.get();
    // A live object under the row's key can only be there when the row's
    // key differs from the one asked for; the map's object wins.
    found = Attach(object) ? made : GetIdentityMap<T>().Find(made->Key());
  }
  if (out != nullptr && found != nullptr) *out = found;
  return found;
}

template <class K>
bool MsiPackage::Attach(std::unique_ptr<K>& object) {
  using T = typename RowTraits<K>::IdentityMapOf;
  std::unique_ptr<T> entry(object.release());
  T* raw = entry.get();
  if (!GetIdentityMap<T>().Add(entry)) {
    object.reset(static_cast<K*>(entry.release()));
    return false;
  }
  MsiNotifierList<T>& observers = NotifierList<T>();
  for (bool more = observers.First(); more; observers.Next(), more = observers.IsValid()) {
    observers.Current()->Notify(raw);
  }
  return true;
}

template <class T>
bool MsiPackage::Detach(const std::u16string& key) {
  return GetIdentityMap<T>().Remove(key);
}

template <class T>
MsiNotifierList<T>& MsiPackage::NotifierList() {
  auto& registry = NotifierListRegistry<T>();
  auto hit = registry.find(this);
  if (hit != registry.end()) return hit->second;
  MsiNotifierList<T>& list = registry.try_emplace(this).first->second;
  RegisterDeleter(std::make_unique<NotifierListDeleter<T>>(this));
  return list;
}

template <class T>
void MsiPackage::ReadTable(std::vector<std::u16string>* keys, const std::u16string& filter, bool own_table) {
  using TD = typename RowTraits<T>::Description;
  // A table the database lacks has no rows to read; reaching it through
  // GetTable would create it, and a later commit would write it.
  if (!HasTable(TableName<TD>())) return;
  std::unique_ptr<MsiTable> copy;
  MsiTable* table = nullptr;
  if (own_table) {
    table = &database_.GetTable(TableName<TD>());
  } else {
    copy = OpenTable<TD>(database_);
    if (!filter.empty()) copy->SetFilter(filter);
    table = copy.get();
  }
  table->Load();
  for (auto it = table->RowsBegin(); it != table->RowsEnd(); ++it) {
    std::unique_ptr<T> object = LoadRowObject<T>(**it, this);
    object->OnLoaded();
    T* raw = object.get();
    std::u16string key = raw->Key();
    if (!Attach(object)) {
      // An object a lookup made before is the row's object all the same;
      // the new one dies here.
      if (keys != nullptr && GetIdentityMap<T>().Find(key) != nullptr) keys->push_back(key);
      continue;
    }
    raw->Unregister();
    if (keys != nullptr) keys->push_back(key);
  }
}

template <class T>
void MsiPackage::LoadChildren(std::int32_t owner_column, const std::u16string& owner_key,
                              std::vector<std::u16string>& keys, bool complete) {
  for (MsiRow* row : OwnedRows<typename RowTraits<T>::Description>(owner_column, owner_key)) {
    std::unique_ptr<T> object = LoadListObject<T>(*row, this);
    keys.push_back(object->Key());
    T* raw = object.get();
    if (Attach(object) && complete) {
      raw->OnLoaded();
      raw->Unregister();
    }
  }
}

// Directory and Feature rows.
// Walks a key list like MsiIterator, stopping only at the objects that
// `pick` hands out as an interface (null passes the key by); positioned on
// the first such object when made.
template <class T, class I>
class MsiPickIterator : public IMsiIterator<I> {
 public:
  using Pick = std::function<I*(T&)>;

  MsiPickIterator(MsiPackage* package, const std::vector<std::u16string>* keys, Pick pick)
      : package_(package), keys_(keys), pick_(std::move(pick)) {
    MsiPickIterator::First();
  }
  bool First() override {
    position_ = 0;
    return Seek();
  }
  void Next() override {
    if (!valid_) return;
    ++position_;
    Seek();
  }
  bool IsValid() override { return valid_; }
  I* Current() override { return valid_ && position_ < keys_->size() ? Picked(position_) : nullptr; }

 private:
  I* Picked(std::size_t at) {
    T* object = package_->Lookup<T>((*keys_)[at]);
    return object != nullptr ? pick_(*object) : nullptr;
  }
  bool Seek() {
    while (position_ < keys_->size() && Picked(position_) == nullptr) ++position_;
    valid_ = position_ < keys_->size();
    return valid_;
  }

  MsiPackage* package_;
  const std::vector<std::u16string>* keys_;
  Pick pick_;
  std::size_t position_ = 0;
  bool valid_ = false;
};

// Component child tables: the keys-only child loader.
template <class T>
void MsiPackage::LoadChildKeys(std::int32_t owner_column, const std::u16string& owner_key,
                               std::vector<std::u16string>& keys) {
  // A prototype keeps the first digest it makes, so it can only read keys of
  // classes keyed by one column.
  static_assert(RowTraits<T>::kLayout.key_policy == KeyPolicy::Column, "keys-only lists need one key column");
  T prototype;
  for (MsiRow* row : OwnedRows<typename RowTraits<T>::Description>(owner_column, owner_key)) {
    prototype.ReadRow(*row);
    keys.push_back(prototype.Key());
  }
}

}  // namespace Msi
