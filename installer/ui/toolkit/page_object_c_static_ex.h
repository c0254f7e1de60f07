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
#include "installer/ui/toolkit/page_object.h"

namespace NorvaleInstaller {

class PageObjectCStaticEx : public PageObject {
 public:
  explicit PageObjectCStaticEx(PageObject* parent) : PageObject(parent) {}

  void Show() override;
  void Hide() override;
  void OnShown() override;
  void OnHidden() override;
  void Paint(Gdiplus::Graphics*) override {}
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

  // Creates the control once the host window exists (retried after a failure).
  void EnsureControl();
  CStaticEx& Control() { return control_; }

 private:
  void FollowVisibility();

  CStaticEx control_;
  HFONT font_ = nullptr;
  bool created_ = false;
};

}  // namespace NorvaleInstaller
