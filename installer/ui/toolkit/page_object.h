// Page objects: the light-weight widgets the installer's dialog paints with
// GDI+, and the packers that lay them out in a column or a row.
//
// Widgets form an owned tree: a widget made with a parent is appended to the
// parent's children and deleted with it. Each has a rectangle in the host
// window's client coordinates, an optional text, images by role, hover and
// press state, a value and a command id; a press or a push-button release
// bubbles the id up the tree as a command, which the root hands to its
// dispatcher. The root of the tree (the dialog's packer) overrides
// HostWindow, Invalidate, LayoutChanged, CaptureMouse, ReleaseMouse and
// HandleCommand (see page_root.h).
//
//   auto* column = new PageObjectVerticalPacker(root);
//   auto* label = new PageObject(column);
//   label->SetText(u"Hello");
//   label->SetHeight(ScaleY(20));
//   label->Show();
//
// A widget with a hover look drops it when the pointer leaves it for
// another widget or another window, or leaves the dialog (the root hears
// of that through WM_MOUSELEAVE).
//
// Everything here runs on the user-interface thread and takes no lock, but
// Invalidate, which any thread may call: it only walks up the tree.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdiplus/gdiplus.h"
#include "platform/win32/window/window.h"

namespace NorvaleInstaller {

class PageObject {
 public:
  // Flags.
  static constexpr int kVisible = 1;
  static constexpr int kEnabled = 2;
  static constexpr int kHovered = 4;
  static constexpr int kPressed = 8;
  // The keyboard's focus is on the widget's own window (a tab stop).
  static constexpr int kFocused = 16;
  // Layout flags.
  static constexpr int kTakesSpareWidth = 1;
  static constexpr int kTakesSpareHeight = 2;
  // Image roles.
  static constexpr int kBackgroundImage = 1;
  static constexpr int kFaceImage = 7;
  static constexpr int kHoverFaceImage = 8;
  static constexpr int kPressedFaceImage = 9;

  explicit PageObject(PageObject* parent);
  PageObject(const PageObject&) = delete;
  PageObject& operator=(const PageObject&) = delete;

  virtual ~PageObject();
  virtual HWND HostWindow();
  virtual void CreateWindows();
  virtual void Show();
  virtual void Hide();
  virtual void Invalidate();
  virtual void SetFrozen(bool frozen);
  virtual void Paint(Gdiplus::Graphics* graphics);
  virtual void OnTick();
  virtual void CaptureMouse(PageObject* widget);
  virtual void ReleaseMouse(PageObject* widget);
  virtual void SetValue(int value);
  virtual int GetValue();
  virtual void SetText(const std::u16string& text);
  virtual std::u16string GetText();
  virtual int Width();
  virtual int Height(int width);
  virtual void Arrange();
  virtual void LayoutChanged();
  virtual void OnCommand(int code, int id);
  virtual void SetPosition(int x, int y);
  virtual void OnMouseEnter(int x, int y);
  virtual void OnMouseLeave();
  virtual int OnMouseDown(int x, int y, int argument);
  virtual int OnMouseUp(int x, int y);
  virtual void OnCaptureGained();
  virtual void OnCaptureLost();
  virtual void OnShown();
  virtual void OnHidden();
  virtual void SetId(int id);
  virtual int GetId();
  virtual void BubbleCommand(int id, int argument);
  virtual void HandleCommand(int id, int argument);

  void SetVisible(bool visible);
  bool IsVisible() const { return (flags_ & kVisible) != 0; }
  void SetEnabled(bool enabled);
  bool IsEnabled() const { return (flags_ & kEnabled) != 0; }
  PageObject* Root();
  bool IsVisibleUpTo(const PageObject* top) const;
  bool IsEffectivelyVisible();
  void SetLayoutFlags(int flags);
  int GetLayoutFlags() const { return layout_flags_; }
  void SetClickMode(int mode) { click_mode_ = mode; }
  // A tab stop takes the keyboard's focus on its own window (WS_TABSTOP), by
  // Tab or by a press, and draws it; Enter or Space on it is its click.
  void SetTabStop(bool tab_stop);
  bool IsTabStop() const { return tab_stop_; }
  // Follows the own window's focus.
  void SetFocused(bool focused);
  void AssignWidth(int width);
  void AssignHeight(int height);
  void SetMargins(int left, int right, int top, int bottom);
  void SetWidth(int width);
  void SetHeight(int height);
  void SetFontSize(int size);
  void SetFontUnit(int unit);
  void SetFontFamily(const char16_t* family);
  void RecreateFont();
  void SetVerticalAlignment(int alignment) { vertical_alignment_ = alignment; }
  void SetHorizontalAlignment(int alignment) { horizontal_alignment_ = alignment; }
  void SetTextColor(int red, int green, int blue);
  void SetHoverTextColor(int red, int green, int blue);
  void SetImage(int role, Gdiplus::Image* image);
  Gdiplus::Image* GetImage(int role) const;
  bool HitTest(int px, int py) const;
  void CreateOwnWindow();
  void RemoveChild(PageObject* child);

  // What subclasses, the root and tests read.
  PageObject* Parent() const { return parent_; }
  const std::vector<PageObject*>& Children() const { return children_; }
  int Flags() const { return flags_; }
  int X() const { return x_; }
  int Y() const { return y_; }
  int AssignedWidth() const { return assigned_width_; }
  int AssignedHeight() const { return assigned_height_; }
  int LeftMargin() const { return left_margin_; }
  int RightMargin() const { return right_margin_; }
  int TopMargin() const { return top_margin_; }
  int BottomMargin() const { return bottom_margin_; }
  int FixedWidth() const { return fixed_width_; }
  int FixedHeight() const { return fixed_height_; }
  int ClickMode() const { return click_mode_; }
  bool IsFrozen() const { return frozen_.load(std::memory_order_relaxed); }
  Gdiplus::Font* CachedFont() const { return font_.get(); }
  HWND OwnWindow() const { return own_window_; }
  Gdiplus::ARGB TextColor() const { return text_color_; }
  Gdiplus::ARGB HoverTextColor() const { return hover_text_color_; }

  // The class of the widgets' own windows.
  static constexpr const char16_t* kWindowClass = u"NorvaleInstallerPageObjectHWND";

 protected:
  // Whether hovering changes what is drawn.
  bool HoverChangesLook() const;

 private:
  PageObject* parent_;
  std::vector<PageObject*> children_;
  int flags_ = kEnabled;
  int id_ = 0;
  std::map<int, Gdiplus::Image*> images_;
  int x_ = 0;
  int y_ = 0;
  int assigned_width_ = 0;
  int assigned_height_ = 0;
  int left_margin_ = 0;
  int right_margin_ = 0;
  int top_margin_ = 0;
  int bottom_margin_ = 0;
  int fixed_width_ = -1;
  int fixed_height_ = -1;
  int layout_flags_ = 0;
  int click_mode_ = 0;
  bool tab_stop_ = false;
  int font_size_ = 12;
  int font_unit_ = Gdiplus::UnitPixel;
  const char16_t* font_family_ = u"Segoe UI";
  int vertical_alignment_ = Gdiplus::StringAlignmentCenter;
  int horizontal_alignment_ = Gdiplus::StringAlignmentNear;
  Gdiplus::ARGB text_color_ = 0xFFFFFFFF;
  Gdiplus::ARGB hover_text_color_ = 0xFFFFFFFF;
  // Read by repaint requests, which may come from any thread.
  std::atomic<bool> frozen_{false};
  std::u16string text_;
  int value_ = 0;
  std::unique_ptr<Gdiplus::Font> font_;
  HWND own_window_ = nullptr;
};

// The window procedure of the widgets' own windows: a press on a visible,
// enabled one bubbles the widget's id, as does a click of a tab stop's by
// the keyboard (BM_CLICK from the dialog manager's Enter, or Space); the
// window's focus is the widget's.
LRESULT CALLBACK PageObjectWindowProc(HWND window, UINT message, WPARAM w, LPARAM l);

class PageObjectPacker : public PageObject {
 public:
  using PageObject::PageObject;
  // A plain child of fixed size that takes spare room by its layout flags.
  PageObject* AddSpacer(int width, int height, int layout_flags);
};

class PageObjectVerticalPacker : public PageObjectPacker {
 public:
  using PageObjectPacker::PageObjectPacker;
  int Width() override;
  int Height(int width) override;
  void Arrange() override;
};

class PageObjectHorizontalPacker : public PageObjectPacker {
 public:
  using PageObjectPacker::PageObjectPacker;
  int Width() override;
  int Height(int width) override;
  void Arrange() override;
};

}  // namespace NorvaleInstaller
