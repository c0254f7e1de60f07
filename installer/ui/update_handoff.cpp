// The update flow of the main dialog: the proposal after a check, the
// download with its progress and errors, the checked hand-off of the
// downloaded file and the release notes.
#include "installer/ui/update_handoff.h"

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/message_catalogue.h"
#include "installer/engine/browser_opener.h"
#include "installer/engine/installer_log.h"
#include "platform/win32/kernel/window_types.h"
#include "platform/win32/modules/shell.h"
#include "platform/win32/modules/win32.h"

namespace NorvaleInstaller {

namespace {

// Carries an update from the finished check to the started installer. The controller's reports
// come in through the On... methods, which drive the dialog through host_; the user's commands go
// the other way, to the controller. When a download ends, its digest is checked first, and only
// then does the file's ending decide between starting it as a program and installing it as a
// package. Reports can come from a controller's own thread, so mutex_ guards download_errors_, and
// it is released before the host or the controller is called.
constexpr Common::LineTag kTagNoExpectedDigest = 0x7A41C2D900000001;
constexpr Common::LineTag kTagCannotOpen = 0x7A41C2D900000002;
constexpr Common::LineTag kTagCannotRead = 0x7A41C2D900000003;
constexpr Common::LineTag kTagDigestDiffers = 0x7A41C2D900000004;
constexpr Common::LineTag kTagNotHttps = 0x7A41C2D900000005;

// The options of the started installer: wait for this one to end, then
// start the installation.
constexpr char16_t kHandoffParameters[] = u"/wait_instance /start_installation";

// Folds A to Z only and leaves other characters alone, so the result does not depend on the user's
// locale.
char16_t LowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool StartsWithIgnoringCase(const std::u16string& text, std::u16string_view prefix) {
  // Keeps text[i] below in range; a text shorter than the prefix cannot match.
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (LowerAscii(text[i]) != LowerAscii(prefix[i])) return false;
  }
  return true;
}

bool IsHttpsAddress(const std::u16string& address) { return StartsWithIgnoringCase(address, u"https://"); }

std::u16string HexDigest(const unsigned char* digest, unsigned int length) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, so the byte 0xBA becomes "ba": 0xBA >> 4 is 11, the digit b, and 0xBA &
    // 0x0F is 10, the digit a.
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 0x0F];
  }
  return text;
}

std::u16string LowerText(std::u16string text) {
  for (char16_t& c : text) c = LowerAscii(c);
  return text;
}

// Each failed check gives the same code and message to the user; the tag is what tells the causes
// apart.
Common::Error NotVerified(Common::LineTag tag) {
  return Common::Error(tag, kErrorDownloadNotVerified, Common::CatalogueText(Common::TextId::DownloadNotVerified));
}

// Opens an https address; anything else is refused with an error.
Common::Error OpenReleaseNotes(const std::u16string& address) {
  if (!IsHttpsAddress(address)) {
    return Common::Error(kTagNotHttps, kErrorReleaseNotesNotSecure,
                         Common::CatalogueText(Common::TextId::ReleaseNotesNotSecure));
  }
  return OpenUrlInDefaultBrowser(address);
}

// Reads the open file to its end; empty when its SHA-256 in lower-case
// hexadecimal is `expected`.
Common::Error HashMatches(HANDLE file, const std::u16string& expected) {
  // The holder frees the context on each of the returns below.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return NotVerified(kTagCannotRead);
  // The file is hashed in pieces of 64 KB, so memory use does not grow with the size of the
  // download.
  std::vector<unsigned char> buffer(65536);
  for (;;) {
    DWORD count = 0;
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr)) {
      Common::Error error = NotVerified(kTagCannotRead);
      error.AddWin32Cause(static_cast<std::int32_t>(GetLastError()));
      return error;
    }
    // A successful read of zero bytes is the end of the file; a failed read has returned above and
    // cannot pass for the end.
    if (count == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.data(), count) != 1) return NotVerified(kTagCannotRead);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return NotVerified(kTagCannotRead);
  // SHA-256 gives 32 bytes, so 64 digits in lower case are compared; `expected` must be in lower
  // case already.
  if (HexDigest(digest, length) != expected) return NotVerified(kTagDigestDiffers);
  return Common::Error();
}

}  // namespace

UpdateHandoff::UpdateHandoff(UpdateHandoffHost& host, InstallationManager& manager) : host_(host), manager_(manager) {}

UpdateHandoff::~UpdateHandoff() {
  // The controller is shared and may outlive this object, so it is told to stop reporting before
  // the pointer is dropped.
  if (controller_) controller_->Detach();
  controller_.reset();
}

void UpdateHandoff::AttachController(std::shared_ptr<UpdatesController> controller) {
  controller_ = std::move(controller);
}

bool UpdateHandoff::HasReleaseNotes() const { return controller_ && controller_->HasReleaseNotes(); }

bool UpdateHandoff::IsPackagePath(const std::u16string& path) {
  static constexpr std::u16string_view kEnding = u".msi";
  // Without this test the subtraction below would wrap round for a path shorter than four
  // characters.
  if (path.size() < kEnding.size()) return false;
  return StartsWithIgnoringCase(path.substr(path.size() - kEnding.size()), kEnding);
}

void UpdateHandoff::RetryDownload() {
  LogInfo(Common::CatalogueText(Common::TextId::DownloadingUpdates));
  {
    // The lock ends with this block. A controller may report an error from within RunDownload, and
    // OnDownloadError takes the same mutex, which is not recursive.
    std::lock_guard lock(mutex_);
    download_errors_.clear();
  }
  StartDownload();
}

int UpdateHandoff::StartDownload() {
  LogInfo(Common::CatalogueText(Common::TextId::DownloadingUpdates));
  // The page is shown before the download runs, so that it is there for the first progress report.
  // It is shown without a controller too.
  host_.ShowPage(kPageInstallProgress);
  return controller_ ? controller_->RunDownload() : 0;
}

std::vector<Common::Error> UpdateHandoff::GetDownloadErrors() const {
  // The caller gets a copy made under the lock, which later reports do not change.
  std::lock_guard lock(mutex_);
  return download_errors_;
}

void UpdateHandoff::OnUpdateCheckFinished() {
  if (!controller_) return;
  host_.ShowPage(controller_->IsUpdateAvailable() ? kPageDownloadProposal : kPageInstallProposal);
  host_.ShowAndActivate();
}

// Passed on directly, on whichever thread the controller reports from; the same holds for the
// status text.
void UpdateHandoff::OnDownloadProgress(int percent) { host_.SetDownloadProgress(percent); }

void UpdateHandoff::OnDownloadStatus(const std::u16string& text) { host_.SetDownloadStatus(text); }

void UpdateHandoff::OnDownloadError(const Common::Error& error) {
  {
    // Released before ShowQuestion, so that a host may read the errors or retry from inside that
    // call.
    std::lock_guard lock(mutex_);
    download_errors_.push_back(error);
  }
  std::u16string message;
  // An empty Error is false here. It is stored like the others, but the question then shows the
  // catalogue's success text.
  if (error) {
    error.GetText(message);
  } else {
    message = Common::CatalogueText(Common::TextId::Success);
  }
  host_.ShowQuestion(kQuestionRetryCancel, message, std::u16string());
}

void UpdateHandoff::OnDownloadFinished() {
  // A failed download ends here without a message; OnDownloadError is the path that shows one.
  if (!controller_ || controller_->IsDownloadFailed()) return;
  const std::u16string path = controller_->GetFilePath();
  // An unchecked file is never run: a mismatch is a download error, shown
  // with Retry and Cancel.
  if (Common::Error error = VerifyDownload(path, controller_->GetFileSha256())) {
    LogError(error);
    OnDownloadError(error);
    return;
  }
  // verified_ still holds the file open at this point, so what is started or installed below is
  // what was hashed.
  if (!IsPackagePath(path)) {
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    info.lpFile = path.c_str();
    info.lpParameters = kHandoffParameters;
    info.nShow = SW_SHOWNORMAL;
    ShellExecuteExW(&info);
    host_.EndDialog(1603);
    return;
  }
  manager_.SetTargetFolder(path);
  // Both conditions must hold to stop the installation; a restricted package without pending
  // feature work goes on to be installed.
  if (manager_.IsRestricted() && manager_.HasPendingFeatureWork()) {
    host_.ShowPage(kPageInstallRestricted);
    return;
  }
  LogInfo(Common::CatalogueText(Common::TextId::StartingInstallOperation));
  host_.InstallDownloadedPackage();
}

void UpdateHandoff::ViewReleaseNotes() {
  if (!controller_) return;
  const std::u16string url = controller_->GetReleaseNotesUrl();
  // An empty address goes straight to the catalogue's one; an address that is refused or fails to
  // open is logged first and then falls back the same way.
  if (!url.empty()) {
    Common::Error error = OpenReleaseNotes(url);
    if (!error) return;
    LogError(error);
  }
  if (Common::Error error = OpenReleaseNotes(Common::CatalogueText(Common::TextId::ReleaseNotesAddress))) {
    LogError(error);
  }
}

Common::Error UpdateHandoff::VerifyDownload(const std::u16string& path, const std::u16string& expected_sha256) {
  // Lets go of the file of an earlier download, so that no return below leaves an outdated file
  // held.
  verified_.Close();
  // 32 bytes make 64 digits. A missing or shortened digest is refused before the file is opened.
  if (expected_sha256.size() != 64) return NotVerified(kTagNoExpectedDigest);
  // Shared for reading only: nobody can change the file from here until it
  // has been started or installed.
  verified_.Reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null. A program that has the file
  // open for writing makes the open fail too, since this handle shares reading only.
  if (verified_.Get() == INVALID_HANDLE_VALUE) {
    Common::Error error = NotVerified(kTagCannotOpen);
    error.AddWin32Cause(static_cast<std::int32_t>(GetLastError()));
    verified_.Reset(nullptr);
    return error;
  }
  // The controller may give its digits in either case, while HexDigest writes lower case.
  Common::Error error = HashMatches(verified_.Get(), LowerText(expected_sha256));
  // A rejected file is released, so that a retry can write to the same path.
  if (error) verified_.Close();
  return error;
}

}  // namespace NorvaleInstaller
