// Processes over posix_spawn and /proc, as kernel objects of the one table.
#include "platform/win32/processes/process.h"
#include "platform/win32/processes/startup_info.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/win32/files/console.h"
#include "platform/win32/files/file.h"
#include "platform/win32/files/program_table.h"
#include "platform/win32/kernel/code_page.h"
#include "platform/win32/kernel/command_line_rules.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/handle_table.h"
#include "platform/win32/kernel/host_error.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/kernel/program_file.h"
#include "platform/win32/kernel/system_info.h"
#include "platform/win32/kernel/thread.h"
#include "platform/win32/kernel/waitable.h"
#include "platform/win32/processes/process_table.h"

extern char** environ;

namespace platform {
namespace {

// What this process knows of one host process; shared by every handle of
// it, so an exit code read or set through one handle is seen through all.
// The fields after `pid` are guarded by the dispatcher's lock.
struct ProcessState {
  DWORD pid = 0;
  bool child = false;            // started here, so this process reaps it
  std::uint64_t start_time = 0;  // tells the process from a later one with its id
  bool ended = false;
  DWORD exit_code = STILL_ACTIVE;
  bool terminating = false;
  DWORD terminate_code = 0;

  ~ProcessState();

  // Looks whether the process has ended; the dispatcher's lock is held.
  void Refresh() {
    if (ended) return;
    if (child) {
      int status = 0;
      pid_t got = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
      if (got == 0) return;
      ended = true;
      if (got < 0) {
        exit_code = terminating ? terminate_code : 0;
      } else if (terminating) {
        exit_code = terminate_code;
      } else if (WIFEXITED(status)) {
        exit_code = TakeRecordedExitCode(static_cast<DWORD>(pid), WEXITSTATUS(status))
                        .value_or(static_cast<DWORD>(WEXITSTATUS(status)));
      } else {
        // Ended by a host signal: the shells' convention.
        exit_code = 128 + static_cast<DWORD>(WTERMSIG(status));
      }
      return;
    }
    HostProcessStatus host = QueryHostProcess(pid);
    if (host.alive && host.start_time == start_time) return;
    ended = true;
    // The exit code of a process this one did not start is not visible on
    // this machine, unless it was ended from here.
    exit_code = terminating ? terminate_code : 0;
  }
};

// Recursive: a state can be dropped (and its destructor run) while held.
std::recursive_mutex g_states_mutex;
std::map<DWORD, std::weak_ptr<ProcessState>>& States() {
  static auto* states = new std::map<DWORD, std::weak_ptr<ProcessState>>;
  return *states;
}
// Children whose handles all closed before they ended; reaped later so
// they do not linger as zombies.
std::vector<pid_t>& Unreaped() {
  static auto* list = new std::vector<pid_t>;
  return *list;
}

void ReapLeftovers() {
  std::lock_guard lock(g_states_mutex);
  auto& list = Unreaped();
  for (auto it = list.begin(); it != list.end();) {
    if (::waitpid(*it, nullptr, WNOHANG) != 0) {
      it = list.erase(it);
    } else {
      ++it;
    }
  }
}

ProcessState::~ProcessState() {
  if (child && !ended) {
    std::lock_guard lock(g_states_mutex);
    Unreaped().push_back(static_cast<pid_t>(pid));
  }
}

// The state of a host process shared by this process's handles.
std::shared_ptr<ProcessState> StateFor(DWORD pid, bool child, std::uint64_t start_time) {
  std::lock_guard lock(g_states_mutex);
  auto& states = States();
  if (auto it = states.find(pid); it != states.end()) {
    if (auto existing = it->second.lock(); existing && existing->start_time == start_time) return existing;
  }
  auto state = std::make_shared<ProcessState>();
  state->pid = pid;
  state->child = child;
  state->start_time = start_time;
  states[pid] = state;
  return state;
}

// An existing state for the id, whatever the host says now: a process whose
// handles are still open stays reachable after it ended, as on Windows.
std::shared_ptr<ProcessState> ExistingState(DWORD pid) {
  std::lock_guard lock(g_states_mutex);
  auto it = States().find(pid);
  return it == States().end() ? nullptr : it->second.lock();
}

class ProcessObject : public WaitableObject {
 public:
  ProcessObject(std::shared_ptr<ProcessState> state, DWORD access) : state_(std::move(state)), access_(access) {}
  const char* KindName() const override { return "Process"; }
  bool Ready(DWORD) const override {
    state_->Refresh();
    return state_->ended;
  }
  bool Acquire(DWORD, bool*) override { return true; }
  void Unacquire(DWORD) override {}
  // No notification reports a host process's end.
  bool NeedsPolling() const override { return true; }

  const std::shared_ptr<ProcessState>& state() const { return state_; }
  DWORD access() const { return access_; }

 private:
  std::shared_ptr<ProcessState> state_;
  DWORD access_;
};

// The primary thread of a started process: it ends with the process. A
// process started suspended is stopped by the host before its program runs
// and continued when this thread is resumed.
class ProcessThreadObject : public ThreadObject {
 public:
  ProcessThreadObject(DWORD id, std::shared_ptr<ProcessState> state, bool suspended)
      : ThreadObject(id), state_(std::move(state)) {
    suspend_count_ = suspended ? 1 : 0;
  }
  bool Ready(DWORD) const override {
    state_->Refresh();
    return state_->ended;
  }
  bool NeedsPolling() const override { return true; }
  bool Resumed(DWORD* error) override {
    if (::kill(static_cast<pid_t>(state_->pid), SIGCONT) == 0) return true;
    *error = errno == ESRCH ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(errno, "kill", "");
    return false;
  }

 private:
  std::shared_ptr<ProcessState> state_;
};

bool HasExtension(std::u16string_view name) {
  std::size_t sep = name.find_last_of(u"\\/");
  std::size_t dot = name.rfind(u'.');
  return dot != std::u16string_view::npos && (sep == std::u16string_view::npos || dot > sep);
}

bool IsRegularFile(const std::string& host) {
  struct stat st {};
  return ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct Program {
  DWORD error = 0;
  std::string host;
  std::u16string windows;
};

// Finds the program a start names. A name with a path is taken as it
// stands; a bare name is looked for in the program's own folder and the
// system folders only: never in the current directory nor along PATH, so a
// file planted there cannot stand in for the program.
Program FindProgram(std::u16string_view name, bool add_extension) {
  Program p;
  if (name.empty()) {
    p.error = ERROR_FILE_NOT_FOUND;
    return p;
  }
  std::u16string file(name);
  if (add_extension && !HasExtension(file)) file += u".exe";
  std::vector<std::u16string> candidates;
  if (name.find_first_of(u"\\/:") != std::u16string_view::npos) {
    candidates.push_back(file);
  } else {
    std::u16string own = HostToWindowsPath(ProgramHostPath());
    std::size_t sep = own.rfind(u'\\');
    if (sep != std::u16string::npos) candidates.push_back(own.substr(0, sep) + u"\\" + file);
    candidates.push_back(SpecialFolderPath(SpecialFolder::System) + u"\\" + file);
    candidates.push_back(SpecialFolderPath(SpecialFolder::Windows) + u"\\" + file);
  }
  p.error = ERROR_FILE_NOT_FOUND;
  for (const auto& candidate : candidates) {
    MappedPath m = MapPath(candidate);
    if (m.error != 0) {
      p.error = m.error;
      continue;
    }
    if (m.exists && IsRegularFile(m.host)) {
      p.error = 0;
      p.host = m.host;
      p.windows = m.windows;
      return p;
    }
    p.error = m.exists ? ERROR_ACCESS_DENIED : (m.parent_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
  }
  return p;
}

std::u16string FileNameOf(std::u16string_view windows_path) {
  std::size_t sep = windows_path.rfind(u'\\');
  return std::u16string(sep == std::u16string_view::npos ? windows_path : windows_path.substr(sep + 1));
}

// The host path of the installed file a process was started as, when it
// runs a built program in its place; set for that one process and never
// handed on to its own children.
constexpr std::string_view kImageSetting = "PLATFORM_IMAGE=";

// Settings that belong to one process alone: its image and its start-up
// record.
bool IsOwnSetting(std::string_view assignment) {
  return assignment.rfind(kImageSetting, 0) == 0 || assignment.rfind(kStartupSettingPrefix, 0) == 0;
}

bool IsMachineSetting(std::string_view assignment) {
  return assignment.rfind("PLATFORM_", 0) == 0 && !IsOwnSetting(assignment);
}

// The child's environment: the block given (UTF-16 or ANSI, "name=value"
// texts ending with an empty one), or this process's own. Entries for the
// drives' current directories ("=C:=C:\x") have no host form.
std::vector<std::string> ChildEnvironment(LPVOID block, bool unicode) {
  std::vector<std::string> out;
  if (block == nullptr) {
    for (char** e = environ; *e != nullptr; ++e) {
      if (!IsOwnSetting(*e)) out.emplace_back(*e);
    }
    return out;
  }
  std::vector<std::u16string> entries;
  if (unicode) {
    const char16_t* p = static_cast<const char16_t*>(block);
    while (*p != 0) {
      std::u16string entry(p);
      p += entry.size() + 1;
      entries.push_back(std::move(entry));
    }
  } else {
    const char* p = static_cast<const char*>(block);
    while (*p != 0) {
      std::string entry(p);
      p += entry.size() + 1;
      int n = MultiByteToWideChar(CP_ACP, 0, entry.data(), static_cast<int>(entry.size()), nullptr, 0);
      std::u16string wide(static_cast<std::size_t>(n), u'\0');
      if (n > 0) MultiByteToWideChar(CP_ACP, 0, entry.data(), static_cast<int>(entry.size()), wide.data(), n);
      entries.push_back(std::move(wide));
    }
  }
  for (const auto& entry : entries) {
    if (entry.empty() || entry[0] == u'=' || entry.find(u'=') == std::u16string::npos) continue;
    std::string text = ToUtf8(entry);
    if (text.rfind("PLATFORM_", 0) != 0) out.push_back(std::move(text));
  }
  for (char** e = environ; *e != nullptr; ++e) {
    if (IsMachineSetting(*e)) out.emplace_back(*e);
  }
  return out;
}

DWORD SpawnError(int err, const std::string& host) {
  if (err == ENOEXEC) return ERROR_BAD_EXE_FORMAT;
  return Win32ErrorFromErrno(err, "posix_spawn", host);
}

struct SpawnResources {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnResources() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnResources() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

// What the child gets besides its program, arguments and environment.
struct SpawnPlan {
  std::string directory;           // empty: this process's own
  int std_fds[3] = {-1, -1, -1};   // host descriptors for 0, 1 and 2; -1 keeps them
  bool std_null[3] = {false, false, false};  // the null device in their place
  bool new_group = false;
};

// The host descriptor behind a handle passed as a standard handle; -1 with
// *error when the handle is no file or stream of this process.
int StdHandleFd(HANDLE handle, DWORD* error) {
  std::shared_ptr<KernelObject> object = HandleTable::Instance().Lookup(handle);
  if (object) {
    if (auto file = std::dynamic_pointer_cast<FileObject>(object)) return file->fd();
    if (auto stream = std::dynamic_pointer_cast<StdStreamObject>(object)) return stream->fd();
  }
  *error = ERROR_INVALID_HANDLE;
  return -1;
}

const int kDefaultSignals[] = {SIGPIPE, SIGINT, SIGTERM};

pid_t SpawnRunning(const std::string& program, const SpawnPlan& plan, char* const* argv, char* const* envp,
                   int* err) {
  SpawnResources spawn;
  if (!plan.directory.empty()) posix_spawn_file_actions_addchdir_np(&spawn.actions, plan.directory.c_str());
  for (int i = 0; i < 3; ++i) {
    if (plan.std_null[i]) {
      posix_spawn_file_actions_addopen(&spawn.actions, i, "/dev/null", O_RDWR, 0);
    } else if (plan.std_fds[i] >= 0) {
      posix_spawn_file_actions_adddup2(&spawn.actions, plan.std_fds[i], i);
    }
  }
  short spawn_flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&spawn.attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : kDefaultSignals) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&spawn.attributes, &defaults);
  if (plan.new_group) {
    spawn_flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&spawn.attributes, 0);
  }
  posix_spawnattr_setflags(&spawn.attributes, spawn_flags);
  pid_t pid = 0;
  *err = ::posix_spawn(&pid, program.c_str(), &spawn.actions, &spawn.attributes, argv, envp);
  return *err == 0 ? pid : -1;
}

// A program the host can start: executable, and an ELF image or a script.
DWORD CheckRunnable(const std::string& program) {
  if (::access(program.c_str(), X_OK) != 0) return ERROR_ACCESS_DENIED;
  int fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Win32ErrorFromErrno(errno, "open", program);
  char magic[4] = {};
  ssize_t n = ::read(fd, magic, sizeof magic);
  ::close(fd);
  const bool elf = n == 4 && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
  const bool script = n >= 2 && magic[0] == '#' && magic[1] == '!';
  return elf || script ? 0 : ERROR_BAD_EXE_FORMAT;
}

// Starts the child stopped before its program's first instruction: the
// fork stops itself and only then runs the program, once continued. Between
// fork and exec the child calls only what is safe in a copy of a threaded
// process.
pid_t SpawnStopped(const std::string& program, const SpawnPlan& plan, char* const* argv, char* const* envp,
                   DWORD* error) {
  if ((*error = CheckRunnable(program)) != 0) return -1;
  const char* directory = plan.directory.empty() ? nullptr : plan.directory.c_str();
  pid_t pid = ::fork();
  if (pid < 0) {
    *error = Win32ErrorFromErrno(errno, "fork", program);
    return -1;
  }
  if (pid == 0) {
    if (directory != nullptr && ::chdir(directory) != 0) ::_exit(127);
    for (int i = 0; i < 3; ++i) {
      if (plan.std_null[i]) {
        int null = ::open("/dev/null", O_RDWR);
        if (null < 0 || ::dup2(null, i) < 0) ::_exit(127);
        if (null != i) ::close(null);
      } else if (plan.std_fds[i] >= 0 && plan.std_fds[i] != i) {
        if (::dup2(plan.std_fds[i], i) < 0) ::_exit(127);
      } else if (plan.std_fds[i] == i) {
        ::fcntl(i, F_SETFD, 0);  // dup2 onto itself would leave close-on-exec set
      }
    }
    if (plan.new_group) ::setpgid(0, 0);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    for (int signal : kDefaultSignals) ::sigaction(signal, &plain, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::kill(::getpid(), SIGSTOP);
    ::execve(program.c_str(), argv, envp);
    ::_exit(127);
  }
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid, &status, WUNTRACED);
  } while (got < 0 && errno == EINTR);
  if (got == pid && WIFSTOPPED(status)) return pid;
  // It ended before it stopped: its directory or handles could not be set.
  if (got != pid) ::kill(pid, SIGKILL), ::waitpid(pid, nullptr, 0);
  *error = ERROR_DIRECTORY;
  return -1;
}

std::shared_ptr<ProcessObject> LookupProcess(HANDLE handle) {
  return HandleTable::Instance().LookupAs<ProcessObject>(handle);
}

// A module of a snapshot's module list: the program file of the process.
struct SnapshotModule {
  DWORD pid = 0;
  HMODULE handle = nullptr;
  std::u16string path;
};

class SnapshotObject : public KernelObject {
 public:
  SnapshotObject(std::vector<ProcessRecord> processes, std::vector<SnapshotModule> modules)
      : processes_(std::move(processes)), modules_(std::move(modules)) {}
  const char* KindName() const override { return "Snapshot"; }

  BOOL Fill(LPPROCESSENTRY32W entry, bool first) {
    if (entry == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (entry->dwSize < sizeof(PROCESSENTRY32W)) return Fail(ERROR_BAD_LENGTH);
    std::lock_guard lock(mutex_);
    if (first) next_ = 0;
    if (next_ >= processes_.size()) return Fail(ERROR_NO_MORE_FILES);
    const ProcessRecord& r = processes_[next_++];
    DWORD size = entry->dwSize;
    std::memset(entry, 0, sizeof(PROCESSENTRY32W));
    entry->dwSize = size;
    entry->th32ProcessID = r.pid;
    entry->th32ParentProcessID = r.parent;
    entry->cntThreads = 1;
    entry->pcPriClassBase = 8;
    std::size_t n = std::min<std::size_t>(r.image_name.size(), MAX_PATH - 1);
    std::memcpy(entry->szExeFile, r.image_name.data(), n * sizeof(WCHAR));
    return TRUE;
  }

  BOOL FillModule(LPMODULEENTRY32W entry) {
    if (entry == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (entry->dwSize < sizeof(MODULEENTRY32W)) return Fail(ERROR_BAD_LENGTH);
    if (modules_.empty()) return Fail(ERROR_NO_MORE_FILES);
    const SnapshotModule& m = modules_.front();
    DWORD size = entry->dwSize;
    std::memset(entry, 0, sizeof(MODULEENTRY32W));
    entry->dwSize = size;
    entry->th32ModuleID = 1;
    entry->th32ProcessID = m.pid;
    entry->GlblcntUsage = 0xFFFF;
    entry->ProccntUsage = 0xFFFF;
    entry->hModule = m.handle;
    std::u16string_view name = m.path;
    std::size_t sep = name.rfind(u'\\');
    if (sep != std::u16string_view::npos) name.remove_prefix(sep + 1);
    std::size_t n = std::min<std::size_t>(name.size(), MAX_MODULE_NAME32);
    std::memcpy(entry->szModule, name.data(), n * sizeof(WCHAR));
    n = std::min<std::size_t>(m.path.size(), MAX_PATH - 1);
    std::memcpy(entry->szExePath, m.path.data(), n * sizeof(WCHAR));
    return TRUE;
  }

 private:
  std::mutex mutex_;
  std::vector<ProcessRecord> processes_;
  std::vector<SnapshotModule> modules_;
  std::size_t next_ = 0;
};

}  // namespace
}  // namespace platform

using namespace platform;

namespace platform {
namespace {

// CreateProcessW's work, for a child in `session`: the caller's own unless
// the service control manager starts a service.
BOOL StartProcess(LPCWSTR application_name, LPWSTR command_line, DWORD creation_flags, LPVOID environment,
                  LPCWSTR current_directory, LPSTARTUPINFOW startup_info, LPPROCESS_INFORMATION process_information,
                  std::optional<DWORD> session) {
  if (startup_info == nullptr || process_information == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (application_name == nullptr && command_line == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  ReapLeftovers();

  // Without a command line, the application name is the command line.
  std::u16string line = command_line != nullptr ? std::u16string(command_line)
                                                : QuoteCommandLineArgument(application_name);
  Program program = application_name != nullptr ? FindProgram(application_name, false)
                                                : FindProgram(CommandLineProgram(line), true);
  if (program.error != 0) return Fail(program.error);
  // An installed program file runs the built program it stands for.
  std::string run = program.host;
  std::optional<std::string> built = InstalledProgramFor(program.host);
  if (built) run = *built;

  SpawnPlan plan;
  if (current_directory != nullptr) {
    MappedPath dir = MapPath(current_directory);
    struct stat st {};
    if (dir.error != 0 || !dir.exists || ::stat(dir.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return Fail(ERROR_DIRECTORY);
    }
    plan.directory = dir.host;
  }
  if ((startup_info->dwFlags & STARTF_USESTDHANDLES) != 0) {
    const HANDLE given[3] = {startup_info->hStdInput, startup_info->hStdOutput, startup_info->hStdError};
    for (int i = 0; i < 3; ++i) {
      if (given[i] == nullptr || given[i] == INVALID_HANDLE_VALUE) {
        plan.std_null[i] = true;
        continue;
      }
      DWORD error = 0;
      plan.std_fds[i] = StdHandleFd(given[i], &error);
      if (plan.std_fds[i] < 0) return Fail(error);
    }
  }
  plan.new_group = (creation_flags & CREATE_NEW_PROCESS_GROUP) != 0;

  std::vector<std::string> args;
  for (const auto& arg : SplitCommandLine(line)) args.push_back(ToUtf8(arg));
  if (args.empty()) args.push_back(program.host);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = ChildEnvironment(environment, (creation_flags & CREATE_UNICODE_ENVIRONMENT) != 0);
  if (built) env.push_back(std::string(kImageSetting) + program.host);
  env.push_back(StartupRecordSetting(*startup_info));
  if (session) {
    std::erase_if(env, [](const std::string& e) { return e.rfind("PLATFORM_SESSION=", 0) == 0; });
    env.push_back("PLATFORM_SESSION=" + std::to_string(*session));
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const bool suspended = (creation_flags & CREATE_SUSPENDED) != 0;
  pid_t pid = -1;
  if (suspended) {
    DWORD error = 0;
    pid = SpawnStopped(run, plan, argv.data(), envp.data(), &error);
    if (pid < 0) return Fail(error);
  } else {
    int err = 0;
    pid = SpawnRunning(run, plan, argv.data(), envp.data(), &err);
    if (pid < 0) return Fail(SpawnError(err, run));
  }

  HostProcessStatus host = QueryHostProcess(static_cast<DWORD>(pid));
  ProcessRecord record;
  record.pid = static_cast<DWORD>(pid);
  record.parent = GetCurrentProcessId();
  record.image_name = FileNameOf(program.windows);
  record.image_path = program.windows;
  record.command_line = line;
  record.started_by_layer = true;
  if (session) record.session = *session;
  RecordStartedProcess(record, host.start_time);

  auto state = StateFor(record.pid, true, host.start_time);
  HANDLE process = HandleTable::Instance().Insert(std::make_shared<ProcessObject>(state, PROCESS_ALL_ACCESS));
  HANDLE thread =
      HandleTable::Instance().Insert(std::make_shared<ProcessThreadObject>(record.pid, state, suspended));
  process_information->hProcess = process;
  process_information->hThread = thread;
  process_information->dwProcessId = record.pid;
  process_information->dwThreadId = record.pid;
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace

DWORD StartServiceProcess(std::u16string_view command_line, ServiceProcess* started) {
  std::u16string line(command_line);
  Program program = FindProgram(CommandLineProgram(line), true);
  if (program.error != 0) return program.error;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  constexpr DWORD kServiceSession = 0;
  if (!StartProcess(nullptr, line.data(), 0, nullptr, nullptr, &startup, &info, kServiceSession)) {
    return GetLastError();
  }
  started->pid = info.dwProcessId;
  started->start_time = QueryHostProcess(info.dwProcessId).start_time;
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return 0;
}

}  // namespace platform

BOOL WINAPI CreateProcessW(LPCWSTR application_name, LPWSTR command_line, LPSECURITY_ATTRIBUTES,
                           LPSECURITY_ATTRIBUTES, BOOL, DWORD creation_flags, LPVOID environment,
                           LPCWSTR current_directory, LPSTARTUPINFOW startup_info,
                           LPPROCESS_INFORMATION process_information) {
  if (auto fault = CheckFault("CreateProcessW")) return Fail(*fault);
  return StartProcess(application_name, command_line, creation_flags, environment, current_directory, startup_info,
                      process_information, std::nullopt);
}

BOOL WINAPI CreateProcessA(LPCSTR application_name, LPSTR command_line, LPSECURITY_ATTRIBUTES process_attributes,
                           LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles, DWORD creation_flags,
                           LPVOID environment, LPCSTR current_directory, LPSTARTUPINFOA startup_info,
                           LPPROCESS_INFORMATION process_information) {
  if (auto fault = CheckFault("CreateProcessA")) return Fail(*fault);
  if (startup_info == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  auto widen = [](LPCSTR text) -> std::optional<std::u16string> {
    if (text == nullptr) return std::nullopt;
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::u16string wide(static_cast<std::size_t>(n > 0 ? n : 1), u'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), n);
    wide.resize(wide.size() - 1);
    return wide;
  };
  std::optional<std::u16string> application = widen(application_name);
  std::optional<std::u16string> line = widen(command_line);
  std::optional<std::u16string> directory = widen(current_directory);
  // The record's texts (desktop, title) mean nothing here; its flags, show
  // state and standard handles carry over.
  STARTUPINFOW wide{};
  wide.cb = sizeof wide;
  wide.dwX = startup_info->dwX;
  wide.dwY = startup_info->dwY;
  wide.dwXSize = startup_info->dwXSize;
  wide.dwYSize = startup_info->dwYSize;
  wide.dwFlags = startup_info->dwFlags;
  wide.wShowWindow = startup_info->wShowWindow;
  wide.hStdInput = startup_info->hStdInput;
  wide.hStdOutput = startup_info->hStdOutput;
  wide.hStdError = startup_info->hStdError;
  return CreateProcessW(application ? application->c_str() : nullptr, line ? line->data() : nullptr,
                        process_attributes, thread_attributes, inherit_handles,
                        creation_flags & ~CREATE_UNICODE_ENVIRONMENT, environment,
                        directory ? directory->c_str() : nullptr, &wide, process_information);
}

HANDLE WINAPI OpenProcess(DWORD desired_access, BOOL, DWORD process_id) {
  if (auto fault = CheckFault("OpenProcess")) {
    SetLastErrorInternal(*fault);
    return nullptr;
  }
  if (process_id == 0) {
    SetLastErrorInternal(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<ProcessState> state = ExistingState(process_id);
  if (!state) {
    HostProcessStatus host = QueryHostProcess(process_id);
    if (!host.alive || OfAnotherMachine(process_id)) {
      SetLastErrorInternal(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    constexpr DWORD kHarmless = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;
    if (::geteuid() != 0 && host.uid != ::geteuid() && (desired_access & ~kHarmless) != 0) {
      SetLastErrorInternal(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    state = StateFor(process_id, false, host.start_time);
  }
  return HandleTable::Instance().Insert(std::make_shared<ProcessObject>(state, desired_access));
}

BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exit_code) {
  if (auto fault = CheckFault("GetExitCodeProcess")) return Fail(*fault);
  if (exit_code == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (process == GetCurrentProcess()) {
    *exit_code = STILL_ACTIVE;
    return TRUE;
  }
  auto object = LookupProcess(process);
  if (!object) return FALSE;
  if ((object->access() & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION)) == 0) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  std::lock_guard lock(TheDispatcher().mutex);
  object->state()->Refresh();
  *exit_code = object->state()->exit_code;
  return TRUE;
}

void WINAPI ExitProcess(UINT exit_code) {
  platform::RecordExitCode(static_cast<DWORD>(::getpid()), exit_code);
  std::exit(static_cast<int>(exit_code & 0xFF));
}

BOOL WINAPI TerminateProcess(HANDLE process, UINT exit_code) {
  if (auto fault = CheckFault("TerminateProcess")) return Fail(*fault);
  if (process == GetCurrentProcess()) return Fail(ERROR_CALL_NOT_IMPLEMENTED);
  auto object = LookupProcess(process);
  if (!object) return FALSE;
  if ((object->access() & PROCESS_TERMINATE) == 0) return Fail(ERROR_ACCESS_DENIED);
  const auto& state = object->state();
  {
    std::lock_guard lock(TheDispatcher().mutex);
    state->Refresh();
    if (state->ended) return Fail(ERROR_ACCESS_DENIED);
    if (::kill(static_cast<pid_t>(state->pid), SIGKILL) != 0) {
      return Fail(errno == ESRCH ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(errno, "kill", ""));
    }
    state->terminating = true;
    state->terminate_code = exit_code;
  }
  // The end is prompt after SIGKILL; waiting for it here makes the new exit
  // code visible at once, as callers that wait briefly afterwards expect.
  // Real time: the host's process does not follow the virtual clock.
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard lock(TheDispatcher().mutex);
      state->Refresh();
      if (state->ended) {
        NotifyWaiters();
        break;
      }
    }
    ::usleep(1000);
  }
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

DWORD WINAPI GetProcessId(HANDLE process) {
  if (process == GetCurrentProcess()) return GetCurrentProcessId();
  auto object = LookupProcess(process);
  return object ? object->state()->pid : 0;
}

BOOL WINAPI ProcessIdToSessionId(DWORD process_id, DWORD* session_id) {
  using namespace platform;
  if (auto fault = CheckFault("ProcessIdToSessionId")) return Fail(*fault);
  if (session_id == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::optional<ProcessRecord> record = FindProcess(process_id);
  if (!record) return Fail(ERROR_INVALID_PARAMETER);
  *session_id = record->session;
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

HANDLE WINAPI CreateToolhelp32Snapshot(DWORD flags, DWORD process_id) {
  if (auto fault = CheckFault("CreateToolhelp32Snapshot")) {
    SetLastErrorInternal(*fault);
    return INVALID_HANDLE_VALUE;
  }
  if ((flags & (TH32CS_SNAPPROCESS | TH32CS_SNAPMODULE)) == 0) {
    SetLastErrorInternal(ERROR_CALL_NOT_IMPLEMENTED);
    return INVALID_HANDLE_VALUE;
  }
  std::vector<SnapshotModule> modules;
  if ((flags & TH32CS_SNAPMODULE) != 0) {
    // The module list of a process: its program file (the libraries it
    // loads are not listed).
    SnapshotModule program;
    if (process_id == 0 || process_id == GetCurrentProcessId()) {
      program.pid = GetCurrentProcessId();
      program.handle = ProgramModuleHandle();
      program.path = HostToWindowsPath(ProgramHostPath());
    } else {
      std::optional<ProcessRecord> record = FindProcess(process_id);
      if (!record) {
        SetLastErrorInternal(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      program.pid = process_id;
      program.path = record->image_path;
    }
    modules.push_back(std::move(program));
  }
  std::vector<ProcessRecord> processes;
  if ((flags & TH32CS_SNAPPROCESS) != 0) processes = ListProcesses();
  return HandleTable::Instance().Insert(std::make_shared<SnapshotObject>(std::move(processes), std::move(modules)));
}

BOOL WINAPI Module32FirstW(HANDLE snapshot, LPMODULEENTRY32W entry) {
  if (auto fault = CheckFault("Module32FirstW")) return Fail(*fault);
  auto object = HandleTable::Instance().LookupAs<SnapshotObject>(snapshot);
  if (!object) return FALSE;
  return object->FillModule(entry);
}

BOOL WINAPI Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
  if (auto fault = CheckFault("Process32FirstW")) return Fail(*fault);
  auto object = HandleTable::Instance().LookupAs<SnapshotObject>(snapshot);
  if (!object) return FALSE;
  return object->Fill(entry, true);
}

BOOL WINAPI Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
  if (auto fault = CheckFault("Process32NextW")) return Fail(*fault);
  auto object = HandleTable::Instance().LookupAs<SnapshotObject>(snapshot);
  if (!object) return FALSE;
  return object->Fill(entry, false);
}

namespace platform {
namespace {

// The Windows path of the process's program, for a handle with one of the
// rights in `any_of` and all those in `all_of`; false with the last error set.
bool ProcessImagePath(HANDLE process, DWORD any_of, DWORD all_of, std::u16string* path) {
  DWORD pid = GetCurrentProcessId();
  if (process != GetCurrentProcess()) {
    auto object = LookupProcess(process);
    if (!object) return false;
    if ((object->access() & any_of) == 0 || (object->access() & all_of) != all_of) {
      return Fail(ERROR_ACCESS_DENIED);
    }
    std::lock_guard lock(TheDispatcher().mutex);
    object->state()->Refresh();
    // The image of an ended process is no longer known, as on Windows once
    // its address space is gone.
    if (object->state()->ended) return Fail(ERROR_GEN_FAILURE);
    pid = object->state()->pid;
  }
  if (pid == GetCurrentProcessId()) {
    *path = HostToWindowsPath(ProgramHostPath());
  } else if (std::optional<ProcessRecord> record = FindProcess(pid)) {
    *path = record->image_path;
  }
  return !path->empty() || Fail(ERROR_GEN_FAILURE);
}

}  // namespace
}  // namespace platform

DWORD WINAPI GetModuleFileNameExW(HANDLE process, HMODULE module, LPWSTR name, DWORD size) {
  if (auto fault = CheckFault("GetModuleFileNameExW")) return Fail(*fault);
  if (name == nullptr || size == 0) return Fail(ERROR_INVALID_PARAMETER);
  if (module != nullptr) return Fail(ERROR_INVALID_HANDLE);
  std::u16string path;
  if (!platform::ProcessImagePath(process, PROCESS_QUERY_INFORMATION, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ,
                                  &path)) {
    return 0;
  }
  DWORD copied = static_cast<DWORD>(std::min<std::size_t>(path.size(), size - 1));
  std::memcpy(name, path.data(), copied * sizeof(WCHAR));
  name[copied] = 0;
  SetLastErrorInternal(ERROR_SUCCESS);
  return copied;
}

BOOL WINAPI QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR name, PDWORD size) {
  if (auto fault = CheckFault("QueryFullProcessImageNameW")) return Fail(*fault);
  if (name == nullptr || size == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (flags == PROCESS_NAME_NATIVE) return Fail(ERROR_CALL_NOT_IMPLEMENTED);
  if (flags != 0) return Fail(ERROR_INVALID_PARAMETER);
  std::u16string path;
  if (!platform::ProcessImagePath(process, PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION, 0, &path)) {
    return FALSE;
  }
  if (path.size() + 1 > *size) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(name, path.data(), path.size() * sizeof(WCHAR));
  name[path.size()] = 0;
  *size = static_cast<DWORD>(path.size());
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI GetProcessAffinityMask(HANDLE process, DWORD_PTR* process_mask, DWORD_PTR* system_mask) {
  using namespace platform;
  if (auto fault = CheckFault("GetProcessAffinityMask")) return Fail(*fault);
  if (process_mask == nullptr || system_mask == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  pid_t pid = 0;
  if (process != GetCurrentProcess()) {
    const DWORD id = GetProcessId(process);
    if (id == 0) return Fail(ERROR_INVALID_HANDLE);
    pid = static_cast<pid_t>(id);
  } else {
    // The process's own mask is its first thread's: Linux keeps one per thread.
    pid = ::getpid();
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(pid, sizeof set, &set) != 0) return Fail(ERROR_ACCESS_DENIED);
  const DWORD_PTR machine = MachineProcessorMask();
  DWORD_PTR mask = 0;
  for (int cpu = 0; cpu < 32; ++cpu) {
    if (CPU_ISSET(cpu, &set)) mask |= DWORD_PTR{1} << cpu;
  }
  mask &= machine;
  // A process allowed only processors past the 32 a 32-bit process can
  // name still runs somewhere: it is given as many from the bottom.
  if (mask == 0) {
    const int count = CPU_COUNT(&set);
    mask = count >= 32 ? machine : ((DWORD_PTR{1} << (count > 0 ? count : 1)) - 1) & machine;
  }
  *process_mask = mask;
  *system_mask = machine;
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}
