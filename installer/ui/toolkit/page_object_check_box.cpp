// The check-box widget and its button.
#include "installer/ui/toolkit/page_object_check_box.h"

#include "installer/ui/toolkit/page_object_label.h"
#include "platform/win32/window/controls.h"

namespace NorvaleInstaller {

// Wraps a system check box that is created once a host window exists, with showing and arranging
// both retrying until it succeeds. Id, text, font and enabled state are kept in the widget and
// applied on creation, then passed on as they change. The checked state is read back from the
// button, which toggles itself when clicked.
void PageObjectCheckBox::EnsureControl() {
  if (created_) return;
  HWND host = HostWindow();
  if (host == nullptr) return;
  if (button_.Create(host, RECT{}, nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 0) == nullptr) return;
  HWND button = button_.Window();
  // The classic look: the dialog's own colours show through.
  SetWindowTheme(button, u" ", u" ");
  SetWindowLongPtrW(button, GWLP_ID, GetId());
  SetWindowTextW(button, GetText().c_str());
  if (font_ != nullptr) SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
  EnableWindow(button, IsEnabled() ? TRUE : FALSE);
  created_ = true;
  FollowVisibility();
}

void PageObjectCheckBox::SetVisible(bool visible) {
  PageObject::SetVisible(visible);
  EnsureControl();
  FollowVisibility();
}

void PageObjectCheckBox::SetEnabled(bool enabled) {
  PageObject::SetEnabled(enabled);
  if (created_) EnableWindow(button_.Window(), enabled ? TRUE : FALSE);
}

void PageObjectCheckBox::SetValue(int value) {
  PageObject::SetValue(value);
  // Any non-zero value checks the box, so 5 is read back as 1.
  if (created_) SendMessageW(button_.Window(), BM_SETCHECK, value != 0 ? BST_CHECKED : BST_UNCHECKED, 0);
}

int PageObjectCheckBox::GetValue() {
  // Without a button there is nothing checked.
  if (!created_) return 0;
  // Asks the button, not the stored value, because a user's click changes only the button.
  return SendMessageW(button_.Window(), BM_GETCHECK, 0, 0) == static_cast<LRESULT>(BST_CHECKED) ? 1 : 0;
}

void PageObjectCheckBox::SetText(const std::u16string& text) {
  PageObject::SetText(text);
  if (created_) SetWindowTextW(button_.Window(), text.c_str());
}

void PageObjectCheckBox::SetId(int id) {
  PageObject::SetId(id);
  if (created_) SetWindowLongPtrW(button_.Window(), GWLP_ID, id);
}

void PageObjectCheckBox::SetFont(HFONT font) {
  // Only the handle is kept, so the font must outlive its use by the button.
  font_ = font;
  if (created_) SendMessageW(button_.Window(), WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

int PageObjectCheckBox::Height(int width) {
  // Without a fixed height the text is measured with the widget's cached font, not with the one
  // given to SetFont.
  return FixedHeight() != -1 ? FixedHeight() : MeasureTextHeight(CachedFont(), GetText(), width);
}

void PageObjectCheckBox::Arrange() {
  EnsureControl();
  PlaceControl();
  EnsureControl();
  FollowVisibility();
}

}  // namespace NorvaleInstaller
