// Dates and times as texts in the conventions of the calling thread's
// locale, and such texts read back by the locale's patterns.
//
//   std::unique_ptr<Common::TimeFormat> format = Common::CreateTimeFormat(0, 2);
//   std::u16string text;
//   format->Format(Common::DateTime::NowLocal(), text);   // "3/5/2026 2:07:09 PM"
//   Common::DateTime parsed;
//   if (format->Parse(text, parsed) == 0) ... parsed is a UTC value ...
//
// The patterns are taken from the locale when the object is made; formatting
// goes through the system's date and time formatting, parsing through a small
// matcher of the pattern tokens (yyyy yy y dddd ddd dd d MMMM MMM MM M HH H
// hh h mm ss tt, quoted literals) that knows the locale's names.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/date_time.h"

namespace Common {

class TimeFormat {
 public:
  // The text of the value; see TimeFormatWin for what it returns.
  virtual int Format(const DateTime& value, std::u16string& out) = 0;
  // 0 with the moment in `out` (UTC), or -1.
  virtual int Parse(const std::u16string& in, DateTime& out) = 0;
  virtual ~TimeFormat() = default;
};

class TimeFormatWin : public TimeFormat {
 public:
  // Date style: 0 short date, 1 to 3 long date, others none. Mode: 0 date,
  // 1 time, others date and time.
  TimeFormatWin(int date_style, int mode);

  // Mode 0 (1): the date (time) replaces `out`; the count of characters with
  // the terminator, or 0 with `out` unchanged. Other modes: the date replaces
  // `out` (when it can be formatted), then one blank and the time are
  // appended; the length of the whole text.
  int Format(const DateTime& value, std::u16string& out) override;
  int Parse(const std::u16string& in, DateTime& out) override;

  // One attempt of a pattern: 0 parsed, -1 mismatch, -2 out of range or too
  // short, 1 or 2 other rejections.
  int ParsePattern(const std::u16string& pattern, const std::u16string& in, DateTime& out);
  // Month 1 to 12 of the full name at `*pos` (the form dates use), or 0.
  int MatchMonthName(const std::u16string& in, std::size_t* pos);

  const std::u16string& date_pattern() const { return date_pattern_; }
  const std::u16string& time_pattern() const { return time_pattern_; }

 private:
  int date_style_;
  int mode_;
  std::u16string date_pattern_;
  std::u16string time_pattern_;
};

std::unique_ptr<TimeFormat> CreateTimeFormat(int date_style, int mode);

}  // namespace Common
