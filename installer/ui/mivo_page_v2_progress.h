// The install progress bar: a label over the track picture, filled from the
// left with the fill picture, that approaches the reported progress
// smoothly on the dialog's animation ticks.
//
// Reported positions (0..100, SetValue) are phased: each time the position
// falls back to 0 a new phase begins, which fills half of what was left, so
// the bar never moves back. Near the start and near the end of a run the
// bar creeps on by itself, slowly, so that a long quiet step still shows
// life. SetDirect shows a percentage at once (the download of an update).
//
//   auto* bar = new MivoPageV2Progress(page);   // also the process's current bar
//   bar->Show();
//   bar->SetValue(40);                           // from the engine's worker thread
//   root->OnTick();                              // every 30 ms on the dialog's timer
//
// The engine's worker thread reports while the user-interface thread ticks
// and paints: the bar's state is guarded by its own lock, and repaint
// requests only post to the dialog.
#pragma once

#include <mutex>

#include "installer/ui/toolkit/page_object_label.h"

namespace NorvaleInstaller {

class MivoPageV2Progress : public PageObjectLabel {
 public:
  struct State {
    int shown = 0;          // the value drawn, 0..1000
    int target = 0;         // what shown approaches in phased mode; only grows
    int creep = 0;          // extra fill near the start and the end, 0..980
    int last_position = 0;  // the last reported position, 0..100
    int phases = 0;         // how often the position fell back to 0
    int ticks = 0;          // animation ticks since the last reset
    bool direct = false;    // the last value came from SetDirect
  };

  explicit MivoPageV2Progress(PageObject* parent);
  ~MivoPageV2Progress() override;

  // A reported position 0..100, in phases.
  void SetValue(int position) override;
  void OnTick() override;
  void Paint(Gdiplus::Graphics* graphics) override;
  // Shows percent at once and switches to direct mode.
  virtual void SetDirect(int percent);
  // Back to empty (the page that holds the bar does this when it is shown).
  virtual void Reset();

  State GetState() const;

 private:
  mutable std::mutex mutex_;
  State state_;  // guarded by mutex_
};

// The bar made last and not yet destroyed, or none.
MivoPageV2Progress* CurrentProgressBar();

}  // namespace NorvaleInstaller
