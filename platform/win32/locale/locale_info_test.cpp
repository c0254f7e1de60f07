// Locale information: default ANSI code pages by language, the default
// locales, and the buffer rules.
#include "platform/win32/locale/locale_info.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/platform_test.h"
#include "platform/win32/files/version.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"

namespace {

class LocaleInfoTest : public platform::testing::PlatformTest {};

// Each row goes through the exact ids first and the primary languages after: 0x0804 and 0x0404
// share a primary language but get 936 and 950, while 0x0809 is reduced to 0x09 and gets 1252.
TEST_F(LocaleInfoTest, DefaultAnsiCodePages) {
  struct Case {
    LCID locale;
    const char16_t* code_page;
  };
  const Case cases[] = {
      {0x0409, u"1252"},  {0x0407, u"1252"}, {0x0419, u"1251"}, {0x0405, u"1250"}, {0x0408, u"1253"},
      {0x041F, u"1254"},  {0x040D, u"1255"}, {0x0401, u"1256"}, {0x0425, u"1257"}, {0x042A, u"1258"},
      {0x041E, u"874"},   {0x0411, u"932"},  {0x0412, u"949"},  {0x0804, u"936"},  {0x0404, u"950"},
      {0x0C04, u"950"},   {0x0809, u"1252"},  // a sublanguage of its own takes its primary language's
      {0x20419, u"1251"},                     // the sort id is not consulted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    // Zeroed, so that after a failed call the comparison sees an empty string and not leftover
    // stack contents.
    WCHAR text[16] = {};
    int n = GetLocaleInfoW(c.locale, LOCALE_IDEFAULTANSICODEPAGE, text, 16);
    EXPECT_EQ(std::u16string(text), c.code_page);
    // The count includes the terminator: 5 for u"1252", 4 for u"874".
    EXPECT_EQ(n, static_cast<int>(std::u16string(c.code_page).size()) + 1);
  }
}

TEST_F(LocaleInfoTest, DefaultLocalesAreTheUsersLanguage) {
  // The code page of this language, 1251, differs from the 1252 of 0x0409, so the result shows
  // that the user's language was really consulted.
  platform::SetUserDefaultLangIdForTesting(0x0419);
  for (LCID locale : {LOCALE_USER_DEFAULT, LOCALE_SYSTEM_DEFAULT, LCID{0}}) {
    SCOPED_TRACE(locale);
    WCHAR text[16] = {};
    GetLocaleInfoW(locale, LOCALE_IDEFAULTANSICODEPAGE, text, 16);
    EXPECT_EQ(std::u16string(text), u"1251");
  }
  // The English test below asks for LOCALE_USER_DEFAULT and needs 0x0409 there.
  platform::SetUserDefaultLangIdForTesting(0x0409);
}

// The ids of a group of names are consecutive, so an offset from the first picks the name:
// LOCALE_SDAYNAME1 + 6 is 0x0030, Sunday, the last id before the abbreviated days.
TEST_F(LocaleInfoTest, EnglishDateAndTimeTextsAndNames) {
  struct Case {
    LCTYPE type;
    const char16_t* text;
  };
  const Case cases[] = {
      {LOCALE_SSHORTDATE, u"M/d/yyyy"},
      {LOCALE_SLONGDATE, u"dddd, MMMM dd, yyyy"},  // Windows 7's form; later versions drop a d
      {LOCALE_STIMEFORMAT, u"h:mm:ss tt"},
      {LOCALE_S1159, u"AM"},
      {LOCALE_S2359, u"PM"},
      {LOCALE_SDAYNAME1, u"Monday"},
      {LOCALE_SDAYNAME1 + 6, u"Sunday"},
      {LOCALE_SABBREVDAYNAME1 + 2, u"Wed"},
      {LOCALE_SABBREVDAYNAME1 + 6, u"Sun"},
      {LOCALE_SMONTHNAME1, u"January"},
      {LOCALE_SMONTHNAME1 + 11, u"December"},
      {LOCALE_SABBREVMONTHNAME1 + 8, u"Sep"},
      {LOCALE_SABBREVMONTHNAME1 + 11, u"Dec"},
      {LOCALE_SSHORTDATE | LOCALE_NOUSEROVERRIDE, u"M/d/yyyy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    WCHAR text[32] = {};
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, c.type, text, 32),
              static_cast<int>(std::u16string(c.text).size()) + 1);
    EXPECT_EQ(std::u16string(text), c.text);
  }
  // One past the names is no name; languages without date data have no texts.
  WCHAR text[32] = {};
  // 0x0044 + 12 is 0x0050, just past the last abbreviated month.
  EXPECT_EQ(GetLocaleInfoW(0x0409, LOCALE_SABBREVMONTHNAME1 + 12, text, 32), 0);
  EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
  // 0x0405 has a code page, 1250, so the language counts as known and the error is not
  // ERROR_INVALID_PARAMETER.
  EXPECT_EQ(GetLocaleInfoW(0x0405, LOCALE_SDAYNAME1, text, 32), 0);
  EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
  // 0x0809 has no date entry of its own and takes the one of 0x0409 through the primary language:
  // u"AM" and the terminator make 3.
  EXPECT_EQ(GetLocaleInfoW(0x0809, LOCALE_S1159, text, 32), 3);
}

TEST_F(LocaleInfoTest, SizesAndRefusals) {
  // A null buffer is accepted because the size is 0.
  EXPECT_EQ(GetLocaleInfoW(0x0409, LOCALE_IDEFAULTANSICODEPAGE, nullptr, 0), 5);
  WCHAR text[16] = {u'x'};
  struct Case {
    const char* what;
    LCID locale;
    LCTYPE type;
    int size;
    DWORD error;
  };
  // Size 4 holds the digits of u"1252" but not the terminator. 0x03FF matches neither an exact id
  // nor a primary language.
  const Case cases[] = {
      {"short buffer", 0x0409, LOCALE_IDEFAULTANSICODEPAGE, 4, ERROR_INSUFFICIENT_BUFFER},
      {"unknown language", 0x03FF, LOCALE_IDEFAULTANSICODEPAGE, 16, ERROR_INVALID_PARAMETER},
      {"negative size", 0x0409, LOCALE_IDEFAULTANSICODEPAGE, -1, ERROR_INVALID_PARAMETER},
      {"another type", 0x0409, 0x0002, 16, ERROR_CALL_NOT_IMPLEMENTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared so that the error read below comes from this call and not from the case before.
    SetLastError(0);
    EXPECT_EQ(GetLocaleInfoW(c.locale, c.type, text, c.size), 0);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(text[0], u'x');  // nothing written on a failure
}

}  // namespace
