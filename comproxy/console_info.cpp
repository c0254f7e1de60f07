// The console-information class.
#include "comproxy/console_info.h"

#include <utility>

#include "delayload/delay_load_controller.h"
#include "foundation/guid_text.h"
#include "platform/win32/kernel/timing.h"

namespace Corvane {

HRESULT CConsoleInfo::QueryOwn(REFIID iid, void** object) {
  // Without a marshaler, as after FinalRelease, the request falls through to AnswerOwn like any
  // other interface.
  if (iid == IID_IMarshal && marshaler_) {
    HRESULT hr = marshaler_->QueryInterface(iid, object);
    // The caller adds the reference the answer carries.
    if (SUCCEEDED(hr)) static_cast<IUnknown*>(*object)->Release();
    return hr;
  }
  return AnswerOwn<IConsoleInfo>(this, iid, kIidConsoleInfo, object);
}

// The free-threaded marshaler lets threads of any apartment in the process call the object
// directly. No proxy puts those calls in order, so cache_lock_ and work_lock_ have to.
HRESULT CConsoleInfo::FinalConstruct() { return CoCreateFreeThreadedMarshaler(ControllingUnknown(), marshaler_.Put()); }

// Every observation ends before the managers are uninitialised: the
// registration, then the observer with its running job's.
void CConsoleInfo::FinalRelease() {
  Held<Managers::RefCounted> registration;
  Held<TasksObserveManager> observer;
  {
    std::lock_guard lock(cache_lock_);
    // Moved out under the lock and released after it, so cache_lock_ is not held while the
    // registration and the observer are torn down.
    registration = std::move(registration_);
    observer = std::move(observer_);
  }
  registration.Reset();
  observer.Reset();
  if (initialized_) {
    // Uninitialising is paired with a successful EnsureManagersInitialized. An exception is
    // swallowed, as there is no caller left to report it to.
    initialized_ = false;
    try {
      Managers::UninitializeManagers();
    } catch (...) {
    }
  }
  marshaler_.Reset();
}

// Common path of the simple getters: a null pointer is refused before the lock is taken, then
// `field` copies from the cached records under cache_lock_. No manager is called, so the answers
// are as old as the last FillTasks.
template <typename T, typename F>
HRESULT CConsoleInfo::Read(T* out, F field) {
  if (out == nullptr) return E_INVALIDARG;
  return Guarded([&] {
    std::lock_guard lock(cache_lock_);
    return field(out);
  });
}

HRESULT CConsoleInfo::IsImageBackupExist(LONG* p) {
  return Read(p, [&](LONG* o) {
    *o = image_.exists ? 1 : 0;
    return S_OK;
  });
}
HRESULT CConsoleInfo::GetImageBackupID(BSTR* p) {
  return Read(p, [&](BSTR* o) {
    char text[Common::kGuidTextSize];
    Common::GuidToText(text, image_.id);
    // The buffer's last place, for the terminator, is left out; the characters are widened one by
    // one.
    return NewText(std::u16string(text, text + Common::kGuidTextSize - 1), o);
  });
}
HRESULT CConsoleInfo::GetImageBackupName(BSTR* p) {
  // The text is copied while the lock is held, so FillTasks cannot replace the name halfway
  // through.
  return Read(p, [&](BSTR* o) { return NewText(image_.name, o); });
}
HRESULT CConsoleInfo::GetImageBackupPath(BSTR* p) {
  return Read(p, [&](BSTR* o) { return NewText(image_.path, o); });
}
HRESULT CConsoleInfo::GetImageBackupSize(ULONGLONG* p) {
  return Read(p, [&](ULONGLONG* o) {
    *o = image_.size;
    return S_OK;
  });
}
HRESULT CConsoleInfo::GetImageBackupVersions(ULONG* p) {
  return Read(p, [&](ULONG* o) {
    *o = image_.versions;
    return S_OK;
  });
}
HRESULT CConsoleInfo::GetImageBackupLastBackup(ULONGLONG* p) {
  return Read(p, [&](ULONGLONG* o) {
    *o = image_.last_backup;
    return S_OK;
  });
}
HRESULT CConsoleInfo::IsCDPBackupExist(LONG* p) {
  return Read(p, [&](LONG* o) {
    *o = cdp_.exists ? 1 : 0;
    return S_OK;
  });
}
HRESULT CConsoleInfo::GetCDPBackupName(BSTR* p) {
  return Read(p, [&](BSTR* o) { return NewText(cdp_.name, o); });
}
HRESULT CConsoleInfo::GetCDPBackupPath(BSTR* p) {
  return Read(p, [&](BSTR* o) { return NewText(cdp_.path, o); });
}
HRESULT CConsoleInfo::GetCDPBackupSize(ULONGLONG* p) {
  return Read(p, [&](ULONGLONG* o) {
    *o = cdp_.size;
    return S_OK;
  });
}
HRESULT CConsoleInfo::GetCDPBackupVersions(ULONG* p) {
  return Read(p, [&](ULONG* o) {
    *o = cdp_.versions;
    return S_OK;
  });
}
HRESULT CConsoleInfo::GetCDPBackupLastBackup(ULONGLONG* p) {
  return Read(p, [&](ULONGLONG* o) {
    *o = cdp_.last_backup;
    return S_OK;
  });
}
// This comes from the cached record and changes with the next FillTasks, whereas
// IsImageBackupRunning asks the live observer.
HRESULT CConsoleInfo::IsCDPBackupRunning(LONG* p) {
  return Read(p, [&](LONG* o) {
    *o = cdp_.running ? 1 : 0;
    return S_OK;
  });
}
HRESULT CConsoleInfo::IsFactoryImage(LONG* p) {
  return Read(p, [&](LONG* o) {
    *o = image_.factory_image ? 1 : 0;
    return S_OK;
  });
}

// Hands out a reference of the caller's own, so the observer survives a FillTasks that replaces it
// meanwhile. Empty when no image task has been observed yet.
Held<TasksObserveManager> CConsoleInfo::Observer() {
  std::lock_guard lock(cache_lock_);
  return observer_.Share();
}

// The observer's state is read after the cache lock is let go, under the
// observer's own locks; the references taken keep it alive meanwhile.
HRESULT CConsoleInfo::IsImageBackupRunning(LONG* p) {
  if (p == nullptr) return E_INVALIDARG;
  return Guarded([&] {
    bool exists = false;
    Held<TasksObserveManager> observer;
    {
      std::lock_guard lock(cache_lock_);
      // FillTasks leaves the old observer in place when the image task is gone. Reading `exists`
      // under the same lock keeps that observer from being reported as a running backup.
      exists = image_.exists;
      observer = observer_.Share();
    }
    *p = exists && observer && observer->running() ? 1 : 0;
    return S_OK;
  });
}

HRESULT CConsoleInfo::GetImageBackupProgress(ULONG* p) {
  if (p == nullptr) return E_INVALIDARG;
  return Guarded([&] {
    Held<TasksObserveManager> observer = Observer();
    // The shared pointer keeps the job's holder alive while its snapshot is read. Without an
    // observer or a running job the progress is 0.
    std::shared_ptr<JobHolder> holder = observer ? observer->holder() : nullptr;
    *p = holder ? holder->proxy->snapshot().percent : 0;
    return S_OK;
  });
}

HRESULT CConsoleInfo::GetImageBackupProgressText(BSTR* p) {
  if (p == nullptr) return E_INVALIDARG;
  *p = nullptr;
  return Guarded([&] {
    Held<TasksObserveManager> observer = Observer();
    // Without an observer the answer is a null BSTR, which COM reads as an empty string. With an
    // observer but no job, NewText is given an empty string.
    if (!observer) return S_OK;
    std::shared_ptr<JobHolder> holder = observer->holder();
    return NewText(holder ? holder->proxy->snapshot().operation : std::u16string(), p);
  });
}

HRESULT CConsoleInfo::GetImageBackupProgressSeconds(ULONGLONG* p) {
  if (p == nullptr) return E_INVALIDARG;
  return Guarded([&] {
    Held<TasksObserveManager> observer = Observer();
    if (!observer) {
      *p = 0;
      return S_OK;
    }
    // Three answers are possible: 0 without an observer, the largest ULONGLONG (all bits set) when
    // the observer has no job, and otherwise the estimate from the job's snapshot and the current
    // time.
    std::shared_ptr<JobHolder> holder = observer->holder();
    *p = holder ? RemainingSeconds(holder->proxy->snapshot(), _time64(nullptr)) : ~ULONGLONG{0};
    return S_OK;
  });
}

// Callers hold work_lock_, which guards initialized_ here. Success is remembered but failure is
// not, so the next command or FillTasks tries again.
bool CConsoleInfo::EnsureManagersInitialized() {
  if (initialized_) return true;
  // Both are asked, whatever the first answers.
  Windows::DelayLoadController* controller = Windows::GetDelayLoadController();
  const bool tallowmere = controller->FindModule(u"Tallowmere.dll");
  const bool larkspan = controller->FindModule(u"Larkspan.dll");
  if (!tallowmere || !larkspan) return false;
  try {
    if (Managers::InitializeManagers(0xFFEFFFFF)) return false;
  } catch (...) {
    return false;
  }
  // Set before SetMode is tried, so FinalRelease uninitialises the managers even if that call
  // throws.
  initialized_ = true;
  try {
    // Its answer does not matter.
    (void)Managers::GetJobManager().SetMode(0);
  } catch (...) {
  }
  return true;
}

// Refreshes the cached records. work_lock_ is held throughout, but cache_lock_ only to copy the
// records out and to store them, so getters go on answering with the old values while the managers
// work.
HRESULT CConsoleInfo::FillTasks() {
  return Guarded([&] {
    std::lock_guard work(work_lock_);
    if (!EnsureManagersInitialized()) return E_FAIL;
    Managers::ImageTaskInfo image;
    Managers::CDPTaskInfo cdp;
    {
      std::lock_guard lock(cache_lock_);
      // The manager calls start from the cached values, so a field that a failing call does not
      // write keeps its previous content.
      image = image_;
      cdp = cdp_;
    }
    // A record call that fails leaves in the record what it wrote, but not the task.
    try {
      if (Managers::GetImageBackupInfo(image)) image.exists = false;
    } catch (...) {
      image.exists = false;
    }
    // The two tasks are asked separately: a failed image query does not stop the CDP record from
    // being refreshed, and neither failure changes the returned HRESULT.
    try {
      if (Managers::GetCDPBackupInfo(cdp)) cdp.exists = false;
    } catch (...) {
      cdp.exists = false;
    }
    HRESULT hr = S_OK;
    Held<TasksObserveManager> observer;
    Held<Managers::RefCounted> registration;
    if (image.exists) {
      observer = Held<TasksObserveManager>(new TasksObserveManager(image.id));
      try {
        registration = Held<Managers::RefCounted>(Managers::GetObserveManager().ObserveJobs(observer.get()));
      } catch (...) {
        // The refreshed records are still stored below; the caller gets E_FAIL because the image
        // job could not be observed.
        observer.Reset();
        hr = E_FAIL;
      }
    }
    // The pair replaced goes after the lock, its registration before the
    // observer it registered (locals go in reverse order).
    Held<TasksObserveManager> old_observer;
    Held<Managers::RefCounted> old_registration;
    std::lock_guard lock(cache_lock_);
    image_ = std::move(image);
    cdp_ = std::move(cdp);
    // Observer and registration are replaced as a pair. With no image task or a failed
    // registration the previous pair stays in place.
    if (observer) {
      old_observer = std::exchange(observer_, std::move(observer));
      old_registration = std::exchange(registration_, std::move(registration));
    }
    return hr;
  });
}

// Runs one manager call under work_lock_, so commands and FillTasks wait for each other. `call`
// returns an error that tests true on failure, and its details are reduced to E_FAIL.
template <typename F>
HRESULT CConsoleInfo::Command(F call) {
  return Guarded([&] {
    std::lock_guard work(work_lock_);
    if (!EnsureManagersInitialized()) return E_FAIL;
    return call() ? E_FAIL : S_OK;
  });
}

// Starting or stopping does not touch cdp_, so IsCDPBackupRunning shows the change only after
// another FillTasks.
HRESULT CConsoleInfo::StartCDP() {
  return Command([] { return Managers::GetCdpManager().Start(); });
}

HRESULT CConsoleInfo::StopCDP() {
  return Command([] { return Managers::GetCdpManager().Stop(); });
}

// With the cached id, also when no image task exists: the library refuses
// an id it does not know.
HRESULT CConsoleInfo::StartImageBackup() {
  return Command([&] {
    GUID id;
    {
      // Inside work_lock_, as in FillTasks; taking the two locks in the opposite order elsewhere
      // could deadlock. The id is copied so that cache_lock_ is free again while RunTask works.
      std::lock_guard lock(cache_lock_);
      id = image_.id;
    }
    return Managers::GetTaskManager().RunTask(id);
  });
}

HRESULT CConsoleInfo::StopImageBackup() {
  return Command([&] {
    GUID id;
    Held<TasksObserveManager> observer;
    {
      std::lock_guard lock(cache_lock_);
      id = image_.id;
      // Taken together with the id, so both come from the same state of the cache.
      observer = observer_.Share();
    }
    Common::Error error = Managers::GetObserveManager().StopJob(id);
    // The observer is told only after StopJob has succeeded; after a failure it goes on reporting
    // the job as before.
    if (!error && observer) observer->StopRunning();
    return error;
  });
}

}  // namespace Corvane
