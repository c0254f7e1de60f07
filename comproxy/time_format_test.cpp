/*
 * Checks that a fixed moment is formatted as expected in four locales and parsed back to the same
 * second, and pins the answers of the parser for good and bad input. A test sets the thread's
 * locale before it makes a formatter, because the patterns are read at construction. The larger
 * tests run tables of cases, with a trace that names the failing row. Moments are compared as
 * seconds since 1970, and the last test checks those conversions themselves, with their limits and
 * a time zone.
 */
#include "comproxy/time_format.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/modules/win32.h"

namespace {

constexpr LCID kEnglish = 0x0409, kGerman = 0x0407, kJapanese = 0x0411, kRussian = 0x0419;

// Thursday, 5 March 2026, 14:07:09.
constexpr SYSTEMTIME kMoment = {2026, 3, 4, 5, 14, 7, 9, 0};

class TimeFormatTest : public platform::testing::PlatformTest {
 protected:
  // The locale belongs to the thread and outlives the test, so without this the next test would
  // start in the last one's locale.
  void TearDown() override {
    SetThreadLocale(LOCALE_USER_DEFAULT);
    PlatformTest::TearDown();
  }
  // A failed assertion here leaves only this helper; the calling test is marked as failed but runs
  // on.
  void UseLocale(LCID locale) { ASSERT_TRUE(SetThreadLocale(locale)); }
  // Gives the concrete class, since the tests also call ParsePattern and MatchMonthName, which the
  // interface does not have.
  Common::TimeFormatWin Make(int style, int mode) { return Common::TimeFormatWin(style, mode); }
};

std::uint32_t Seconds(const SYSTEMTIME& t) {
  std::uint32_t seconds = 0;
  EXPECT_TRUE(Common::DateTime::SecondsSince1970(t, &seconds));
  return seconds;
}

// For parsed values: besides the seconds it demands a valid value of the UTC kind, so each
// comparison checks these too.
std::uint32_t Seconds(const Common::DateTime& value) {
  EXPECT_TRUE(value.IsValid());
  EXPECT_EQ(value.GetKind(), Common::DateTime::kUtc);
  return Seconds(value.Time());
}

TEST_F(TimeFormatTest, FormatsAndParsesBackInEachLocale) {
  struct Case {
    LCID locale;
    int style;
    std::u16string text;
  };
  const Case cases[] = {
      {kEnglish, 0, u"3/5/2026 2:07:09 PM"},
      {kEnglish, 1, u"Thursday, March 05, 2026 2:07:09 PM"},
      {kGerman, 0, u"05.03.2026 14:07:09"},
      {kGerman, 2, u"Donnerstag, 5. M\u00e4rz 2026 14:07:09"},
      {kJapanese, 0, u"2026/03/05 14:07:09"},
      {kJapanese, 3, u"2026\u5e743\u67085\u65e5 14:07:09"},
      {kRussian, 0, u"05.03.2026 14:07:09"},
      {kRussian, 1, u"5 \u043c\u0430\u0440\u0442\u0430 2026 \u0433. 14:07:09"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.text));
    UseLocale(c.locale);
    Common::TimeFormatWin format = Make(c.style, 2);
    // The old text must be gone afterwards, because the date replaces it before the time is
    // appended.
    std::u16string text = u"replaced";
    EXPECT_EQ(format.Format(Common::DateTime(kMoment, Common::DateTime::kLocal), text),
              static_cast<int>(c.text.size()));
    EXPECT_EQ(text, c.text);
    Common::DateTime parsed;
    ASSERT_EQ(format.Parse(text, parsed), 0);
    // Parsing takes the written fields as UTC without shifting them, so the seconds equal those of
    // the same fields in kMoment.
    EXPECT_EQ(Seconds(parsed), Seconds(kMoment));
  }
}

TEST_F(TimeFormatTest, SingleModesAndMissingPatterns) {
  UseLocale(kEnglish);
  Common::DateTime value(kMoment, Common::DateTime::kLocal);
  std::u16string text = u"old";
  EXPECT_EQ(Make(0, 0).Format(value, text), 9);  // with the terminator
  EXPECT_EQ(text, u"3/5/2026");
  // Ten characters and the terminator.
  EXPECT_EQ(Make(0, 1).Format(value, text), 11);
  EXPECT_EQ(text, u"2:07:09 PM");
  // No date pattern: the date part fails.
  text = u"held";
  EXPECT_EQ(Make(7, 0).Format(value, text), 0);
  EXPECT_EQ(text, u"held");
  // Nothing replaces the old text, so the length is 4 for "held", 1 for the blank and 10 for the
  // time.
  EXPECT_EQ(Make(7, 2).Format(value, text), 15);
  EXPECT_EQ(text, u"held 2:07:09 PM");
  // An invalid value formats nothing.
  text = u"kept";
  EXPECT_EQ(Make(0, 0).Format(Common::DateTime(), text), 0);
  // The blank is appended although neither part could be formatted: 4 + 1.
  EXPECT_EQ(Make(0, 2).Format(Common::DateTime(), text), 5);
  EXPECT_EQ(text, u"kept ");
  // Parsing by date alone keeps the time at midnight.
  Common::DateTime parsed;
  ASSERT_EQ(Make(0, 0).Parse(u"3/5/2026", parsed), 0);
  SYSTEMTIME midnight = kMoment;
  midnight.wHour = midnight.wMinute = midnight.wSecond = 0;
  EXPECT_EQ(Seconds(parsed), Seconds(midnight));
}

TEST_F(TimeFormatTest, TimeModeTriesItsPatternsInOrder) {
  UseLocale(kEnglish);
  Common::TimeFormatWin format = Make(0, 1);
  struct Case {
    std::u16string input;
    int result;
    int hour, minute, second;
  };
  const Case cases[] = {
      {u"10:30 PM", 0, 22, 30, 0},      // fails "HH:mm:ss tt" at the second colon
      {u"10:30:15 AM", 0, 10, 30, 15},
      {u"7", 0, 7, 0, 0},               // ends early: the rest stays 0
      {u"12 AM", 0, 0, 0, 0},
      {u"12 PM", 0, 12, 0, 0},
      {u"13 PM", -1, 0, 0, 0},          // "HH tt" answers -2, which ends the parse
      {u"  9:05:01 PM", 0, 21, 5, 1},   // leading non-alphanumerics are skipped
      {u"x", -1, 0, 0, 0},              // the last attempt fails: so does the parse
      {u"24:00", -1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.input));
    Common::DateTime parsed;
    ASSERT_EQ(format.Parse(c.input, parsed), c.result);
    if (c.result != 0) continue;
    // Only the time of day is compared, since a time without a date is given the current day.
    EXPECT_EQ(parsed.Time().wHour, c.hour);
    EXPECT_EQ(parsed.Time().wMinute, c.minute);
    EXPECT_EQ(parsed.Time().wSecond, c.second);
  }
}

// Pins the separate codes of ParsePattern, which Parse folds into 0 or -1. They matter in time
// mode, where -2 stops the attempts and the others do not.
TEST_F(TimeFormatTest, PatternAttemptsAnswerByTheirRules) {
  UseLocale(kEnglish);
  Common::TimeFormatWin format = Make(0, 0);
  struct Case {
    const char16_t* pattern;
    const char16_t* input;
    int result;
  };
  // Fields missing from a pattern come from today's date, so the accepted rows must make a real
  // date on whatever day the test runs: March has 31 days, and every month has a 5th.
  const Case cases[] = {
      {u"MMMM", u"March", 0},          // one full-month token, not four month tokens
      {u"MMMM", u"Mar", 1},
      {u"MMM", u"Mar", 0},
      {u"MMM", u"Mrz", -1},
      {u"dddd", u"Thursday", 0},
      {u"dddd", u"Thu", -1},
      {u"ddd d", u"Thu 5", 0},
      {u"ddd", u"Tue", 0},            // the day name is not checked against the date
      {u"ddd", u"Xyz", 1},
      {u"yyyy", u"202", -2},
      {u"yyyy", u"20x6", 1},
      {u"yy", u"2", -2},
      {u"y", u"x", -1},
      {u"dd", u"5", 1},
      {u"dd", u"5x", -1},
      {u"MM", u"5x", 1},
      {u"dd", u"32", -2},
      {u"MM", u"14", -2},
      {u"M", u"14", 2},
      {u"MM", u"13", -2},             // passes the field check, then is no date
      {u"mm", u"60", -2},
      {u"HH", u"x", 1},
      {u"'at' HH", u"at 10", 0},
      {u"'at' HH", u"'at' 10", -1},   // the apostrophes are not in the input
      {u"HH''mm", u"1005", 0},        // two apostrophes give nothing
      {u"HH tt", u"10 XM", -1},
      {u"", u"10", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.pattern) + " / " + platform::ToUtf8(c.input));
    Common::DateTime parsed;
    EXPECT_EQ(format.ParsePattern(c.pattern, c.input, parsed), c.result);
  }
  Common::DateTime parsed;
  // The result is -1, yet the value is set to the start of 1970.
  format.ParsePattern(u"", u"10", parsed);
  EXPECT_EQ(Seconds(parsed), 0u);
  // The pattern names every field, so nothing here depends on the current day.
  ASSERT_EQ(format.ParsePattern(u"yyyy-MM-dd HH:mm:ss", u"2001-02-03 04:05:06", parsed), 0);
  EXPECT_EQ(Seconds(parsed), 981173106u);
}

TEST_F(TimeFormatTest, MonthNamesInTheirDateForm) {
  UseLocale(kRussian);
  Common::TimeFormatWin format = Make(1, 0);
  std::u16string input = u"\u043c\u0430\u0440\u0442\u0430";  // genitive, as dates write it
  std::size_t pos = 0;
  EXPECT_EQ(format.MatchMonthName(input, &pos), 3);
  EXPECT_EQ(pos, input.size());
  // A match moves the position past the name, so it is set back before the next try.
  pos = 0;
  EXPECT_EQ(format.MatchMonthName(u"\u041c\u0430\u0440\u0442", &pos), 0);  // the nominative is not it
  // The month names are read at the call and follow the thread's locale at that time.
  UseLocale(kGerman);
  pos = 0;
  EXPECT_EQ(Make(1, 0).MatchMonthName(u"Dezember", &pos), 12);
}

TEST_F(TimeFormatTest, DateTimeConversions) {
  Common::DateTime value = Common::DateTime::FromSecondsSince1970(981173106u);
  ASSERT_TRUE(value.IsValid());
  EXPECT_EQ(value.Time().wYear, 2001);
  // 3 February 2001 was a Saturday, which is 6 when Sunday is 0.
  EXPECT_EQ(value.Time().wDayOfWeek, 6);
  std::uint32_t seconds = 0;
  // One second before the earliest moment that unsigned seconds since 1970 can hold.
  SYSTEMTIME before = {1969, 12, 0, 31, 23, 59, 59, 0};
  EXPECT_FALSE(Common::DateTime::SecondsSince1970(before, &seconds));
  // The largest 32-bit count falls on 7 February 2106, so the next day no longer fits.
  SYSTEMTIME after = {2106, 2, 0, 8, 0, 0, 0, 0};
  EXPECT_FALSE(Common::DateTime::SecondsSince1970(after, &seconds));
  SYSTEMTIME no_date = {2026, 2, 0, 30, 0, 0, 0, 0};
  EXPECT_FALSE(Common::DateTime::SecondsSince1970(no_date, &seconds));
  // Local time in a zone one hour east, and back to UTC.
  TIME_ZONE_INFORMATION east{};
  // The bias is the minutes to add to local time to get UTC, so it is negative east of Greenwich.
  // Local time is then 3600 seconds ahead.
  east.Bias = -60;
  platform::SetTimeZoneForTesting(east, TIME_ZONE_ID_UNKNOWN);
  Common::DateTime now = Common::DateTime::NowLocal();
  ASSERT_TRUE(now.IsValid());
  EXPECT_EQ(now.GetKind(), Common::DateTime::kLocal);
  Common::DateTime utc = now.ToUtc();
  ASSERT_TRUE(utc.IsValid());
  EXPECT_EQ(Seconds(now.Time()) - Seconds(utc), 3600u);
  platform::SetUtcTimeZoneForTesting();
  EXPECT_FALSE(Common::DateTime().ToUtc().IsValid());
}

}  // namespace
