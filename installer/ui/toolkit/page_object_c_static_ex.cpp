// The markup text widget and its control.
#include "installer/ui/toolkit/page_object_c_static_ex.h"

#include "installer/ui/toolkit/page_object_label.h"

namespace NorvaleInstaller {

// Hosts a markup text control that is created late, as soon as a host window exists. Text and font
// set earlier are kept in the widget and handed over on creation; later changes go straight to the
// control. Showing and arranging both retry the creation.
void PageObjectCStaticEx::EnsureControl() {
  if (created_) return;
  HWND host = HostWindow();
  if (host == nullptr) return;
  if (control_.Create(host, RECT{}, nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0) == nullptr) return;
  SetWindowTextW(control_.Window(), GetText().c_str());
  if (font_ != nullptr) control_.SetFont(font_);
  // Set before FollowVisibility, because ControlWindow answers null until then.
  created_ = true;
  FollowVisibility();
}

void PageObjectCStaticEx::SetVisible(bool visible) {
  PageObject::SetVisible(visible);
  EnsureControl();
  FollowVisibility();
}

void PageObjectCStaticEx::SetText(const std::u16string& text) {
  // The mode is switched before the text arrives, so the control never reads new text under the
  // old mode.
  control_.SetPlainText(false);
  PageObject::SetText(text);
  if (created_) SetWindowTextW(control_.Window(), text.c_str());
}

void PageObjectCStaticEx::SetPlainText(const std::u16string& text) {
  control_.SetPlainText(true);
  PageObject::SetText(text);
  if (created_) SetWindowTextW(control_.Window(), text.c_str());
}

void PageObjectCStaticEx::SetFont(HFONT font) {
  font_ = font;
  if (created_) control_.SetFont(font);
}

int PageObjectCStaticEx::Height(int width) {
  return FixedHeight() != -1 ? FixedHeight() : MeasureTextHeight(CachedFont(), GetText(), width);
}

void PageObjectCStaticEx::Arrange() {
  EnsureControl();
  PlaceControl();
  EnsureControl();
  FollowVisibility();
}

}  // namespace NorvaleInstaller
