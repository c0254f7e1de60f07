// The installer's main dialog.
#include "installer/ui/mivo_page_v2.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <utility>

#include "foundation/error_text.h"
#include "foundation/format_message.h"
#include "foundation/message_catalogue.h"
#include "foundation/number_text.h"
#include "foundation/registry.h"
#include "foundation/system_utilities.h"
#include "fs/file_object.h"
#include "installer/engine/browser_opener.h"
#include "installer/engine/install_handler.h"
#include "installer/engine/installer_log.h"
#include "installer/engine/live_update_version.h"
#include "installer/engine/log_archive.h"
#include "installer/engine/operation_uninstall_qcf.h"
#include "installer/engine/package_info.h"
#include "installer/engine/product_constants.h"
#include "installer/engine/report_hand_off.h"
#include "installer/ui/toolkit/layout_constants.h"
#include "installer/ui/toolkit/message_box.h"
#include "platform/win32/kernel/thread.h"
#include "platform/win32/modules/shell.h"
#include "platform/win32/window/file_dialog.h"
#include "platform/win32/window/gdi.h"
#include "startup/trace_environment.h"

namespace NorvaleInstaller {
namespace {

using Common::TextId;

// Runs the installer's main window from its first page to the program's exit code. DialogProc ties
// the window to its object and passes messages to OnMessage, which turns Enter, Escape and the
// system's close into numbered commands for HandleCommand. Those commands set the manager's mode
// through StartRun and start the controller, which comes back through ShowQuestion and Finish. The
// window may close only when no run is going and no result is still unpainted, so Close, Finish
// and OnPainted share close_pending_ and result_unseen_. Page changes belong to the dialog's
// thread, and RunOnDialogThread brings them there from others.
std::atomic<MivoPageV2*> g_dialog{nullptr};

// A text missing from the catalogue gives an empty string, so callers can use the result without a
// null check.
std::u16string DialogText(TextId id) {
  const char16_t* text = Common::CatalogueText(id);
  return text != nullptr ? std::u16string(text) : std::u16string();
}

// The same colour as BackgroundBrush in another notation: 0x21 is 33 and 0x4D is 77, behind an
// opaque alpha of 0xFF. Change both together, or the native controls will stand out from the page
// behind them.
constexpr Gdiplus::ARGB kBackground = 0xFF00214D;

HBRUSH BackgroundBrush() {
  // Kept for the process.
  static HBRUSH brush = CreateSolidBrush(RGB(0, 33, 77));
  return brush;
}

// Dialog template 221: extended, WS_EX_CONTROLPARENT, a hidden popup with
// clipped children and the "Segoe UI" 9-point font, no controls, no caption,
// 178 by 135 dialog units (the real size is set when it starts).
std::vector<WORD> DialogTemplate() {
  // The words follow the extended dialog template's fixed layout, so their order and widths
  // matter. A 32-bit field goes in low word first, as Windows reads it from little-endian memory.
  std::vector<WORD> t;
  auto dword = [&t](DWORD v) {
    t.push_back(static_cast<WORD>(v & 0xFFFF));
    t.push_back(static_cast<WORD>(v >> 16));
  };
  t.push_back(1);       // version
  t.push_back(0xFFFF);  // extended template
  dword(0);             // help id
  dword(WS_EX_CONTROLPARENT);
  dword(WS_POPUP | WS_CLIPCHILDREN | DS_SETFONT);
  t.push_back(0);  // no controls
  t.push_back(0);
  t.push_back(0);
  t.push_back(178);
  t.push_back(135);
  t.push_back(0);  // no menu
  t.push_back(0);  // the dialog class
  t.push_back(0);  // no title
  t.push_back(9);  // point size
  t.push_back(FW_NORMAL);
  // One word holds two byte fields: the low byte 0x00 is the italic flag and the high byte 0x01
  // the character set.
  t.push_back(0x0100);  // not italic, charset 1
  for (char16_t c : std::u16string(u"Segoe UI")) t.push_back(c);
  t.push_back(0);
  return t;
}

// The chooser's flags ask for a hook; the chooser's own handling is kept.
UINT_PTR CALLBACK KeepChoosersOwnHandling(HWND, UINT, WPARAM, LPARAM) { return 0; }

// The longest path a chooser can answer, with its terminator.
constexpr DWORD kChosenPathChars = 32768;

// The common save-file dialog over `owner`, offering `initial_name`; empty
// when the user cancelled or the chooser could not be shown (logged).
std::u16string AskForLogArchivePath(HWND owner, const std::u16string& initial_name) {
  // The buffer is both input and output: it goes in with the offered name and comes back with the
  // chosen path. Filling it with zeros terminates the name, which must be shorter than the buffer.
  std::vector<char16_t> file(kChosenPathChars, u'\0');
  std::copy(initial_name.begin(), initial_name.end(), file.begin());
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = kChosenPathChars;
  // The archive is a zip archive: a name typed without an extension gets
  // that one.
  dialog.lpstrDefExt = u"zip";
  // OFN_ENABLEHOOK requires lpfnHook to be set. OFN_NOCHANGEDIR keeps the process's current
  // directory as it was while the user browses to other folders.
  dialog.Flags =
      OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_EXPLORER | OFN_ENABLEHOOK | OFN_ENABLESIZING;
  dialog.lpfnHook = KeepChoosersOwnHandling;
  if (GetSaveFileNameW(&dialog) == FALSE) {
    // GetSaveFileNameW returns FALSE for a cancel as well as for a failure. An extended error of 0
    // means the user cancelled, which is not logged.
    if (DWORD code = CommDlgExtendedError(); code != 0) {
      const std::string hex = Common::HexText(code);
      LogInfo(u"The save-file dialog could not be shown (error 0x" + std::u16string(hex.begin(), hex.end()) + u").");
    }
    return {};
  }
  return file.data();
}

}  // namespace

MivoPageV2* MainDialogInstance() { return g_dialog.load(); }

// The members are initialised in the order the class declares them, so services_ is filled before
// controller_ takes build_composite from it. The parameter has been moved from by then and must
// not be used. handoff_host_ is likewise ready before handoff_ receives it.
MivoPageV2::MivoPageV2(bool start_at_once, InstallationManager& manager, MivoPageV2Services services)
    : manager_(manager),
      services_(std::move(services)),
      controller_(this, manager, services_.build_composite),
      start_at_once_(start_at_once),
      handoff_(handoff_host_, manager) {
  g_dialog.store(this);
  SetMainDialogLinkHandler(this);
  // Taken once, here: ChooseFirstPage uses this value, while the Start methods ask the manager
  // again when a run begins.
  restricted_at_start_ = manager_.IsRestricted() && manager_.HasPendingFeatureWork();
  SetBackground(kBackground);
  SetTickTimer(kAnimationTimer);
  SetMargins(Spacing, Spacing, Spacing, Spacing);
  Show();
  // The header and the pages are owned by the tree from here on.
  (new MivoPageV2Header(this))->Show();
  pages_[kPageInstallRestricted] = new MivoPageV2PageInstallRestricted(this, this);
  pages_[kPageInstallProposal] = new MivoPageV2PageInstallProposal(this, this);
  pages_[kPageInstallProgress] = new MivoPageV2PageInstallProgress(this, this);
  pages_[kPageInstallRetryCancel] = new MivoPageV2PageInstallRetryCancel(this, this);
  pages_[kPageInstallRetryIgnoreCancel] = new MivoPageV2PageInstallRetryIgnoreCancel(this, this);
  pages_[kPageInstallResultCancelled] = new MivoPageV2PageInstallResultCancelled(this, this);
  pages_[kPageInstallResultError] = new MivoPageV2PageInstallResultError(this, this);
  pages_[kPageInstallResultIncomplete] = new MivoPageV2PageInstallResultIncomplete(this, this);
  pages_[kPageInstallSuccess] = new MivoPageV2PageInstallSuccess(this, this);
  pages_[kPageDownloadProposal] = new MivoPageV2PageDownloadProposal(this, this);
  pages_[kPageRepairUninstall] = new MivoPageV2PageRepairUninstall(this, this);
  pages_[kPageInstallRemoveOptions] = new MivoPageV2PageInstallRemoveOptions(this, this);
  // Every dialog starts from declined, so Finish sends an install report only if the agreement has
  // been set to kCepAgreed since.
  manager_.SetCepAgreement(kCepDeclined);
}

MivoPageV2::~MivoPageV2() {
  // The run ends first: its worker may still hand changes to the tree.
  controller_.Cancel();
  SetMainDialogLinkHandler(nullptr);
  MivoPageV2* self = this;
  // Cleared only if the pointer still names this dialog. If a second dialog was made after this
  // one, the pointer belongs to that one and stays.
  g_dialog.compare_exchange_strong(self, nullptr);
  startup_errors_.clear();
}

// The stored errors steer two later steps: ChooseFirstPage goes straight to the error page, and
// GetErrorsToShow returns them ahead of any others. Closing that page with command 1 keeps the
// 1603 set here, since it counts as a result page.
INT_PTR MivoPageV2::ShowStartupErrors(const std::vector<Common::Error>& errors) {
  manager_.SetMode(kModeInstall);
  startup_errors_ = errors;
  exit_code_ = 1603;
  return DoModal(GetActiveWindow());
}

// The call returns only when the dialog has ended, so the local template outlives its use. The
// object travels as the init parameter, and DialogProc picks it up in WM_INITDIALOG.
INT_PTR MivoPageV2::DoModal(HWND owner) {
  std::vector<WORD> dialog = DialogTemplate();
  return DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(dialog.data()), owner, DialogProc,
                                 reinterpret_cast<LPARAM>(this));
}

DWORD MivoPageV2::RunModal(HWND owner) {
  // Only -1 is a failure; other modal results, such as the 1603 that EndNow passes by default,
  // count as shown and give 0. The error must be read before another call can change it. If
  // Windows left it at 0, ERROR_INVALID_PARAMETER is returned, so that a failure cannot look like
  // success.
  if (DoModal(owner) != -1) return 0;
  const DWORD error = GetLastError();
  return error != 0 ? error : static_cast<DWORD>(ERROR_INVALID_PARAMETER);
}

INT_PTR CALLBACK MivoPageV2::DialogProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_INITDIALOG) {
    auto* dialog = reinterpret_cast<MivoPageV2*>(l);
    // Stored before anything else, because OnInitDialog moves and shows the window, and the
    // messages this causes re-enter this procedure and find the object through DWLP_USER.
    SetWindowLongPtrW(window, DWLP_USER, l);
    dialog->AttachWindow(window);
    // Set before OnInitDialog, which may already start a run: RunOnDialogThread compares against
    // it to decide between running a change at once and posting it.
    dialog->ui_thread_ = GetCurrentThreadId();
    dialog->OnInitDialog();
    return TRUE;
  }
  auto* dialog = reinterpret_cast<MivoPageV2*>(GetWindowLongPtrW(window, DWLP_USER));
  // Messages that come before WM_INITDIALOG, such as WM_SETFONT, find no object yet and get the
  // default handling.
  if (dialog == nullptr) return FALSE;
  LRESULT result = 0;
  if (!dialog->OnMessage(message, w, l, &result)) return FALSE;
  SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
  // A dialog procedure normally passes its result through DWLP_MSGRESULT and returns TRUE.
  // WM_CTLCOLORSTATIC is an exception: Windows takes the brush from the return value itself.
  return message == WM_CTLCOLORSTATIC ? static_cast<INT_PTR>(result) : TRUE;
}

bool MivoPageV2::OnMessage(UINT message, WPARAM w, LPARAM l, LRESULT* result) {
  HWND window = Window();
  *result = 0;
  switch (message) {
    case WM_CLOSE:
      Close();
      return true;
    case WM_PAINT:
      // Painting comes first: OnPainted treats the result page as seen by the user, which holds
      // only once it has been drawn.
      HandleWindowMessage(message, w, l, result);
      OnPainted();
      return true;
    case WM_SHOWWINDOW:
      // The template carries no title, so the window gets its text here.
      SetWindowTextW(window, DialogText(TextId::BrenmarkVaultkeepSetup).c_str());
      shade_.Update(false);
      return true;
    case WM_WINDOWPOSCHANGED:
      // The first time the window becomes visible it is hidden again at once; kFirstShowTimer
      // brings it back after 1500 ms. The flag is cleared before ShowWindow because hiding sends
      // this same message again.
      if (first_show_pending_ && IsWindowVisible(window)) {
        first_show_pending_ = false;
        ShowWindow(window, SW_HIDE);
      }
      shade_.Update(false);
      return true;
    case WM_TIMER:
      if (w == kFirstShowTimer) {
        ShowWindow(window, SW_SHOW);
        SwitchToThisWindow(window, TRUE);
        KillTimer(window, kFirstShowTimer);
        return true;
      }
      break;
    case WM_COMMAND:
      // The dialog manager's Enter and Escape (IsDialogMessageW) come
      // without a control; the check boxes' commands come with theirs.
      if (l == 0 && (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL)) {
        // A 0 from DefaultCommand means the page has no default button. It must not be passed on,
        // since command 0 starts a drag. The key still counts as handled.
        if (int command = LOWORD(w) == IDOK ? DefaultCommand() : EscapeCommand()) HandleCommand(command, 0);
        return true;
      }
      break;
    case WM_SYSCOMMAND:
      // The system's close (Alt+F4, the window manager's) is the header's.
      if ((w & 0xFFF0) == SC_CLOSE) {
        HandleCommand(1, 0);
        return true;
      }
      break;
    case WM_CTLCOLORSTATIC: {
      auto dc = reinterpret_cast<HDC>(w);
      SetBkMode(dc, TRANSPARENT);
      // White text goes only to controls with one of the two lowest style bits set; the others
      // keep the colour already in the device context.
      if ((GetWindowLongW(reinterpret_cast<HWND>(l), GWL_STYLE) & 3) != 0) ::SetTextColor(dc, RGB(255, 255, 255));
      *result = reinterpret_cast<LRESULT>(BackgroundBrush());
      return true;
    }
    default:
      break;
  }
  return HandleWindowMessage(message, w, l, result);
}

void MivoPageV2::OnInitDialog() {
  HWND window = Window();
  CreateWindows();
  shade_.Attach(window);
  RECT desktop{};
  GetWindowRect(GetDesktopWindow(), &desktop);
  // Centres the window on the desktop: with a desktop from 0 to 1920 and a width of 600, x would
  // be (0 + 1920 - 600) / 2 = 660. The size replaces the template's, which is in dialog units.
  const int x = (desktop.left + desktop.right - DialogWidth) / 2;
  const int y = (desktop.top + desktop.bottom - DialogHeight) / 2;
  SetWindowPos(window, nullptr, x, y, DialogWidth, DialogHeight, SWP_NOZORDER);
  AssignWidth(DialogWidth);
  AssignHeight(DialogHeight);
  SetTimer(window, kAnimationTimer, 30, nullptr);
  SetTimer(window, kFirstShowTimer, 1500, nullptr);
  // Chosen before the window is first shown, so that it does not appear without a page. With the
  // start flag set, a run may already be going when this returns.
  ChooseFirstPage();
  ShowWindow(window, SW_SHOW);
  SwitchToThisWindow(window, TRUE);
  SetWindowPos(window, nullptr, x, y, DialogWidth, DialogHeight, SWP_NOZORDER);
  shade_.Update(false);
}

// The order of the tests is the rule. Startup errors beat everything. An installed product that
// this package does not update leads to repair and removal, even with the start flag set. The
// restricted page also comes before the flag, so the flag cannot skip it. An update with the flag
// set goes through StartInstallation, which turns it into an update run.
void MivoPageV2::ChooseFirstPage() {
  // The copy is waited for, so the licence files are in place before any page with links to them
  // is shown.
  if (services_.copy_files) services_.copy_files({u"license.rtf", u"qcep.rtf"});
  if (!startup_errors_.empty()) {
    ShowPage(kPageInstallResultError);
  } else if (!IsUpdateOfInstalled() && manager_.GetDetector().HasInstalledProduct()) {
    ShowPage(kPageRepairUninstall);
  } else if (restricted_at_start_) {
    ShowPage(kPageInstallRestricted);
  } else if (start_at_once_) {
    StartInstallation();
  } else {
    ShowPage(kPageInstallProposal);
  }
}

void MivoPageV2::ShowPage(int index) {
  // An index out of range leaves the current page up, including the -1 that CurrentPageIndex gives
  // when there is none.
  if (index < 0 || index >= kPageCount) return;
  ShowPage(pages_[index]);
}

// Hides all twelve pages before showing the new one, so that at most one is visible whatever was
// shown before. The switch is made while the tree is frozen, and the repaint is requested after it
// is released.
void MivoPageV2::ShowPage(MivoPageV2Page* page) {
  if (page == nullptr) return;
  SetFrozen(true);
  for (MivoPageV2Page* each : pages_) each->Hide();
  current_page_ = page;
  page->Show();
  SetFrozen(false);
  Invalidate();
}

namespace {

// The first visible push button under `widget` that `wanted` accepts.
template <typename F>
MivoPageV2Button* FindButton(PageObject* widget, F wanted) {
  // A hidden widget rules out everything below it, so a button on a hidden panel is never found,
  // even if its own flag says visible.
  if (widget == nullptr || !widget->IsVisible()) return nullptr;
  if (auto* button = dynamic_cast<MivoPageV2Button*>(widget); button != nullptr && wanted(*button)) return button;
  for (PageObject* child : widget->Children()) {
    if (MivoPageV2Button* found = FindButton(child, wanted)) return found;
  }
  return nullptr;
}

// The pages' Cancel buttons: the retry pages' and the incomplete page's.
constexpr int kCancelCommands[] = {10, 20};

}  // namespace

// Returns 0 when no visible button is the default, or when no page has been shown yet.
int MivoPageV2::DefaultCommand() const {
  MivoPageV2Button* button = FindButton(current_page_, [](MivoPageV2Button& b) { return b.IsDefault(); });
  return button != nullptr ? button->GetId() : 0;
}

// Escape presses the page's own Cancel button if there is one, for example 10 on a retry page.
// Otherwise it gives 1, the header's close, which HandleCommand treats according to the state of
// the run.
int MivoPageV2::EscapeCommand() const {
  MivoPageV2Button* cancel = FindButton(current_page_, [](MivoPageV2Button& b) {
    return std::find(std::begin(kCancelCommands), std::end(kCancelCommands), b.GetId()) != std::end(kCancelCommands);
  });
  return cancel != nullptr ? cancel->GetId() : 1;
}

int MivoPageV2::CurrentPageIndex() const {
  for (int i = 0; i < kPageCount; ++i) {
    if (pages_[i] == current_page_) return i;
  }
  return -1;
}

// Kind 0 offers retry and cancel, kind 1 also ignore; other kinds are dropped. The worker that
// asked stays parked until ResumeWaitingThread gets an answer, from command 8 or 9 or, when a
// close is pending, from here.
void MivoPageV2::ShowQuestion(int kind, const std::u16string& message, const std::u16string& details) {
  if (kind != 0 && kind != 1) return;
  const int index = kind == 0 ? kPageInstallRetryCancel : kPageInstallRetryIgnoreCancel;
  pages_[index]->SetMessage(message);
  pages_[index]->SetDetails(details);
  ShowPage(index);
  if (close_pending_) {
    // The user already asked to close: the question is answered Cancel.
    if (InstallHandlerImpl* waiting = InstallHandlerImpl::GetCurrent()) waiting->ResumeWaitingThread(kAnswerCancel);
    ShowPage(kPageInstallProgress);
  }
}

// Usage events go out for every code but 1603, and only for install, update and remove; repair and
// restricted runs send none. A 1603 sends the Windows Installer log instead, and only if the user
// agreed.
void MivoPageV2::Finish(int exit_code, bool report) {
  exit_code_ = exit_code;
  // The result page comes next; until it has been painted the user still
  // sees the run going (see OnPainted).
  result_unseen_ = true;
  if (!report) return;
  const std::int32_t mode = manager_.GetMode();
  if (exit_code != 1603) {
    if (!services_.send_usage_measure) return;
    if (mode == kModeInstall) services_.send_usage_measure(UsageMeasureKind::kInstall, false, 0);
    if (mode == kModeUpdate) {
      // Both values come from the last CaptureMeasurementData call, not from the detector as it
      // stands after the update.
      services_.send_usage_measure(UsageMeasureKind::kUpdate, no_product_installed_, installed_version_number_);
    }
    if (mode == kModeRemove) services_.send_usage_measure(UsageMeasureKind::kUninstall, false, 0);
  } else if (manager_.GetCepAgreement() == kCepAgreed && services_.send_install_report) {
    services_.send_install_report(manager_.GetMsiLogPath());
  }
}

void MivoPageV2::OnPainted() {
  const int page = CurrentPageIndex();
  const char16_t* name = page == kPageInstallSuccess          ? u"success"
                         : page == kPageInstallResultCancelled ? u"cancelled"
                         : page == kPageInstallResultError     ? u"error"
                                                               : nullptr;
  // Acts once for each finished run: the flag is cleared at the first paint of a named result
  // page, and later repaints return here. A pending close is posted rather than done at once, so
  // the window is not ended in the middle of its own WM_PAINT.
  if (!result_unseen_ || name == nullptr) return;
  result_unseen_ = false;
  LogInfo(u"The run's result page is shown: " + std::u16string(name) + u", exit code " +
          Fdisk::MakeTextArgument(std::to_string(exit_code_)) + u".");
  // Asked to close during the run: the dialog ends now that the user has the
  // result before them, with the run's code.
  if (close_pending_) PostChange([this] { EndNow(); });
}

// On the dialog's thread the change has been made by the time this returns. From another thread,
// or while there is no window, it is queued and the caller must not count on it having happened.
void MivoPageV2::RunOnDialogThread(std::function<void()> change) {
  if (Window() != nullptr && GetCurrentThreadId() == ui_thread_) {
    change();
    return;
  }
  PostChange(std::move(change));
}

bool MivoPageV2::IsUpdateOfInstalled() {
  // Without a conflicting product there is nothing to update, and the package's version is not
  // read at all.
  if (!manager_.GetDetector().HasConflictingProducts()) return false;
  std::u16string package = ReadPackageVersion(GetResourceStringOrEmpty("norvale_installer_msi_package_name"));
  return CompareVersionTexts(package, manager_.GetInstalledVersionText());
}

void MivoPageV2::CaptureMeasurementData() {
  // Makes the stored analytics id when there is none yet.
  GetMeasurementClientId();
  no_product_installed_ = !manager_.GetDetector().HasInstalledProduct();
  installed_version_number_ = manager_.GetDetector().GetInstalledVersionNumber();
}

// The first non-empty source wins: startup errors, then download errors, then those of the run.
// The lists are never merged.
std::vector<Common::Error> MivoPageV2::GetErrorsToShow() {
  if (!startup_errors_.empty()) return startup_errors_;
  if (std::vector<Common::Error> download = handoff_.GetDownloadErrors(); !download.empty()) return download;
  return manager_.GetErrors();
}

bool MivoPageV2::IsCairnfoldPresent() {
  if (services_.is_cairnfold_present) return services_.is_cairnfold_present();
  try {
    // The qualified name picks the engine's check; without it the call would find this method and
    // recurse without end. A failed check counts as absent, so StartRemoval may then skip the
    // options page.
    return NorvaleInstaller::IsCairnfoldPresent();
  } catch (const Common::Error& error) {
    // The check's helper program could not be run: no partition to offer.
    LogError(error);
    return false;
  }
}

bool MivoPageV2::IsContinuousProtectionApiAvailable() {
  return services_.is_continuous_protection_available ? services_.is_continuous_protection_available()
                                                      : NorvaleInstaller::IsContinuousProtectionApiAvailable();
}

void MivoPageV2::SetRemovalOptions(bool remove_cairnfold, bool cairnfold_option, bool remove_storages) {
  manager_.SetRemoveCairnfold(remove_cairnfold);
  manager_.SetCairnfoldOption(cairnfold_option);
  manager_.SetRemoveOption(remove_storages);
}

void MivoPageV2::OnDragRequested() {
  shade_.Update(true);
  PageRoot::OnDragRequested();
}

// While the progress page is visible, only 0 (drag), 1 (close) and 2 (minimise) get through. A
// late click, say a second 3 from the proposal page, therefore cannot start another run on top of
// the first.
void MivoPageV2::HandleCommand(int id, int) {
  if (id > 21) return;
  const bool progress_shown = pages_[kPageInstallProgress]->IsVisible();
  if (id >= 3 && progress_shown) return;
  switch (id) {
    case 0:
      OnDragRequested();
      break;
    case 1: {
      const int page = CurrentPageIndex();
      // The run has ended but the screen still shows it going: a
      // cancellation asked for on the progress page, too late to change
      // anything; the dialog stays and shows how the run ended.
      if (!RunIsGoing() && result_unseen_) break;
      if (RunIsGoing()) {
        // A cancellation: on the progress page the dialog stays to show how
        // the run ended; on a question page it is that page's Cancel.
        if (page == kPageInstallProgress) {
          controller_.Cancel();
        } else {
          Close();
        }
        break;
      }
      // The incomplete page is not in this list: closing it with command 1 replaces the exit code
      // with 0 or 1604, depending on AllowsExitSuccess.
      const bool result_page = page == kPageInstallResultCancelled || page == kPageInstallResultError ||
                               page == kPageInstallSuccess;
      // A result page keeps the run's code; the others leave nothing done.
      if (!result_page) exit_code_ = current_page_ != nullptr && current_page_->AllowsExitSuccess() ? 0 : 1604;
      EndNow();
      break;
    }
    case 2:
      ShowWindow(Window(), SW_MINIMIZE);
      break;
    case 3:
    case 4:
    case 14:
      StartInstallation();
      break;
    case 5:
      StartRepair();
      break;
    case 6:
      StartRemoval();
      break;
    case 7:
      StartUninstall();
      break;
    case 8:
    case 9:
      // With no worker waiting there is nothing to answer, and the page stays as it is.
      if (InstallHandlerImpl* waiting = InstallHandlerImpl::GetCurrent()) {
        ShowPage(kPageInstallProgress);
        waiting->ResumeWaitingThread(id == 8 ? kAnswerRetry : kAnswerIgnore);
      }
      break;
    case 10:
      Close();
      break;
    case 12:
      handoff_.RetryDownload();
      break;
    case 13:
      handoff_.ViewReleaseNotes();
      break;
    case 15:
      LaunchProduct();
      break;
    case 16:
      RestartComputer();
      break;
    case 11:
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      // These commands end the dialog without touching exit_code_, so the code of the last run, or
      // the initial 1604, stands.
      EndNow();
      break;
    default:
      break;
  }
}

void MivoPageV2::Close() {
  // During a run, and after it until its result page has been painted, the
  // close waits for that page (a run past Windows Installer's commit is not
  // cancelled by it: its result stands).
  if (RunIsGoing() || result_unseen_) {
    controller_.Cancel();
    close_pending_ = true;
    // Leaves a question page for the progress page. If the run has already ended the page is left
    // alone, since its result page is what the pending close waits for.
    if (RunIsGoing() && CurrentPageIndex() != kPageInstallProgress) ShowPage(kPageInstallProgress);
    return;
  }
  EndNow();
}

// The result is only what the modal call returns. The program's exit code is exit_code_, which
// must be set before this is called.
void MivoPageV2::EndNow(int result) {
  HWND window = Window();
  if (window == nullptr) return;
  ShowWindow(window, SW_HIDE);
  EndDialog(window, result);
}

void MivoPageV2::OnLinkClicked(const char16_t* link) {
  const std::u16string target = link != nullptr ? link : u"";
  if (target == u"installer://support_link") {
    OpenUrlInDefaultBrowser(DialogText(TextId::SupportSiteAddress));
  } else if (target == u"installer://kb_link") {
  } else if (target == u"installer://license_agreement" || target == u"installer://privacy_policy") {
    std::u16string path = target == u"installer://license_agreement" ? manager_.GetLicenseAgreementPath()
                                                                     : manager_.GetCepAgreementPath();
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.lpFile = path.c_str();
    info.nShow = SW_SHOWNORMAL;
    ShellExecuteExW(&info);
  } else if (target == u"installer://save_log") {
    SaveLogs();
  } else {
    OpenUrlInDefaultBrowser(target);
  }
}

void MivoPageV2::SaveLogs() {
  const std::u16string path = AskForLogArchivePath(GetActiveWindow(), u"installer_logs.zip");
  if (path.empty()) return;
  try {
    std::unique_ptr<Zip::ZipArchive> archive = CreateZipArchive(path, kLogArchiveCompression);
    // The installer's own log is required: if it cannot be added, the outer handler shows the
    // error. Only the Windows Installer log may be missing, and the archive is then finished
    // without it.
    archive->AddFile(InstallerLog::Instance().GetPath());
    try {
      archive->AddFile(manager_.GetMsiLogPath());
    } catch (const Common::Error& error) {
      // The Windows Installer log need not exist.
      if (!error.Find(file_error::kFileNotFound)) throw;
    }
    archive->Finish();
  } catch (const Common::Error& error) {
    std::u16string text = Common::DumpErrorChain(error);
    if (text.empty()) text = DialogText(TextId::ErrorHasOccurred);
    ShowMessageBox(GetDesktopWindow(), text, kMessageBoxOk | kMessageBoxError);
  }
}

void MivoPageV2::LaunchProduct() {
  // KEY_WOW64_32KEY reads the 32-bit view of the registry whatever the bitness of the installer.
  // If no path is stored there, nothing is started and the dialog stays open.
  Windows::Registry registry(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY);
  std::u16string path = registry.QueryString(GetResourceStringOrEmpty("registry_settings"),
                                             GetResourceStringOrEmpty("main_exe_path").c_str(), u"");
  if (path.empty()) return;
  const std::u16string task = Common::GetTraceEnvironment(Common::kTraceTaskName);
  // The task name is blank only while ShellExecuteW runs, so the started product does not take
  // over the installer's value. It is put back for the installer's own use.
  Common::SetTraceEnvironment(Common::kTraceTaskName, u"");
  ShellExecuteW(nullptr, nullptr, path.c_str(), nullptr, nullptr, SW_SHOW);
  Common::SetTraceEnvironment(Common::kTraceTaskName, task.c_str());
  EndNow();
}

// The dialog is not ended here: its page and exit code stay as they are while Windows restarts.
void MivoPageV2::RestartComputer() {
  Common::RestartWindows(false);
  InstallerLog::Instance().RequestCopy();
  InstallerLog::Instance().CopyIfRequested();
}

// The single entry for both installs and updates, from the buttons and from the start flag alike,
// so the licence acceptance is stored in either case. As in update and repair, a restricted
// manager overrides the mode.
void MivoPageV2::StartInstallation() {
  StoreEulaAccepted();
  if (IsUpdateOfInstalled()) {
    StartUpdate();
    return;
  }
  LogInfo(DialogText(TextId::StartingInstallOperation));
  StartRun(manager_.IsRestricted() ? kModeRestricted : kModeInstall);
}

void MivoPageV2::StartUpdate() {
  LogInfo(DialogText(TextId::StartingUpdateOperation));
  StartRun(manager_.IsRestricted() ? kModeRestricted : kModeUpdate);
}

void MivoPageV2::StartRepair() {
  LogInfo(DialogText(TextId::StartingRepairOperation));
  StartRun(manager_.IsRestricted() ? kModeRestricted : kModeRepair);
}

void MivoPageV2::StartRemoval() {
  LogInfo(DialogText(TextId::StartingRemoveOperation));
  // The options page appears if either check succeeds. With neither there is nothing to choose,
  // and removal starts at once.
  if (!IsCairnfoldPresent() && !IsContinuousProtectionApiAvailable()) {
    StartUninstall();
  } else {
    ShowPage(kPageInstallRemoveOptions);
  }
}

// Removes exactly what is installed and adds nothing. Unlike the other runs, removal keeps its
// mode even when the manager is restricted.
void MivoPageV2::StartUninstall() {
  manager_.SetFeaturesToInstall(0);
  manager_.SetFeaturesToRemove(manager_.GetInstalledFeatures());
  StartRun(kModeRemove);
}

// The order matters: the page can read the mode through its context, and the worker's events must
// find the progress page already up, so the controller starts last.
void MivoPageV2::StartRun(std::int32_t mode) {
  manager_.SetMode(mode);
  ShowPage(kPageInstallProgress);
  controller_.Start();
}

// Always an install rather than an update, unless restricted, and without storing the licence
// acceptance again.
void MivoPageV2::InstallDownloadedPackage() { StartRun(manager_.IsRestricted() ? kModeRestricted : kModeInstall); }

void MivoPageV2::AttachUpdateController(std::shared_ptr<UpdatesController> controller) {
  handoff_.AttachController(std::move(controller));
}

// The controller may report from its own thread: the hand-off, like every
// other change of the pages, runs on the dialog's.
void MivoPageV2::OnUpdateCheckFinished() {
  RunOnDialogThread([this] { handoff_.OnUpdateCheckFinished(); });
}

void MivoPageV2::OnDownloadFinished() {
  RunOnDialogThread([this] { handoff_.OnDownloadFinished(); });
}

void MivoPageV2::OnDownloadError(const Common::Error& error) {
  // The error is captured by value, because the change may run after the caller's reference has
  // gone; the status text below is copied for the same reason.
  RunOnDialogThread([this, error] { handoff_.OnDownloadError(error); });
}

void MivoPageV2::OnDownloadProgress(int percent) {
  RunOnDialogThread([this, percent] { handoff_.OnDownloadProgress(percent); });
}

void MivoPageV2::OnDownloadStatus(const std::u16string& text) {
  RunOnDialogThread([this, text] { handoff_.OnDownloadStatus(text); });
}

void MivoPageV2::HandoffHost::ShowAndActivate() {
  HWND window = dialog_.Window();
  if (window == nullptr) return;
  ShowWindow(window, SW_SHOW);
  SwitchToThisWindow(window, TRUE);
}

void MivoPageV2::HandoffHost::SetDownloadProgress(int percent) {
  // With no progress bar at hand the percentage is dropped.
  if (MivoPageV2Progress* bar = CurrentProgressBar()) bar->SetDirect(percent);
}

void MivoPageV2::HandoffHost::SetDownloadStatus(const std::u16string& text) {
  // Written to the progress page whether or not it is the one shown, so the text is there when
  // that page comes up.
  dialog_.pages_[kPageInstallProgress]->SetDetails(text);
}


}  // namespace NorvaleInstaller
