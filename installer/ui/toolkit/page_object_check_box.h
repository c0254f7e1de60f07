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
#include "installer/ui/toolkit/page_object_hosting_control.h"

namespace NorvaleInstaller {

class PageObjectCheckBox : public PageObjectHostingControl {
 public:
  explicit PageObjectCheckBox(PageObject* parent) : PageObjectHostingControl(parent) {}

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
  void EnsureControl() override;
  HWND Button() const { return button_.Window(); }

 protected:
  HWND ControlWindow() const override { return created_ ? button_.Window() : nullptr; }

 private:
  BufferedWindowImpl button_;
  HFONT font_ = nullptr;
  bool created_ = false;
};

}  // namespace NorvaleInstaller
