// The process runner over the layer's processes: the probe program started
// for real, its exit code read after a wait, the process kept or released,
// the destructor's wait and termination, and the three errors.
#include "installer/engine/process_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/handle_table.h"
#include "platform/win32/kernel/waitable.h"
#include "platform/win32/processes/process.h"
#include "platform/win32/processes/process_table.h"

namespace {
namespace runner_test {

// Starts a real probe program through process runners and checks the exit codes they report, the
// handles they hold and the errors they raise. SetUp links the probe into the test's drive and
// then records the handle count, so HandlesHeld gives only what came after it.
// ProcessWithCommandLine finds a started program from outside its runner, which works only while
// the program runs and only with the exact line the runner was given. Raised turns a thrown error
// into a value whose code, text and cause can be checked.
class ProcessRunnerTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    std::filesystem::create_directories(root() + "/drive_c/Tools");
    std::filesystem::create_symlink(PROCESS_PROBE_PATH, root() + "/drive_c/Tools/Probe.exe");
    // Taken as the last step, so handles opened by the base set-up are not counted as a runner's.
    handles_ = platform::HandleTable::Instance().CountForTesting();
  }

  // The result is a whole command line with the path quoted, so one string serves both to start
  // the program and to find it again by ProcessWithCommandLine.
  static std::u16string Probe(const std::u16string& arguments) { return u"\"C:\\Tools\\Probe.exe\" " + arguments; }

  // The difference is unsigned: a count below the recorded one would show as a huge number, not as
  // a negative one.
  std::size_t HandlesHeld() const { return platform::HandleTable::Instance().CountForTesting() - handles_; }

  // The id of the live process whose command line is `line`; 0 for none.
  static DWORD ProcessWithCommandLine(const std::u16string& line) {
    for (const auto& p : platform::ListProcesses()) {
      // The command line is optional, so an entry without one is skipped before it is
      // dereferenced.
      if (p.command_line && *p.command_line == line) return p.pid;
    }
    return 0;
  }

  // A run that raises nothing gives a default Error, so callers test the result to learn whether
  // anything was thrown.
  static Common::Error Raised(ProcessRunnerWin& runner) {
    try {
      runner.Run();
    } catch (const Common::Error& error) {
      return error;
    }
    return Common::Error();
  }

 private:
  std::size_t handles_ = 0;
};

TEST_F(ProcessRunnerTest, AWaitingRunReadsTheExitCodeAndLetsTheProcessGo) {
  // Zero is also what a runner reports before it has read a code, so 3 and 255 are the cases that
  // prove the read.
  for (int code : {3, 0, 255}) {
    SCOPED_TRACE(code);
    auto runner = NorvaleInstaller::CreateProcessRunner(Probe(u"exit " + platform::ToUtf16(std::to_string(code))),
                                                        u"", ProcessRunnerWinBase::kWaitInRun, 1);
    runner->Run();
    EXPECT_EQ(runner->GetExitCode(), static_cast<std::uint32_t>(code));
    EXPECT_EQ(HandlesHeld(), 0u);
    // Nothing is held, so the same runner starts again.
    runner->Run();
    EXPECT_EQ(runner->GetExitCode(), static_cast<std::uint32_t>(code));
  }
}

TEST_F(ProcessRunnerTest, TheProgramRunsInTheWorkingFolderGiven) {
  std::filesystem::create_directories(root() + "/drive_c/Work");
  for (const char16_t* folder : {u"C:\\Work", u""}) {
    SCOPED_TRACE(platform::ToUtf8(folder));
    // The report of the first pass must go, or the second pass could read it and see the wrong
    // folder.
    std::filesystem::remove(root() + "/drive_c/report.txt");
    auto runner = NorvaleInstaller::CreateProcessRunner(Probe(u"report C:\\report.txt \"two words\""), folder,
                                                        ProcessRunnerWinBase::kWaitInRun, 0);
    runner->Run();
    const std::string report = platform::testing::ReadHostFile(root() + "/drive_c/report.txt");
    // The quoted argument must arrive as one, with its blank kept.
    EXPECT_NE(report.find("arg:two words\n"), std::string::npos) << report;
    const std::string work = "cwd:" + std::filesystem::canonical(root() + "/drive_c/Work").string() + "\n";
    // One check serves both passes: with a folder given the line must be there, and with the empty
    // folder it must be missing.
    EXPECT_EQ(report.find(work) != std::string::npos, *folder != 0) << report;
  }
}

TEST_F(ProcessRunnerTest, ARunThatDoesNotWaitKeepsTheProcessUntilTheEnd) {
  const std::u16string line = Probe(u"sleep 60000");
  DWORD pid = 0;
  {
    auto runner = NorvaleInstaller::CreateProcessRunner(line, u"", ProcessRunnerWinBase::kTerminateAtEnd, 2);
    runner->Run();
    // The program still sleeps, so there is no exit code yet and the runner reports 0.
    EXPECT_EQ(runner->GetExitCode(), 0u);
    // A start yields a process handle and a thread handle; one of the two stays open in the
    // runner.
    EXPECT_EQ(HandlesHeld(), 1u);
    pid = ProcessWithCommandLine(line);
    // Without this check a failed lookup would give 0, and the later test that the process is gone
    // would prove nothing.
    ASSERT_NE(pid, 0u);
  }
  // Terminated and released with the runner.
  EXPECT_EQ(HandlesHeld(), 0u);
  EXPECT_FALSE(platform::FindProcess(pid).has_value());

  // Without the termination flag the program outlives its runner.
  {
    // The same line can be used again because the first process is gone, so the lookup below can
    // only find this one.
    auto runner = NorvaleInstaller::CreateProcessRunner(line, u"", 0, 1);
    runner->Run();
  }
  EXPECT_EQ(HandlesHeld(), 0u);
  pid = ProcessWithCommandLine(line);
  ASSERT_NE(pid, 0u);
  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  ASSERT_NE(process, nullptr);
  // The program would sleep for a minute after its runner has gone, so the test ends it itself.
  TerminateProcess(process, 0);
  CloseHandle(process);
}

TEST_F(ProcessRunnerTest, TheDestructorWaitsForTheEndWhenAskedTo) {
  const std::u16string line = Probe(u"sleep 300");
  DWORD pid = 0;
  // Read before the start, so the measured time covers the program's whole sleep of 300 ms.
  const auto start = std::chrono::steady_clock::now();
  {
    auto runner = NorvaleInstaller::CreateProcessRunner(line, u"", ProcessRunnerWinBase::kWaitAtEnd, 1);
    runner->Run();
    pid = ProcessWithCommandLine(line);
    // Finding the process here also shows that Run came back while the program slept, so the rest
    // of the wait falls to the destructor.
    ASSERT_NE(pid, 0u);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_FALSE(platform::FindProcess(pid).has_value());
  EXPECT_EQ(HandlesHeld(), 0u);
}

TEST_F(ProcessRunnerTest, FailuresRaiseTheRunnersErrorsWithTheirCauses) {
  struct Case {
    const char* name;
    const char* fault;  // armed once; null for none
    std::u16string line;
    std::uint32_t code;
    const char16_t* text;
    std::uint32_t cause;  // 0: none
  };
  // The causes are Win32 errors in HRESULT form, 0x80070000 plus the code: 2 for the missing file
  // gives 0x80070002, and the injected access denial, 5, gives 0x80070005.
  const Case cases[] = {
      {"missing program", nullptr, u"\"C:\\Tools\\Missing.exe\" /x", kErrorChildProcessStart,
       u"Failed to run a child process.", 0x80070002u},
      {"start refused", "CreateProcessW", Probe(u"exit 0"), kErrorChildProcessStart,
       u"Failed to run a child process.", 0x80070005u},
      {"exit code unreadable", "GetExitCodeProcess", Probe(u"exit 0"), kErrorChildProcessExitCode,
       u"Failed to get exit code from child process.", 0x80070005u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops a fault that an earlier case armed, so that it cannot fire in this one.
    platform::ClearFaultsForTesting();
    if (c.fault != nullptr) platform::InjectFaultForTesting(c.fault, ERROR_ACCESS_DENIED);
    auto runner = NorvaleInstaller::CreateProcessRunner(c.line, u"", ProcessRunnerWinBase::kWaitInRun, 1);
    Common::Error error = Raised(*runner);
    ASSERT_TRUE(error);
    EXPECT_EQ(error.GetCode(), c.code);
    std::u16string text;
    error.GetText(text);
    EXPECT_EQ(text, c.text);
    ASSERT_EQ(error.GetCause().GetCode(), Common::kErrorSystemCode);
    // The system code is read from the cause node's size field.
    EXPECT_EQ(error.GetCause().Node()->size, c.cause);
    EXPECT_EQ(runner->GetExitCode(), 0u);
  }
  platform::ClearFaultsForTesting();
}

TEST_F(ProcessRunnerTest, AWaitThatFailsLeavesTheProcessHeldAndTheNextWaitingRunRefuses) {
  auto runner = NorvaleInstaller::CreateProcessRunner(Probe(u"exit 7"), u"", ProcessRunnerWinBase::kWaitInRun, 1);
  {
    // The fault covers the first run only. That run raises nothing, although its wait fails.
    platform::ScopedFault wait("WaitForSingleObject", ERROR_INVALID_HANDLE);
    runner->Run();
  }
  EXPECT_EQ(runner->GetExitCode(), 0u);
  EXPECT_EQ(HandlesHeld(), 1u);
  // Counted between the runs, so an equal count afterwards shows that the second run refused
  // before it tried to start a program.
  const std::uint64_t starts = platform::FaultCallCountForTesting("CreateProcessW");
  Common::Error error = Raised(*runner);
  EXPECT_EQ(error.GetCode(), kErrorChildProcessRunning);
  std::u16string text;
  error.GetText(text);
  EXPECT_EQ(text, u"Cannot get exit code from child process. The process is still running.");
  // The refusal comes from the runner's own state and not from a failed system call, so it has no
  // cause.
  EXPECT_FALSE(error.GetCause());
  EXPECT_EQ(platform::FaultCallCountForTesting("CreateProcessW"), starts);
}

TEST_F(ProcessRunnerTest, TerminateEndsTheHeldProcessWithAllBitsSet) {
  const std::u16string line = Probe(u"sleep 60000");
  auto runner = NorvaleInstaller::CreateProcessRunner(line, u"", 0, 1);
  runner->Terminate();  // nothing held yet
  runner->Run();
  // The test opens its own handle before the termination, so the process can still be waited for
  // and its exit code read whatever the runner does with its handle.
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, ProcessWithCommandLine(line));
  ASSERT_NE(process, nullptr);
  runner->Terminate();
  EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(process, &code));
  EXPECT_EQ(code, 0xFFFFFFFFu);
  CloseHandle(process);
  // The code given to the terminated process does not become the runner's exit code.
  EXPECT_EQ(runner->GetExitCode(), 0u);
}

}  // namespace runner_test
}  // namespace
