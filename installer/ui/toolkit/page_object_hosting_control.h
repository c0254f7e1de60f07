// The base of the widgets that host a real control (the markup text, the
// check box, the rich edit): the control is made once the host window
// exists and follows the widget's visibility; the widget draws nothing
// itself.
#pragma once

#include "installer/ui/toolkit/page_object.h"

namespace NorvaleInstaller {

class PageObjectHostingControl : public PageObject {
 public:
  using PageObject::PageObject;

  // The control is made with the widget's own window, so the dialog's
  // windows, and its tab order, follow the tree.
  void CreateWindows() override;
  // The base's, then the control is made if it can be and follows.
  void Show() override;
  void Hide() override;
  void OnShown() override;
  void OnHidden() override;
  void Paint(Gdiplus::Graphics*) override {}

  // Creates the control once the host window exists (retried after a failure).
  virtual void EnsureControl() = 0;

 protected:
  // The control's window; none while it does not exist.
  virtual HWND ControlWindow() const = 0;
  // Shows the control while the widget is effectively visible, else hides it.
  void FollowVisibility();
  // Moves and sizes the control to the widget's rectangle.
  void PlaceControl();
};

}  // namespace NorvaleInstaller
