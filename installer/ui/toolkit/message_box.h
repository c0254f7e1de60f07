// The installer's message box: the product's caption, the text (or a
// general error text when there is none), buttons and icon chosen by the
// dialog's style flags, always on top; the answer as the dialog's own code.
//
//   if (ShowMessageBox(dialog, text, kMessageBoxError | kMessageBoxOk) == 0) ...
#pragma once

#include <string>

#include "platform/win32/window/window.h"

namespace NorvaleInstaller {

// Style flags; they combine by bitwise or.
inline constexpr int kMessageBoxOk = 0x1;
inline constexpr int kMessageBoxOkCancel = 0x2;
inline constexpr int kMessageBoxAbortRetryIgnore = 0x4;
inline constexpr int kMessageBoxYesNoCancel = 0x8;
inline constexpr int kMessageBoxYesNo = 0x10;
inline constexpr int kMessageBoxRetryCancel = 0x20;
inline constexpr int kMessageBoxInformation = 0x10000;
inline constexpr int kMessageBoxWarning = 0x20000;
inline constexpr int kMessageBoxError = 0x40000;

// The owner is the window, or the desktop without one. Answers: 1 Cancel,
// 2 Continue, 3 Abort, 4 Retry, 5 Ignore, 6 Yes, 7 No, 0 for OK and any
// other result.
int ShowMessageBox(HWND owner, const std::u16string& text, int style_flags);

}  // namespace NorvaleInstaller
