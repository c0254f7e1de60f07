// Palisor's entry and its two roads.
#include "installer/palisor/palisor_entry.h"

#include <memory>
#include <optional>
#include <string>

#include "foundation/format_message.h"
#include "foundation/message_catalogue.h"
#include "foundation/output_stream.h"
#include "installer/engine/engine_error.h"
#include "installer/engine/installer_log.h"
#include "installer/engine/installer_options.h"
#include "installer/engine/product_constants.h"
#include "installer/engine/silent_installation.h"
#include "installer/engine/windows_installer_version.h"
#include "installer/ui/main_dialog.h"
#include "installer/ui/toolkit/page_object_rich_edit.h"
#include "platform/com/com_runtime.h"
#include "platform/gdiplus/gdiplus.h"
#include "platform/win32/kernel/memory.h"
#include "platform/win32/modules/system_message.h"
#include "platform/win32/modules/win32.h"
#include "platform/win32/window/controls.h"
#include "platform/win32/window/window.h"

namespace NorvaleInstaller {

namespace {

// List view, tree view, bars, tabs, up-down, progress, hot key, animation,
// date, extended combo box, rebar, pager and native font classes.
constexpr DWORD kCommonControlClasses = 0x37FF;

std::u16string EntryText(Common::TextId id) {
  const char16_t* text = Common::CatalogueText(id);
  return text == nullptr ? std::u16string() : std::u16string(text);
}

// The one line that says why no window could be shown, on standard error and
// in the user-interface log.
void ReportDialogNotShown(DWORD error) {
  LPWSTR buffer = nullptr;
  const DWORD count = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                         FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                     nullptr, error, LANG_USER_DEFAULT, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::u16string reason = count != 0 && buffer != nullptr ? std::u16string(buffer, count) : std::u16string();
  if (buffer != nullptr) LocalFree(buffer);
  // One line: the system's text loses its line breaks.
  for (char16_t& c : reason) {
    if (c == u'\r' || c == u'\n') c = u' ';
  }
  while (!reason.empty() && reason.back() == u' ') reason.pop_back();
  if (reason.empty()) reason = u"Win32 error " + Fdisk::MakeTextArgument(std::to_string(error)) + u".";
  Fdisk::FormatMessage line(EntryText(Common::TextId::DialogCannotBeShown).c_str());
  line.AddWideString(reason);
  LogInfo(line);
  Common::PrintLine(line);
}

int RunGraphicalRoad(bool start_installation) {
  // Failures of these initialisations are ignored: the dialog shows what it
  // can.
  const HRESULT ole = OleInitialize(nullptr);
  Gdiplus::GdiplusStartupInput gdiplus_input;
  gdiplus_input.GdiplusVersion = 1;
  gdiplus_input.DebugEventCallback = nullptr;
  gdiplus_input.SuppressBackgroundThread = FALSE;
  gdiplus_input.SuppressExternalCodecs = FALSE;
  ULONG_PTR gdiplus_token = 0;
  const bool gdiplus = Gdiplus::GdiplusStartup(&gdiplus_token, &gdiplus_input, nullptr) == Gdiplus::Ok;
  DefWindowProcW(nullptr, 0, 0, 0);
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), kCommonControlClasses};
  InitCommonControlsEx(&controls);
  HMODULE rich_edit = LoadRichEditLibrary();

  std::unique_ptr<MainDialog> dialog = CreateMainDialog(start_installation);
  // Where no desktop can show the dialog nothing of it ran: no run started,
  // and the code the dialog was made with (1604) ends the program as 1603.
  if (const DWORD error = dialog->RunModal(GetActiveWindow()); error != 0) ReportDialogNotShown(error);
  const int code = MapDialogExitCode(dialog->GetExitCode());

  dialog.reset();
  if (rich_edit != nullptr) FreeLibrary(rich_edit);
  if (gdiplus) Gdiplus::GdiplusShutdown(gdiplus_token);
  if (SUCCEEDED(ole)) OleUninitialize();
  return code;
}

}  // namespace

int MapDialogExitCode(DWORD code) {
  switch (code) {
    case kExitSuccess:
    case kExitUserExit:
    case kExitRebootRequired:
      return static_cast<int>(code);
    default:
      return static_cast<int>(kExitInstallFailure);
  }
}

int PalisorEntry(HINSTANCE, HINSTANCE, const char16_t* command_line, int) {
  LogInfo(EntryText(Common::TextId::InstallerStarted));
  InstallerOptions options(command_line != nullptr ? command_line : u"");
  if (Common::Error error = options.Read()) LogError(error);

  if (!WindowsInstallerVersion().IsSufficient()) {
    MessageBoxW(nullptr, EntryText(Common::TextId::WindowsInstallerTooOld).c_str(),
                EntryText(Common::TextId::BrenmarkVaultkeep).c_str(), MB_OK);
    return static_cast<int>(kExitInstallFailure);
  }
  StoreExternalTrackingId(options.GetExtTrackingId());

  int code;
  if (options.GetSilentInstallation()) {
    std::optional<InstallerConsole> console;
    if (options.GetVerbose()) console.emplace();
    code = static_cast<int>(RunSilentInstallation(options.GetVerbose()));
    if (console) console->Close();
  } else {
    code = RunGraphicalRoad(options.GetStartInstallation());
  }
  LogInfo(EntryText(Common::TextId::InstallerExited));
  return code;
}

}  // namespace NorvaleInstaller
