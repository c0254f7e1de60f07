// Locale date and time texts, formatted by the system and parsed by pattern.
#include "comproxy/time_format.h"

#include <cstdint>

#include "platform/win32/modules/win32.h"

namespace Common {
namespace {

// The numeric and name tokens each stand for a field of the date or time, and kDesignator for the
// AM or PM text. kLiteral is in no row of the table below: the splitter makes it for text that the
// input must repeat as it is.
enum Token {
  kYear4, kYear2, kYear, kDayName, kDayAbbrev, kDay2, kDay, kMonthName, kMonthAbbrev, kMonth2, kMonth,
  kHour24x2, kHour24, kHour12x2, kHour12, kMinute, kSecond, kDesignator, kLiteral
};

// In the order they are tried, so that a longer token hides its shorter forms.
constexpr struct {
  const char16_t* text;
  Token token;
} kTokens[] = {
    {u"yyyy", kYear4}, {u"yy", kYear2},       {u"y", kYear},     {u"dddd", kDayName}, {u"ddd", kDayAbbrev},
    {u"dd", kDay2},    {u"d", kDay},          {u"MMMM", kMonthName}, {u"MMM", kMonthAbbrev}, {u"MM", kMonth2},
    {u"M", kMonth},    {u"HH", kHour24x2},    {u"H", kHour24},   {u"hh", kHour12x2},  {u"h", kHour12},
    {u"mm", kMinute},  {u"ss", kSecond},      {u"tt", kDesignator},
};

struct Item {
  Token token;
  std::u16string literal;
};

// Cuts a locale pattern into tokens and literals from left to right. Neighbouring literal pieces,
// quoted or not, are merged into one item: "'at' HH" gives the literal "at " and then kHour24x2.
std::vector<Item> SplitPattern(const std::u16string& pattern) {
  std::vector<Item> items;
  auto add_literal = [&items](const std::u16string& text) {
    if (text.empty()) return;
    if (!items.empty() && items.back().token == kLiteral) {
      items.back().literal += text;
    } else {
      items.push_back({kLiteral, text});
    }
  };
  for (std::size_t pos = 0; pos < pattern.size();) {
    // Quoted text is literal even where it holds token letters. Without a closing apostrophe the
    // rest of the pattern is the literal, and `pos` then ends one past the size, which the loop
    // condition accepts. Two apostrophes in a row give an empty text, which add_literal drops.
    if (pattern[pos] == u'\'') {
      std::size_t end = pattern.find(u'\'', pos + 1);
      if (end == std::u16string::npos) end = pattern.size();
      add_literal(pattern.substr(pos + 1, end - pos - 1));
      pos = end + 1;
      continue;
    }
    bool matched = false;
    for (const auto& token : kTokens) {
      std::u16string_view text(token.text);
      // The comparison cuts its range at the pattern's end, so a token longer than what is left
      // simply fails to match. The first hit wins: "MMMM" is one kMonthName and never reaches the
      // row of "MMM".
      if (pattern.compare(pos, text.size(), text) == 0) {
        items.push_back({token.token, {}});
        pos += text.size();
        matched = true;
        break;
      }
    }
    if (!matched) add_literal(std::u16string(1, pattern[pos++]));
  }
  return items;
}

bool IsDigit(char16_t c) { return IsCharAlphaNumericW(c) && !IsCharAlphaW(c); }

// The system's count includes the terminator, hence n - 1; a failed query gives an empty text. The
// locale is asked at each call, while the patterns are kept from construction, so the thread's
// locale has to stay the same between making an object and using it.
std::u16string LocaleText(LCTYPE type) {
  char16_t buffer[128] = {};
  int n = GetLocaleInfoW(GetThreadLocale(), type, buffer, 128);
  return n > 0 ? std::u16string(buffer, static_cast<std::size_t>(n - 1)) : std::u16string();
}

// An empty text never matches. Otherwise a name that the locale does not supply would match
// anywhere and be taken for a hit. The comparison is exact, case included, and `pos` must not lie
// past the end of `in`.
bool StandsAt(const std::u16string& in, std::size_t pos, const std::u16string& text) {
  return !text.empty() && in.compare(pos, text.size(), text) == 0;
}

// The index (0 to count - 1) of the first locale name standing at *pos,
// which moves past it; -1 when none does.
int MatchName(const std::u16string& in, std::size_t* pos, LCTYPE first, int count) {
  for (int i = 0; i < count; ++i) {
    // Relies on the system numbering its day and month name constants consecutively, so that
    // `first` + i is the next name.
    std::u16string name = LocaleText(first + static_cast<LCTYPE>(i));
    if (StandsAt(in, *pos, name)) {
      *pos += name.size();
      return i;
    }
  }
  return -1;
}

// A number's digits (value of at most `max_digits` of them).
unsigned ReadDigits(const std::u16string& in, std::size_t* pos, std::size_t max_digits) {
  unsigned value = 0;
  // Stops at the limit, at the first other character or at the end: "5/20" with a limit of 2 gives
  // 5 and leaves *pos on the slash. No digit at all gives 0, so the callers check for a first
  // digit themselves.
  for (std::size_t n = 0; n < max_digits && *pos < in.size() && IsDigit(in[*pos]); ++n, ++*pos) {
    value = value * 10 + static_cast<unsigned>(in[*pos] - u'0');
  }
  return value;
}

}  // namespace

TimeFormatWin::TimeFormatWin(int date_style, int mode) : date_style_(date_style), mode_(mode) {
  // Any other style leaves the date pattern empty, which formatting takes as a failed date part
  // and ParsePattern answers with -1.
  if (date_style_ == 0) {
    date_pattern_ = LocaleText(LOCALE_SSHORTDATE);
  } else if (date_style_ >= 1 && date_style_ <= 3) {
    date_pattern_ = LocaleText(LOCALE_SLONGDATE);
  }
  time_pattern_ = LocaleText(LOCALE_STIMEFORMAT);
}

int TimeFormatWin::Format(const DateTime& value, std::u16string& out) {
  // Formats one half of the value. It returns the system's count with the terminator, or 0 with
  // *text untouched when the pattern is empty, the value is invalid or the system call fails, as
  // it does for a result longer than the buffer.
  auto part = [&value](bool date, const std::u16string& pattern, std::u16string* text) -> int {
    if (pattern.empty() || !value.IsValid()) return 0;
    char16_t buffer[256] = {};
    int n = date ? GetDateFormatW(GetThreadLocale(), 0, &value.Time(), pattern.c_str(), buffer, 256)
                 : GetTimeFormatW(GetThreadLocale(), 0, &value.Time(), pattern.c_str(), buffer, 256);
    if (n > 0) *text = std::u16string(buffer, static_cast<std::size_t>(n - 1));
    return n;
  };
  std::u16string date, time;
  if (mode_ == 0 || mode_ == 1) {
    bool is_date = mode_ == 0;
    // A separate text keeps `out` as it was when formatting fails.
    std::u16string text;
    int n = part(is_date, is_date ? date_pattern_ : time_pattern_, &text);
    if (n > 0) out = text;
    return n;
  }
  // A failed date leaves the caller's old text in front, and the blank and the time are appended
  // to it. A failed time leaves `time` empty, so the text then ends with the blank. The length
  // returned here does not count a terminator, unlike the count from the single modes.
  if (part(true, date_pattern_, &date) > 0) out = date;
  out += u' ';
  part(false, time_pattern_, &time);
  out += time;
  return static_cast<int>(out.size());
}

// Gets each month's name by formatting a date rather than by asking for the name alone, because
// some languages inflect the month beside a day: Russian dates write the genitive.
int TimeFormatWin::MatchMonthName(const std::u16string& in, std::size_t* pos) {
  bool formatted_any = false;
  for (int month = 1; month <= 12; ++month) {
    SYSTEMTIME first{2006, static_cast<WORD>(month), 0, 1, 0, 0, 0, 0};
    char16_t buffer[64] = {};
    // The day is put first so that the system picks the form used in dates, and is then cut off.
    // "01March" returns n = 8 with the terminator: two digits are skipped and n - 3 = 5 letters
    // remain.
    int n = GetDateFormatW(GetThreadLocale(), 0, &first, u"ddMMMM", buffer, 64);
    if (n <= 3) continue;
    formatted_any = true;
    std::u16string name(buffer + 2, static_cast<std::size_t>(n - 3));
    if (StandsAt(in, *pos, name)) {
      *pos += name.size();
      return month;
    }
  }
  // The plain names serve only when no month could be formatted. Adding 1 turns the index 0 to 11
  // into a month and the -1 of no match into 0.
  if (!formatted_any) return MatchName(in, pos, LOCALE_SMONTHNAME1, 12) + 1;
  return 0;
}

int TimeFormatWin::ParsePattern(const std::u16string& pattern, const std::u16string& in, DateTime& out) {
  if (pattern.empty()) {
    out = DateTime::FromSecondsSince1970(0);
    return -1;
  }
  SYSTEMTIME t{};
  // Today's UTC date fills the fields that the pattern or a short input leaves out, so a time
  // alone is a time of today. The time of day is cleared next, so a date alone means midnight.
  GetSystemTime(&t);
  t.wHour = t.wMinute = t.wSecond = t.wMilliseconds = 0;
  // Kept apart from `t` until the loop ends, since the designator can stand before or after the
  // hour and changes its meaning.
  unsigned hour = 0;
  int designator = 0;  // 1 AM, 2 PM
  std::size_t pos = 0;
  while (pos < in.size() && !IsCharAlphaNumericW(in[pos])) ++pos;
  for (const Item& item : SplitPattern(pattern)) {
    // An input that ends early is no mismatch: "7" against "HH:mm:ss tt" gives 07:00:00.
    if (pos >= in.size()) break;
    std::size_t left = in.size() - pos;
    switch (item.token) {
      case kLiteral:
        if (in.compare(pos, item.literal.size(), item.literal) != 0) return -1;
        pos += item.literal.size();
        break;
      case kYear4:
      case kYear2: {
        std::size_t width = item.token == kYear4 ? 4 : 2;
        if (left < width) return -2;
        for (std::size_t i = 0; i < width; ++i) {
          if (!IsDigit(in[pos + i])) return 1;
        }
        t.wYear = static_cast<WORD>(ReadDigits(in, &pos, width));
        break;
      }
      case kYear:
      case kDay:
      case kMonth: {
        if (!IsDigit(in[pos])) return -1;
        unsigned value = ReadDigits(in, &pos, in[pos] == u'0' ? 1 : 2);
        if (item.token == kYear) {
          t.wYear = static_cast<WORD>(value);
        } else if (item.token == kDay) {
          if (value > 31) return -2;
          t.wDay = static_cast<WORD>(value);
        } else {
          if (value > 13) return 2;
          t.wMonth = static_cast<WORD>(value);
        }
        break;
      }
      case kDay2:
      case kMonth2: {
        if (left < 2) return 1;
        if (!IsDigit(in[pos]) || !IsDigit(in[pos + 1])) return item.token == kDay2 ? -1 : 1;
        unsigned value = ReadDigits(in, &pos, 2);
        if (item.token == kDay2) {
          if (value > 31) return -2;
          t.wDay = static_cast<WORD>(value);
        } else {
          if (value > 13) return -2;
          t.wMonth = static_cast<WORD>(value);
        }
        break;
      }
      case kHour24x2:
      case kHour24:
      case kHour12x2:
      case kHour12:
        // The four hour tokens share one rule: one or two digits, up to 23. The narrower range of
        // 1 to 12 is checked after the loop, and only if a designator was found.
        if (!IsDigit(in[pos])) return 1;
        hour = ReadDigits(in, &pos, 2);
        if (hour >= 24) return 2;
        break;
      case kMinute:
      case kSecond: {
        if (!IsDigit(in[pos])) return -1;
        unsigned value = ReadDigits(in, &pos, 2);
        if (value > 59) return -2;
        (item.token == kMinute ? t.wMinute : t.wSecond) = static_cast<WORD>(value);
        break;
      }
      case kDayName:
      case kDayAbbrev:
        // The day name is checked, not used: the date decides the day.
        if (MatchName(in, &pos, item.token == kDayName ? LOCALE_SDAYNAME1 : LOCALE_SABBREVDAYNAME1, 7) < 0) {
          return item.token == kDayName ? -1 : 1;
        }
        break;
      case kMonthName: {
        int month = MatchMonthName(in, &pos);
        if (month <= 0) return 1;
        t.wMonth = static_cast<WORD>(month);
        break;
      }
      case kMonthAbbrev: {
        int index = MatchName(in, &pos, LOCALE_SABBREVMONTHNAME1, 12);
        if (index < 0) return -1;
        t.wMonth = static_cast<WORD>(index + 1);
        break;
      }
      case kDesignator: {
        std::u16string am = LocaleText(LOCALE_S1159);
        std::u16string pm = LocaleText(LOCALE_S2359);
        // Locales with a 24-hour clock may have no designator texts. With these defaults the fixed
        // "tt" patterns of the time mode still work there.
        if (am.empty()) am = u"AM";
        if (pm.empty()) pm = u"PM";
        if (StandsAt(in, pos, am)) {
          designator = 1;
          pos += am.size();
        } else if (StandsAt(in, pos, pm)) {
          designator = 2;
          pos += pm.size();
        } else {
          return -1;
        }
        break;
      }
    }
  }
  if (designator != 0) {
    // "12 AM" becomes 0, "12 PM" stays 12 and "10 PM" becomes 22; "13 PM" is refused.
    if (hour < 1 || hour > 12) return -2;
    if (designator == 1 && hour == 12) hour = 0;
    if (designator == 2 && hour < 12) hour += 12;
  }
  t.wHour = static_cast<WORD>(hour);
  std::uint32_t seconds = 0;
  // Fields that make no calendar date (31 February, month 13) pass the
  // checks above and fail here.
  if (!DateTime::SecondsSince1970(t, &seconds)) return -2;
  out = DateTime::FromSecondsSince1970(seconds);
  return out.IsValid() ? 0 : -2;
}

int TimeFormatWin::Parse(const std::u16string& in, DateTime& out) {
  if (mode_ == 1) {
    // Each attempt starts again at the beginning of the input. "10:30 PM" fails the first pattern,
    // where a colon is wanted after the minutes, and the second gives 22:30. "14:07:09" passes the
    // first, because the input ends before the designator.
    const std::u16string attempts[] = {u"HH:mm:ss tt", u"HH:mm tt", u"HH tt", time_pattern_};
    int result = -1;
    for (const std::u16string& pattern : attempts) {
      result = ParsePattern(pattern, in, out);
      if (result == 0) return 0;
      // Only -2 ends the attempts; after the other rejections a later pattern may still fit.
      if (result == -2) return -1;
    }
    return -1;
  }
  // Joined by the one blank that Format puts between date and time, so that its texts can be read
  // back.
  std::u16string pattern = mode_ == 0 ? date_pattern_ : date_pattern_ + u" " + time_pattern_;
  return ParsePattern(pattern, in, out) == 0 ? 0 : -1;
}

std::unique_ptr<TimeFormat> CreateTimeFormat(int date_style, int mode) {
  return std::make_unique<TimeFormatWin>(date_style, mode);
}

}  // namespace Common
