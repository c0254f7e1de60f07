// The install progress bar: phases, creep, smoothing and its two-pass
// drawing.
#include "installer/ui/mivo_page_v2_progress.h"

#include <atomic>

#include "foundation/message_catalogue.h"
#include "installer/ui/toolkit/layout_constants.h"
#include "installer/ui/toolkit/stored_image_resource.h"

namespace NorvaleInstaller {
namespace {

// Drives the bar from two sides. SetValue turns reported positions into a target, OnTick moves the
// drawn value towards it and adds the creep, and Paint draws from a copy of the state. SetDirect
// skips the animation by writing the drawn value itself. State changes happen under the bar's
// lock, and repaints are requested after it is released.
std::atomic<MivoPageV2Progress*> g_current{nullptr};

constexpr int kCreepEvery = 30;  // ticks: 0.9 s at 30 ms
constexpr int kCreepStep = 3;
constexpr int kStartCreepLimit = 300;
constexpr int kEndCreepLimit = 980;

}  // namespace

MivoPageV2Progress::MivoPageV2Progress(PageObject* parent) : PageObjectLabel(parent) {
  SetFontFamily(u"Segoe UI Light");
  SetFontSize(11);
  SetFontUnit(Gdiplus::UnitPoint);
  SetText(Common::CatalogueText(Common::TextId::Installing));
  SetVerticalAlignment(Gdiplus::StringAlignmentCenter);
  SetHorizontalAlignment(Gdiplus::StringAlignmentCenter);
  SetTextColor(255, 255, 255);
  SetHeight(ButtonHeight);
  g_current = this;
}

MivoPageV2Progress::~MivoPageV2Progress() {
  MivoPageV2Progress* self = this;
  // Clears the pointer only if it still names this bar, so destroying an older bar leaves a newer
  // one current.
  g_current.compare_exchange_strong(self, nullptr);
}

MivoPageV2Progress* CurrentProgressBar() { return g_current; }

MivoPageV2Progress::State MivoPageV2Progress::GetState() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void MivoPageV2Progress::SetValue(int position) {
  std::lock_guard lock(mutex_);
  State& s = state_;
  if (s.direct) s.creep = 0;
  // Done before the early return, so even a repeated position leaves direct mode.
  s.direct = false;
  if (position == s.last_position) return;
  if (s.last_position != 0 && position == 0) ++s.phases;
  s.last_position = position;
  // Each phase fills half of what the phases before it left.
  int width = 1000;
  int base = 0;
  // With one phase behind it, position 50 gives 500 + 50 * 500 / 100 = 750. Integer halving brings
  // width to 0 in the tenth phase, with base at 994.
  for (int i = 0; i < s.phases && width > 0; ++i) {
    width /= 2;
    base += width;
  }
  int candidate = base + position * width / 100;
  if (candidate > s.target) s.target = candidate;
}

void MivoPageV2Progress::SetDirect(int percent) {
  bool changed;
  {
    std::lock_guard lock(mutex_);
    state_.direct = true;
    int value = percent * 10;
    changed = value != state_.shown;
    if (changed) state_.shown = value;
  }
  if (changed) Invalidate();
}

// Keeps last_position and direct: if the last position was 100, a following 0 still counts as a
// new phase.
void MivoPageV2Progress::Reset() {
  {
    std::lock_guard lock(mutex_);
    state_.shown = 0;
    state_.target = 0;
    state_.creep = 0;
    state_.phases = 0;
    state_.ticks = 0;
  }
  Invalidate();
}

void MivoPageV2Progress::OnTick() {
  if (!IsEffectivelyVisible()) return;
  bool repaint = false;
  {
    std::lock_guard lock(mutex_);
    State& s = state_;
    if (s.direct) {
      // Shown is left alone, so phased mode later animates from the percentage on display,
      // downwards if the target is lower.
      s.ticks = 0;
      s.last_position = 0;
      s.phases = 0;
      s.target = 0;
      s.creep = 0;
      return;
    }
    ++s.ticks;
    const int t = s.target;
    bool creep = false;
    if (((t < 100 && s.creep < kStartCreepLimit) || (t > 800 && s.creep < kEndCreepLimit)) && s.ticks % kCreepEvery == 0) {
      s.creep += kCreepStep;
      creep = true;
    }
    bool stepped = false;
    if (t != s.shown) {
      // For a gap of 500, half is 250 and the step 250 / 30 = 8. A gap of 1 halves to 0, so shown
      // rests one short of the target.
      int middle = s.shown + (t - s.shown) / 2;
      if (middle != s.shown) {
        int step = (middle - s.shown) / 30;
        // Below 30 the division gives 0; a step of one keeps the bar moving.
        if (step == 0) step = middle > s.shown ? 1 : -1;
        s.shown += step;
        stepped = true;
      }
    }
    repaint = stepped || creep;
  }
  if (repaint) Invalidate();
}

void MivoPageV2Progress::Paint(Gdiplus::Graphics* graphics) {
  if (!IsVisible()) return;
  State s = GetState();
  SetImage(kFaceImage, ProgressTrackImage());
  SetTextColor(66, 135, 215);
  PageObjectLabel::Paint(graphics);
  // Phased mode adds two values of about 1000 each, hence 2000: shown 499 without creep fills
  // about a quarter.
  int filled = s.direct ? AssignedWidth() * s.shown / 1000 : AssignedWidth() * (s.creep + s.shown) / 2000;
  // The second pass repaints the same label inside the filled part only, so the text changes
  // colour at the fill's edge.
  graphics->SetClip(Gdiplus::Rect(X(), Y(), filled, AssignedHeight()));
  SetImage(kFaceImage, ProgressFillImage());
  SetTextColor(255, 255, 255);
  PageObjectLabel::Paint(graphics);
  graphics->ResetClip();
}

}  // namespace NorvaleInstaller
