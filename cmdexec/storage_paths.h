// Where the online-storage client keeps its files: a base folder shared by
// the machine's users ("OnlineBackup" in the product's folder of the firm's
// folder in the common application data), whose "config.xml" names the
// signed-in session's user, and that user's storage folder inside it.
//
//   auto paths = std::make_shared<QStorage::PathsInfoImpl>();
//   std::u16string certificate = paths->GetCertificatePath();  // empty: not available
//   std::unique_ptr<QStorage::ClientSettingsReadOnly> base = paths->OpenBaseSettingsReadOnly();
//
// Folders are made on first use and remembered for the process; folder paths
// end with a separator. A session user name becomes a folder name only when
// it is one plain name: one holding a separator, "..", ":" or an absolute
// form leaves the storage folder unavailable instead of pointing elsewhere.
#pragma once

#include <memory>
#include <string>

#include "cmdexec/client_settings.h"
#include "fs/i_dir.h"

namespace QStorage {

class PathsInfo {
 public:
  virtual std::u16string GetStorageFolder() = 0;
  virtual std::u16string GetBaseConfigPath() = 0;
  // The store operations let the stores' errors pass.
  virtual std::shared_ptr<ClientSettings> OpenBaseSettings();
  virtual std::unique_ptr<ClientSettingsReadOnly> OpenBaseSettingsReadOnly();
  virtual std::u16string GetStorageConfigPath() = 0;
  virtual std::shared_ptr<ClientSettings> OpenStorageSettings();
  virtual std::unique_ptr<ClientSettingsReadOnly> OpenStorageSettingsReadOnly();
  virtual std::u16string GetCertificatePath() = 0;
  virtual std::u16string GetMetadataPath() = 0;
  virtual std::u16string GetSolidMetaPath() = 0;
  virtual std::u16string GetHashCachePath() = 0;
  // "lock_storage" in the storage folder, made when missing; null when the
  // storage folder cannot be opened.
  virtual std::unique_ptr<i_dir> OpenLockFolder() = 0;
  virtual ~PathsInfo() = default;
};

class PathsInfoImpl : public PathsInfo {
 public:
  std::u16string GetStorageFolder() override;
  std::u16string GetBaseConfigPath() override;
  std::u16string GetStorageConfigPath() override;
  std::u16string GetCertificatePath() override;
  std::u16string GetMetadataPath() override;
  std::u16string GetSolidMetaPath() override;
  std::u16string GetHashCachePath() override;
  std::unique_ptr<i_dir> OpenLockFolder() override;
  virtual std::u16string GetBaseFolder();
};

// The folder common application data \ firm \ `parent` [\ `name`], made when
// needed; empty when it cannot be made (tried again at the next call).
// `parent` may be a complete path.
std::u16string GetStorageFolderPath(const std::u16string& parent, const std::u16string& name);

// Forgets the folders made so far (each test has a machine of its own).
void ResetStorageFolderCacheForTesting();

// Makes sure the folder exists, making its missing parents from the top;
// reports nothing (a folder still missing fails the next use of it).
void CreateDirectoryPath(i_dir* folder);

// The session's user name and decoded password from a settings store; false
// only when an error arrived while reading (traced at level 1). Absent keys
// and a password that does not decode give empty texts.
bool ReadSessionCredentials(std::u16string& user, std::u16string& password, ClientSettingsReadOnly& settings);

}  // namespace QStorage
