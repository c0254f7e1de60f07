// The process runner when the exit code it reads says the program still
// runs: another thread ends the program with the code STILL_ACTIVE stands
// for while the runner waits.
#include "installer/engine/process_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/thread.h"
#include "platform/win32/processes/process.h"
#include "platform/win32/processes/process_table.h"

namespace {

class ProcessRunnerExitTest : public platform::testing::PlatformTest {};

TEST_F(ProcessRunnerExitTest, AnExitCodeThatSaysStillActiveIsAnError) {
  std::filesystem::create_directories(root() + "/drive_c/Tools");
  std::filesystem::create_symlink(PROCESS_PROBE_PATH, root() + "/drive_c/Tools/Probe.exe");
  const std::u16string line = u"\"C:\\Tools\\Probe.exe\" sleep 60000";
  std::thread ender([&line] {
    for (int i = 0; i < 6000; ++i) {
      for (const auto& p : platform::ListProcesses()) {
        if (!p.command_line || *p.command_line != line) continue;
        HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, p.pid);
        TerminateProcess(process, STILL_ACTIVE);
        CloseHandle(process);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  auto runner = NorvaleInstaller::CreateProcessRunner(line, u"", ProcessRunnerWinBase::kWaitInRun, 1);
  std::uint32_t code = 0;
  try {
    runner->Run();
  } catch (const Common::Error& error) {
    code = error.GetCode();
  }
  ender.join();
  EXPECT_EQ(code, kErrorChildProcessRunning);
  EXPECT_EQ(runner->GetExitCode(), 0u);
}

}  // namespace
