// A small page tree in a host window, for the tests that look at its pixels:
// a row with a red panel, a flexible gap and a green push button, then a
// white label, laid out from 96-DPI design values through a scaler.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "installer/ui/toolkit/dpi_scaler.h"
#include "installer/ui/toolkit/layout_constants.h"
#include "installer/ui/toolkit/page_root.h"

namespace NorvaleInstaller::testing {

class TreeRoot : public PageRoot {
 public:
  void HandleCommand(int id, int argument) override { commands.emplace_back(id, argument); }
  void OnDragRequested() override { ++drags; }
  std::vector<std::pair<int, int>> commands;
  int drags = 0;
};

inline LRESULT CALLBACK TreeHostProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  auto* root = reinterpret_cast<TreeRoot*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  LRESULT result = 0;
  if (root != nullptr && root->HandleWindowMessage(message, w, l, &result)) return result;
  return DefWindowProcW(window, message, w, l);
}

struct Box {
  int x, y, width, height;
  bool operator==(const Box&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Box& b) {
  return out << "(" << b.x << ", " << b.y << ", " << b.width << " x " << b.height << ")";
}

// The tree and its window; Pump runs the window's queue until it is empty.
class PageTree {
 public:
  static constexpr std::uint32_t kBackground = 0xFF00214D;
  static constexpr std::uint32_t kRed = 0xFFFF0000;
  static constexpr std::uint32_t kGreen = 0xFF00FF00;
  static constexpr std::uint32_t kYellow = 0xFFFFFF00;
  static constexpr int kButtonId = 5;

  PageTree(const DpiScaler& s, int screen_x, int screen_y)
      : scale(s), layout(LayoutConstants::From(s)), red(1, 1), green(1, 1), yellow(1, 1) {
    red.SetPixel(0, 0, Gdiplus::Color(kRed));
    green.SetPixel(0, 0, Gdiplus::Color(kGreen));
    yellow.SetPixel(0, 0, Gdiplus::Color(kYellow));
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = TreeHostProc;
    c.lpszClassName = u"PageTreeHost";
    RegisterClassExW(&c);

    root.SetBackground(kBackground);
    root.SetMargins(layout.Spacing, layout.Spacing, layout.Spacing, layout.Spacing);
    root.Show();
    auto* row = new PageObjectHorizontalPacker(&root);
    row->Show();
    panel = new PageObject(row);
    panel->SetImage(PageObject::kFaceImage, &red);
    panel->SetWidth(s.ScaleX(100));
    panel->SetHeight(s.ScaleY(40));
    panel->Show();
    row->AddSpacer(0, 0, PageObject::kTakesSpareWidth);
    button = new PageObject(row);
    button->SetImage(PageObject::kFaceImage, &green);
    button->SetImage(PageObject::kHoverFaceImage, &yellow);
    button->SetWidth(s.ScaleX(80));
    button->SetHeight(s.ScaleY(32));
    button->SetClickMode(1);
    button->SetId(kButtonId);
    button->Show();
    label = new PageObject(&root);
    label->SetText(u"Install");
    label->SetFontSize(s.ScaleY(14));
    label->SetHeight(s.ScaleY(30));
    label->SetMargins(s.ScaleX(4), 0, 0, 0);
    label->Show();
    root.AddSpacer(0, 0, PageObject::kTakesSpareHeight);

    window = CreateWindowExW(0, u"PageTreeHost", u"Page tree", WS_POPUP, screen_x, screen_y, layout.DialogWidth,
                             layout.DialogHeight, nullptr, nullptr, nullptr, nullptr);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&root));
    root.AttachWindow(window);
    root.CreateWindows();
    root.AssignWidth(layout.DialogWidth);
    root.AssignHeight(layout.DialogHeight);
    ShowWindow(window, SW_SHOW);
    Pump();
  }
  ~PageTree() {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
    Pump();
  }
  PageTree(const PageTree&) = delete;
  PageTree& operator=(const PageTree&) = delete;

  static void Pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }

  // Where the tree should be at this scaler's DPI, in window pixels.
  Box ExpectedPanel() const { return Box{layout.Spacing, layout.Spacing, scale.ScaleX(100), scale.ScaleY(40)}; }
  Box ExpectedButton() const {
    return Box{layout.DialogWidth - layout.Spacing - scale.ScaleX(80), layout.Spacing, scale.ScaleX(80), scale.ScaleY(40)};
  }
  Box ExpectedLabel() const {
    return Box{layout.Spacing, layout.Spacing + scale.ScaleY(40), layout.DialogWidth - 2 * layout.Spacing, scale.ScaleY(30)};
  }

  const DpiScaler& scale;
  LayoutConstants layout;
  Gdiplus::Bitmap red;
  Gdiplus::Bitmap green;
  Gdiplus::Bitmap yellow;
  TreeRoot root;
  PageObject* panel = nullptr;
  PageObject* button = nullptr;
  PageObject* label = nullptr;
  HWND window = nullptr;
};

// A PNG file's pixels, read with cairo.
class PngPixels {
 public:
  explicit PngPixels(const std::string& path) : surface_(cairo_image_surface_create_from_png(path.c_str())) {}
  ~PngPixels() { cairo_surface_destroy(surface_); }
  PngPixels(const PngPixels&) = delete;
  PngPixels& operator=(const PngPixels&) = delete;
  bool ok() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface_); }
  int height() const { return cairo_image_surface_get_height(surface_); }
  std::uint32_t at(int x, int y) const {
    const unsigned char* row = cairo_image_surface_get_data(surface_) + static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(surface_);
    std::uint32_t pixel;
    std::memcpy(&pixel, row + static_cast<std::ptrdiff_t>(x) * 4, 4);
    return pixel;
  }
  // The bounding box of the pixels of one colour.
  Box BoundsOf(std::uint32_t colour) const {
    int left = width(), top = height(), right = -1, bottom = -1;
    for (int y = 0; y < height(); ++y) {
      for (int x = 0; x < width(); ++x) {
        if (at(x, y) != colour) continue;
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
      }
    }
    return right < 0 ? Box{0, 0, 0, 0} : Box{left, top, right - left + 1, bottom - top + 1};
  }
  // The bounding box of bright pixels (text drawn in white) inside a box.
  Box BrightInside(const Box& b) const {
    int left = b.x + b.width, top = b.y + b.height, right = -1, bottom = -1;
    for (int y = b.y; y < b.y + b.height; ++y) {
      for (int x = b.x; x < b.x + b.width; ++x) {
        std::uint32_t p = at(x, y);
        if (((p >> 16) & 0xFF) < 0x80 || ((p >> 8) & 0xFF) < 0x80) continue;
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
      }
    }
    return right < 0 ? Box{0, 0, 0, 0} : Box{left, top, right - left + 1, bottom - top + 1};
  }

 private:
  cairo_surface_t* surface_;
};

}  // namespace NorvaleInstaller::testing
