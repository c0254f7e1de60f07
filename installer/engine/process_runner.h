// Starting a helper program with a command line, optionally waiting for it
// and reading its exit code.
//
// The runner owns the process handle while it holds one; its flags say
// whether `Run` waits for the end and what the destructor does with a
// process that is still held:
//
//   auto runner = NorvaleInstaller::CreateProcessRunner(
//       u"\"C:\\Program Files\\Brenmark\\Tool.exe\" /check", u"", ProcessRunnerWinBase::kWaitInRun, 1);
//   runner->Run();                       // raises a module 0x1FE error on failure
//   std::uint32_t code = runner->GetExitCode();
//
// The command line goes to CreateProcessW as it stands (no application
// name), so the program it names must be quoted when its path holds blanks.
// Everything runs on the caller's thread; a waiting `Run` blocks it until
// the program ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/error.h"
#include "foundation/handle_holder.h"
#include "foundation/non_copyable.h"
#include "installer/engine/mivo_interface.h"
#include "platform/win32/kernel/declared_types.h"

namespace Mivo {

// One owned Win32 handle, closed when its holder ends.
using HandleHolder = Common::HandleHolder;

class Operation : public Interface<Operation, InterfaceDummyBase> {
 public:
  virtual void Run() = 0;
};

class ProcessOperation : public Interface<ProcessOperation, Operation> {
 public:
  // Ends a held process with exit code 0xFFFFFFFF; nothing else changes.
  virtual void Terminate() = 0;
  // The last exit code read; 0 after a start.
  virtual std::uint32_t GetExitCode() = 0;
};

}  // namespace Mivo

// The process runner's errors (module 0x1FE).
inline constexpr std::uint32_t kProcessRunnerModule = 0x1FE;
// "Failed to run a child process."; the Win32 error is the cause.
inline constexpr std::uint32_t kErrorChildProcessStart = Common::MakeErrorCode(kProcessRunnerModule, 1);
// "Failed to get exit code from child process."; the Win32 error is the cause.
inline constexpr std::uint32_t kErrorChildProcessExitCode = Common::MakeErrorCode(kProcessRunnerModule, 2);
// "Cannot get exit code from child process. The process is still running."
inline constexpr std::uint32_t kErrorChildProcessRunning = Common::MakeErrorCode(kProcessRunnerModule, 3);

class ProcessRunnerWinBase : public Mivo::ProcessOperation, public Common::NonCopyable {
 public:
  static constexpr std::uint32_t kWaitInRun = 1;
  static constexpr std::uint32_t kWaitAtEnd = 2;
  static constexpr std::uint32_t kTerminateAtEnd = 4;

  // Priorities: 0 idle, 2 high, any other value normal.
  ProcessRunnerWinBase(std::u16string command_line, std::u16string working_folder, std::uint32_t flags,
                       std::uint32_t priority);
  // With kWaitAtEnd waits for a held process without limit; with
  // kTerminateAtEnd ends it.
  ~ProcessRunnerWinBase() override;

  // Starts the program; with kWaitInRun waits for its end and reads its exit
  // code. Raises kErrorChildProcessRunning when kWaitInRun is set and a
  // process is still held (or the exit code read says it still runs),
  // kErrorChildProcessStart and kErrorChildProcessExitCode with the Win32
  // error as cause.
  void Run() override;
  void Terminate() override;
  std::uint32_t GetExitCode() override;

 protected:
  // Starts the process; false with the last error set on failure.
  virtual bool StartProcess(STARTUPINFOW* startup, PROCESS_INFORMATION* started) = 0;

  const std::u16string& command_line() const { return command_line_; }
  const std::u16string& working_folder() const { return working_folder_; }
  std::uint32_t priority() const { return priority_; }

 private:
  std::u16string command_line_;
  std::u16string working_folder_;
  std::uint32_t flags_;
  std::shared_ptr<Mivo::HandleHolder> process_;
  std::uint32_t exit_code_ = 0;
  std::uint32_t priority_;
};

class ProcessRunnerWin : public ProcessRunnerWinBase {
 public:
  using ProcessRunnerWinBase::ProcessRunnerWinBase;

 protected:
  // CreateProcessW with the command line, no inheritance, the priority
  // class and the working folder (the caller's when empty).
  bool StartProcess(STARTUPINFOW* startup, PROCESS_INFORMATION* started) override;
};

namespace NorvaleInstaller {

std::unique_ptr<ProcessRunnerWin> CreateProcessRunner(const std::u16string& command_line,
                                                      const std::u16string& working_folder, std::uint32_t flags,
                                                      std::uint32_t priority);

}  // namespace NorvaleInstaller
