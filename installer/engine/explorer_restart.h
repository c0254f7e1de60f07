// Restarting the Windows shell of the installer's own session, so that it
// lets go of the product's shell extension, and starting it.
//
//   NorvaleInstaller::RestartExplorer();   // asks it to exit, ends it if it stays, starts it again
//
// Only the shell processes ("explorer.exe") of the session the installer
// runs in are looked at and ended; other users' shells are left alone.
// Neither function reports anything.
#pragma once

namespace NorvaleInstaller {

// The named auto-reset event signalled after an administrator's installer
// started the shell again.
inline constexpr const char16_t* kRestartExplorerEventName = u"Norvale_Installer_restart_explorer";

// Tells the shell to exit, waits up to three seconds for its processes to
// go, ends those that stay, and starts the shell again when none is left
// and no task bar window remains.
void RestartExplorer();
// Starts "explorer.exe" of the Windows folder without waiting for it.
void StartExplorer();

}  // namespace NorvaleInstaller
