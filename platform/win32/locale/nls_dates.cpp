// Date and time texts of the locales the layer knows.
#include "platform/win32/locale/nls_dates.h"

#include <cstdint>

#include "platform/win32/files/version.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"

namespace platform {
namespace {

// The texts of one language. The pointers refer to string literals, so they stay valid for the
// whole run and nobody frees them.
struct DateLocale {
  std::uint16_t language;
  const char16_t* short_date;
  const char16_t* long_date;
  const char16_t* time_format;
  const char16_t* am;
  const char16_t* pm;
  const char16_t* days[7];  // Monday first, as the LOCALE_SDAYNAME values
  const char16_t* abbreviated_days[7];
  const char16_t* months[12];
  const char16_t* genitive_months[12];  // null: the same as `months`
  const char16_t* abbreviated_months[12];
};

// FindDateLocale takes the first match, so of two entries with the same primary language the
// earlier one would serve the sublanguages that are not listed. An empty genitive list leaves
// twelve null pointers, and FormatDate then falls back to `months`.
const DateLocale kDateLocales[] = {
    {0x0409, u"M/d/yyyy", u"dddd, MMMM dd, yyyy", u"h:mm:ss tt", u"AM", u"PM",
     {u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday", u"Sunday"},
     {u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"},
     {u"January", u"February", u"March", u"April", u"May", u"June", u"July", u"August", u"September", u"October",
      u"November", u"December"},
     {},
     {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun", u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"}},
    {0x0407, u"dd.MM.yyyy", u"dddd, d. MMMM yyyy", u"HH:mm:ss", u"", u"",
     {u"Montag", u"Dienstag", u"Mittwoch", u"Donnerstag", u"Freitag", u"Samstag", u"Sonntag"},
     {u"Mo", u"Di", u"Mi", u"Do", u"Fr", u"Sa", u"So"},
     {u"Januar", u"Februar", u"M\u00e4rz", u"April", u"Mai", u"Juni", u"Juli", u"August", u"September", u"Oktober",
      u"November", u"Dezember"},
     {},
     {u"Jan", u"Feb", u"Mrz", u"Apr", u"Mai", u"Jun", u"Jul", u"Aug", u"Sep", u"Okt", u"Nov", u"Dez"}},
    {0x0411, u"yyyy/MM/dd", u"yyyy'\u5e74'M'\u6708'd'\u65e5'", u"H:mm:ss", u"\u5348\u524d", u"\u5348\u5f8c",
     {u"\u6708\u66dc\u65e5", u"\u706b\u66dc\u65e5", u"\u6c34\u66dc\u65e5", u"\u6728\u66dc\u65e5", u"\u91d1\u66dc\u65e5",
      u"\u571f\u66dc\u65e5", u"\u65e5\u66dc\u65e5"},
     {u"\u6708", u"\u706b", u"\u6c34", u"\u6728", u"\u91d1", u"\u571f", u"\u65e5"},
     {u"1\u6708", u"2\u6708", u"3\u6708", u"4\u6708", u"5\u6708", u"6\u6708", u"7\u6708", u"8\u6708", u"9\u6708",
      u"10\u6708", u"11\u6708", u"12\u6708"},
     {},
     {u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9", u"10", u"11", u"12"}},
    {0x0419, u"dd.MM.yyyy", u"d MMMM yyyy '\u0433.'", u"H:mm:ss", u"", u"",
     {u"\u043f\u043e\u043d\u0435\u0434\u0435\u043b\u044c\u043d\u0438\u043a", u"\u0432\u0442\u043e\u0440\u043d\u0438\u043a",
      u"\u0441\u0440\u0435\u0434\u0430", u"\u0447\u0435\u0442\u0432\u0435\u0440\u0433",
      u"\u043f\u044f\u0442\u043d\u0438\u0446\u0430", u"\u0441\u0443\u0431\u0431\u043e\u0442\u0430",
      u"\u0432\u043e\u0441\u043a\u0440\u0435\u0441\u0435\u043d\u044c\u0435"},
     {u"\u041f\u043d", u"\u0412\u0442", u"\u0421\u0440", u"\u0427\u0442", u"\u041f\u0442", u"\u0421\u0431", u"\u0412\u0441"},
     {u"\u042f\u043d\u0432\u0430\u0440\u044c", u"\u0424\u0435\u0432\u0440\u0430\u043b\u044c", u"\u041c\u0430\u0440\u0442",
      u"\u0410\u043f\u0440\u0435\u043b\u044c", u"\u041c\u0430\u0439", u"\u0418\u044e\u043d\u044c",
      u"\u0418\u044e\u043b\u044c", u"\u0410\u0432\u0433\u0443\u0441\u0442",
      u"\u0421\u0435\u043d\u0442\u044f\u0431\u0440\u044c", u"\u041e\u043a\u0442\u044f\u0431\u0440\u044c",
      u"\u041d\u043e\u044f\u0431\u0440\u044c", u"\u0414\u0435\u043a\u0430\u0431\u0440\u044c"},
     {u"\u044f\u043d\u0432\u0430\u0440\u044f", u"\u0444\u0435\u0432\u0440\u0430\u043b\u044f", u"\u043c\u0430\u0440\u0442\u0430",
      u"\u0430\u043f\u0440\u0435\u043b\u044f", u"\u043c\u0430\u044f", u"\u0438\u044e\u043d\u044f",
      u"\u0438\u044e\u043b\u044f", u"\u0430\u0432\u0433\u0443\u0441\u0442\u0430",
      u"\u0441\u0435\u043d\u0442\u044f\u0431\u0440\u044f", u"\u043e\u043a\u0442\u044f\u0431\u0440\u044f",
      u"\u043d\u043e\u044f\u0431\u0440\u044f", u"\u0434\u0435\u043a\u0430\u0431\u0440\u044f"},
     {u"\u044f\u043d\u0432", u"\u0444\u0435\u0432", u"\u043c\u0430\u0440", u"\u0430\u043f\u0440", u"\u043c\u0430\u0439",
      u"\u0438\u044e\u043d", u"\u0438\u044e\u043b", u"\u0430\u0432\u0433", u"\u0441\u0435\u043d", u"\u043e\u043a\u0442",
      u"\u043d\u043e\u044f", u"\u0434\u0435\u043a"}},
};

// GetTimeFormatW uses the mask to tell flags it knows but does not carry out from bits that are no
// flags at all.
constexpr DWORD kTimeFlags = 0x0000000F;  // TIME_NOMINUTESORSECONDS to TIME_FORCE24HOURFORMAT

// Drops the sort id, so 0x20419 becomes 0x0419. The default locales are compared as whole values
// because their low words are not 0 and would otherwise pass for languages.
std::uint16_t LanguageOf(LCID locale) {
  std::uint16_t language = static_cast<std::uint16_t>(locale & 0xFFFF);
  if (language == 0 || locale == LOCALE_USER_DEFAULT || locale == LOCALE_SYSTEM_DEFAULT) {
    language = GetUserDefaultLangID();
  }
  return language;
}

// Two passes, so that an exact id wins wherever it stands in the table. 0x0C07 is not listed and
// is found in the second pass through its primary language 0x07, the German entry. Null when
// neither pass matches; the result points into the static table.
const DateLocale* FindDateLocale(LCID locale) {
  std::uint16_t language = LanguageOf(locale);
  for (const DateLocale& entry : kDateLocales) {
    if (entry.language == language) return &entry;
  }
  for (const DateLocale& entry : kDateLocales) {
    if ((entry.language & 0x3FF) == (language & 0x3FF)) return &entry;
  }
  return nullptr;
}

// 0 means that this thread has set no locale. SetThreadLocale refuses values with a low word of 0,
// so it can't store the marker by accident.
thread_local LCID g_thread_locale = 0;

// The month must be 1 to 12, since it indexes the offsets; GetDateFormatW runs IsDate first. For 5
// March 2026 the sum is 2026 + 506 - 20 + 5 + 2 + 5 = 2524, and 2524 % 7 = 4, a Thursday.
int DayOfWeek(const SYSTEMTIME& t) {
  // Sakamoto's rule: 0 is Sunday.
  static constexpr int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count with the year before, so that a leap day affects only the dates
  // after it.
  int y = t.wYear - (t.wMonth < 3 ? 1 : 0);
  return (y + y / 4 - y / 100 + y / 400 + kOffsets[t.wMonth - 1] + t.wDay) % 7;
}

// Windows' year range for a SYSTEMTIME, 1601 to 30827. The month is checked before it indexes the
// table of days. By the century rule, February has 28 days in 1900 and 29 in 2000.
bool IsDate(const SYSTEMTIME& t) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.wYear < 1601 || t.wYear > 30827 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1) return false;
  bool leap = (t.wYear % 4 == 0 && t.wYear % 100 != 0) || t.wYear % 400 == 0;
  int days = t.wMonth == 2 && leap ? 29 : kDays[t.wMonth - 1];
  return t.wDay <= days;
}

// The fields are unsigned, so upper bounds are enough. A leap second, 60, is refused.
bool IsTime(const SYSTEMTIME& t) { return t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 && t.wMilliseconds < 1000; }

// Pads but never cuts: 5 with two digits gives u"05", 2026 with one digit gives u"2026". The loop
// runs at least once, so 0 gives u"0" and not an empty text.
void AppendNumber(std::u16string* out, unsigned value, std::size_t min_digits) {
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value != 0);
  while (digits.size() < min_digits) digits.insert(digits.begin(), u'0');
  *out += digits;
}

// A run of the same letter at `pos`.
std::size_t RunLength(const std::u16string& format, std::size_t pos) {
  // With `pos` inside the format the result is at least 1, which keeps the callers' loops moving.
  std::size_t end = pos;
  while (end < format.size() && format[end] == format[pos]) ++end;
  return end - pos;
}

// Quoted text: the apostrophes go, a doubled apostrophe inside stands for one.
std::size_t AppendQuoted(const std::u16string& format, std::size_t pos, std::u16string* out) {
  // `pos` is at the opening apostrophe. The result is the position after the closing one, where
  // the caller goes on.
  ++pos;
  while (pos < format.size()) {
    if (format[pos] == u'\'') {
      // Tested before the closing case, or the quotation would end at the first half of a pair:
      // 'o''clock' gives o'clock.
      if (pos + 1 < format.size() && format[pos + 1] == u'\'') {
        *out += u'\'';
        pos += 2;
        continue;
      }
      return pos + 1;
    }
    *out += format[pos++];
  }
  // Without a closing apostrophe the rest of the format is literal text.
  return pos;
}

// Whether the pattern shows the day of the month ("d" or "dd" outside quotes).
bool ShowsDayNumber(const std::u16string& format) {
  for (std::size_t pos = 0; pos < format.size();) {
    if (format[pos] == u'\'') {
      // Only the position after the quotation matters here, so a quoted d does not count as a day
      // number.
      std::u16string ignored;
      pos = AppendQuoted(format, pos, &ignored);
      continue;
    }
    std::size_t run = RunLength(format, pos);
    // Runs of three or more are weekday names, not day numbers.
    if (format[pos] == u'd' && run <= 2) return true;
    pos += run;
  }
  return false;
}

// Expects a date that passed IsDate, as month and weekday index the name tables. Quoted text is
// copied, a run of d, M or y becomes a number or a name according to its length, and other
// characters stay as they are.
std::u16string FormatDate(const DateLocale& loc, const SYSTEMTIME& t, const std::u16string& format) {
  std::u16string out;
  // Settled for the whole pattern beforehand, because the day may come after the month. In
  // Russian, "d MMMM" takes the genitive month name, while "MMMM yyyy" keeps the plain one.
  bool genitive = ShowsDayNumber(format);
  int weekday = DayOfWeek(t);                  // 0 Sunday
  // Moves Sunday from 0 to 6 and Thursday from 4 to 3.
  int monday_first = (weekday + 6) % 7;        // 0 Monday, as the tables
  for (std::size_t pos = 0; pos < format.size();) {
    char16_t c = format[pos];
    if (c == u'\'') {
      pos = AppendQuoted(format, pos, &out);
      continue;
    }
    std::size_t run = RunLength(format, pos);
    if (c == u'd') {
      if (run == 1) AppendNumber(&out, t.wDay, 1);
      else if (run == 2) AppendNumber(&out, t.wDay, 2);
      else if (run == 3) out += loc.abbreviated_days[monday_first];
      else out += loc.days[monday_first];
    } else if (c == u'M') {
      int m = t.wMonth - 1;
      if (run == 1) AppendNumber(&out, t.wMonth, 1);
      else if (run == 2) AppendNumber(&out, t.wMonth, 2);
      else if (run == 3) out += loc.abbreviated_months[m];
      else out += genitive && loc.genitive_months[m] != nullptr ? loc.genitive_months[m] : loc.months[m];
    } else if (c == u'y') {
      // For 2005, "y" gives 5, "yy" gives 05, and three or more letters give 2005.
      if (run == 1) AppendNumber(&out, t.wYear % 100, 1);
      else if (run == 2) AppendNumber(&out, t.wYear % 100, 2);
      else AppendNumber(&out, t.wYear, 4);
    } else {
      // Separators come through here, as do letters that mean nothing in a date, such as h.
      out.append(run, c);
    }
    pos += run;
  }
  return out;
}

// Works like FormatDate, but on the time letters: d, M and y are copied unchanged.
std::u16string FormatTime(const DateLocale& loc, const SYSTEMTIME& t, const std::u16string& format) {
  std::u16string out;
  const char16_t* designator = t.wHour < 12 ? loc.am : loc.pm;
  for (std::size_t pos = 0; pos < format.size();) {
    char16_t c = format[pos];
    if (c == u'\'') {
      pos = AppendQuoted(format, pos, &out);
      continue;
    }
    std::size_t run = RunLength(format, pos);
    // Runs longer than two print like two, so "HHH" gives the same as "HH".
    std::size_t width = run >= 2 ? 2 : 1;
    if (c == u'h') {
      // On the 12-hour clock both 0 and 12 show as 12, and 14 shows as 2.
      unsigned hour = t.wHour % 12 == 0 ? 12 : t.wHour % 12;
      AppendNumber(&out, hour, width);
    } else if (c == u'H') {
      AppendNumber(&out, t.wHour, width);
    } else if (c == u'm') {
      AppendNumber(&out, t.wMinute, width);
    } else if (c == u's') {
      AppendNumber(&out, t.wSecond, width);
    } else if (c == u't') {
      std::u16string marker(designator);
      // A single t takes only the first character of the designator, "P" of "PM".
      out += run == 1 ? marker.substr(0, 1) : marker;
    } else {
      out.append(run, c);
    }
    pos += run;
  }
  return out;
}

// The last step of both format functions. The count is in UTF-16 units with the terminator, and a
// buffer that is too small is left untouched.
int Deliver(const std::u16string& text, LPWSTR buffer, int size) {
  int needed = static_cast<int>(text.size()) + 1;
  // Comes before the size check, which would otherwise report a query for the length as a short
  // buffer.
  if (size == 0) {
    SetLastErrorInternal(ERROR_SUCCESS);
    return needed;
  }
  if (size < needed) {
    SetLastErrorInternal(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  text.copy(buffer, text.size());
  buffer[text.size()] = u'\0';
  SetLastErrorInternal(ERROR_SUCCESS);
  return needed;
}

// Lets the format functions set the error and return their failure count of 0 in one statement.
int FailCount(DWORD error) {
  SetLastErrorInternal(error);
  return 0;
}

}  // namespace

// The return value tells only whether the type belongs here. An unknown locale still gives true,
// with the failure in *error and *value unchanged; when the result is false, neither output is
// written. GetLocaleInfoW relies on this to tell a foreign type from a language without data.
bool DateLocaleInfo(LCID locale, LCTYPE type, std::u16string* value, DWORD* error) {
  type &= ~LOCALE_NOUSEROVERRIDE;
  // The ids of the four groups of names run without a gap from 0x002A to 0x004F, so one range
  // covers them.
  bool known = type == LOCALE_SSHORTDATE || type == LOCALE_SLONGDATE || type == LOCALE_STIMEFORMAT ||
               type == LOCALE_S1159 || type == LOCALE_S2359 ||
               (type >= LOCALE_SDAYNAME1 && type < LOCALE_SABBREVMONTHNAME1 + 12);
  if (!known) return false;
  const DateLocale* loc = FindDateLocale(locale);
  if (loc == nullptr) {
    *error = ERROR_INVALID_PARAMETER;
    return true;
  }
  *error = ERROR_SUCCESS;
  // The name groups are tested in ascending order with upper bounds only, so the order must stay.
  // 0x0033 is not below 0x0031 but is below 0x0038, and gives abbreviated_days[2].
  if (type == LOCALE_SSHORTDATE) *value = loc->short_date;
  else if (type == LOCALE_SLONGDATE) *value = loc->long_date;
  else if (type == LOCALE_STIMEFORMAT) *value = loc->time_format;
  else if (type == LOCALE_S1159) *value = loc->am;
  else if (type == LOCALE_S2359) *value = loc->pm;
  else if (type < LOCALE_SABBREVDAYNAME1) *value = loc->days[type - LOCALE_SDAYNAME1];
  else if (type < LOCALE_SMONTHNAME1) *value = loc->abbreviated_days[type - LOCALE_SABBREVDAYNAME1];
  else if (type < LOCALE_SABBREVMONTHNAME1) *value = loc->months[type - LOCALE_SMONTHNAME1];
  else *value = loc->abbreviated_months[type - LOCALE_SABBREVMONTHNAME1];
  return true;
}

}  // namespace platform

// The default is read on each call, so a thread that has set nothing follows a change of the
// user's language.
LCID WINAPI GetThreadLocale() {
  if (platform::g_thread_locale != 0) return platform::g_thread_locale;
  return GetUserDefaultLangID();
}

BOOL WINAPI SetThreadLocale(LCID locale) {
  // Resolved before it is stored, so the thread keeps this language even if the user's default
  // changes later.
  if (locale == LOCALE_USER_DEFAULT || locale == LOCALE_SYSTEM_DEFAULT) locale = GetUserDefaultLangID();
  // The low word is tested separately because FindDateLocale would take 0 for the user's language
  // and succeed.
  if ((locale & 0xFFFF) == 0 || platform::FindDateLocale(locale) == nullptr) {
    return platform::Fail(ERROR_INVALID_PARAMETER);
  }
  // Stored with its sort id, which GetThreadLocale then returns as well.
  platform::g_thread_locale = locale;
  return TRUE;
}

int WINAPI GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR buffer, int size) {
  using namespace platform;
  if (size < 0 || (size > 0 && buffer == nullptr)) return FailCount(ERROR_INVALID_PARAMETER);
  // Taken out first, so that this flag may accompany a caller's own format.
  DWORD kind = flags & ~LOCALE_NOUSEROVERRIDE;
  // Year-month patterns, reading orders and other calendars.
  if (kind & ~(DATE_SHORTDATE | DATE_LONGDATE)) return FailCount(ERROR_CALL_NOT_IMPLEMENTED);
  // The two patterns exclude each other, and a caller's format leaves nothing for a flag to
  // choose.
  if (kind == (DATE_SHORTDATE | DATE_LONGDATE) || (format != nullptr && kind != 0)) {
    return FailCount(ERROR_INVALID_FLAGS);
  }
  const DateLocale* loc = FindDateLocale(locale);
  if (loc == nullptr) return FailCount(ERROR_INVALID_PARAMETER);
  SYSTEMTIME t{};
  if (date == nullptr) {
    GetLocalTime(&t);
  } else {
    t = *date;
  }
  // Must come before FormatDate, whose table lookups depend on a valid month.
  if (!IsDate(t)) return FailCount(ERROR_INVALID_PARAMETER);
  std::u16string pattern = format != nullptr ? std::u16string(format)
                                             : std::u16string(kind == DATE_LONGDATE ? loc->long_date : loc->short_date);
  return Deliver(FormatDate(*loc, t, pattern), buffer, size);
}

int WINAPI GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR buffer, int size) {
  using namespace platform;
  if (size < 0 || (size > 0 && buffer == nullptr)) return FailCount(ERROR_INVALID_PARAMETER);
  DWORD kind = flags & ~LOCALE_NOUSEROVERRIDE;
  // Tested before the other bits, so a mix of a TIME_ flag and an unknown bit reports
  // ERROR_CALL_NOT_IMPLEMENTED.
  if (kind & kTimeFlags) return FailCount(ERROR_CALL_NOT_IMPLEMENTED);
  if (kind != 0) return FailCount(ERROR_INVALID_FLAGS);
  const DateLocale* loc = FindDateLocale(locale);
  if (loc == nullptr) return FailCount(ERROR_INVALID_PARAMETER);
  SYSTEMTIME t{};
  if (time == nullptr) {
    GetLocalTime(&t);
  } else {
    t = *time;
  }
  // Only the time fields are checked, so the date part may be left at zero.
  if (!IsTime(t)) return FailCount(ERROR_INVALID_PARAMETER);
  std::u16string pattern = format != nullptr ? std::u16string(format) : std::u16string(loc->time_format);
  return Deliver(FormatTime(*loc, t, pattern), buffer, size);
}
