// Palisor's entry: logs its start, reads the command line, refuses a Windows
// Installer older than 3.1, stores the external tracking id and takes the
// silent road (/silent_installation, with -verbose a console) or the
// graphical one (the main dialog, run modally). Returns the exit code:
//
//   silent road      0, 3010, 1602 or 1603
//   graphical road   the dialog's 0, 1602 or 3010; any other code is 1603
//   old installer    1603, after a message box
//
//   int code = NorvaleInstaller::PalisorEntry(instance, nullptr, u"/silent_installation -verbose", SW_SHOW);
#pragma once

#include "platform/win32/kernel/types.h"

namespace NorvaleInstaller {

// `command_line` is the text after the program's name.
int PalisorEntry(HINSTANCE instance, HINSTANCE previous, const char16_t* command_line, int show);

// The graphical road's mapping of the dialog's exit code.
int MapDialogExitCode(DWORD code);

}  // namespace NorvaleInstaller
