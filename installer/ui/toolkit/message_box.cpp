// The installer's message box over the system's.
#include "installer/ui/toolkit/message_box.h"

#include "foundation/message_catalogue.h"
#include "platform/win32/window/controls.h"

namespace NorvaleInstaller {

// Shows a topmost system message box and turns its result into the dialog's own answer code. Each
// style flag adds its system style, an empty text is replaced by a catalogue text, and a null
// owner by the desktop window.
int ShowMessageBox(HWND owner, const std::u16string& text, int style_flags) {
  if (owner == nullptr) owner = GetDesktopWindow();
  const char16_t* shown = text.empty() ? Common::CatalogueText(Common::TextId::ErrorHasOccurred) : text.c_str();
  UINT style = MB_TOPMOST;
  // The system's button styles are numbers, not separate bits: OK/Cancel (1) with
  // Abort/Retry/Ignore (2) would give Yes/No/Cancel (3), so pass one button flag. MB_OK is 0 and
  // needs no test.
  if ((style_flags & kMessageBoxOkCancel) != 0) style |= MB_OKCANCEL;
  if ((style_flags & kMessageBoxAbortRetryIgnore) != 0) style |= MB_ABORTRETRYIGNORE;
  if ((style_flags & kMessageBoxYesNoCancel) != 0) style |= MB_YESNOCANCEL;
  if ((style_flags & kMessageBoxYesNo) != 0) style |= MB_YESNO;
  if ((style_flags & kMessageBoxRetryCancel) != 0) style |= MB_RETRYCANCEL;
  if ((style_flags & kMessageBoxInformation) != 0) style |= MB_ICONINFORMATION;
  if ((style_flags & kMessageBoxWarning) != 0) style |= MB_ICONWARNING;
  if ((style_flags & kMessageBoxError) != 0) style |= MB_ICONERROR;
  switch (MessageBoxW(owner, shown, Common::CatalogueText(Common::TextId::BrenmarkVaultkeep), style)) {
    case IDCANCEL:
      return 1;
    case IDABORT:
      return 3;
    case IDRETRY:
      return 4;
    case IDIGNORE:
      return 5;
    case IDYES:
      return 6;
    case IDNO:
      return 7;
    case IDCONTINUE:
      return 2;
    // Also reached when MessageBoxW fails and returns 0.
    default:
      return 0;
  }
}

}  // namespace NorvaleInstaller
