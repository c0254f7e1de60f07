// The toolkit's window classes.
#include "installer/ui/toolkit/window_class.h"

#include "platform/win32/modules/system_modules.h"

namespace NorvaleInstaller {

// Registers Win32 window classes of two kinds: one filled in from scratch, and one copied from a
// system control's class so that the caller's procedure gets the messages first and can pass them
// on to the procedure returned.
void RegisterOwnDcWindowClass(const char16_t* name, WNDPROC procedure) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_OWNDC | CS_SAVEBITS;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = instance;
  window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  window_class.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = name;
  RegisterClassExW(&window_class);
}

WNDPROC SuperclassSystemClass(const char16_t* system_class, const char16_t* own_class, WNDPROC own_procedure) {
  WNDCLASSEXW system{};
  system.cbSize = sizeof system;
  if (GetClassInfoExW(nullptr, system_class, &system) == 0) return nullptr;
  WNDCLASSEXW own = system;
  own.cbSize = sizeof own;
  own.lpfnWndProc = own_procedure;
  own.hInstance = GetModuleHandleW(nullptr);
  own.lpszClassName = own_class;
  own.lpszMenuName = nullptr;
  // Registration also fails when the class exists already, so a lookup under the same module tells
  // that case from a real failure.
  if (RegisterClassExW(&own) == 0 && GetClassInfoExW(own.hInstance, own_class, &own) == 0) return nullptr;
  // Taken from `system`, because `own` carries the replacement procedure by now.
  return system.lpfnWndProc;
}

}  // namespace NorvaleInstaller
