// A main dialog that shows nothing: it closes at once with the exit code a
// test chose, so the program entry's graphical road runs before the real
// dialog exists. A test sets the code in its own process, or for a started
// program through the environment variable PALISOR_STUB_DIALOG_EXIT_CODE
// (decimal); without either the dialog keeps its initial code.
#pragma once

#include "installer/ui/main_dialog.h"

namespace NorvaleInstaller {

class StubMainDialog : public MainDialog {
 public:
  explicit StubMainDialog(bool start_installation);
  DWORD RunModal(HWND owner) override;
  DWORD GetExitCode() const override { return exit_code_; }
  bool StartInstallation() const { return start_installation_; }

 private:
  bool start_installation_;
  DWORD exit_code_ = kMainDialogInitialExitCode;
};

// The code the next stub dialogs of this process close with; ~0u clears it.
void SetStubDialogExitCodeForTesting(DWORD code);
// How many stub dialogs of this process have run, and the flag of the last.
int StubDialogRunsForTesting();
bool StubDialogLastStartInstallationForTesting();

}  // namespace NorvaleInstaller
