// A worker thread's changes to a page tree reach the window as posted
// messages and are applied on the window's own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "installer/ui/toolkit/page_tree_fixture.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/thread.h"

namespace NorvaleInstaller::testing {
namespace {

class PageRootConcurrencyTest : public platform::testing::PlatformTest {};

TEST_F(PageRootConcurrencyTest, ALayoutChangeFromAWorkerIsAppliedOnTheWindowsThread) {
  DpiScaler scaler;
  PageTree tree(scaler, 0, 0);
  int label_y_before = tree.label->Y();
  std::atomic<DWORD> applied_on{0};
  std::atomic<int> applied{0};
  std::thread worker([&] {
    // The worker only posts; the tree is touched on the window's thread.
    tree.root.PostChange([&] {
      applied_on = GetCurrentThreadId();
      tree.panel->Parent()->Hide();
      tree.label->SetText(u"Done");
      ++applied;
    });
    tree.root.PostChange([&] { ++applied; });
  });
  worker.join();
  MSG m;
  while (applied.load() < 2 && GetMessageW(&m, nullptr, 0, 0)) DispatchMessageW(&m);
  PageTree::Pump();
  EXPECT_EQ(applied_on.load(), GetCurrentThreadId());
  // With the row hidden the label moved up to the top margin, and the
  // window was repainted without the row.
  EXPECT_EQ(tree.label->Y(), tree.layout.Spacing);
  EXPECT_LT(tree.label->Y(), label_y_before);
  EXPECT_EQ(platform::WindowPixelForTesting(tree.window, tree.layout.Spacing + 1, tree.label->Y() + 1), PageTree::kBackground);
  EXPECT_EQ(tree.label->GetText(), u"Done");
}

}  // namespace
}  // namespace NorvaleInstaller::testing
