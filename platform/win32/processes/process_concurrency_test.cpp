// Waits for one process from several threads while another thread ends it.
#include "platform/win32/processes/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/thread.h"
#include "platform/win32/kernel/waitable.h"

namespace platform {
namespace {

// Starts one real child process and has four threads wait for it while a fifth thread ends it with
// a chosen exit code. A waiter counts itself in `ended` after its wait succeeds and it has read
// that code, so the final count shows whether the end reached all four.
class ProcessConcurrencyTest : public testing::PlatformTest {};

TEST_F(ProcessConcurrencyTest, EveryWaiterSeesTheEndAndTheCode) {
  std::filesystem::create_directories(root() + "/drive_c/Tools");
  std::filesystem::create_symlink(PROCESS_PROBE_PATH, root() + "/drive_c/Tools/Probe.exe");
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  std::u16string line = u"C:\\Tools\\Probe.exe sleep 30000";
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));

  std::atomic<int> ended{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&, i] {
      HANDLE own = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pi.dwProcessId);
      // Waiters 0 and 2 share the creator's handle, 1 and 3 use one they opened by id, so both
      // kinds are waited on at once.
      HANDLE h = i % 2 == 0 ? pi.hProcess : own;
      if (WaitForSingleObject(h, INFINITE) == WAIT_OBJECT_0) {
        DWORD code = 0;
        if (GetExitCodeProcess(h, &code) && code == 42) ++ended;
      }
      CloseHandle(own);
    });
  }
  std::thread killer([&] { EXPECT_TRUE(TerminateProcess(pi.hProcess, 42)); });
  killer.join();
  // The waiters use `pi` by reference, so they are joined before its handles are closed.
  for (auto& t : waiters) t.join();
  EXPECT_EQ(ended.load(), 4);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

}  // namespace
}  // namespace platform
