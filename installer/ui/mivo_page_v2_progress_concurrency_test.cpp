// The progress bar's state is written by the engine's worker thread while
// the user-interface thread ticks and paints it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "installer/ui/mivo_page_v2_progress.h"
#include "installer/ui/toolkit/widget_test_util.h"
#include "platform/base/clock.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/timing.h"

namespace NorvaleInstaller::testing {
namespace {

class ProgressConcurrencyTest : public platform::testing::PlatformTest {};

TEST_F(ProgressConcurrencyTest, AWorkerReportsWhileTheWindowTicksAndPaints) {
  platform::SetVirtualTimeForTesting(true);
  {
    WidgetHost host(0, 0);
    auto* bar = new MivoPageV2Progress(&host.root);
    bar->Show();
    host.Layout();
    host.root.SetTickTimer(1000);
    SetTimer(host.window, 1000, 30, nullptr);
    std::atomic<bool> done{false};
    std::thread worker([&] {
      // A run: two phases, a download shown directly, a reset for the next.
      for (int round = 0; round < 20; ++round) {
        for (int p = 0; p <= 100; p += 5) bar->SetValue(p);
        bar->SetValue(0);
        for (int p = 0; p <= 100; p += 10) bar->SetValue(p);
        bar->SetDirect(round * 5);
        bar->Reset();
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
