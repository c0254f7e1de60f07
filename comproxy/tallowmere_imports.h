// The product's managers library, Tallowmere.dll, as Corvane binds it: its
// records, its managers' interfaces, the two interfaces Corvane implements
// for it to call back, and its entry points.
//
// Corvane does not link against the library: each entry point is bound by
// delay loading on its first call, from the path the delay-load controller
// registered for "Tallowmere.dll", and a missing library or entry point
// arrives as the controller's thrown `Common::Error`. Every call below may
// therefore throw; the COM methods catch it at their boundary.
//
//   Common::Error error = Harborline::Managers::InitializeManagers(0xFFEFFFFF);
//   if (!error) error = Harborline::Managers::GetCdpManager().Start();
//
// The managers are the library's own objects, reached through references;
// their operations are virtual and the library calls them by place, so the
// declarations keep every slot where the library has it, also the ones
// Corvane never calls.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/error.h"
#include "platform/win32/kernel/types.h"

namespace Harborline::Managers {

// The library's objects with a shared lifetime: the count is atomic and
// starts at 1, and the last Release deletes the object.
class RefCounted {
 public:
  virtual long AddRef() = 0;
  virtual long Release() = 0;

 protected:
  virtual ~RefCounted() = default;
};

// The console's image backup task; filled by GetImageBackupInfo.
struct ImageTaskInfo {
  bool exists = false;
  GUID id{};
  std::u16string name;
  std::u16string path;
  std::uint64_t size = 0;
  std::uint32_t versions = 0;
  std::uint64_t last_backup = 0;
  bool factory_image = false;
};

// The continuous-protection task; filled by GetCDPBackupInfo.
struct CDPTaskInfo {
  bool exists = false;
  std::u16string name;
  std::u16string path;
  std::uint64_t size = 0;
  std::uint32_t versions = 0;
  std::uint64_t last_backup = 0;
  bool running = false;
};

// One progress report of a running job; `mask` says which fields hold a value.
inline constexpr std::uint32_t kProgressTotal = 0x1;
inline constexpr std::uint32_t kProgressCurrent = 0x2;
inline constexpr std::uint32_t kProgressStartTime = 0x1000;
inline constexpr std::uint32_t kProgressOperation = 0x2000;
struct Progress {
  std::uint32_t mask = 0;
  std::uint32_t total = 0;
  std::uint32_t current = 0;
  std::int64_t start_time = 0;  // seconds since 1970, as _time64 counts them
  std::u16string operation;
};

// A backup archive holding versions of a local path, and its revisions.
struct RevisionInfo {
  std::uint64_t revision = 0;
  std::uint64_t time = 0;
};
struct VersionsInfo {
  std::uint32_t type = 0;
  std::u16string path;
  std::u16string name;
  std::vector<RevisionInfo> revisions;
};

// What the observe manager tells a job observer; the library may call it
// on threads of its own.
class MonitoringJobHandler : public RefCounted {
 public:
  virtual void JobStarted(const GUID& job, std::uint32_t kind) = 0;
  virtual void JobQueued(GUID job) = 0;
  virtual void JobFinished(const GUID& job) = 0;
  virtual void JobPaused(const GUID& job) = 0;
  virtual void JobResumed(const GUID& job) = 0;
  virtual void JobStateChanged(const GUID& job, std::uint32_t state) = 0;
};

// What the observe manager tells an observer of one job's progress.
class ProgressHandler : public RefCounted {
 public:
  virtual void ProgressStarted(const GUID& job) = 0;
  virtual void ProgressChanged(Progress progress) = 0;
  virtual void ProgressMessage(const std::u16string& text) = 0;
  // The kinds of detail the observer wants besides progress, a new set.
  virtual std::set<std::uint32_t> DetailKinds() = 0;
};

// The managers. A SlotN operation is one Corvane does not call; it keeps
// the operations after it in their places.
class JobManager {
 public:
  virtual Common::Error Slot1() = 0;
  virtual Common::Error SetMode(std::uint32_t mode) = 0;

 protected:
  ~JobManager() = default;
};

class CdpManager {
 public:
  virtual Common::Error Slot1() = 0;
  virtual Common::Error Start() = 0;
  virtual Common::Error Stop() = 0;

 protected:
  ~CdpManager() = default;
};

class TaskManager {
 public:
  virtual Common::Error Slot1() = 0;
  virtual Common::Error Slot2() = 0;
  virtual Common::Error Slot3() = 0;
  virtual Common::Error Slot4() = 0;
  virtual Common::Error Slot5() = 0;
  virtual Common::Error Slot6() = 0;
  virtual Common::Error Slot7() = 0;
  virtual Common::Error Slot8() = 0;
  // Runs the task now.
  virtual Common::Error RunTask(const GUID& task) = 0;

 protected:
  ~TaskManager() = default;
};

class ObserveManager {
 public:
  // Each registration is a new object owned by the caller (one reference);
  // its last Release ends the registration.
  virtual RefCounted* ObserveJobs(MonitoringJobHandler* handler) = 0;
  virtual RefCounted* ObserveProgress(const GUID& job, ProgressHandler* handler) = 0;
  // Stops the running job of the task.
  virtual Common::Error StopJob(const GUID& task) = 0;

 protected:
  ~ObserveManager() = default;
};

class FeatureManager {
 public:
  virtual bool IsFeatureEnabled(const std::string& feature) = 0;

 protected:
  ~FeatureManager() = default;
};

// The entry points, each bound on its first call (and so each able to throw
// the delay-load controller's error). An empty error is success.
Common::Error InitializeManagers(std::uint32_t mask);
void UninitializeManagers();
JobManager& GetJobManager();
CdpManager& GetCdpManager();
TaskManager& GetTaskManager();
ObserveManager& GetObserveManager();
FeatureManager& GetFeatureManager();
Common::Error GetImageBackupInfo(ImageTaskInfo& info);
Common::Error GetCDPBackupInfo(CDPTaskInfo& info);
Common::Error GetVersionsByLocalPath(const std::u16string& path, std::uint32_t flags, std::vector<VersionsInfo>& list);

}  // namespace Harborline::Managers

namespace Corvane {

// The managers library's names, as Corvane's classes write them.
namespace Managers = Harborline::Managers;

// One reference to a library object, given back when the holder goes.
template <typename T>
class Held {
 public:
  Held() = default;
  // Takes over the reference the caller holds.
  explicit Held(T* object) : object_(object) {}
  ~Held() { Reset(); }
  Held(Held&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Held& operator=(Held&& other) noexcept {
    if (this != &other) {
      Reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  // Another reference to the same object.
  Held Share() const {
    if (object_ != nullptr) object_->AddRef();
    return Held(object_);
  }
  void Reset() {
    if (T* object = std::exchange(object_, nullptr)) object->Release();
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

}  // namespace Corvane
