// Conversions of setting texts that fail loudly instead of replacing.
#include "cmdexec/settings_text.h"

#include "cmdexec/client_settings.h"
#include "foundation/text_conversion.h"

namespace QStorage {

// A failed conversion throws, so a partly filled `out` never reaches the caller.
std::string SettingTextToUtf8(const std::u16string& text) {
  std::string out;
  if (!Common::Utf16ToUtf8(out, text.data(), text.size())) {
    throw Common::Error(0x72F0B57201E75980, kErrorToUtf8, "can't convert string to UTF8");
  }
  return out;
}

// Works like its counterpart, with a tag and code of its own to show which direction failed. The
// explicit size passes embedded zeros on to the conversion.
std::u16string SettingTextFromUtf8(const std::string& text) {
  std::u16string out;
  if (!Common::Utf8ToUtf16(out, text.data(), text.size())) {
    throw Common::Error(0x72F0B57201E75978, kErrorFromUtf8, "can't convert string from UTF8");
  }
  return out;
}

}  // namespace QStorage
