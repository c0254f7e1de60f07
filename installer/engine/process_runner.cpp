// Starting a helper program and reading its exit code.
#include "installer/engine/process_runner.h"

#include <utility>

#include "foundation/message_catalogue.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/thread.h"
#include "platform/win32/kernel/waitable.h"
#include "platform/win32/processes/process.h"

namespace {

// Starts a child process, optionally waits for it and keeps its exit code. Flags given at
// construction decide whether the run itself blocks, and whether destruction waits for or ends a
// process still held. The base class handles the waiting, the handle and the errors, while the
// derived class supplies only the call that creates the process. A completed waiting run gives up
// the handle, so the destructor then has nothing to act on.
constexpr Common::LineTag kTagRunnerStillHeld = 0x5C1E7A0100000001;
constexpr Common::LineTag kTagRunnerStartFailed = 0x5C1E7A0100000002;
constexpr Common::LineTag kTagRunnerExitCodeFailed = 0x5C1E7A0100000003;
constexpr Common::LineTag kTagRunnerStillActive = 0x5C1E7A0100000004;

// Returns the error instead of throwing it, so both callers throw with their own tag; there is no
// Win32 cause, as no system call has failed.
Common::Error ChildStillRunning(Common::LineTag tag) {
  return Common::Error(tag, kErrorChildProcessRunning, Common::CatalogueText(Common::TextId::ChildProcessStillRunning));
}

[[noreturn]] void ThrowRunnerError(Common::LineTag tag, std::uint32_t code, Common::TextId text) {
  // Read before anything else, because looking up the text or building the error could overwrite
  // the thread's last error.
  const DWORD last_error = GetLastError();
  Common::Error error(tag, code, Common::CatalogueText(text));
  error.AddWin32Cause(static_cast<std::int32_t>(last_error));
  throw error;
}

DWORD RunnerPriorityClass(std::uint32_t priority) {
  switch (priority) {
    case 0:
      return IDLE_PRIORITY_CLASS;
    case 2:
      return HIGH_PRIORITY_CLASS;
    default:
      return NORMAL_PRIORITY_CLASS;
  }
}

}  // namespace

ProcessRunnerWinBase::ProcessRunnerWinBase(std::u16string command_line, std::u16string working_folder,
                                           std::uint32_t flags, std::uint32_t priority)
    : command_line_(std::move(command_line)),
      working_folder_(std::move(working_folder)),
      flags_(flags),
      priority_(priority) {}

// With both flags set the wait comes first, so the process has normally ended by itself before
// termination is asked for.
ProcessRunnerWinBase::~ProcessRunnerWinBase() {
  if ((flags_ & kWaitAtEnd) != 0 && process_) WaitForSingleObject(process_->Get(), INFINITE);
  if ((flags_ & kTerminateAtEnd) != 0) Terminate();
}

void ProcessRunnerWinBase::Run() {
  // Applies only to waiting runners. Without kWaitInRun a further run replaces the held handle,
  // and the earlier program goes on unwatched.
  if ((flags_ & kWaitInRun) != 0 && process_) throw ChildStillRunning(kTagRunnerStillHeld);
  // Cleared before the start, so a failed start does not leave the previous run's code to be read.
  exit_code_ = 0;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  if (!StartProcess(&startup, &started)) {
    ThrowRunnerError(kTagRunnerStartFailed, kErrorChildProcessStart, Common::TextId::ChildProcessRunFailed);
  }
  // The holder takes over the process handle here and closes it when it is reset or replaced.
  process_ = std::make_shared<Mivo::HandleHolder>(started.hProcess);
  // Only the process is watched; its first thread is of no use here.
  if (started.hThread != nullptr) CloseHandle(started.hThread);
  if ((flags_ & kWaitInRun) == 0) return;
  if (WaitForSingleObject(process_->Get(), INFINITE) != WAIT_OBJECT_0) return;
  DWORD code = 0;
  if (!GetExitCodeProcess(process_->Get(), &code)) {
    ThrowRunnerError(kTagRunnerExitCodeFailed, kErrorChildProcessExitCode, Common::TextId::ChildProcessExitCodeFailed);
  }
  // STILL_ACTIVE is the ordinary value 259, so a program that itself ends with 259 raises this
  // error too.
  if (code == STILL_ACTIVE) throw ChildStillRunning(kTagRunnerStillActive);
  exit_code_ = code;
  // Letting go of the handle marks the run as complete, which allows the same runner to run again.
  process_.reset();
}

void ProcessRunnerWinBase::Terminate() {
  // Does not wait for the end and keeps the handle, so the process still counts as held
  // afterwards.
  if (process_) TerminateProcess(process_->Get(), 0xFFFFFFFFu);
}

std::uint32_t ProcessRunnerWinBase::GetExitCode() { return exit_code_; }

bool ProcessRunnerWin::StartProcess(STARTUPINFOW* startup, PROCESS_INFORMATION* started) {
  // CreateProcessW may write into the command line it is given.
  std::u16string line = command_line();
  return CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, RunnerPriorityClass(priority()), nullptr,
                        working_folder().empty() ? nullptr : working_folder().c_str(), startup, started) != FALSE;
}

namespace NorvaleInstaller {

std::unique_ptr<ProcessRunnerWin> CreateProcessRunner(const std::u16string& command_line,
                                                      const std::u16string& working_folder, std::uint32_t flags,
                                                      std::uint32_t priority) {
  return std::make_unique<ProcessRunnerWin>(command_line, working_folder, flags, priority);
}

}  // namespace NorvaleInstaller
