#include "platform/win32/locale/nls_numbers.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"

namespace {

class NumberFormatTest : public platform::testing::PlatformTest {};

std::string Format(LCID locale, const char16_t* value, const NUMBERFMTW* format = nullptr, DWORD flags = 0) {
  WCHAR text[64] = {};
  int n = GetNumberFormatW(locale, flags, value, format, text, 64);
  if (n == 0) return "error " + std::to_string(GetLastError());
  if (n != static_cast<int>(std::char_traits<char16_t>::length(text)) + 1) return "bad count";
  return platform::ToUtf8(text);
}

TEST_F(NumberFormatTest, TheLocalesFormatsRoundAndGroup) {
  struct Case {
    LCID locale;
    const char16_t* value;
    const char* expected;
  };
  const Case cases[] = {
      {0x0409, u"1234567.891", "1,234,567.89"},
      {0x0409, u"-0.005", "-0.01"},
      {0x0409, u"999.995", "1,000.00"},
      {0x0409, u"12", "12.00"},
      {0x0409, u".5", "0.50"},
      {0x0409, u"007", "7.00"},
      {0x0407, u"-1234567.891", "-1.234.567,89"},
      {0x0807, u"1234", "1.234,00"},  // Swiss German: the primary language's data
      {0x0419, u"1234.5", "1\u00a0234,50"},
      {0x0411, u"1000", "1,000.00"},
      {0x0409, u"1e5", "error 87"},
      {0x0409, u"1.2.3", "error 87"},
      {0x0409, u"", "error 87"},
      {0x0409, u" 1", "error 87"},
      {0x040C, u"1", "error 87"},  // French: no data here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.value));
    EXPECT_EQ(Format(c.locale, c.value), c.expected);
  }
}

TEST_F(NumberFormatTest, TheCallersFormatChoosesDigitsGroupsSeparatorsAndSign) {
  WCHAR decimal[] = u"\u00b7";
  WCHAR thousand[] = u"'";
  struct Case {
    UINT digits, leading_zero, grouping, negative_order;
    const char16_t* value;
    const char* expected;
  };
  const Case cases[] = {
      {0, 1, 3, 1, u"1234567.5", "1'234'568"},
      {3, 0, 3, 1, u"0.25", "\u00b7250"},
      {1, 1, 0, 1, u"1234567", "1234567\u00b70"},
      {0, 1, 32, 1, u"123456789", "12'34'56'789"},
      {0, 1, 320, 1, u"123456789", "1234'56'789"},
      {1, 1, 3, 0, u"-5", "(5\u00b70)"},
      {1, 1, 3, 2, u"-5", "- 5\u00b70"},
      {1, 1, 3, 3, u"-5", "5\u00b70-"},
      {1, 1, 3, 4, u"-5", "5\u00b70 -"},
      {10, 1, 3, 1, u"1", "error 87"},
      {2, 2, 3, 1, u"1", "error 87"},
      {2, 1, 3, 5, u"1", "error 87"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.value) + " order " + std::to_string(c.negative_order));
    NUMBERFMTW f{c.digits, c.leading_zero, c.grouping, decimal, thousand, c.negative_order};
    EXPECT_EQ(Format(0x0409, c.value, &f), c.expected);
  }
  NUMBERFMTW f{2, 1, 3, nullptr, thousand, 1};
  EXPECT_EQ(Format(0x0409, u"1", &f), "error 87");
  f.lpDecimalSep = decimal;
  EXPECT_EQ(Format(0x0409, u"1", &f, LOCALE_NOUSEROVERRIDE), "error 1004");
  EXPECT_EQ(Format(0x0409, u"1", nullptr, LOCALE_NOUSEROVERRIDE), "1.00");
  EXPECT_EQ(Format(0x0409, u"1", nullptr, 1), "error 1004");
}

TEST_F(NumberFormatTest, SizesAndTheAnsiForm) {
  EXPECT_EQ(GetNumberFormatW(0x0409, 0, u"1234", nullptr, nullptr, 0), 9);
  WCHAR small[8];
  EXPECT_EQ(GetNumberFormatW(0x0409, 0, u"1234", nullptr, small, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(GetNumberFormatW(0x0409, 0, u"1234", nullptr, small, -1), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  char text[32] = {};
  char decimal[] = "\xB7";  // the middle dot in code page 1252
  char thousand[] = " ";
  NUMBERFMTA f{1, 1, 3, decimal, thousand, 1};
  EXPECT_EQ(GetNumberFormatA(0x0409, 0, "-1234.56", &f, text, 32), 9);
  EXPECT_STREQ(text, "-1 234\xB7" "6");
  EXPECT_EQ(GetNumberFormatA(0x0419, 0, "1234", nullptr, nullptr, 0), 9);
  EXPECT_EQ(GetNumberFormatA(0x0419, 0, "1234", nullptr, text, 32), 9);
  EXPECT_STREQ(text, "1\xA0" "234,00");
}

}  // namespace
