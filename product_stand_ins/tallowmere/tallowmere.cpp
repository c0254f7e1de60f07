// The stand-in Tallowmere.dll: the managers library's entry points and
// managers, answered from the script of the machine's system root, each
// call written to the journal (tallowmere_stand_in.h says how).
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/error.h"
#include "foundation/guid_text.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/types.h"
#include "product_stand_ins/tallowmere/tallowmere_stand_in.h"

// The library's types as its callers lay them out: the records by value,
// the managers and the callers' observers slot for slot.
namespace Harborline::Managers {

// Answers a backup product's manager calls from scripted rules and journals them, so that a test
// controls the answers and can read back what was asked. The exported getters hand out static
// manager objects, while the exported functions fill records straight from the rules.
// InitializeManagers must have succeeded before the checked calls can answer without an error.
// Observers register through Observation objects, which enter and leave a shared list; RunTask and
// StopJob take referenced snapshots of that list and notify the handlers from a thread they join
// before returning.
class RefCounted {
 public:
  virtual long AddRef() = 0;
  virtual long Release() = 0;

 protected:
  virtual ~RefCounted() = default;
};

// Filled by position in GetImageBackupInfo, so the order of the members must match the order of
// the values there. The defaults are also the answer when the script has no image rule.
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

struct CDPTaskInfo {
  bool exists = false;
  std::u16string name;
  std::u16string path;
  std::uint64_t size = 0;
  std::uint32_t versions = 0;
  std::uint64_t last_backup = 0;
  bool running = false;
};

struct Progress {
  std::uint32_t mask = 0;
  std::uint32_t total = 0;
  std::uint32_t current = 0;
  std::int64_t start_time = 0;
  std::u16string operation;
};
// The mask bit that makes RunJob repeat an update's operation text through ProgressMessage.
constexpr std::uint32_t kProgressOperation = 0x2000;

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

// Callers implement this class, so the order of the functions and the way each takes its arguments
// are a binary contract. JobQueued takes its GUID by value, unlike its neighbours, and can't be
// changed on one side alone.
class MonitoringJobHandler : public RefCounted {
 public:
  virtual void JobStarted(const GUID& job, std::uint32_t kind) = 0;
  virtual void JobQueued(GUID job) = 0;
  virtual void JobFinished(const GUID& job) = 0;
  virtual void JobPaused(const GUID& job) = 0;
  virtual void JobResumed(const GUID& job) = 0;
  virtual void JobStateChanged(const GUID& job, std::uint32_t state) = 0;
};

class ProgressHandler : public RefCounted {
 public:
  virtual void ProgressStarted(const GUID& job) = 0;
  virtual void ProgressChanged(Progress progress) = 0;
  virtual void ProgressMessage(const std::u16string& text) = 0;
  // Called once for each registration, by ObserveProgress, which journals just the size of the
  // set.
  virtual std::set<std::uint32_t> DetailKinds() = 0;
};

class JobManager {
 public:
  // Holds the first place in the virtual table so that SetMode stays in the second. The protected,
  // non-virtual destructor below adds no entry and keeps callers from deleting the manager.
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
  // The eight numbered slots keep RunTask at the ninth place, where callers look for it; removing
  // one would send their calls to the wrong function.
  virtual Common::Error Slot1() = 0;
  virtual Common::Error Slot2() = 0;
  virtual Common::Error Slot3() = 0;
  virtual Common::Error Slot4() = 0;
  virtual Common::Error Slot5() = 0;
  virtual Common::Error Slot6() = 0;
  virtual Common::Error Slot7() = 0;
  virtual Common::Error Slot8() = 0;
  virtual Common::Error RunTask(const GUID& task) = 0;

 protected:
  ~TaskManager() = default;
};

class ObserveManager {
 public:
  virtual RefCounted* ObserveJobs(MonitoringJobHandler* handler) = 0;
  virtual RefCounted* ObserveProgress(const GUID& job, ProgressHandler* handler) = 0;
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

}  // namespace Harborline::Managers

namespace {

using namespace Harborline::Managers;
using Rules = std::vector<std::vector<std::string>>;

// The stand-in's own error module; each error carries a text.
constexpr std::uint32_t kErrorModule = 0x0234;

// The library stands alone (the product's own does not link the layer), so
// it finds the machine's root from the environment the layer sets.
std::string RootFile(const char* name) {
  // Without the variable the current folder serves as the root. The names passed in begin with a
  // slash, so the script is then "./product/tallowmere.txt".
  const char* root = std::getenv("PLATFORM_ROOT");
  return std::string(root != nullptr ? root : ".") + name;
}

// A script that can't be opened gives no rules, which reads the same as an empty one: no tasks, no
// features and no scripted failures.
Rules ReadScript() {
  Rules rules;
  std::ifstream in(RootFile(platform::product::tallowmere::kScriptFile));
  for (std::string line; std::getline(in, line);) {
    // getline removes only the line feed, so a script with CRLF endings would otherwise carry a
    // carriage return in the last field, and "fail" rules would no longer match their call.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
      // Empty fields are kept, as the rules are read by position. "a", tab, tab, "b" gives three
      // fields, the middle one empty, and a trailing tab gives one last empty field.
      const std::size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    rules.push_back(std::move(fields));
  }
  return rules;
}

// Text without leading digits gives 0, and a value too large for 64 bits gives the largest one.
// With base 16, "2000" is 0x2000, or 8192.
std::uint64_t Number(const std::string& text, int base = 10) { return std::strtoull(text.c_str(), nullptr, base); }

GUID GuidOf(const std::string& text) {
  GUID id{};
  Common::GuidFromText(&id, text.c_str());
  return id;
}

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Guards the initialisation count, the observations and the journal.
std::mutex g_mutex;
int g_initialized = 0;

// The caller must hold g_mutex. It is not recursive, so code that already holds it has to call
// this function, as Journal would lock it a second time.
void JournalLocked(const std::vector<std::string>& fields) {
  std::string line;
  for (const std::string& f : fields) line += (line.empty() ? "" : "\t") + f;
  // Opened and closed for each line, so a test can read the line as soon as the call has returned.
  // Binary mode keeps the line feed as it is.
  std::ofstream out(RootFile(platform::product::tallowmere::kJournalFile), std::ios::app | std::ios::binary);
  out << line << '\n';
}

void Journal(const std::vector<std::string>& fields) {
  std::lock_guard lock(g_mutex);
  JournalLocked(fields);
}

bool Initialized() {
  std::lock_guard lock(g_mutex);
  return g_initialized > 0;
}

bool Fails(const Rules& rules, const char* call) {
  for (const auto& rule : rules) {
    // The rule must have exactly two fields, and the name must match with its case.
    if (rule.size() == 2 && rule[0] == "fail" && rule[1] == call) return true;
  }
  return false;
}

// The first rule with this word and at least `fields` fields, counting the word itself. A shorter
// rule is passed over as if it were absent: an "image" rule needs the word and seven values, hence
// 8. The pointer refers into `rules`, which must outlive it.
const std::vector<std::string>* Rule(const Rules& rules, const char* word, std::size_t fields) {
  for (const auto& rule : rules) {
    if (rule.size() >= fields && rule[0] == word) return &rule;
  }
  return nullptr;
}

Common::Error Failure(Common::LineTag tag, std::uint32_t code, const char16_t* text) {
  return Common::Error(tag, Common::MakeErrorCode(kErrorModule, code), text);
}

// The answer of a call that needs the managers and may be scripted to fail.
Common::Error Checked(const Rules& rules, const char* call) {
  // Initialisation is checked first, so before it a call reports code 1 even if the script also
  // tells it to fail.
  if (!Initialized()) return Failure(0x54616C6C00000001, 1, u"The managers are not initialised.");
  if (Fails(rules, call)) return Failure(0x54616C6C00000002, 2, u"The managers could not complete the call.");
  return {};
}

std::string Outcome(const Common::Error& error) { return error ? "error" : "ok"; }

// One registration of an observer; the observer is held while it lasts.
enum class Watch { kJobs, kProgress };
class Observation;
std::vector<Observation*> g_observations;

class Observation final : public RefCounted {
 public:
  // The handler is referenced before it is listed, since another thread may pick it up as soon as
  // the lock is released. The observation's own count starts at 1, and that reference belongs to
  // the caller.
  Observation(Watch watch, RefCounted* handler, const GUID& job) : watch_(watch), handler_(handler), job_(job) {
    handler_->AddRef();
    std::lock_guard lock(g_mutex);
    g_observations.push_back(this);
  }
  long AddRef() override { return ++count_; }
  long Release() override {
    // The count is copied because the member is gone once the object has been deleted.
    const long left = --count_;
    if (left == 0) delete this;
    return left;
  }

  // The observers of one kind (of one job's progress) with a reference
  // each for the caller, taken under the lock so none goes away meanwhile.
  template <typename H>
  static std::vector<H*> Observers(Watch watch, const GUID* job) {
    std::vector<H*> found;
    std::lock_guard lock(g_mutex);
    for (Observation* o : g_observations) {
      // A null `job` accepts every observation of the kind; job observers are listed with a zero
      // GUID that is not compared.
      if (o->watch_ != watch || (job != nullptr && !SameGuid(o->job_, *job))) continue;
      // This runs with g_mutex held, so a handler's AddRef must not call anything here that
      // journals or registers, or it would deadlock.
      o->handler_->AddRef();
      // The downcast holds because the kind fixes the type: kJobs is registered only with a
      // MonitoringJobHandler and kProgress only with a ProgressHandler.
      found.push_back(static_cast<H*>(o->handler_));
    }
    return found;
  }

 private:
  // Private, so an observation can end only through Release.
  ~Observation() override {
    {
      std::lock_guard lock(g_mutex);
      std::erase(g_observations, this);
      JournalLocked({"EndObservation", watch_ == Watch::kJobs ? "jobs" : "progress"});
    }
    // Released after the lock is dropped and the entry is gone. This may destroy the handler, and
    // a handler that ends another observation while being destroyed needs g_mutex itself.
    handler_->Release();
  }

  std::atomic<long> count_{1};
  Watch watch_;
  RefCounted* handler_;
  GUID job_;
};

template <typename H, typename F>
void Tell(const std::vector<H*>& observers, F notify) {
  for (H* h : observers) notify(h);
}

template <typename H>
void LetGo(const std::vector<H*>& observers) {
  // Gives back the reference that Observers took for each handler; every snapshot needs exactly
  // one such call.
  for (H* h : observers) h->Release();
}

// The job of a run of the image task, told on a thread of the library's own.
void RunJob(const Rules& rules, const GUID& task) {
  const auto* job_rule = Rule(rules, "job", 2);
  const GUID job = job_rule != nullptr ? GuidOf((*job_rule)[1]) : task;
  // Capturing by reference is sound because join keeps this frame alive until the thread is done.
  // The callbacks run without g_mutex, so a handler may register or end observations from inside
  // one.
  std::thread([&] {
    // Taken once for the whole run: a job observer registered during it hears nothing of this job,
    // and one that ends its registration meanwhile still gets the remaining calls.
    auto jobs = Observation::Observers<MonitoringJobHandler>(Watch::kJobs, nullptr);
    Tell(jobs, [&](MonitoringJobHandler* h) { h->JobQueued(job); });
    Tell(jobs, [&](MonitoringJobHandler* h) { h->JobStarted(job, 1); });
    Tell(jobs, [&](MonitoringJobHandler* h) { h->JobStateChanged(job, 2); });
    Tell(jobs, [&](MonitoringJobHandler* h) { h->JobPaused(job); });
    Tell(jobs, [&](MonitoringJobHandler* h) { h->JobResumed(job); });
    // Those that observe this job's progress, now that its start is known.
    auto progress = Observation::Observers<ProgressHandler>(Watch::kProgress, &job);
    Tell(progress, [&](ProgressHandler* h) { h->ProgressStarted(job); });
    for (const auto& rule : rules) {
      if (rule.size() < 5 || rule[0] != "progress") continue;
      Progress p;
      p.mask = static_cast<std::uint32_t>(Number(rule[1], 16));
      p.total = static_cast<std::uint32_t>(Number(rule[2]));
      p.current = static_cast<std::uint32_t>(Number(rule[3]));
      p.start_time = std::strtoll(rule[4].c_str(), nullptr, 10);
      if (rule.size() > 5) p.operation = platform::ToUtf16(rule[5]);
      Tell(progress, [&](ProgressHandler* h) { h->ProgressChanged(p); });
      // Both the bit and a text are needed. Mask "2000" with the operation "Copy" sends
      // ProgressChanged and then ProgressMessage("Copy"); mask "1" with the same text sends
      // ProgressChanged alone.
      if ((p.mask & kProgressOperation) != 0 && !p.operation.empty()) {
        Tell(progress, [&](ProgressHandler* h) { h->ProgressMessage(p.operation); });
      }
    }
    LetGo(progress);
    // Without a "finish" rule the call returns with the job still unfinished for its observers,
    // and a later StopJob can report the end.
    if (Rule(rules, "finish", 1) != nullptr) Tell(jobs, [&](MonitoringJobHandler* h) { h->JobFinished(job); });
    LetGo(jobs);
  }).join();
}

// The image task's id, when the script has one and it is `task`.
bool IsImageTask(const Rules& rules, const GUID& task) {
  const auto* image = Rule(rules, "image", 8);
  return image != nullptr && SameGuid(GuidOf((*image)[1]), task);
}

Common::Error Unused(const char* manager, int slot) {
  // The attempt is journalled, for example as "TaskManager.Slot3", so a test can see that a caller
  // reached an unserved slot.
  Journal({std::string(manager) + ".Slot" + std::to_string(slot)});
  return Failure(0x54616C6C00000005, 5, u"The operation is not served by this library.");
}

class Jobs final : public JobManager {
 public:
  Common::Error Slot1() override { return Unused("JobManager", 1); }
  Common::Error SetMode(std::uint32_t mode) override {
    // Journalled before the check and without an outcome, unlike Start and Stop.
    Journal({"SetMode", std::to_string(mode)});
    return Checked(ReadScript(), "SetMode");
  }
};

class Cdp final : public CdpManager {
 public:
  Common::Error Slot1() override { return Unused("CdpManager", 1); }
  Common::Error Start() override { return Switch("Start"); }
  Common::Error Stop() override { return Switch("Stop"); }

 private:
  static Common::Error Switch(const char* call) {
    const Rules rules = ReadScript();
    Common::Error error = Checked(rules, call);
    // Starting or stopping changes no state: the running flag that GetCDPBackupInfo reports comes
    // from the script alone.
    if (!error && Rule(rules, "cdp", 7) == nullptr) {
      error = Failure(0x54616C6C00000003, 3, u"There is no continuous-protection task.");
    }
    Journal({call, Outcome(error)});
    return error;
  }
};

class Tasks final : public TaskManager {
 public:
  Common::Error Slot1() override { return Unused("TaskManager", 1); }
  Common::Error Slot2() override { return Unused("TaskManager", 2); }
  Common::Error Slot3() override { return Unused("TaskManager", 3); }
  Common::Error Slot4() override { return Unused("TaskManager", 4); }
  Common::Error Slot5() override { return Unused("TaskManager", 5); }
  Common::Error Slot6() override { return Unused("TaskManager", 6); }
  Common::Error Slot7() override { return Unused("TaskManager", 7); }
  Common::Error Slot8() override { return Unused("TaskManager", 8); }
  Common::Error RunTask(const GUID& task) override {
    const Rules rules = ReadScript();
    Common::Error error = Checked(rules, "RunTask");
    if (!error && !IsImageTask(rules, task)) error = Failure(0x54616C6C00000004, 4, u"There is no such task.");
    // Written before the job runs, so the RunTask line comes ahead of lines that the handlers
    // cause, such as an ObserveProgress made from JobStarted.
    Journal({"RunTask", Common::GuidToString(task), Outcome(error)});
    if (!error) RunJob(rules, task);
    return error;
  }
};

class Observe final : public ObserveManager {
 public:
  RefCounted* ObserveJobs(MonitoringJobHandler* handler) override {
    // A null handler is still journalled here, whereas ObserveProgress returns before its line
    // because it has to ask the handler for its detail kinds.
    Journal({"ObserveJobs"});
    return handler != nullptr ? new Observation(Watch::kJobs, handler, GUID{}) : nullptr;
  }
  RefCounted* ObserveProgress(const GUID& job, ProgressHandler* handler) override {
    if (handler == nullptr) return nullptr;
    Journal({"ObserveProgress", Common::GuidToString(job), std::to_string(handler->DetailKinds().size())});
    return new Observation(Watch::kProgress, handler, job);
  }
  Common::Error StopJob(const GUID& task) override {
    const Rules rules = ReadScript();
    Common::Error error = Checked(rules, "StopJob");
    if (!error && !IsImageTask(rules, task)) error = Failure(0x54616C6C00000006, 4, u"There is no such task.");
    Journal({"StopJob", Common::GuidToString(task), Outcome(error)});
    if (error) return error;
    const auto* job_rule = Rule(rules, "job", 2);
    // The same choice of id as in RunJob, so that observers see the finish under the id they were
    // given at the start.
    const GUID job = job_rule != nullptr ? GuidOf((*job_rule)[1]) : task;
    std::thread([&] {
      auto jobs = Observation::Observers<MonitoringJobHandler>(Watch::kJobs, nullptr);
      Tell(jobs, [&](MonitoringJobHandler* h) { h->JobFinished(job); });
      LetGo(jobs);
    }).join();
    return {};
  }
};

class Features final : public FeatureManager {
 public:
  bool IsFeatureEnabled(const std::string& feature) override {
    bool enabled = false;
    // Before initialisation the answer is false without a look at the script, and the call is
    // journalled all the same.
    if (Initialized()) {
      for (const auto& rule : ReadScript()) {
        if (rule.size() == 2 && rule[0] == "feature" && rule[1] == feature) enabled = true;
      }
    }
    Journal({"IsFeatureEnabled", feature, enabled ? "true" : "false"});
    return enabled;
  }
};

}  // namespace

#define TALLOWMERE_EXPORT extern "C" __attribute__((visibility("default")))

TALLOWMERE_EXPORT Common::Error InitializeManagers(std::uint32_t mask) {
  Common::Error error;
  // Checked outside the lock, and with Fails rather than Checked, which would refuse the very call
  // that initialises.
  if (Fails(ReadScript(), "InitializeManagers")) {
    error = Failure(0x54616C6C00000007, 2, u"The managers could not be initialised.");
  }
  // Eight hexadecimal digits and the terminator: a mask of 0x5 is written as "00000005".
  char text[9];
  std::snprintf(text, sizeof text, "%08X", mask);
  std::lock_guard lock(g_mutex);
  // A failed call adds nothing to the count. After two successful calls, the managers stay usable
  // until the second UninitializeManagers.
  if (!error) ++g_initialized;
  JournalLocked({"InitializeManagers", text, Outcome(error)});
  return error;
}

// One initialisation fewer; more calls than initialisations change nothing.
TALLOWMERE_EXPORT void UninitializeManagers() {
  std::lock_guard lock(g_mutex);
  if (g_initialized > 0) --g_initialized;
  JournalLocked({"UninitializeManagers"});
}

TALLOWMERE_EXPORT JobManager& GetJobManager() {
  // Built on first use and shared by all callers. The getter itself needs no initialisation; the
  // manager's calls check for it.
  static Jobs manager;
  return manager;
}

TALLOWMERE_EXPORT CdpManager& GetCdpManager() {
  static Cdp manager;
  return manager;
}

TALLOWMERE_EXPORT TaskManager& GetTaskManager() {
  static Tasks manager;
  return manager;
}

TALLOWMERE_EXPORT ObserveManager& GetObserveManager() {
  static Observe manager;
  return manager;
}

TALLOWMERE_EXPORT FeatureManager& GetFeatureManager() {
  static Features manager;
  return manager;
}

TALLOWMERE_EXPORT Common::Error GetImageBackupInfo(ImageTaskInfo& info) {
  const Rules rules = ReadScript();
  Common::Error error = Checked(rules, "GetImageBackupInfo");
  if (!error) {
    // Cleared only on success, so an error leaves the caller's record untouched, while a script
    // without an image rule gives `exists` as false instead of old values.
    info = ImageTaskInfo{};
    if (const auto* r = Rule(rules, "image", 8)) {
      const auto& f = *r;
      info = {true,
              GuidOf(f[1]),
              platform::ToUtf16(f[2]),
              platform::ToUtf16(f[3]),
              Number(f[4]),
              static_cast<std::uint32_t>(Number(f[5])),
              Number(f[6]),
              f[7] == "1"};
    }
  }
  Journal({"GetImageBackupInfo", Outcome(error)});
  return error;
}

TALLOWMERE_EXPORT Common::Error GetCDPBackupInfo(CDPTaskInfo& info) {
  const Rules rules = ReadScript();
  Common::Error error = Checked(rules, "GetCDPBackupInfo");
  if (!error) {
    info = CDPTaskInfo{};
    if (const auto* r = Rule(rules, "cdp", 7)) {
      const auto& f = *r;
      info = {true,
              platform::ToUtf16(f[1]),
              platform::ToUtf16(f[2]),
              Number(f[3]),
              static_cast<std::uint32_t>(Number(f[4])),
              Number(f[5]),
              f[6] == "1"};
    }
  }
  Journal({"GetCDPBackupInfo", Outcome(error)});
  return error;
}

// The archives whose local path is `path`, compared as Windows compares
// paths: without regard to case.
TALLOWMERE_EXPORT Common::Error GetVersionsByLocalPath(const std::u16string& path, std::uint32_t flags,
                                                       std::vector<VersionsInfo>& list) {
  const Rules rules = ReadScript();
  Common::Error error = Checked(rules, "GetVersionsByLocalPath");
  if (!error) {
    for (const auto& rule : rules) {
      if (rule.size() < 5 || rule[0] != "archive" || !platform::EqualsNoCase(platform::ToUtf16(rule[1]), path)) {
        continue;
      }
      VersionsInfo archive{
          static_cast<std::uint32_t>(Number(rule[2])), platform::ToUtf16(rule[3]), platform::ToUtf16(rule[4]), {}};
      // Fields from the sixth on are revision numbers, each given a time of 0. A rule ending in
      // "5" and "7" gives two revisions in that order, and a rule of five fields gives an archive
      // with none.
      for (std::size_t i = 5; i < rule.size(); ++i) archive.revisions.push_back({Number(rule[i]), 0});
      // Added after whatever the caller's list already holds, in script order.
      list.push_back(std::move(archive));
    }
  }
  Journal({"GetVersionsByLocalPath", platform::ToUtf8(path), std::to_string(flags), Outcome(error)});
  return error;
}
