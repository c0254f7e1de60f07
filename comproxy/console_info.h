// The console's view of its two backup tasks, as a COM class.
#pragma once

#include <mutex>
#include <string>

#include "comproxy/corvane_object.h"
#include "comproxy/tallowmere_imports.h"
#include "comproxy/tasks_observe_manager.h"

namespace Corvane {

// The console's two backup tasks, the image backup and the continuous
// protection, as the managers library reports them: a cache that only
// FillTasks refreshes, the two tasks started and stopped, and a running
// image backup's progress through a job observer.
//
// Registered Apartment, it aggregates the free-threaded marshaler, so any
// thread of the process may call it. Methods that call the library take
// turns (work lock); the getters read the cache under a lock of their own
// and never wait for the library.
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
  template <typename T, typename F>
  HRESULT Read(T* out, F field);
  // Initialises the managers once for the object's life (work lock held).
  bool EnsureManagersInitialized();
  // A start or stop: S_OK when the library reports success (work lock taken).
  template <typename F>
  HRESULT Command(F call);
  // The observer and its running job's observation, as a getter takes them.
  Held<TasksObserveManager> Observer();

  std::mutex work_lock_;
  bool initialized_ = false;  // under the work lock

  std::mutex cache_lock_;
  Managers::ImageTaskInfo image_;
  Managers::CDPTaskInfo cdp_;
  Held<TasksObserveManager> observer_;
  Held<Managers::RefCounted> registration_;

  platform::com::ComPtr<IUnknown> marshaler_;
};

}  // namespace Corvane
