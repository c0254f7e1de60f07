// Opening a web address through the shell.
#include "installer/engine/browser_opener.h"

#include <cstdint>

#include "foundation/message_catalogue.h"
#include "fs/file_object.h"
#include "installer/engine/package_info.h"
#include "platform/win32/modules/shell.h"
#include "platform/win32/processes/process_settings.h"

namespace NorvaleInstaller {
namespace {

constexpr Common::LineTag kTagShellFailed = 0x3B7C91D400000001;

// The shell's answer: above 32 on success, else its error code.
std::intptr_t Open(const char16_t* file, const char16_t* parameters) {
  return reinterpret_cast<std::intptr_t>(ShellExecuteW(nullptr, u"open", file, parameters, nullptr, SW_SHOWNORMAL));
}

// The system's URL handler host by its full path: a bare name would be looked
// for first in the installer's own folder, where a download may have put a
// file of that name.
std::u16string UrlHandlerHost() {
  char16_t folder[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return JoinPath(std::u16string(folder, length), u"rundll32.exe");
}

}  // namespace

Common::Error OpenUrlInDefaultBrowser(const std::u16string& address) {
  std::intptr_t result = Open(address.c_str(), nullptr);
  if (result == SE_ERR_ACCESSDENIED) {
    std::u16string parameters = u"url.dll,FileProtocolHandler " + address;
    const std::u16string host = UrlHandlerHost();
    if (!host.empty()) result = Open(host.c_str(), parameters.c_str());
  }
  if (result > 32) return Common::Error();
  Common::Error error(kTagShellFailed, file_error::kFileNotFound, Common::CatalogueText(Common::TextId::FileNotFound));
  error.AddWin32Cause(static_cast<std::int32_t>(result));
  return error;
}

}  // namespace NorvaleInstaller
