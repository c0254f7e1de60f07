// The page object that hosts a check box: a system button (automatic check
// box) painted through an off-screen bitmap, following the widget's
// rectangle, text, id, visibility, enabled state and value.
//
// A click toggles the box by itself; the button sends WM_COMMAND
// (BN_CLICKED, its id) to the dialog, which passes it down the tree with
// OnCommand; pages read the state with GetValue.
//
//   auto* keep = new PageObjectCheckBox(page);
//   keep->SetFont(shared_font);
//   keep->SetId(kKeepSettings);
//   keep->SetText(u"Keep my settings");
//   keep->SetValue(1);
//   keep->Show();
#pragma once

#include "installer/ui/toolkit/buffered_window.h"
#include "installer/ui/toolkit/page_object.h"

namespace NorvaleInstaller {

class PageObjectCheckBox : public PageObject {
 public:
  explicit PageObjectCheckBox(PageObject* parent) : PageObject(parent) {}

  void Show() override;
  void Hide() override;
  void OnShown() override;
  void OnHidden() override;
  void Paint(Gdiplus::Graphics*) override {}
  // The button's check state: 1 checked, 0 not.
  void SetValue(int value) override;
  int GetValue() override;
  void SetText(const std::u16string& text) override;
  int Height(int width) override;
  void Arrange() override;
  void SetId(int id) override;

  // As the base, then the button follows.
  virtual void SetVisible(bool visible);
  virtual void SetEnabled(bool enabled);

  void SetFont(HFONT font);
  // Creates the button once the host window exists (retried after a failure).
  void EnsureControl();
  HWND Button() const { return button_.Window(); }

 private:
  void FollowVisibility();

  BufferedWindowImpl button_;
  HFONT font_ = nullptr;
  bool created_ = false;
};

}  // namespace NorvaleInstaller
