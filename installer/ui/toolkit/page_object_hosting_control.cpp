// The base of the widgets that host a control.
#include "installer/ui/toolkit/page_object_hosting_control.h"

namespace NorvaleInstaller {

void PageObjectHostingControl::FollowVisibility() {
  if (HWND control = ControlWindow()) ShowWindow(control, IsEffectivelyVisible() ? SW_SHOW : SW_HIDE);
}

void PageObjectHostingControl::PlaceControl() {
  if (HWND control = ControlWindow()) SetWindowPos(control, HWND_TOP, X(), Y(), AssignedWidth(), AssignedHeight(), 0);
}

void PageObjectHostingControl::CreateWindows() {
  PageObject::CreateWindows();
  EnsureControl();
  FollowVisibility();
}

void PageObjectHostingControl::Show() {
  PageObject::Show();
  EnsureControl();
  FollowVisibility();
}

void PageObjectHostingControl::Hide() {
  PageObject::Hide();
  EnsureControl();
  FollowVisibility();
}

void PageObjectHostingControl::OnShown() {
  PageObject::OnShown();
  EnsureControl();
  FollowVisibility();
}

void PageObjectHostingControl::OnHidden() {
  PageObject::OnHidden();
  EnsureControl();
  FollowVisibility();
}

}  // namespace NorvaleInstaller
