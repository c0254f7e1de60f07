// The root of a page tree: the vertical packer that stands for its host
// window, and the window's side of the page-object contract.
//
// The root answers HostWindow with its window, turns every repaint request
// into a posted WM_USER+1 (the only way any thread asks for a repaint),
// lays the whole tree out again on every layout change, holds the mouse
// capture for one widget, and feeds the window's mouse, command, timer and
// paint messages into the tree. A window procedure hands its messages to
// HandleWindowMessage first:
//
//   LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
//     LRESULT result;
//     if (root && root->HandleWindowMessage(m, wp, lp, &result)) return result;
//     return DefWindowProcW(w, m, wp, lp);
//   }
//
// The root asks to hear when the pointer leaves its window (TrackMouseEvent)
// and then drops every hover look (a held push button keeps its look until
// the release); before each paint it keeps the keyboard's focus on a tab
// stop of the tree that shows.
//
// One press starts at most one drag: a press bubbles command 0 from every
// widget of click mode 0 it passes, and the root turns all of them into one
// drag request, made once the press has been handled.
//
// A worker thread never touches the tree: it hands a change to
// PostChange, which posts it to the window, and the change is applied on the
// window's thread.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include "installer/ui/toolkit/page_object.h"

namespace NorvaleInstaller {

class PageRoot : public PageObjectVerticalPacker {
 public:
  static constexpr UINT kRepaintMessage = WM_USER + 1;
  static constexpr UINT kChangeMessage = WM_USER + 2;

  PageRoot() : PageObjectVerticalPacker(nullptr) {}
  ~PageRoot() override;

  // The host window; widgets created before it exists get their own windows
  // from CreateWindows once it is set.
  void AttachWindow(HWND window) { window_ = window; }
  HWND Window() const { return window_; }
  // The colour the client area is filled with before the tree is painted.
  void SetBackground(Gdiplus::ARGB color) { background_ = color; }
  // The id of the window's timer whose messages tick the tree.
  void SetTickTimer(UINT_PTR id) { tick_timer_ = id; }

  HWND HostWindow() override { return window_; }
  void Invalidate() override;
  void LayoutChanged() override;
  void CaptureMouse(PageObject* widget) override;
  void ReleaseMouse(PageObject* widget) override;
  void BubbleCommand(int id, int argument) override;

  PageObject* CapturedWidget() const { return captured_; }

  // Feeds one message of the host window into the tree; false for messages
  // the root leaves to the window's own handling.
  bool HandleWindowMessage(UINT message, WPARAM w, LPARAM l, LRESULT* result);

  // From any thread: runs the change on the window's thread, in the order
  // posted. Answers false when the window is gone.
  bool PostChange(std::function<void()> change);

 protected:
  // Command 0 during a press: once per press, after the press. The base asks
  // the system's move loop to drag the window.
  virtual void OnDragRequested();
  // Paints the tree into the window through an off-screen bitmap.
  void PaintWindow();
  // The keyboard's focus stays on the tree: when it is on nothing of the
  // window's that shows (a page was changed under it, or the window was
  // just shown), it goes to the first tab stop. Run before each paint.
  void KeepFocusOnTree();

 private:
  void RunChanges();

  HWND window_ = nullptr;
  Gdiplus::ARGB background_ = 0xFF000000;
  UINT_PTR tick_timer_ = 0;
  PageObject* captured_ = nullptr;
  bool in_press_ = false;
  bool drag_requested_ = false;
  std::mutex changes_mutex_;
  std::deque<std::function<void()>> changes_;  // guarded by changes_mutex_
};

}  // namespace NorvaleInstaller
