// The installer engine's error module (0x62), and how a run that Windows
// Installer ended with "user exit" is told apart from a failure.
//
// A cancel that the user interface asks for goes through the stopped state:
// the operation returns normally and the composite sees the stop. Windows
// Installer can also answer 1602 when no stopped state asked for it (a
// question answered "cancel", its own cancel button, a silent run that has no
// stopped state at all). Such a result must never end a run as a success, so
// the operation that got it raises the user-exit error instead:
//
//   UINT result = MsiInstallProductW(package, command_line);
//   NorvaleInstaller::ThrowIfUnrequestedUserExit(result, stopped);
//
// The error then travels like any failure (it stops the composite, which
// rolls back, and reaches the listeners' OnError), except that a
// proceed-if-failed member does not swallow it, and `RunExitCode` turns it
// into 1602 rather than 1603. Listeners that show a result ask `IsUserExit`.
#pragma once

#include <cstdint>

#include "foundation/error.h"
#include "installer/engine/stoped_state.h"

namespace NorvaleInstaller {

inline constexpr std::uint32_t kEngineErrorModule = 0x62;
// "Installation has failed.", also what an error without a code becomes.
inline constexpr std::uint32_t kErrorInstallationFailed = Common::MakeErrorCode(kEngineErrorModule, 2);
// "The parameters are not valid.": an operation made without what it needs
// (a package path or file name with empty text).
inline constexpr std::uint32_t kErrorInvalidParameters = Common::MakeErrorCode(kEngineErrorModule, 5);
// "An error has occurred.", or the text of a caught standard exception.
inline constexpr std::uint32_t kErrorUnexpected = Common::MakeErrorCode(kEngineErrorModule, 11);
// The run was cancelled from inside Windows Installer; the code number is the
// Windows Installer result it stands for.
inline constexpr std::uint32_t kErrorUserExit = Common::MakeErrorCode(kEngineErrorModule, 1602);

// Windows Installer results a run ends with.
inline constexpr std::uint32_t kExitSuccess = 0;
inline constexpr std::uint32_t kExitUserExit = 1602;
inline constexpr std::uint32_t kExitInstallFailure = 1603;
inline constexpr std::uint32_t kExitRebootRequired = 3010;

// The user-exit error: kErrorUserExit with the text "Installation has been
// canceled by user." and the Win32 result 1602 as its cause.
Common::Error MakeUserExitError();

// True when the chain holds the user-exit error.
bool IsUserExit(const Common::Error& error);

// Throws the user-exit error when `result` is 1602 and `stopped` is empty or
// not stopped; does nothing otherwise.
void ThrowIfUnrequestedUserExit(std::uint32_t result, const StopedStatePtr& stopped);

// The exit code of a finished run: 0, or 3010 when a restart was asked for,
// after a run that ended without an error; 1602 after the user-exit error;
// 1603 after any other error.
std::uint32_t RunExitCode(const Common::Error& outcome, bool reboot_required);

}  // namespace NorvaleInstaller
