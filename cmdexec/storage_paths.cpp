// The client's base and per-user storage folders.
#include "cmdexec/storage_paths.h"

#include <map>
#include <utility>

#include "cmdexec/session_password_converter.h"
#include "foundation/catalogue_ids.h"
#include "foundation/critical_section.h"
#include "foundation/format_message.h"
#include "foundation/message_catalogue.h"
#include "foundation/trace.h"
#include "fs/winnt_dir.h"
#include "platform/win32/modules/win32.h"

namespace QStorage {
namespace {

// What creating a folder reports when the name is taken; `EnsureSubfolder` treats it as success.
constexpr std::uint32_t kFileAlreadyExists = Common::MakeErrorCode(4, 0x13);
constexpr std::uint32_t kTraceModule = 152;

// A static inside a function is built at first use, so the lock is ready even for a call made
// during static initialization.
Common::CriticalSection& FolderCacheLock() {
  static Common::CriticalSection lock;
  return lock;
}

// Maps the (`parent`, `name`) pair to the finished path. Touch it only while holding
// `FolderCacheLock()`.
std::map<std::pair<std::u16string, std::u16string>, std::u16string>& FolderCache() {
  static std::map<std::pair<std::u16string, std::u16string>, std::u16string> cache;
  return cache;
}

std::u16string CatalogueOrEmpty(Common::TextId id) {
  const char16_t* text = Common::CatalogueText(id);
  return text == nullptr ? std::u16string() : std::u16string(text);
}

void TraceCannotOpen(const std::u16string& name) {
  Fdisk::FormatMessage message(Common::CatalogueText(Common::TextId::CannotOpenOutputFolder));
  message.AddWideString(name);
  Common::TraceMessage(4, kTraceModule, 0, message.c_str());
}

// The folder of the common application data, as a directory object.
std::unique_ptr<i_dir> OpenCommonAppData() {
  char16_t path[MAX_PATH] = {};
  // Only 0 (S_OK) counts as success; the create flag makes the folder when it is missing.
  if (SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path) != 0) {
    return nullptr;
  }
  std::unique_ptr<winnt_dir> computer(create_root_dir());
  return std::unique_ptr<i_dir>(computer ? computer->open_dir(path) : nullptr);
}

// Creating "already exists" counts as success.
bool EnsureSubfolder(i_dir* folder, const std::u16string& name) {
  // Creating needs the writing interface; a directory object without it answers false here.
  o_dir* out = dynamic_cast<o_dir*>(folder);
  if (out == nullptr) return false;
  out->create_dir_secure(name.c_str(), nullptr);
  Common::Error error = folder->TakeError();
  return !error || error.GetCode() == kFileAlreadyExists;
}

// The name "." makes `create_dir_secure` create the folder that the object itself stands for.
bool CreateSelf(i_dir* folder) { return EnsureSubfolder(folder, u"."); }

bool Exists(i_dir* folder) {
  std::unique_ptr<i_dir::iterator> self(folder->self_entry());
  bool found = self != nullptr && !self->error_pending() && !folder->error_pending();
  // Looking at a missing folder may leave an error on the object; cleared here, it cannot be taken
  // for the failure of a later call.
  folder->clear_error();
  return found;
}

std::u16string FolderPathOf(i_dir* folder) {
  const char16_t* path = folder->path();
  return path == nullptr ? std::u16string() : std::u16string(path);
}

// A directory object may stand for a folder that is not there, or for a
// file of that name.
bool IsExistingFolder(i_dir* folder) {
  std::u16string path = FolderPathOf(folder);
  if (path.empty()) return false;
  DWORD attributes = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included, so it must be ruled out
  // first.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// One plain folder name: a session user name read from the machine-wide
// file must not lead out of the base folder or to another drive.
bool IsPlainFolderName(const std::u16string& name) {
  // The colon is refused along with the separators, because "C:x" would name a place on another
  // drive.
  if (name.find_first_of(u"\\/:") != std::u16string::npos) return false;
  if (name == u"." || name == u"..") return false;
  // Stricter than the comparison above: "a..b" is refused as well. An empty name passes, and
  // `GetStorageFolder` deals with it separately.
  return name.find(u"..") == std::u16string::npos;
}

std::u16string FileIn(const std::u16string& folder, const char16_t* file) {
  // Plain concatenation relies on folder paths ending with a separator. An empty folder must stay
  // empty, or "config.xml" alone would mean a file in the current directory.
  return folder.empty() ? std::u16string() : folder + file;
}

std::unique_ptr<ClientSettingsReadOnly> OpenReadOnlyStore(const std::u16string& path) {
  std::unique_ptr<winnt_dir> current(create_current_dir());
  rio_dir* dir = dynamic_cast<rio_dir*>(static_cast<i_dir*>(current.get()));
  std::unique_ptr<rio_file> file;
  if (dir != nullptr && !path.empty()) {
    const char16_t* name = path.c_str();
    // `open_parent` gets the address of `name`; the pointer as it stands after the call is what is
    // opened in the parent.
    std::unique_ptr<i_dir> folder(dir->open_parent(&name));
    if (rio_dir* parent = dynamic_cast<rio_dir*>(folder.get())) file.reset(parent->open_file_rw(name, true));
  }
  // A file that could not be opened still gives a store object, one holding a null file, so
  // callers may use the result without a null check.
  return std::make_unique<ClientSettingsImpl>(std::move(file));
}

}  // namespace

std::u16string GetStorageFolderPath(const std::u16string& parent, const std::u16string& name) {
  // Held until the return, so two threads cannot build the same chain at once and the reference
  // into the map stays valid.
  Common::CriticalSectionGuard guard(&FolderCacheLock());
  // A new pair gets an empty entry, which means "not known". Failures leave it empty, so the next
  // call tries again.
  std::u16string& cached = FolderCache()[{parent, name}];
  if (!cached.empty()) return cached;
  std::unique_ptr<i_dir> folder = OpenCommonAppData();
  if (!folder) {
    TraceCannotOpen(u"CommonAppData");
    return {};
  }
  // Each link is opened from the one before: parent "P" and name "N" lead to firm\P\N.
  // `GetStorageFolder` passes the complete base path as `parent`.
  std::u16string chain[3] = {CatalogueOrEmpty(Common::TextId::Brenmark), parent, name};
  // Without a name the chain ends at `parent`, so the empty string is never created or opened as a
  // folder.
  std::size_t links = name.empty() ? 2 : 3;
  for (std::size_t i = 0; i < links; ++i) {
    // A folder that cannot be made counts as one that cannot be opened:
    // the path of a folder that is not there is of no use to anyone.
    bool made = EnsureSubfolder(folder.get(), chain[i]);
    std::unique_ptr<i_dir> next(made ? folder->open_dir(chain[i].c_str()) : nullptr);
    folder->clear_error();
    if (next && !IsExistingFolder(next.get())) next.reset();
    if (!next) {
      // Only a link on the way is traced; failure of the last one shows just as the empty result.
      if (i + 1 < links) TraceCannotOpen(chain[i]);
      return {};
    }
    folder = std::move(next);
  }
  // Reached only when each link exists as a folder, so no partial path is remembered.
  cached = FolderPathOf(folder.get());
  return cached;
}

void ResetStorageFolderCacheForTesting() {
  Common::CriticalSectionGuard guard(&FolderCacheLock());
  FolderCache().clear();
}

// Tries the folder itself first, then climbs until some ancestor can be made, and from there
// creates the levels downwards. For a\b\c with a and b missing, c and b fail, a succeeds, then b
// and c follow.
void CreateDirectoryPath(i_dir* folder) {
  if (folder == nullptr || Exists(folder)) return;
  if (CreateSelf(folder)) return;
  // Holds the levels from the folder upwards as plain pointers. The first belongs to the caller;
  // `owned` keeps the others alive until the function returns.
  std::vector<i_dir*> remembered{folder};
  std::vector<std::unique_ptr<i_dir>> owned;
  std::unique_ptr<i_dir> parent(folder->open_dir(u".."));
  folder->clear_error();
  // Any answer but 1 ends the climb, which then leaves everything as it was.
  while (parent && parent->compare_dir(remembered.back()) == 1) {
    if (CreateSelf(parent.get())) {
      // Walks backwards because the highest level was added last; a level that fails stops the
      // rest, which would lack their parent.
      for (auto it = remembered.rbegin(); it != remembered.rend(); ++it) {
        if (!CreateSelf(*it)) break;
      }
      return;
    }
    remembered.push_back(parent.get());
    owned.push_back(std::move(parent));
    // `parent` is null after the move, so the next step up starts from the pointer saved in
    // `remembered`.
    parent.reset(remembered.back()->open_dir(u".."));
    remembered.back()->clear_error();
  }
}

bool ReadSessionCredentials(std::u16string& user, std::u16string& password, ClientSettingsReadOnly& settings) {
  try {
    settings.GetString(kOBSessionUsername, user);
    std::u16string stored;
    settings.GetString(kOBSessionPassword, stored);
    password.clear();
    // Decoding appends, hence the clearing before it. A stored password whose converter setting is
    // unreadable throws and ends in the handler below, with `user` already filled.
    if (!DecodeStoredPassword(password, stored)) password.clear();
    return true;
  } catch (const Common::Error& error) {
    Common::TraceError(1, error);
    return false;
  }
}

std::shared_ptr<ClientSettings> PathsInfo::OpenBaseSettings() { return GetClientSettings(GetBaseConfigPath()); }

std::shared_ptr<ClientSettings> PathsInfo::OpenStorageSettings() { return GetClientSettings(GetStorageConfigPath()); }

std::unique_ptr<ClientSettingsReadOnly> PathsInfo::OpenBaseSettingsReadOnly() {
  return OpenReadOnlyStore(GetBaseConfigPath());
}

std::unique_ptr<ClientSettingsReadOnly> PathsInfo::OpenStorageSettingsReadOnly() {
  return OpenReadOnlyStore(GetStorageConfigPath());
}

std::u16string PathsInfoImpl::GetBaseFolder() {
  std::u16string product = CatalogueOrEmpty(Common::TextId::Vaultkeep);
  if (product.empty()) return {};
  return GetStorageFolderPath(product, u"OnlineBackup");
}

std::u16string PathsInfoImpl::GetStorageFolder() {
  std::u16string base = GetBaseFolder();
  if (base.empty()) return {};
  // The user name comes from the base folder's file, so the base path must not depend on the
  // storage folder.
  std::unique_ptr<ClientSettingsReadOnly> settings = OpenBaseSettingsReadOnly();
  std::u16string user, password;
  if (!ReadSessionCredentials(user, password, *settings)) return {};
  // With no user the empty name passes on, and the result is the base folder itself. A failed read
  // gives no folder at all.
  if (!user.empty() && !IsPlainFolderName(user)) return {};
  return GetStorageFolderPath(base, user);
}

std::u16string PathsInfoImpl::GetBaseConfigPath() { return FileIn(GetBaseFolder(), u"config.xml"); }
// Each of these getters asks for the storage folder again, so the path follows a change of the
// session's user.
std::u16string PathsInfoImpl::GetStorageConfigPath() { return FileIn(GetStorageFolder(), u"config.xml"); }
std::u16string PathsInfoImpl::GetCertificatePath() { return FileIn(GetStorageFolder(), u"client.crt"); }
std::u16string PathsInfoImpl::GetMetadataPath() { return FileIn(GetStorageFolder(), u"metadata_file"); }
std::u16string PathsInfoImpl::GetSolidMetaPath() { return FileIn(GetStorageFolder(), u"solidmeta"); }
std::u16string PathsInfoImpl::GetHashCachePath() { return FileIn(GetStorageFolder(), u"hashcache_file"); }

std::unique_ptr<i_dir> PathsInfoImpl::OpenLockFolder() {
  std::u16string storage = GetStorageFolder();
  if (storage.empty()) return nullptr;
  // The current directory only serves as a starting object; the path opened from it is complete.
  std::unique_ptr<winnt_dir> current(create_current_dir());
  std::unique_ptr<i_dir> folder(current ? current->open_dir(storage.c_str()) : nullptr);
  if (!folder) return nullptr;
  std::unique_ptr<i_dir> lock(folder->open_dir(u"lock_storage"));
  if (!lock) return nullptr;
  // Reports no failure, so a non-null result does not prove that the folder exists on disk.
  CreateDirectoryPath(lock.get());
  return lock;
}

}  // namespace QStorage
