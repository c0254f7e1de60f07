// The console's view of its two backup tasks, as a COM class.
#pragma once

#include <mutex>
#include <string>

#include "comproxy/corvane_object.h"

namespace Corvane {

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

}  // namespace Corvane
