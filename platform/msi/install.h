// The simulated install functions of Windows Installer: MsiInstallProductW
// and MsiConfigureProductExW over real packages.
//
//   MsiSetExternalUIW(&OnMessage, 0x7FFF, context);
//   UINT r = MsiInstallProductW(u"C:\\setup\\agent.msi", u"INSTALLDIR=\"C:\\Agent\" ADDLOCAL=ALL");
//
// An install reads the package's Property, Directory, Feature,
// FeatureComponents, Component, File, Media, Registry, Upgrade, ActionText
// and InstallExecuteSequence tables, plays the sequence as messages to the
// process's handlers (install_ui.h) on the calling thread, and, when nothing
// failed or was cancelled, puts the files InstallFiles chose on the
// simulated drives (from the package's cabinets), writes the Registry rows
// when WriteRegistryValues ran,
// removes the related products the Upgrade table names, caches the package
// under C:\Windows\Installer and records the product in the store
// (installed_product.h). No custom action runs; what one would send comes
// from the scenario. A failure or a cancel undoes every change: store, files
// and registry are as they were.
// A verbose log (MsiEnableLogW) holds the call's command line as given, in
// a line "Command Line: ...".
//
// A file already at its target is replaced by the installer's versioning
// rules (a versioned file replaces an unversioned or older one, never a
// newer or equal one; an unversioned file replaces only an unversioned
// one), which REINSTALLMODE's letters p, o, e, d and a change as on Windows;
// a file left in place is not the product's, and its removal leaves it. A
// repair keeps the installed files that need no replacing.
//
// The command line is NAME=VALUE pairs separated by blanks; a value may be
// quoted, with "" for a quote inside. ADDLOCAL and REMOVE take ALL or
// comma-separated feature names, REINSTALL ALL or feature names (a repair),
// ADVERTISE ALL or feature names (advertised, nothing laid down),
// REMOVE=ALL removes the product, REBOOT takes Force, Suppress or
// ReallySuppress.
//
// Feature and component states follow Windows Installer: a first install
// without ADDLOCAL, REMOVE, REINSTALL or ADVERTISE takes the features whose
// level lies from 1 to INSTALLLEVEL; once one of them is given only the
// features named change (a local feature with its parents, a removed one
// with its children), and a name the Feature table lacks ends the install
// with error 2711 and 1603. A component whose Condition is false is not
// installed. A path with no file ends 1619 (ERROR_INSTALL_PACKAGE_OPEN_FAILED),
// a file that is no package 1620 (ERROR_INSTALL_PACKAGE_INVALID); a missing
// external cabinet sends error 1311 (Retry looks again) and ends 1603.
//
// The scenario file "msi/scenario" under the system root scripts what
// Windows Installer does beyond the package, per attempt (each install call
// of the machine is one attempt, counted from 1 in "msi/attempts"). Lines:
//
//   attempt 2              the lines below apply to the second attempt only
//   attempt *              ... to every attempt (also the state before any "attempt" line)
//   at ACTION              the messages below are sent when ACTION runs, after
//                          its action-start message (none when it does not run);
//                          "at" alone: back to the default point
//   at commit              ... once the script has run and its changes are in
//                          place (what commit custom actions would send)
//   result 1618            the call answers this at once (1618, 1638, 1603 ...)
//   result 3010            the install succeeds and asks for a restart
//   error TEXT             an error message; Ignore, OK or Yes go on, Retry sends it again
//   warning TEXT           a warning; Cancel ends the install
//   info TEXT              an information message (tagged texts of custom actions)
//   user TEXT              a user message
//   filesinuse TEMPLATE|FILE|FILE...   a files-in-use record (field 0 the template)
//   outofdiskspace TEXT    the out-of-disk-space message; Cancel ends the install
//   fail TEXT              the install fails with 1603 after the error message TEXT
//   hold NAME              the install stands still, sending nothing, while the
//                          file "msi/NAME.held" it makes under the system root
//                          is there (a test removes it; after 60 s it goes on)
//
// Scripted messages without an action are sent, in order, before the
// sequence's InstallFinalize action. A Cancel reply to a progress, action or
// data message ends the install with 1602 (everything undone), a Cancel or
// Abort reply to an error with 1603. Once the script has run (the changes of
// InstallFinalize are in place) Windows Installer honours no Cancel: the
// install ends with its own result.
#pragma once

#include "platform/msi/msi_types.h"

UINT WINAPI MsiInstallProductW(LPCWSTR package_path, LPCWSTR command_line);

// Configures an installed product through its cached package:
// INSTALLSTATE_ABSENT removes it, INSTALLSTATE_LOCAL installs every feature
// locally, INSTALLSTATE_DEFAULT keeps the feature states; the command line
// is added. install_level 0 (INSTALLLEVEL_DEFAULT) keeps the package's level.
// ERROR_UNKNOWN_PRODUCT for a product that is not installed,
// ERROR_INVALID_PARAMETER for a malformed code or another state.
UINT WINAPI MsiConfigureProductExW(LPCWSTR product, int install_level, INSTALLSTATE install_state,
                                   LPCWSTR command_line);

inline constexpr int INSTALLLEVEL_DEFAULT = 0;
inline constexpr int INSTALLLEVEL_MINIMUM = 1;
inline constexpr int INSTALLLEVEL_MAXIMUM = 0xFFFF;

namespace platform::msi {

// The session handle of the install running on this thread (what a custom
// action would receive), or 0. It answers MsiGetPropertyW, MsiSetPropertyW,
// MsiGetTargetPathW and MsiFormatRecordW while the install runs.
MSIHANDLE RunningInstallSession();

// Called on the install's thread for each scripted message point; tests use
// it to act as a custom action would (read the session, set properties).
using InstallHookForTesting = void (*)(MSIHANDLE session, void* context);
void SetInstallHookForTesting(InstallHookForTesting hook, void* context);

}  // namespace platform::msi
