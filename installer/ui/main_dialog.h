// The main dialog as the program entry sees it: made with the
// start-installation flag, run modally over a window, asked for its exit
// code, then destroyed. The entry knows nothing else of it.
//
//   std::unique_ptr<MainDialog> dialog = CreateMainDialog(start_installation);
//   DWORD error = dialog->RunModal(GetActiveWindow());   // 0: it was shown
//   DWORD code = dialog->GetExitCode();   // 1604 when nothing set it
//   dialog.reset();                       // destroyed before the libraries go
//
// The dialog itself (MivoPageV2) implements this interface; the factory is
// given by whichever dialog library the program links. User-interface thread
// only.
#pragma once

#include <memory>

#include "platform/win32/window/window.h"

namespace NorvaleInstaller {

// The exit code a dialog holds from construction until something sets it.
inline constexpr DWORD kMainDialogInitialExitCode = 1604;

class MainDialog {
 public:
  MainDialog() = default;
  MainDialog(const MainDialog&) = delete;
  MainDialog& operator=(const MainDialog&) = delete;
  virtual ~MainDialog() = default;

  // Runs the dialog modally over `owner` (may be null) and returns when it
  // has closed: 0, or the Win32 error that kept the dialog from being shown
  // at all (ERROR_REQUIRES_INTERACTIVE_WINDOWSTATION where no desktop can
  // show it), when nothing of it ran.
  virtual DWORD RunModal(HWND owner) = 0;
  // The exit code set by the dialog; kMainDialogInitialExitCode when nothing
  // set it.
  virtual DWORD GetExitCode() const = 0;
};

// Makes the main dialog; `start_installation` is the command line's flag of
// that name. Defined by the dialog library the program links.
std::unique_ptr<MainDialog> CreateMainDialog(bool start_installation);

}  // namespace NorvaleInstaller
