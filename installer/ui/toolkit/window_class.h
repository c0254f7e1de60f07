// The window classes the toolkit registers: its plain classes of the
// program's module, and superclasses of the system's controls.
//
//   RegisterOwnDcWindowClass(u"MyWidgetWindow", MyProcedure);
//   WNDPROC system = SuperclassSystemClass(u"BUTTON", u"MyButton", MyButtonProcedure);
#pragma once

#include "platform/win32/window/window.h"

namespace NorvaleInstaller {

// A class of the program's module with its own device context, the
// program's icon and the arrow cursor, no background. Registering it again
// is harmless: a class that exists already is kept.
void RegisterOwnDcWindowClass(const char16_t* name, WNDPROC procedure);

// Registers `own_class` as the system class with `own_procedure` in place
// of its procedure (a class left by an earlier call is kept); the system
// class's procedure, which the superclass passes its other messages to, or
// null while the system class is not there.
WNDPROC SuperclassSystemClass(const char16_t* system_class, const char16_t* own_class, WNDPROC own_procedure);

}  // namespace NorvaleInstaller
