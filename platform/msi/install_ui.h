// Windows Installer's user-interface and logging settings of a process: the
// internal user-interface level, the external handlers (string and record)
// that receive an install's messages, the log file, and the installer's own
// version (DllGetVersion).
//
//   MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
//   MsiSetExternalUIW(&OnMessage, INSTALLLOGMODE_PROGRESS | INSTALLLOGMODE_ACTIONSTART, context);
//   MsiEnableLogW(INSTALLLOGMODE_VERBOSE, u"C:\\logs\\setup.log", INSTALLLOGATTRIBUTES_APPEND);
//   MsiInstallProductW(package, u"");   // messages reach OnMessage on this thread
//
// Each setting is one per process, as on Windows; installs started later use
// the settings current at their start.
#pragma once

#include <string>

#include "platform/msi/msi_types.h"
#include "platform/win32/kernel/declared_types.h"

enum INSTALLUILEVEL : int {
  INSTALLUILEVEL_NOCHANGE = 0,
  INSTALLUILEVEL_DEFAULT = 1,
  INSTALLUILEVEL_NONE = 2,
  INSTALLUILEVEL_BASIC = 3,
  INSTALLUILEVEL_REDUCED = 4,
  INSTALLUILEVEL_FULL = 5,
  INSTALLUILEVEL_HIDECANCEL = 0x20,
  INSTALLUILEVEL_PROGRESSONLY = 0x40,
  INSTALLUILEVEL_ENDDIALOG = 0x80,
  INSTALLUILEVEL_SOURCERESONLY = 0x100,
};

// Message types: the kind in the top byte, buttons, icon and default button
// below it.
enum INSTALLMESSAGE : unsigned {
  INSTALLMESSAGE_FATALEXIT = 0x00000000,
  INSTALLMESSAGE_ERROR = 0x01000000,
  INSTALLMESSAGE_WARNING = 0x02000000,
  INSTALLMESSAGE_USER = 0x03000000,
  INSTALLMESSAGE_INFO = 0x04000000,
  INSTALLMESSAGE_FILESINUSE = 0x05000000,
  INSTALLMESSAGE_RESOLVESOURCE = 0x06000000,
  INSTALLMESSAGE_OUTOFDISKSPACE = 0x07000000,
  INSTALLMESSAGE_ACTIONSTART = 0x08000000,
  INSTALLMESSAGE_ACTIONDATA = 0x09000000,
  INSTALLMESSAGE_PROGRESS = 0x0A000000,
  INSTALLMESSAGE_COMMONDATA = 0x0B000000,
  INSTALLMESSAGE_INITIALIZE = 0x0C000000,
  INSTALLMESSAGE_TERMINATE = 0x0D000000,
  INSTALLMESSAGE_SHOWDIALOG = 0x0E000000,
};

// Filter and log-mode bits: one per message kind, plus the log-only modes.
enum INSTALLLOGMODE : DWORD {
  INSTALLLOGMODE_FATALEXIT = 1u << 0,
  INSTALLLOGMODE_ERROR = 1u << 1,
  INSTALLLOGMODE_WARNING = 1u << 2,
  INSTALLLOGMODE_USER = 1u << 3,
  INSTALLLOGMODE_INFO = 1u << 4,
  INSTALLLOGMODE_FILESINUSE = 1u << 5,
  INSTALLLOGMODE_RESOLVESOURCE = 1u << 6,
  INSTALLLOGMODE_OUTOFDISKSPACE = 1u << 7,
  INSTALLLOGMODE_ACTIONSTART = 1u << 8,
  INSTALLLOGMODE_ACTIONDATA = 1u << 9,
  INSTALLLOGMODE_PROGRESS = 1u << 10,
  INSTALLLOGMODE_PROPERTYDUMP = 1u << 10,
  INSTALLLOGMODE_COMMONDATA = 1u << 11,
  INSTALLLOGMODE_INITIALIZE = 1u << 12,
  INSTALLLOGMODE_VERBOSE = 1u << 12,
  INSTALLLOGMODE_TERMINATE = 1u << 13,
  INSTALLLOGMODE_EXTRADEBUG = 1u << 13,
  INSTALLLOGMODE_SHOWDIALOG = 1u << 14,
};

inline constexpr DWORD INSTALLLOGATTRIBUTES_APPEND = 1u << 0;
inline constexpr DWORD INSTALLLOGATTRIBUTES_FLUSHEACHLINE = 1u << 1;

using INSTALLUI_HANDLERW = int(WINAPI*)(LPVOID context, UINT message_type, LPCWSTR message);
using INSTALLUI_HANDLER_RECORD = int(WINAPI*)(LPVOID context, UINT message_type, MSIHANDLE record);
using PINSTALLUI_HANDLER_RECORD = INSTALLUI_HANDLER_RECORD*;

// Sets the internal user-interface level and answers the previous one;
// INSTALLUILEVEL_NOCHANGE only reads it. A level that is none of the above
// (flags aside) answers INSTALLUILEVEL_NOCHANGE and changes nothing. The
// window argument is accepted and not used: the simulated installer shows
// no window of its own.
INSTALLUILEVEL WINAPI MsiSetInternalUI(INSTALLUILEVEL level, HWND* window);

// Registers the string handler for the message kinds of `filter` (null
// handler: none) and answers the previous handler.
INSTALLUI_HANDLERW WINAPI MsiSetExternalUIW(INSTALLUI_HANDLERW handler, DWORD filter, LPVOID context);

// Registers the record handler, which is offered each message first: when it
// answers 0 the string handler is offered the message. `previous` (may be
// null) receives the handler registered before.
UINT WINAPI MsiSetExternalUIRecord(INSTALLUI_HANDLER_RECORD handler, DWORD filter, LPVOID context,
                                   PINSTALLUI_HANDLER_RECORD previous);

// Sets the log of later installs: the message kinds of `log_mode` (with the
// verbose and property-dump lines when asked) go to `log_file`, which each
// install starts afresh unless INSTALLLOGATTRIBUTES_APPEND is given. Mode 0
// turns the log off. ERROR_INVALID_PARAMETER for a mode without a file and
// for attributes beyond the two flags.
UINT WINAPI MsiEnableLogW(DWORD log_mode, LPCWSTR log_file, DWORD attributes);

struct DLLVERSIONINFO {
  DWORD cbSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformID;
};
inline constexpr DWORD DLLVER_PLATFORM_WINDOWS = 1;
inline constexpr DWORD DLLVER_PLATFORM_NT = 2;

// The installer's version: 5.0.7601 (Windows 7 SP1's) unless the machine's
// setting says otherwise. E_INVALIDARG (as an HRESULT) for a null argument
// or a cbSize that is not the structure's.
HRESULT WINAPI DllGetVersion(DLLVERSIONINFO* info);

namespace platform::msi {

// The installer version of the machine: the file "msi/version" under the
// system root ("major.minor.build"), else 5.0.7601. Tests write the file
// to meet an older installer.
struct InstallerVersion {
  DWORD major = 5, minor = 0, build = 7601;
};
InstallerVersion CurrentInstallerVersion();
void SetInstallerVersionForTesting(const InstallerVersion& version);

// The settings an install takes at its start.
struct UiSettings {
  INSTALLUILEVEL level = INSTALLUILEVEL_DEFAULT;
  INSTALLUI_HANDLERW string_handler = nullptr;
  DWORD string_filter = 0;
  LPVOID string_context = nullptr;
  INSTALLUI_HANDLER_RECORD record_handler = nullptr;
  DWORD record_filter = 0;
  LPVOID record_context = nullptr;
  DWORD log_mode = 0;
  std::u16string log_file;
  DWORD log_attributes = 0;
};
UiSettings CurrentUiSettings();

// Restores the process's settings to those of a fresh process.
void ResetUiSettingsForTesting();

}  // namespace platform::msi
