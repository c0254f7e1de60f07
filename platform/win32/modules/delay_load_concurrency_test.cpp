// Threads that make the first call into a delay-loaded library at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "platform/testing/platform_test.h"
#include "platform/win32/modules/delay_load.h"
#include "platform/win32/modules/module.h"

namespace platform {
namespace {

class DelayLoadConcurrencyTest : public testing::PlatformTest {};

TEST_F(DelayLoadConcurrencyTest, ThreadsBindingAtOnceKeepOneLoadOfTheLibrary) {
  std::filesystem::create_directories(root() + "/drive_c/Windows/system32");
  std::filesystem::copy_file(LIBRARY_PROBE_PATH, root() + "/drive_c/Windows/system32/RaceProbe.dll");
  std::atomic<HMODULE> module{nullptr};
  std::atomic<FARPROC> slots[1];
  const DelayLoadProc names[] = {{TRUE, {"ProbeAdd"}}};
  const DelayLoadDescriptor probe{"RaceProbe.dll", &module, slots, names, 1, TRUE};
  // Each round ends with an unload that empties the handle and the slot, so the next round races
  // for a first call again.
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> go{false};
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
      // The threads spin on `go` so that they reach the empty slot close together. `i` is captured
      // by value because the loop goes on changing it; thread 3, for example, expects ProbeAdd(3,
      // 1) to be 4.
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        if (DelayLoadImport<int (*)(int, int)>(probe, 0)(i, 1) == i + 1) ++right;
      });
    }
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(right.load(), 6);
    // Kept before the unload resets `module`, since a null handle would ask for the program's own
    // path.
    const HMODULE bound = module.load();
    // One unload must release the last load: had a losing thread kept its own, the handle would
    // still have a path.
    ASSERT_TRUE(FUnloadDelayLoadedDLL2("RaceProbe.dll"));
    WCHAR name[MAX_PATH];
    EXPECT_EQ(GetModuleFileNameW(bound, name, MAX_PATH), 0u) << "no second load was left behind";
  }
}

}  // namespace
}  // namespace platform
