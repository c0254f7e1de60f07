// The online-storage client's settings file "config.xml": an element tree
// with one child of the root per setting, typed getters with the client's
// built-in defaults, changes in memory and a save back to the file.
//
//   std::shared_ptr<QStorage::ClientSettings> settings = QStorage::GetClientSettings(path);
//   std::int32_t port;
//   settings->GetInt(QStorage::kProxyPort, port);  // 80 when the file has none
//   settings->SetInt(QStorage::kProxyPort, 8080);
//   settings->Save();
//
// A read-write store is bound to a path and shared by every user of that path
// in the process; it creates a missing file holding only the root. A
// read-only store is made over a file the caller opened; it never creates or
// writes a file and refuses to save changes. Failures are thrown as
// `Common::Error`s; the store never puts a setting's value into one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/critical_section.h"
#include "foundation/error.h"
#include "fs/i_file.h"
#include "fs/xml_document.h"

namespace QStorage {

// The keys the client's components share.
inline constexpr const char* kLoginServer = "LoginServer";
inline constexpr const char* kCertificatePath = "CertificatePath";
inline constexpr const char* kProxyHostname = "ProxyHostname";
inline constexpr const char* kProxyPort = "ProxyPort";
inline constexpr const char* kUseProxy = "UseProxy";
inline constexpr const char* kRequestTimeout = "RequestTimeout";
inline constexpr const char* kKeepConnectionTime = "KeepConnectionTime";
inline constexpr const char* kMaxReconnectTries = "MaxReconnectTries";
inline constexpr const char* kReconnectDelayInSeconds = "ReconnectDelayInSeconds";
inline constexpr const char* kMaxRapidReconnectTries = "MaxRapidReconnectTries";
inline constexpr const char* kRapidReconnectDelayInSeconds = "RapidReconnectDelayInSeconds";
inline constexpr const char* kMaxConnectionSpeed = "MaxConnectionSpeedInBytespersecond";
inline constexpr const char* kMaxConnectionSpeedChecked = "MaxConnectionSpeedInBytespersecondChecked";
inline constexpr const char* kDataCacheSize = "DataCacheSize";
inline constexpr const char* kArchiveDataUnitFlushFrequency = "ArchiveDataUnitFlushFrequency";
inline constexpr const char* kMaxCertificateCount = "MaxCertificateCount";
inline constexpr const char* kDatacenterId = "DatacenterId";
inline constexpr const char* kPeriodsBeforeDeleteOlderVersions = "PeriodsBeforeDeleteOlderVersions";
inline constexpr const char* kDaysInPeriodForDeleteOlderVersions = "DaysInPeriodForDeleteOlderVersions";
inline constexpr const char* kDeleteOlderVersionsChecked = "DeleteOlderVersionsChecked";
inline constexpr const char* kMaxStoredVersions = "MaxStoredVersions";
inline constexpr const char* kMaxStoredVersionsChecked = "MaxStoredVersionsChecked";
inline constexpr const char* kSyncMaxVersionLifeTime = "SyncMaxVersionLifeTime";
inline constexpr const char* kSyncMaxVersionCount = "SyncMaxVersionCount";
inline constexpr const char* kDataSizeQuota = "DataSizeQuota";
inline constexpr const char* kQuotaWarningEnabled = "QuotaWarningEnabled";
inline constexpr const char* kQuotaWarningInBytes = "QuotaWarningInBytes";
inline constexpr const char* kQuotaWarningThresholdValue = "QuotaWarningThresholdValue";
inline constexpr const char* kExpirationWarningEnabled = "ExpirationWarningEnabled";
inline constexpr const char* kExpirationWarningThresholdValue = "ExpirationWarningThresholdValue";
inline constexpr const char* kOBSessionUsername = "OBSessionUsername";
inline constexpr const char* kOBSessionPassword = "OBSessionPassword";

inline constexpr const char* kSettingsRootName = "ArchivingStorageSystemConfiguration";

inline constexpr std::uint32_t kErrorSettingsXml = 0x00980329;
inline constexpr std::uint32_t kErrorSettingsFile = 0x0098001D;
inline constexpr std::uint32_t kErrorSettingsReadOnly = 0x0004000C;
inline constexpr std::uint32_t kErrorToUtf8 = 0x00980515;
inline constexpr std::uint32_t kErrorFromUtf8 = 0x00980514;
// A numeric getter over a text that holds no number (or one out of range).
inline constexpr std::uint32_t kErrorSettingNotANumber = Common::MakeErrorCode(0x98, 0x05A2);

class ClientSettingsReadOnly {
 public:
  // True when the file holds the key; false when `value` got the default.
  virtual bool GetUInt64(const char* key, std::uint64_t& value) = 0;
  virtual bool GetString(const char* key, std::u16string& value) = 0;
  virtual bool GetInt(const char* key, std::int32_t& value) = 0;
  // A copy of the key's element; throws when there is no root or no such key.
  virtual std::unique_ptr<xml_element> GetNode(const char* key) = 0;
  virtual ~ClientSettingsReadOnly() = default;
};

class ClientSettings : public ClientSettingsReadOnly {
 public:
  virtual void SetUInt64(const char* key, std::uint64_t value) = 0;
  virtual void SetString(const char* key, const std::u16string& value) = 0;
  virtual void SetInt(const char* key, std::int32_t value) = 0;
  virtual void Remove(const char* key) = 0;
  // Writes the file when something changed; throws on failure.
  virtual void Save() = 0;
};

class ClientSettingsImpl : public ClientSettings {
 public:
  // Bound to `path`; loads at once (a failure leaves construction).
  explicit ClientSettingsImpl(std::u16string path);
  // Read-only, over a file the caller opened (owned from now on; null when
  // the caller could not open it, which fails the load).
  explicit ClientSettingsImpl(std::unique_ptr<rio_file> file);
  ~ClientSettingsImpl() override;

  bool GetUInt64(const char* key, std::uint64_t& value) override;
  bool GetString(const char* key, std::u16string& value) override;
  bool GetInt(const char* key, std::int32_t& value) override;
  std::unique_ptr<xml_element> GetNode(const char* key) override;
  void SetUInt64(const char* key, std::uint64_t value) override;
  void SetString(const char* key, const std::u16string& value) override;
  void SetInt(const char* key, std::int32_t value) override;
  void Remove(const char* key) override;
  void Save() override;

  // Reads the file again, dropping unsaved changes.
  void Load();

 protected:
  virtual Common::Error ReadValue(const char* key, std::u16string& value);
  virtual void SetStringIfChanged(const char* key, const std::u16string& value);
  virtual void WriteValue(const char* key, const std::u16string& value);
  virtual std::unique_ptr<rio_file> OpenFile();
  virtual void DefaultUInt64(const char* key, std::uint64_t& value);
  virtual void DefaultString(const char* key, std::u16string& value);
  virtual void DefaultInt(const char* key, std::int32_t& value);

 private:
  std::u16string path_;
  std::unique_ptr<rio_file> file_;
  bool read_only_ = false;
  std::unique_ptr<xml_document> document_;
  bool changed_ = false;
  Common::CriticalSection lock_;
};

// The read-write store of `path` (exact text): the living one when some
// holder still has it, else a new one that reads the file.
std::shared_ptr<ClientSettings> GetClientSettings(const std::u16string& path);

// The host name of the default login server address (the scheme, port 443
// and path are fixed).
inline constexpr const char16_t* kDefaultLoginServer = u"https://storage.example.com:443/online-backup/1.1/";

}  // namespace QStorage
