// Case mapping, number texts and system message texts.
#include "msi/core/msi_text.h"

#include <cwctype>

#include "msi/core/error.h"
#include "platform/base/digit_run.h"
#include "platform/win32/modules/system_message.h"

namespace Msi {

namespace {
constexpr std::uint32_t kCodeBadNumber = 5;
}  // namespace

std::u16string ToUpper(const std::u16string& text) {
  std::u16string out(text);
  for (char16_t& c : out) c = static_cast<char16_t>(std::towupper(static_cast<std::wint_t>(c)));
  return out;
}

std::u16string ToLower(const std::u16string& text) {
  std::u16string out(text);
  for (char16_t& c : out) c = static_cast<char16_t>(std::towlower(static_cast<std::wint_t>(c)));
  return out;
}

bool IsNumber(const std::u16string& text) {
  if (text.empty()) return false;
  for (char16_t c : text) {
    if ((c < u'0' || c > u'9') && c != u'-') return false;
  }
  return true;
}

std::u16string IntToString(int value, int radix) {
  if (radix < 2 || radix > 36) radix = 10;
  // As the C library's _itow: a negative value has a sign in radix 10 and is
  // written as its unsigned 32-bit pattern in the others.
  bool negative = radix == 10 && value < 0;
  unsigned magnitude = negative ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  std::u16string out;
  do {
    unsigned digit = magnitude % static_cast<unsigned>(radix);
    out.insert(out.begin(), static_cast<char16_t>(digit < 10 ? u'0' + digit : u'a' + digit - 10));
    magnitude /= static_cast<unsigned>(radix);
  } while (magnitude != 0);
  if (negative) out.insert(out.begin(), u'-');
  return out;
}

int StringToInt(const std::u16string& text) {
  // One leading minus sign at most, then digits only: "1-2" is no number
  // (the C conversion would read it as 1 and hide the damage).
  std::size_t digits = !text.empty() && text[0] == u'-' ? 1 : 0;
  if (digits == text.size() || text.find(u'-', digits) != std::u16string::npos || !IsNumber(text)) {
    throw Error(0x5058087B4A55D564, kCodeBadNumber);
  }
  // wcstol's reading with Windows' 32-bit long: an optional sign, the digits
  // up to the first other character, clamped to the range on overflow.
  bool negative = digits == 1;
  std::uint64_t value =
      platform::ReadDigitRun(std::u16string_view(text).substr(digits), negative ? 0x80000000u : 0x7FFFFFFFu).value;
  return static_cast<int>(negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value));
}

std::u16string FormatSystemMessage(unsigned code) {
  char16_t buffer[1024];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                           LANG_USER_DEFAULT, buffer, 1024, nullptr);
  std::u16string text(buffer, n);
  if (!text.empty() && text.back() == u'\n') text.pop_back();
  if (!text.empty() && text.back() == u'\r') text.pop_back();
  return text;
}

}  // namespace Msi
