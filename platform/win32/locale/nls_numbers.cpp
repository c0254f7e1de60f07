// Number formatting over the locales' number formats.
#include "platform/win32/locale/nls_numbers.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/base/fault.h"
#include "platform/win32/files/version.h"
#include "platform/win32/kernel/code_page.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"

namespace platform {
namespace {

struct NumberLocale {
  WORD language;
  const char16_t* decimal;
  const char16_t* thousand;
};

// Two digits, a leading zero, groups of three and "-1.1" in all four.
constexpr NumberLocale kNumberLocales[] = {
    {0x0409, u".", u","},
    {0x0407, u",", u"."},
    {0x0411, u".", u","},
    {0x0419, u",", u"\u00a0"},
};

const NumberLocale* FindNumberLocale(LCID locale) {
  WORD language = static_cast<WORD>(locale & 0xFFFF);
  if (language == 0 || locale == LOCALE_USER_DEFAULT || locale == LOCALE_SYSTEM_DEFAULT) {
    language = GetUserDefaultLangID();
  }
  for (const NumberLocale& entry : kNumberLocales) {
    if (entry.language == language) return &entry;
  }
  for (const NumberLocale& entry : kNumberLocales) {
    if ((entry.language & 0x3FF) == (language & 0x3FF)) return &entry;
  }
  return nullptr;
}

struct Format {
  UINT digits = 2;
  UINT leading_zero = 1;
  UINT grouping = 3;
  std::u16string decimal;
  std::u16string thousand;
  UINT negative_order = 1;
};

// The group sizes from the right and whether the last one repeats.
void GroupSizes(UINT grouping, std::vector<int>* sizes, bool* repeat) {
  std::string text = std::to_string(grouping);
  *repeat = true;
  if (text.size() > 1 && text.back() == '0') {
    *repeat = false;
    text.pop_back();
  }
  for (char c : text) sizes->push_back(c - '0');
}

std::u16string Group(const std::u16string& integer, UINT grouping, const std::u16string& separator) {
  std::vector<int> sizes;
  bool repeat = true;
  GroupSizes(grouping, &sizes, &repeat);
  if (sizes.empty() || sizes[0] == 0) return integer;
  std::u16string out;
  std::size_t end = integer.size();
  std::size_t which = 0;
  std::vector<std::u16string> parts;
  while (end > 0) {
    int size = which < sizes.size() ? sizes[which] : (repeat ? sizes.back() : 0);
    if (size == 0 || static_cast<std::size_t>(size) >= end) {
      parts.push_back(integer.substr(0, end));
      break;
    }
    parts.push_back(integer.substr(end - size, size));
    end -= size;
    ++which;
  }
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
    if (!out.empty()) out += separator;
    out += *part;
  }
  return out;
}

// The formatted text, or the error.
DWORD FormatNumber(std::u16string_view value, const Format& f, std::u16string* out) {
  bool negative = !value.empty() && value[0] == u'-';
  if (negative) value.remove_prefix(1);
  std::u16string integer, fraction;
  bool point = false;
  for (char16_t c : value) {
    if (c == u'.' && !point) {
      point = true;
    } else if (c >= u'0' && c <= u'9') {
      (point ? fraction : integer).push_back(c);
    } else {
      return ERROR_INVALID_PARAMETER;
    }
  }
  if (integer.empty() && fraction.empty()) return ERROR_INVALID_PARAMETER;
  // Round half away from zero at the format's digits.
  bool carry = fraction.size() > f.digits && fraction[f.digits] >= u'5';
  fraction.resize(f.digits, u'0');
  std::u16string digits = integer + fraction;
  for (std::size_t i = digits.size(); carry && i > 0; --i) {
    if (digits[i - 1] == u'9') {
      digits[i - 1] = u'0';
    } else {
      ++digits[i - 1];
      carry = false;
    }
  }
  if (carry) digits.insert(digits.begin(), u'1');
  integer = digits.substr(0, digits.size() - f.digits);
  fraction = digits.substr(digits.size() - f.digits);
  std::size_t first = integer.find_first_not_of(u'0');
  integer = first == std::u16string::npos ? std::u16string() : integer.substr(first);
  if (integer.empty() && f.leading_zero != 0) integer = u"0";
  std::u16string number = Group(integer, f.grouping, f.thousand);
  if (f.digits > 0) number += f.decimal + fraction;
  if (!negative) {
    *out = number;
  } else {
    switch (f.negative_order) {
      case 0: *out = u"(" + number + u")"; break;
      case 1: *out = u"-" + number; break;
      case 2: *out = u"- " + number; break;
      case 3: *out = number + u"-"; break;
      default: *out = number + u" -"; break;
    }
  }
  return ERROR_SUCCESS;
}

// The format to use: the caller's, checked, or the locale's.
DWORD ChooseFormat(LCID locale, DWORD flags, const NUMBERFMTW* given, Format* f) {
  if (given != nullptr) {
    if (flags != 0) return ERROR_INVALID_FLAGS;
    if (given->NumDigits > 9 || given->LeadingZero > 1 || given->NegativeOrder > 4 || given->lpDecimalSep == nullptr ||
        given->lpThousandSep == nullptr) {
      return ERROR_INVALID_PARAMETER;
    }
    f->digits = given->NumDigits;
    f->leading_zero = given->LeadingZero;
    f->grouping = given->Grouping;
    f->decimal = given->lpDecimalSep;
    f->thousand = given->lpThousandSep;
    f->negative_order = given->NegativeOrder;
    return ERROR_SUCCESS;
  }
  if ((flags & ~LOCALE_NOUSEROVERRIDE) != 0) return ERROR_INVALID_FLAGS;
  const NumberLocale* data = FindNumberLocale(locale);
  if (data == nullptr) return ERROR_INVALID_PARAMETER;
  f->decimal = data->decimal;
  f->thousand = data->thousand;
  return ERROR_SUCCESS;
}

std::optional<std::u16string> Widen(LPCSTR text) {
  if (text == nullptr) return std::nullopt;
  return AnsiToWide(text);
}

}  // namespace
}  // namespace platform

int WINAPI GetNumberFormatW(LCID locale, DWORD flags, LPCWSTR value, const NUMBERFMTW* format, LPWSTR buffer,
                            int size) {
  using namespace platform;
  if (auto fault = CheckFault("GetNumberFormatW")) return Fail(*fault);
  if (value == nullptr || size < 0 || (size > 0 && buffer == nullptr)) return Fail(ERROR_INVALID_PARAMETER);
  Format f;
  if (DWORD error = ChooseFormat(locale, flags, format, &f); error != ERROR_SUCCESS) return Fail(error);
  std::u16string text;
  if (DWORD error = FormatNumber(value, f, &text); error != ERROR_SUCCESS) return Fail(error);
  const int needed = static_cast<int>(text.size()) + 1;
  if (size == 0) return needed;
  if (size < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::copy(text.c_str(), text.c_str() + needed, buffer);
  return needed;
}

int WINAPI GetNumberFormatA(LCID locale, DWORD flags, LPCSTR value, const NUMBERFMTA* format, LPSTR buffer, int size) {
  using namespace platform;
  if (auto fault = CheckFault("GetNumberFormatA")) return Fail(*fault);
  if (value == nullptr || size < 0 || (size > 0 && buffer == nullptr)) return Fail(ERROR_INVALID_PARAMETER);
  std::u16string wide_value = *Widen(value);
  std::optional<std::u16string> decimal, thousand;
  NUMBERFMTW wide_format{};
  if (format != nullptr) {
    decimal = Widen(format->lpDecimalSep);
    thousand = Widen(format->lpThousandSep);
    wide_format = {format->NumDigits, format->LeadingZero, format->Grouping, decimal ? decimal->data() : nullptr,
                   thousand ? thousand->data() : nullptr, format->NegativeOrder};
  }
  int n = GetNumberFormatW(locale, flags, wide_value.c_str(), format != nullptr ? &wide_format : nullptr, nullptr, 0);
  if (n == 0) return 0;
  std::u16string text(static_cast<std::size_t>(n), u'\0');
  GetNumberFormatW(locale, flags, wide_value.c_str(), format != nullptr ? &wide_format : nullptr, text.data(), n);
  int needed = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (size == 0) return needed;
  if (size < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  return WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, buffer, size, nullptr, nullptr);
}
