// The progress bar's state is written by the engine's worker thread while
// the user-interface thread ticks and paints it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "installer/ui/mivo_page_v2_progress.h"
#include "installer/ui/toolkit/widget_test_util.h"
#include "platform/base/clock.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/timing.h"

namespace NorvaleInstaller::testing {
namespace {

class ProgressConcurrencyTest : public platform::testing::PlatformTest {};

// A bar that counts its ticks where the worker can see them without any
// ordering between the threads, so every report lands between two ticks.
class CountingBar : public MivoPageV2Progress {
 public:
  using MivoPageV2Progress::MivoPageV2Progress;
  void OnTick() override {
    MivoPageV2Progress::OnTick();
    ticks.fetch_add(1, std::memory_order_relaxed);
  }
  void AwaitTick() {
    int seen = ticks.load(std::memory_order_relaxed);
    while (ticks.load(std::memory_order_relaxed) == seen) std::this_thread::yield();
  }
  std::atomic<int> ticks{0};
};

TEST_F(ProgressConcurrencyTest, AWorkerReportsWhileTheWindowTicksAndPaints) {
  platform::SetVirtualTimeForTesting(true);
  {
    WidgetHost host(0, 0);
    auto* bar = new CountingBar(&host.root);
    bar->Show();
    host.Layout();
    host.root.SetTickTimer(1000);
    SetTimer(host.window, 1000, 30, nullptr);
    std::atomic<bool> done{false};
    std::thread worker([&] {
      // A run: two phases, a download shown directly, a reset for the next.
      auto report = [&](auto call) {
        bar->AwaitTick();
        call();
      };
      for (int round = 0; round < 10; ++round) {
        for (int p = 0; p <= 100; p += 5) report([&] { bar->SetValue(p); });
        report([&] { bar->SetValue(0); });
        for (int p = 0; p <= 100; p += 10) report([&] { bar->SetValue(p); });
        report([&] { bar->SetDirect(round * 5); });
        report([&] { bar->Reset(); });
      }
      // After the reset the bar still knows the last position (100).
      bar->SetValue(0);
      bar->SetValue(100);
      done = true;
      PostMessageW(host.window, WM_NULL, 0, 0);
    });
    MSG m;
    while (!done.load() && GetMessageW(&m, nullptr, 0, 0)) DispatchMessageW(&m);
    worker.join();
    // The last report stands once the animation has caught up.
    DWORD until = GetTickCount() + 60000;
    while (GetTickCount() < until && GetMessageW(&m, nullptr, 0, 0)) DispatchMessageW(&m);
    MivoPageV2Progress::State s = bar->GetState();
    EXPECT_FALSE(s.direct);
    EXPECT_EQ(s.target, 1000);
    EXPECT_EQ(s.shown, 999);
  }
  platform::SetVirtualTimeForTesting(false);
}

}  // namespace
}  // namespace NorvaleInstaller::testing
