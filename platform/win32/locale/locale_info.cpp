// Locale information from a table of languages and their ANSI code pages.
#include "platform/win32/locale/locale_info.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/base/fault.h"
#include "platform/win32/files/version.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/locale/nls_dates.h"

namespace platform {
namespace {

struct LanguageCodePage {
  std::uint16_t language;  // a full language id, or a primary language alone
  std::uint16_t code_page;
};

// Windows' default ANSI code pages. Chinese differs by sublanguage, so its
// ids are listed whole; for the others the primary language decides.
constexpr LanguageCodePage kExact[] = {
    {0x0804, 936}, {0x1004, 936}, {0x0404, 950}, {0x0C04, 950}, {0x1404, 950},
};
constexpr LanguageCodePage kPrimary[] = {
    {0x09, 1252}, {0x07, 1252}, {0x0C, 1252}, {0x0A, 1252}, {0x10, 1252}, {0x13, 1252}, {0x16, 1252},
    {0x1D, 1252}, {0x14, 1252}, {0x06, 1252}, {0x0B, 1252}, {0x0F, 1252}, {0x03, 1252},
    {0x19, 1251}, {0x22, 1251}, {0x02, 1251}, {0x23, 1251},
    {0x05, 1250}, {0x15, 1250}, {0x0E, 1250}, {0x1B, 1250}, {0x24, 1250}, {0x1A, 1250}, {0x18, 1250},
    {0x08, 1253}, {0x1F, 1254}, {0x0D, 1255}, {0x01, 1256}, {0x25, 1257}, {0x26, 1257}, {0x27, 1257},
    {0x2A, 1258}, {0x1E, 874},  {0x11, 932},  {0x12, 949},
};

// 0 when the language is not in the tables.
std::uint16_t AnsiCodePage(std::uint16_t language) {
  for (const LanguageCodePage& entry : kExact) {
    if (entry.language == language) return entry.code_page;
  }
  for (const LanguageCodePage& entry : kPrimary) {
    if (entry.language == (language & 0x3FF)) return entry.code_page;
  }
  return 0;
}

}  // namespace
}  // namespace platform

int WINAPI GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR buffer, int size) {
  using namespace platform;
  if (auto fault = CheckFault("GetLocaleInfoW")) return Fail(*fault);
  if (size < 0 || (size > 0 && buffer == nullptr)) return Fail(ERROR_INVALID_PARAMETER);
  type &= ~LOCALE_NOUSEROVERRIDE;
  std::u16string date_text;
  DWORD date_error = ERROR_SUCCESS;
  bool is_date_type = DateLocaleInfo(locale, type, &date_text, &date_error);
  if (type != LOCALE_IDEFAULTANSICODEPAGE && !is_date_type) return Fail(ERROR_CALL_NOT_IMPLEMENTED);
  std::uint16_t language = static_cast<std::uint16_t>(locale & 0xFFFF);
  if (language == 0 || locale == LOCALE_USER_DEFAULT || locale == LOCALE_SYSTEM_DEFAULT) {
    language = GetUserDefaultLangID();
  }
  std::uint16_t code_page = AnsiCodePage(language);
  if (code_page == 0) return Fail(ERROR_INVALID_PARAMETER);
  std::u16string text;
  if (type == LOCALE_IDEFAULTANSICODEPAGE) {
    for (char digit : std::to_string(code_page)) text.push_back(static_cast<char16_t>(digit));
  } else {
    // A language the machine knows but has no date data for.
    if (date_error != ERROR_SUCCESS) return Fail(ERROR_CALL_NOT_IMPLEMENTED);
    text = date_text;
  }
  int needed = static_cast<int>(text.size()) + 1;
  if (size == 0) {
    SetLastErrorInternal(ERROR_SUCCESS);
    return needed;
  }
  if (size < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = u'\0';
  SetLastErrorInternal(ERROR_SUCCESS);
  return needed;
}
