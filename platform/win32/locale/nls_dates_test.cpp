#include "platform/win32/locale/nls_dates.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/files/version.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/system_time.h"
#include "platform/win32/locale/char_class.h"
#include "platform/win32/locale/locale_info.h"

namespace {

using NlsDatesTest = platform::testing::PlatformTest;

constexpr LCID kEnglish = 0x0409, kGerman = 0x0407, kJapanese = 0x0411, kRussian = 0x0419;

std::u16string Info(LCID locale, LCTYPE type) {
  char16_t buffer[80] = {};
  int n = GetLocaleInfoW(locale, type, buffer, 80);
  EXPECT_GT(n, 0) << std::hex << type;
  return n > 0 ? std::u16string(buffer, static_cast<std::size_t>(n - 1)) : std::u16string();
}

std::u16string Date(LCID locale, const SYSTEMTIME& t, const char16_t* format, DWORD flags = 0) {
  char16_t buffer[80] = {};
  int n = GetDateFormatW(locale, flags, &t, format, buffer, 80);
  EXPECT_GT(n, 0);
  return n > 0 ? std::u16string(buffer, static_cast<std::size_t>(n - 1)) : std::u16string();
}

std::u16string Time(LCID locale, const SYSTEMTIME& t, const char16_t* format) {
  char16_t buffer[80] = {};
  int n = GetTimeFormatW(locale, 0, &t, format, buffer, 80);
  EXPECT_GT(n, 0);
  return n > 0 ? std::u16string(buffer, static_cast<std::size_t>(n - 1)) : std::u16string();
}

// Thursday, 5 March 2026, 14:07:09 (the day of week given is wrong on purpose).
constexpr SYSTEMTIME kAfternoon = {2026, 3, 0, 5, 14, 7, 9, 0};
constexpr SYSTEMTIME kMorning = {2009, 11, 0, 30, 0, 5, 0, 0};

TEST_F(NlsDatesTest, LocalesFormatWithTheirOwnPatternsAndNames) {
  struct Case {
    LCID locale;
    std::u16string short_date, long_date, time, morning_time;
  };
  const Case cases[] = {
      {kEnglish, u"3/5/2026", u"Thursday, March 05, 2026", u"2:07:09 PM", u"12:05:00 AM"},
      {kGerman, u"05.03.2026", u"Donnerstag, 5. M\u00e4rz 2026", u"14:07:09", u"00:05:00"},
      {kJapanese, u"2026/03/05", u"2026\u5e743\u67085\u65e5", u"14:07:09", u"0:05:00"},
      {kRussian, u"05.03.2026", u"5 \u043c\u0430\u0440\u0442\u0430 2026 \u0433.", u"14:07:09", u"0:05:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(Date(c.locale, kAfternoon, nullptr), c.short_date);
    EXPECT_EQ(Date(c.locale, kAfternoon, nullptr, DATE_LONGDATE), c.long_date);
    EXPECT_EQ(Date(c.locale, kAfternoon, Info(c.locale, LOCALE_SSHORTDATE).c_str()), c.short_date);
    EXPECT_EQ(Date(c.locale, kAfternoon, Info(c.locale, LOCALE_SLONGDATE).c_str()), c.long_date);
    EXPECT_EQ(Time(c.locale, kAfternoon, nullptr), c.time);
    EXPECT_EQ(Time(c.locale, kMorning, nullptr), c.morning_time);
  }
}

TEST_F(NlsDatesTest, PatternTokensQuotesAndGenitiveMonths) {
  struct Case {
    LCID locale;
    const char16_t* format;
    std::u16string text;
  };
  const Case cases[] = {
      {kEnglish, u"d dd ddd dddd", u"5 05 Thu Thursday"},
      {kEnglish, u"M MM MMM MMMM", u"3 03 Mar March"},
      {kEnglish, u"y yy yyyy", u"26 26 2026"},
      {kEnglish, u"'Day' d 'o''clock' x", u"Day 5 o'clock x"},
      {kRussian, u"MMMM", u"\u041c\u0430\u0440\u0442"},
      {kRussian, u"ddMMMM", u"05\u043c\u0430\u0440\u0442\u0430"},
      {kRussian, u"dddd MMMM", u"\u0447\u0435\u0442\u0432\u0435\u0440\u0433 \u041c\u0430\u0440\u0442"},
      {kJapanese, u"MMM", u"3"},
      {kGerman, u"MMM", u"Mrz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.format));
    EXPECT_EQ(Date(c.locale, kAfternoon, c.format), c.text);
  }
  EXPECT_EQ(Time(kEnglish, kAfternoon, u"hh:mm:ss t tt H HH 'h'"), u"02:07:09 P PM 14 14 h");
  EXPECT_EQ(Time(kJapanese, kMorning, u"tt h"), u"\u5348\u524d 12");
  EXPECT_EQ(Time(kGerman, kMorning, u"[tt]"), u"[]");
}

TEST_F(NlsDatesTest, LocaleInfoNamesAndDesignators) {
  EXPECT_EQ(Info(kEnglish, LOCALE_SDAYNAME1), u"Monday");
  EXPECT_EQ(Info(kEnglish, LOCALE_SDAYNAME1 + 6), u"Sunday");
  EXPECT_EQ(Info(kGerman, LOCALE_SABBREVDAYNAME1 + 6), u"So");
  EXPECT_EQ(Info(kEnglish, LOCALE_SMONTHNAME1 + 11), u"December");
  EXPECT_EQ(Info(kRussian, LOCALE_SABBREVMONTHNAME1), u"\u044f\u043d\u0432");
  EXPECT_EQ(Info(kEnglish, LOCALE_STIMEFORMAT), u"h:mm:ss tt");
  EXPECT_EQ(Info(kJapanese, LOCALE_S2359), u"\u5348\u5f8c");
  EXPECT_EQ(GetLocaleInfoW(kGerman, LOCALE_S1159, nullptr, 0), 1);  // empty, with its terminator
  // A sublanguage falls back to its primary language; the defaults follow the user.
  EXPECT_EQ(Info(0x0807, LOCALE_SSHORTDATE), u"dd.MM.yyyy");
  platform::SetUserDefaultLangIdForTesting(kRussian);
  EXPECT_EQ(Info(LOCALE_USER_DEFAULT, LOCALE_STIMEFORMAT), u"H:mm:ss");
  EXPECT_EQ(GetThreadLocale(), kRussian);
  platform::SetUserDefaultLangIdForTesting(kEnglish);
  char16_t small[4];
  EXPECT_EQ(GetLocaleInfoW(kEnglish, LOCALE_SLONGDATE, small, 4), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(GetLocaleInfoW(0x0405, LOCALE_SSHORTDATE, small, 4), 0);  // Czech: no date data
  EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
  EXPECT_EQ(GetLocaleInfoW(0x0436, LOCALE_SSHORTDATE, small, 4), 0);  // a language the machine lacks
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(NlsDatesTest, FormattingErrors) {
  struct Case {
    const char* what;
    LCID locale;
    DWORD flags;
    SYSTEMTIME date;
    const char16_t* format;
    DWORD error;
  };
  const Case cases[] = {
      {"31 April", kEnglish, 0, {2026, 4, 0, 31, 0, 0, 0, 0}, u"d", ERROR_INVALID_PARAMETER},
      {"29 February 2100", kEnglish, 0, {2100, 2, 0, 29, 0, 0, 0, 0}, u"d", ERROR_INVALID_PARAMETER},
      {"month 13", kEnglish, 0, {2026, 13, 0, 1, 0, 0, 0, 0}, u"d", ERROR_INVALID_PARAMETER},
      {"unknown locale", 0x0405, 0, kAfternoon, u"d", ERROR_INVALID_PARAMETER},
      {"format and flag", kEnglish, DATE_LONGDATE, kAfternoon, u"d", ERROR_INVALID_FLAGS},
      {"short and long", kEnglish, DATE_SHORTDATE | DATE_LONGDATE, kAfternoon, nullptr, ERROR_INVALID_FLAGS},
      {"year-month", kEnglish, 0x8, kAfternoon, nullptr, ERROR_CALL_NOT_IMPLEMENTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char16_t buffer[32];
    EXPECT_EQ(GetDateFormatW(c.locale, c.flags, &c.date, c.format, buffer, 32), 0);
    EXPECT_EQ(GetLastError(), c.error);
  }
  SYSTEMTIME leap = {2024, 2, 0, 29, 0, 0, 0, 0};
  EXPECT_EQ(Date(kEnglish, leap, u"dddd"), u"Thursday");
  SYSTEMTIME late = kAfternoon;
  late.wHour = 24;
  char16_t buffer[32];
  EXPECT_EQ(GetTimeFormatW(kEnglish, 0, &late, nullptr, buffer, 32), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetTimeFormatW(kEnglish, 2 /* TIME_NOSECONDS */, &kAfternoon, nullptr, buffer, 32), 0);
  EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
  // Sizes: 0 asks, a short buffer fails, an exact one fits.
  EXPECT_EQ(GetDateFormatW(kEnglish, 0, &kAfternoon, nullptr, nullptr, 0), 9);
  EXPECT_EQ(GetDateFormatW(kEnglish, 0, &kAfternoon, nullptr, buffer, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(GetDateFormatW(kEnglish, 0, &kAfternoon, nullptr, buffer, 9), 9);
}

TEST_F(NlsDatesTest, TheThreadLocaleBelongsToItsThread) {
  // On a thread of its own: a thread keeps the locale it set to its end, and
  // the test's thread runs the tests that follow.
  std::thread([] {
    EXPECT_EQ(GetThreadLocale(), GetUserDefaultLangID());
    ASSERT_TRUE(SetThreadLocale(kGerman));
    EXPECT_EQ(GetThreadLocale(), kGerman);
    LCID other = 0;
    std::thread([&] { other = GetThreadLocale(); }).join();
    EXPECT_EQ(other, GetUserDefaultLangID());
    EXPECT_FALSE(SetThreadLocale(0x0405));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetThreadLocale(), kGerman);
    ASSERT_TRUE(SetThreadLocale(LOCALE_USER_DEFAULT));
    EXPECT_EQ(GetThreadLocale(), GetUserDefaultLangID());
  }).join();
  EXPECT_EQ(GetThreadLocale(), GetUserDefaultLangID());
}

TEST_F(NlsDatesTest, CharacterClasses) {
  struct Case {
    char16_t c;
    bool alpha, alnum;
  };
  const Case cases[] = {{u'a', true, true},       {u'Z', true, true},      {u'7', false, true},
                        {u' ', false, false},     {u':', false, false},    {u'\u00e4', true, true},
                        {u'\u043c', true, true},  {u'\u5e74', true, true}, {u'\xD800', false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.c));
    EXPECT_EQ(IsCharAlphaW(c.c) != FALSE, c.alpha);
    EXPECT_EQ(IsCharAlphaNumericW(c.c) != FALSE, c.alnum);
  }
}

TEST_F(NlsDatesTest, SystemTimesAndFileTimesConvert) {
  SYSTEMTIME epoch = {1970, 1, 0, 1, 0, 0, 0, 0};
  FILETIME ft{};
  ASSERT_TRUE(SystemTimeToFileTime(&epoch, &ft));
  EXPECT_EQ((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, 116444736000000000ull);
  SYSTEMTIME back{};
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
  EXPECT_EQ(back.wYear, 1970);
  EXPECT_EQ(back.wDayOfWeek, 4);  // a Thursday
  SYSTEMTIME bad = {2026, 2, 0, 29, 0, 0, 0, 0};
  EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  FILETIME huge = {0, 0x80000000u};
  EXPECT_FALSE(FileTimeToSystemTime(&huge, &back));
  // Local time in a zone two hours east of UTC, across midnight.
  TIME_ZONE_INFORMATION east{};
  east.Bias = -120;
  SYSTEMTIME utc = {2026, 12, 0, 31, 23, 30, 0, 0};
  SYSTEMTIME local{};
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&east, &utc, &local));
  EXPECT_EQ(local.wYear, 2027);
  EXPECT_EQ(local.wMonth, 1);
  EXPECT_EQ(local.wDay, 1);
  EXPECT_EQ(local.wHour, 1);
  platform::SetTimeZoneForTesting(east, TIME_ZONE_ID_UNKNOWN);
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local));
  EXPECT_EQ(local.wHour, 1);
  platform::SetUtcTimeZoneForTesting();
  SYSTEMTIME now{};
  GetSystemTime(&now);
  EXPECT_GE(now.wYear, 2024);
}

}  // namespace
