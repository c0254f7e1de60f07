// A host window for the widget tests: a page root over a window of the
// dialog's size and background, which answers its static controls'
// WM_CTLCOLORSTATIC as the installer's dialog does (transparent background,
// white text for centred or right-aligned statics, the background brush),
// and records the commands and link clicks that reach it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "installer/ui/toolkit/c_static_ex.h"
#include "installer/ui/toolkit/layout_constants.h"
#include "installer/ui/toolkit/page_root.h"
#include "installer/ui/toolkit/page_tree_fixture.h"
#include "platform/win32/window/gdi.h"
#include "platform/win32/window/gdi_text.h"

namespace NorvaleInstaller::testing {

class WidgetRoot : public PageRoot, public CStaticEx::LinkHandler {
 public:
  void HandleCommand(int id, int argument) override { commands.emplace_back(id, argument); }
  void OnDragRequested() override {}
  void OnLinkClicked(const char16_t* target) override { links.emplace_back(target); }
  std::vector<std::pair<int, int>> commands;
  std::vector<std::u16string> links;
};

inline HBRUSH WidgetBackgroundBrush() {
  static HBRUSH brush = CreateSolidBrush(RGB(0x00, 0x21, 0x4D));
  return brush;
}

inline LRESULT CALLBACK WidgetHostProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_CTLCOLORSTATIC) {
    auto dc = reinterpret_cast<HDC>(w);
    SetBkMode(dc, TRANSPARENT);
    if ((GetWindowLongW(reinterpret_cast<HWND>(l), GWL_STYLE) & 3) != 0) SetTextColor(dc, RGB(255, 255, 255));
    return reinterpret_cast<LRESULT>(WidgetBackgroundBrush());
  }
  auto* root = reinterpret_cast<WidgetRoot*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  LRESULT result = 0;
  if (root != nullptr && root->HandleWindowMessage(message, w, l, &result)) return result;
  return DefWindowProcW(window, message, w, l);
}

// The root, shown with the dialog's margins, and a window at a screen
// place; widgets are added to `root` and the tree laid out with Layout().
class WidgetHost {
 public:
  static constexpr std::uint32_t kBackground = 0xFF00214D;

  WidgetHost(int screen_x, int screen_y) : layout(LayoutConstants::From(scaler)), left(screen_x), top(screen_y) {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = WidgetHostProc;
    c.lpszClassName = u"WidgetHost";
    RegisterClassExW(&c);
    root.SetBackground(kBackground);
    root.SetMargins(layout.Spacing, layout.Spacing, layout.Spacing, layout.Spacing);
    root.Show();
    window = CreateWindowExW(0, u"WidgetHost", u"Widgets", WS_POPUP | WS_CLIPCHILDREN, screen_x, screen_y,
                             layout.DialogWidth, layout.DialogHeight, nullptr, nullptr, nullptr, nullptr);
  }
  ~WidgetHost() {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
    PageTree::Pump();
  }
  WidgetHost(const WidgetHost&) = delete;
  WidgetHost& operator=(const WidgetHost&) = delete;

  // Binds the root to the window (widgets made before have no host window
  // until then), creates the tree's windows, sizes the root to the window,
  // shows it and runs the queue until every repaint is done.
  void Layout() {
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&root));
    root.AttachWindow(window);
    root.CreateWindows();
    root.AssignWidth(layout.DialogWidth);
    root.AssignHeight(layout.DialogHeight);
    ShowWindow(window, SW_SHOW);
    PageTree::Pump();
  }

  // Saves the window's pixels and reads them back.
  PngPixels Snapshot(const std::string& path) const {
    platform::SaveWindowPngForTesting(window, path);
    return PngPixels(path);
  }

  DpiScaler scaler;
  LayoutConstants layout;
  WidgetRoot root;
  HWND window = nullptr;
  int left;
  int top;
};

// The shared 9-point "Segoe UI" GDI font at the screen's DPI.
inline LOGFONTW NinePointFont(int dpi_y) {
  LOGFONTW f{};
  f.lfHeight = -MulDiv(9, dpi_y, 72);
  f.lfWeight = FW_NORMAL;
  std::u16string face = u"Segoe UI";
  std::copy(face.begin(), face.end(), f.lfFaceName);
  return f;
}

}  // namespace NorvaleInstaller::testing
