// Corvane's creatable classes as COM objects: their interfaces, dispatch,
// aggregation and state. What their methods do over Tallowmere and
// Mossbridge comes with those libraries' bindings; until then the methods
// that need them answer E_NOTIMPL, and the others answer as the classes do
// before any such call (empty caches, no current archive).
#pragma once

#include <mutex>
#include <string>

#include "comproxy/corvane_interfaces.h"
#include "platform/com/server_module.h"

namespace Corvane {

platform::com::ServerModule& TheModule();

// The console's two backup tasks. Registered Apartment, it aggregates the
// free-threaded marshaler, so any thread of the process may call it: its
// cache is read and written under a lock.
class CConsoleInfo final : public platform::com::ServerObject<CConsoleInfo>,
                           public platform::com::DualDispatch<IConsoleInfo> {
 public:
  static constexpr bool kAggregatable = true;
  CConsoleInfo() : DualDispatch(TheModule(), kIidConsoleInfo) {}
  PLATFORM_COM_SERVER_UNKNOWN()
  HRESULT QueryOwn(REFIID iid, void** object);
  HRESULT FinalConstruct();
  void FinalRelease();

  HRESULT IsImageBackupExist(LONG* pExists) override;
  HRESULT GetImageBackupID(BSTR* pBackupID) override;
  HRESULT GetImageBackupName(BSTR* pBackupName) override;
  HRESULT GetImageBackupPath(BSTR* pBackupPath) override;
  HRESULT GetImageBackupSize(ULONGLONG* pSize) override;
  HRESULT GetImageBackupVersions(ULONG* pVersions) override;
  HRESULT GetImageBackupLastBackup(ULONGLONG* pLastBackup) override;
  HRESULT IsCDPBackupExist(LONG* pExists) override;
  HRESULT GetCDPBackupName(BSTR* pBackupName) override;
  HRESULT GetCDPBackupPath(BSTR* pBackupPath) override;
  HRESULT GetCDPBackupSize(ULONGLONG* pSize) override;
  HRESULT GetCDPBackupVersions(ULONG* pVersions) override;
  HRESULT GetCDPBackupLastBackup(ULONGLONG* pLastBackup) override;
  HRESULT IsCDPBackupRunning(LONG* pRunning) override;
  HRESULT StartCDP() override;
  HRESULT StopCDP() override;
  HRESULT StartImageBackup() override;
  HRESULT StopImageBackup() override;
  HRESULT IsImageBackupRunning(LONG* pRunning) override;
  HRESULT GetImageBackupProgress(ULONG* pProgress) override;
  HRESULT GetImageBackupProgressText(BSTR* pOperationText) override;
  HRESULT GetImageBackupProgressSeconds(ULONGLONG* pSeconds) override;
  HRESULT FillTasks() override;
  HRESULT IsFactoryImage(LONG* pFactoryImageFlag) override;

 private:
  struct TaskRecord {
    bool exists = false;
    GUID id{};
    std::u16string name;
    std::u16string path;
    ULONGLONG size = 0;
    ULONG versions = 0;
    ULONGLONG last_backup = 0;
    bool flag = false;  // the image task's factory-image flag, the CDP task's running flag
  };
  template <typename T, typename F>
  HRESULT Read(T* out, F field);

  std::mutex cache_lock_;
  TaskRecord image_;
  TaskRecord cdp_;
  platform::com::ComPtr<IUnknown> marshaler_;
};

// Whether a product feature is enabled. Cannot be aggregated.
class CFeatureManager final : public platform::com::ServerObject<CFeatureManager>,
                              public platform::com::DualDispatch<IFeatureManager> {
 public:
  static constexpr bool kAggregatable = false;
  CFeatureManager() : DualDispatch(TheModule(), kIidFeatureManager) {}
  PLATFORM_COM_SERVER_UNKNOWN()
  HRESULT QueryOwn(REFIID iid, void** object);
  HRESULT IsFeatureEnabled(BSTR featureId) override;
};

// The archives holding versions of a local path, walked with two cursors.
class CVersionsFinder final : public platform::com::ServerObject<CVersionsFinder>,
                              public platform::com::DualDispatch<IVersionsFinder> {
 public:
  static constexpr bool kAggregatable = true;
  CVersionsFinder() : DualDispatch(TheModule(), kIidVersionsFinder) {}
  PLATFORM_COM_SERVER_UNKNOWN()
  HRESULT QueryOwn(REFIID iid, void** object);
  // One more module lock for the object's life.
  HRESULT FinalConstruct();
  void FinalRelease();

  HRESULT FindVersions(BSTR localPath) override;
  HRESULT NextArchive() override;
  HRESULT NextRevisionForCurrentArchive() override;
  HRESULT GetCurrentArchiveType(ULONG* pBackupType) override;
  HRESULT GetCurrentArchivePath(BSTR* pArchivePath) override;
  HRESULT GetCurrentRevision(ULONGLONG* pRevision) override;
  HRESULT GetCurrentArchiveName(BSTR* pArchivename) override;

 private:
  bool locked_module_ = false;
};

// Questions and commands about synced files and folders.
class CSyncManager final : public platform::com::ServerObject<CSyncManager>,
                           public platform::com::DualDispatch<ISyncManager> {
 public:
  static constexpr bool kAggregatable = true;
  CSyncManager() : DualDispatch(TheModule(), kIidSyncManager) {}
  PLATFORM_COM_SERVER_UNKNOWN()
  HRESULT QueryOwn(REFIID iid, void** object);

  HRESULT QuerySyncInfo(BSTR fileName, ISyncInfo** info) override;
  HRESULT IsPaused(BSTR fileName) override;
  HRESULT Pause(BSTR fileName) override;
  HRESULT Resume(BSTR fileName) override;
  HRESULT SyncNow(BSTR fileName) override;
  HRESULT Unsync(BSTR folderName) override;
  HRESULT RemoveSync(BSTR folderName) override;
  HRESULT GetPublicLink(BSTR folderName) override;
  HRESULT GetBrowseBoxLink(BSTR folderName, BSTR* link) override;
  HRESULT GetSyncNamesToJoin(SAFEARRAY** syncNames, SAFEARRAY** syncIds) override;
  HRESULT JoinFeed(BSTR feedId, BSTR folderName) override;
};

}  // namespace Corvane
