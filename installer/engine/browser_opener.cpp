// Opening a web address through the shell.
#include "installer/engine/browser_opener.h"

#include <cstdint>

#include "foundation/message_catalogue.h"
#include "fs/file_object.h"
#include "platform/win32/shell.h"

namespace NorvaleInstaller {
namespace {

constexpr Common::LineTag kTagShellFailed = 0x3B7C91D400000001;

// The shell's answer: above 32 on success, else its error code.
std::intptr_t Open(const char16_t* file, const char16_t* parameters) {
  return reinterpret_cast<std::intptr_t>(ShellExecuteW(nullptr, u"open", file, parameters, nullptr, SW_SHOWNORMAL));
}

}  // namespace

Common::Error OpenUrlInDefaultBrowser(const std::u16string& address) {
  std::intptr_t result = Open(address.c_str(), nullptr);
  if (result == SE_ERR_ACCESSDENIED) {
    std::u16string parameters = u"url.dll,FileProtocolHandler " + address;
    result = Open(u"rundll32.exe", parameters.c_str());
  }
  if (result > 32) return Common::Error();
  Common::Error error(kTagShellFailed, file_error::kFileNotFound, Common::CatalogueText(Common::TextId::FileNotFound));
  error.AddWin32Cause(static_cast<std::int32_t>(result));
  return error;
}

}  // namespace NorvaleInstaller
