// What the system's modal dialogs (message boxes, the save-file chooser)
// keep for tests: the dialogs shown, in order, and a test's hook called
// once a dialog is shown and painted, which is also the sign that somebody
// can answer where no display shows the dialog.
//
//   ShownDialogs<MessageBoxRecord>& boxes = ...;   // one per kind, for the process
//   case WM_SHOWWINDOW: boxes.ArmHook(box, w, kHookTimer); return FALSE;
//   case WM_TIMER: return boxes.RunHook(box, w, kHookTimer);
#pragma once

#include <cstdlib>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/win32/window/window.h"
#include "platform/win32/window/window_internal.h"

namespace platform::window_internal {

template <typename Record>
class ShownDialogs {
 public:
  void Note(Record record) {
    std::lock_guard lock(mutex_);
    journal_.push_back(std::move(record));
  }
  std::vector<Record> Journal() const {
    std::lock_guard lock(mutex_);
    return journal_;
  }
  void ClearJournal() {
    std::lock_guard lock(mutex_);
    journal_.clear();
  }
  void SetHook(std::function<void(HWND)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

  // A test's hook answers, or a display shows the dialog to somebody.
  bool CanBeAnswered() const {
    {
      std::lock_guard lock(mutex_);
      if (hook_) return true;
    }
    return DisplayShowsWindows();
  }

  // WM_SHOWWINDOW: a dialog being shown sets `timer`. Timers come after every
  // paint, so the hook sees the dialog drawn.
  void ArmHook(HWND dialog, WPARAM shown, UINT_PTR timer) {
    if (shown != FALSE) SetTimer(dialog, timer, 0, nullptr);
  }
  // WM_TIMER: `timer` calls the hook once; TRUE for that timer.
  INT_PTR RunHook(HWND dialog, WPARAM fired, UINT_PTR timer) {
    if (fired != timer) return FALSE;
    KillTimer(dialog, timer);
    std::function<void(HWND)> hook;
    {
      std::lock_guard lock(mutex_);
      hook = hook_;
    }
    if (hook) hook(dialog);
    return TRUE;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Record> journal_;
  std::function<void(HWND)> hook_;
};

}  // namespace platform::window_internal
