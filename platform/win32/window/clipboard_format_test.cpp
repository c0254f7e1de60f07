// Tests of the registered clipboard formats.
#include "platform/win32/window/clipboard_format.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"

namespace {

// Checks registration and name lookup through the public calls: first that a name keeps one number
// across letter case, the A and W forms and escaping, then that bad input returns 0 with the right
// last error. Numbers are compared relative to the first one registered, as they are handed out in
// sequence.
class ClipboardFormatTest : public platform::testing::PlatformTest {};

TEST_F(ClipboardFormatTest, ANameKeepsItsNumberWhateverItsCaseOrForm) {
  const UINT html = RegisterClipboardFormatW(u"HTML Format");
  ASSERT_GE(html, 0xC000u);
  const UINT rich = RegisterClipboardFormatA("Rich Text Format \xE9");
  EXPECT_EQ(rich, html + 1);
  EXPECT_EQ(RegisterClipboardFormatW(u"html format"), html);
  // The ANSI byte E9 and U+00E9 must arrive at the same wide name, so no new entry is made.
  EXPECT_EQ(RegisterClipboardFormatW(u"Rich Text Format \u00e9"), rich);
  // A name that needs escaping in the table keeps to its own entry.
  const UINT odd = RegisterClipboardFormatW(u"two\nlines\\");
  EXPECT_EQ(odd, html + 2);
  WCHAR name[32] = {};
  // Three letters, a line break, five letters and a backslash make 10; the escapes in the file are
  // not counted.
  EXPECT_EQ(GetClipboardFormatNameW(odd, name, 32), 10);
  EXPECT_EQ(std::u16string(name), u"two\nlines\\");
  char narrow[8] = {};
  EXPECT_EQ(GetClipboardFormatNameA(rich, narrow, 8), 7);  // cut to the room, terminated
  EXPECT_EQ(std::string(narrow), "Rich Te");
  EXPECT_EQ(GetClipboardFormatNameW(rich, name, 32), 18);
  EXPECT_EQ(std::u16string(name), u"Rich Text Format \u00e9");
}

TEST_F(ClipboardFormatTest, BadNamesAndUnknownFormatsFail) {
  // One character over the limit of 255.
  const std::u16string too_long(256, u'x');
  WCHAR name[8];
  struct Case {
    const char* what;
    std::function<UINT()> call;
    DWORD error;
  } cases[] = {
      {"null name", [] { return RegisterClipboardFormatW(nullptr); }, ERROR_INVALID_PARAMETER},
      {"empty name", [] { return RegisterClipboardFormatW(u""); }, ERROR_INVALID_NAME},
      {"256 characters", [&] { return RegisterClipboardFormatW(too_long.c_str()); }, ERROR_INVALID_NAME},
      {"a predefined format", [&] { return static_cast<UINT>(GetClipboardFormatNameW(13, name, 8)); },
       ERROR_INVALID_PARAMETER},
      {"a format not registered", [&] { return static_cast<UINT>(GetClipboardFormatNameW(0xC000, name, 8)); },
       ERROR_INVALID_PARAMETER},
      {"no room", [&] { return static_cast<UINT>(GetClipboardFormatNameW(0xC000, name, 0)); },
       ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared so that an error left by the previous case cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(c.call(), 0u);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // The longest name allowed. It comes after the loop because it adds an entry, and the cases
  // above need 0xC000 to be unregistered.
  EXPECT_NE(RegisterClipboardFormatW(std::u16string(255, u'x').c_str()), 0u);
}

}  // namespace
