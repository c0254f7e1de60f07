// The root of a page tree and its host window's message handling.
#include "installer/ui/toolkit/page_root.h"

#include "platform/win32/window/controls.h"
#include "platform/win32/window/gdi.h"

namespace NorvaleInstaller {

PageRoot::~PageRoot() {
  // Nothing posted may run on a root that is gone.
  std::lock_guard lock(changes_mutex_);
  changes_.clear();
}

void PageRoot::Invalidate() {
  if (window_ != nullptr && !IsFrozen()) PostMessageW(window_, kRepaintMessage, 0, 0);
}

void PageRoot::LayoutChanged() {
  Arrange();
  Invalidate();
}

void PageRoot::CaptureMouse(PageObject* widget) {
  captured_ = widget;
  widget->OnCaptureGained();
  if (window_ != nullptr) SetCapture(window_);
}

void PageRoot::ReleaseMouse(PageObject*) {
  if (captured_ == nullptr) return;
  PageObject* widget = captured_;
  // Forgotten first: the release's WM_CAPTURECHANGED then finds no widget.
  captured_ = nullptr;
  widget->OnCaptureLost();
  ReleaseCapture();
}

void PageRoot::BubbleCommand(int id, int argument) {
  if (id == 0 && in_press_) {
    drag_requested_ = true;
    return;
  }
  HandleCommand(id, argument);
}

void PageRoot::OnDragRequested() {
  if (window_ != nullptr) SendMessageW(window_, WM_SYSCOMMAND, SC_MOVE | 2, 0);
}

bool PageRoot::HandleWindowMessage(UINT message, WPARAM w, LPARAM l, LRESULT* result) {
  *result = 0;
  int x = GET_X_LPARAM(l);
  int y = GET_Y_LPARAM(l);
  switch (message) {
    case WM_MOUSEMOVE: {
      // To hear when the pointer leaves the window (or enters a control).
      if (window_ != nullptr) {
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window_, 0};
        TrackMouseEvent(&track);
      }
      (captured_ != nullptr ? captured_ : static_cast<PageObject*>(this))->OnMouseEnter(x, y);
      return true;
    }
    case WM_MOUSELEAVE:
      // A held push button keeps its look until the release.
      if (captured_ == nullptr) OnMouseLeave();
      return true;
    case WM_LBUTTONDOWN:
      in_press_ = true;
      drag_requested_ = false;
      OnMouseDown(x, y, 0);
      in_press_ = false;
      if (drag_requested_) {
        drag_requested_ = false;
        OnDragRequested();
      }
      return true;
    case WM_LBUTTONUP: {
      (captured_ != nullptr ? captured_ : static_cast<PageObject*>(this))->OnMouseUp(x, y);
      // Released off the window, where the pointer went while the button
      // was held: the look the held button kept goes now.
      RECT client{};
      if (window_ != nullptr && GetClientRect(window_, &client) &&
          (x < client.left || y < client.top || x >= client.right || y >= client.bottom)) {
        OnMouseLeave();
      }
      return true;
    }
    case WM_CAPTURECHANGED:
      if (captured_ != nullptr) {
        PageObject* widget = captured_;
        captured_ = nullptr;
        widget->OnCaptureLost();
      }
      return true;
    case WM_COMMAND:
      OnCommand(HIWORD(w), LOWORD(w));
      return true;
    case WM_TIMER:
      if (tick_timer_ == 0 || w != tick_timer_) return false;
      OnTick();
      return true;
    case kRepaintMessage:
      if (window_ != nullptr) {
        InvalidateRect(window_, nullptr, TRUE);
        UpdateWindow(window_);
      }
      return true;
    case kChangeMessage:
      RunChanges();
      return true;
    case WM_ERASEBKGND:
      // The whole client area is painted each time.
      *result = 1;
      return true;
    case WM_PAINT:
      KeepFocusOnTree();
      PaintWindow();
      return true;
    default:
      return false;
  }
}

void PageRoot::PaintWindow() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window_, &paint);
  if (dc == nullptr) return;
  RECT client;
  GetClientRect(window_, &client);
  HDC memory = CreateCompatibleDC(dc);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, client.right, client.bottom);
  if (memory != nullptr && bitmap != nullptr) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    {
      Gdiplus::Graphics graphics(memory);
      Gdiplus::SolidBrush background{Gdiplus::Color(background_)};
      graphics.FillRectangle(&background, 0, 0, AssignedWidth(), AssignedHeight());
      Paint(&graphics);
    }
    BitBlt(dc, paint.rcPaint.left, paint.rcPaint.top, paint.rcPaint.right - paint.rcPaint.left,
           paint.rcPaint.bottom - paint.rcPaint.top, memory, paint.rcPaint.left, paint.rcPaint.top, SRCCOPY);
    SelectObject(memory, old);
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  if (memory != nullptr) DeleteDC(memory);
  EndPaint(window_, &paint);
}

void PageRoot::KeepFocusOnTree() {
  if (window_ == nullptr || !IsWindowVisible(window_)) return;
  HWND focus = GetFocus();
  const bool on_tree = focus != nullptr && focus != window_ && IsChild(window_, focus) && IsWindowVisible(focus);
  const bool elsewhere = focus != nullptr && focus != window_ && !IsChild(window_, focus);
  if (on_tree || elsewhere) return;
  if (HWND first = GetNextDlgTabItem(window_, nullptr, FALSE)) SetFocus(first);
}

bool PageRoot::PostChange(std::function<void()> change) {
  {
    std::lock_guard lock(changes_mutex_);
    changes_.push_back(std::move(change));
  }
  return window_ != nullptr && PostMessageW(window_, kChangeMessage, 0, 0) != FALSE;
}

void PageRoot::RunChanges() {
  while (true) {
    std::function<void()> change;
    {
      std::lock_guard lock(changes_mutex_);
      if (changes_.empty()) return;
      change = std::move(changes_.front());
      changes_.pop_front();
    }
    change();
  }
}

}  // namespace NorvaleInstaller
