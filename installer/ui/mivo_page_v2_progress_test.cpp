// The install progress bar: phases of reported positions, the creep, the
// smoothing on animation ticks of the layer's clock, direct mode, and the
// filled part drawn over the track.
#include "installer/ui/mivo_page_v2_progress.h"

#include <gtest/gtest.h>

#include "installer/ui/toolkit/widget_test_util.h"
#include "platform/base/clock.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/timing.h"

namespace NorvaleInstaller::testing {
namespace {

class ProgressTest : public platform::testing::PlatformTest {
 protected:
  // A bar in a shown tree without a window: ticks reach it, repaints go nowhere.
  ProgressTest() : bar_(new MivoPageV2Progress(&root_)) {
    root_.Show();
    bar_->Show();
  }
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) root_.OnTick();
  }
  PageObjectVerticalPacker root_{nullptr};
  MivoPageV2Progress* bar_;
};

TEST_F(ProgressTest, EachFallBackToZeroStartsAPhaseThatFillsHalfOfWhatIsLeft) {
  struct Case {
    const char* name;
    std::vector<int> positions;
    std::vector<int> targets;
  };
  const Case cases[] = {
      {"three phases", {50, 0, 50, 0, 50}, {500, 500, 750, 750, 875}},
      {"the target never falls", {50, 100, 0, 50}, {500, 1000, 1000, 1000}},
      {"the same position changes nothing", {30, 30, 0, 0, 20}, {300, 300, 500, 500, 600}},
      {"a fall from 0 to 0 is no phase", {0, 0, 40}, {0, 0, 400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MivoPageV2Progress bar(&root_);
    for (std::size_t i = 0; i < c.positions.size(); ++i) {
      bar.SetValue(c.positions[i]);
      EXPECT_EQ(bar.GetState().target, c.targets[i]) << "after " << i;
    }
  }
  MivoPageV2Progress counted(&root_);
  for (int p : {30, 30, 0, 0}) counted.SetValue(p);
  EXPECT_EQ(counted.GetState().phases, 1);
}

TEST_F(ProgressTest, TicksCloseOnTheTargetAndCreepNearTheStartAndTheEnd) {
  bar_->SetValue(50);
  // Half the distance over thirty per tick: 8 of the first 500.
  Ticks(1);
  EXPECT_EQ(bar_->GetState().shown, 8);
  // It stops one short: half of the last step rounds to nothing.
  Ticks(2000);
  EXPECT_EQ(bar_->GetState().shown, 499);
  EXPECT_EQ(bar_->GetState().creep, 0);  // between 100 and 800 nothing creeps

  MivoPageV2Progress slow(&root_);
  slow.Show();
  slow.SetValue(6);
  Ticks(29);
  EXPECT_EQ(slow.GetState().creep, 0);
  Ticks(1);
  EXPECT_EQ(slow.GetState().creep, 3);
  // 100 steps of 3 every 30 ticks, then no more.
  Ticks(99 * 30);
  EXPECT_EQ(slow.GetState().creep, 300);
  Ticks(300);
  EXPECT_EQ(slow.GetState().creep, 300);
  EXPECT_EQ(slow.GetState().shown, 59);

  MivoPageV2Progress late(&root_);
  late.Show();
  late.SetValue(90);
  Ticks(30 * 400);
  // Steps of 3 until it is no longer below 980.
  EXPECT_EQ(late.GetState().creep, 981);
  // A hidden bar does not move.
  late.Hide();
  int ticks = late.GetState().ticks;
  Ticks(10);
  EXPECT_EQ(late.GetState().ticks, ticks);
}

TEST_F(ProgressTest, DirectModeShowsAtOnceAndTheNextPositionLeavesIt) {
  bar_->SetValue(40);
  Ticks(60);
  bar_->SetDirect(37);
  MivoPageV2Progress::State s = bar_->GetState();
  EXPECT_TRUE(s.direct);
  EXPECT_EQ(s.shown, 370);
  Ticks(1);
  s = bar_->GetState();
  EXPECT_EQ(s.target, 0);
  EXPECT_EQ(s.creep, 0);
  EXPECT_EQ(s.phases, 0);
  EXPECT_EQ(s.last_position, 0);
  EXPECT_EQ(s.shown, 370);
  // Back to phases, the creep from 0.
  bar_->SetValue(5);
  s = bar_->GetState();
  EXPECT_FALSE(s.direct);
  EXPECT_EQ(s.target, 50);
  bar_->Reset();
  s = bar_->GetState();
  EXPECT_EQ(s.shown, 0);
  EXPECT_EQ(s.target, 0);
  EXPECT_EQ(s.ticks, 0);
}

TEST_F(ProgressTest, TheLastBarMadeIsTheCurrentOneUntilItGoes) {
  EXPECT_EQ(CurrentProgressBar(), bar_);
  {
    MivoPageV2Progress other(&root_);
    EXPECT_EQ(CurrentProgressBar(), &other);
  }
  EXPECT_EQ(CurrentProgressBar(), nullptr);
  auto* newest = new MivoPageV2Progress(&root_);
  delete bar_;
  bar_ = nullptr;
  EXPECT_EQ(CurrentProgressBar(), newest);
}

// The bar in the dialog's window, ticked by the dialog's 30 ms timer on the
// virtual clock.
class ProgressWindowTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    platform::SetVirtualTimeForTesting(true);
    host_ = std::make_unique<WidgetHost>(0, 0);
    bar_ = new MivoPageV2Progress(&host_->root);
    bar_->Show();
    host_->root.AddSpacer(0, 0, PageObject::kTakesSpareHeight);
    host_->Layout();
    host_->root.SetTickTimer(1000);
    SetTimer(host_->window, 1000, 30, nullptr);
  }
  void TearDown() override {
    host_.reset();
    platform::SetVirtualTimeForTesting(false);
    PlatformTest::TearDown();
  }
  // Runs the window's queue until the clock has moved by `ms`.
  void RunFor(DWORD ms) {
    DWORD until = GetTickCount() + ms;
    MSG m;
    while (GetTickCount() < until && GetMessageW(&m, nullptr, 0, 0)) DispatchMessageW(&m);
    PageTree::Pump();
  }
  // The filled width: pixels of the fill picture's blue along the bar's middle.
  int Filled() {
    PngPixels shot = host_->Snapshot(root() + "/bar.png");
    // Above the text.
    int y = bar_->Y() + bar_->AssignedHeight() / 5;
    int n = 0;
    for (int x = bar_->X(); x < bar_->X() + bar_->AssignedWidth(); ++x) {
      std::uint32_t p = shot.at(x, y);
      if ((p >> 16 & 0xFF) > 0x40 && (p & 0xFF) > 0xC0) ++n;
    }
    return n;
  }
  std::unique_ptr<WidgetHost> host_;
  MivoPageV2Progress* bar_ = nullptr;
};

TEST_F(ProgressWindowTest, TheTimerAnimatesTheBarAndItsFillGrows) {
  EXPECT_EQ(bar_->AssignedHeight(), host_->layout.ButtonHeight);
  EXPECT_EQ(Filled(), 0);
  bar_->SetValue(50);
  std::uint64_t start = platform::MonotonicMs();
  RunFor(300);
  // Ten ticks in 300 ms of the virtual clock, no real waiting.
  EXPECT_EQ(bar_->GetState().ticks, 10);
  EXPECT_EQ(platform::MonotonicMs() - start, 300u);
  int early = Filled();
  EXPECT_GT(early, 0);
  RunFor(30000);
  EXPECT_EQ(bar_->GetState().shown, 499);
  // Phased: (creep + shown) / 2000 of the width.
  EXPECT_NEAR(Filled(), bar_->AssignedWidth() / 4, 3);
  bar_->SetDirect(37);
  PageTree::Pump();
  EXPECT_NEAR(Filled(), bar_->AssignedWidth() * 37 / 100, 3);
}

}  // namespace
}  // namespace NorvaleInstaller::testing
