// The page object that hosts a markup text control (c_static_ex.h): the
// control follows the widget's rectangle, text and visibility; the widget
// itself draws nothing and measures its text as a label does.
//
//   auto* note = new PageObjectCStaticEx(page);
//   note->SetFont(shared_font);
//   note->SetLinkHandler(dialog);
//   note->SetText(u"<a href='installer://license_agreement'>License Agreement</a>");
//   note->Show();
#pragma once

#include "installer/ui/toolkit/c_static_ex.h"
#include "installer/ui/toolkit/page_object_hosting_control.h"

namespace NorvaleInstaller {

class PageObjectCStaticEx : public PageObjectHostingControl {
 public:
  explicit PageObjectCStaticEx(PageObject* parent) : PageObjectHostingControl(parent) {}

  void SetText(const std::u16string& text) override;
  int Height(int width) override;
  void Arrange() override;

  // As the base, then the control follows.
  virtual void SetVisible(bool visible);
  virtual void SetLinkHandler(CStaticEx::LinkHandler* handler) { control_.SetLinkHandler(handler); }

  // A text from outside the program: shown as it stands, never read as markup.
  void SetPlainText(const std::u16string& text);
  void SetFont(HFONT font);
  void SetControlTextColor(COLORREF color) { control_.SetTextColor(color); }
  void SetControlLinkColor(COLORREF color) { control_.SetLinkColor(color); }
  void SetUnderlineLinks(bool underline) { control_.SetUnderlineLinks(underline); }
  void SetCentered() { control_.SetCentered(true); }

  void EnsureControl() override;
  CStaticEx& Control() { return control_; }

 protected:
  HWND ControlWindow() const override { return created_ ? control_.Window() : nullptr; }

 private:
  CStaticEx control_;
  HFONT font_ = nullptr;
  bool created_ = false;
};

}  // namespace NorvaleInstaller
