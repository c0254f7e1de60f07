// GDI font information: metrics of the selected font and the enumeration of
// the families the drawing library has, in both forms.
#include "platform/win32/window/gdi_fonts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/modules/system_modules.h"
#include "platform/win32/window/gdi.h"

namespace {

// Checks the font functions against a memory context that is created for each test and deleted
// after it. One test selects two fonts of different size and compares their metrics in wide and
// ANSI form. Another passes a Seen record through the enumeration's LPARAM; the collecting
// callbacks append one line per font, and the lists are compared in order. The last looks the
// functions up by name in gdi32.
class GdiFontsTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    dc_ = CreateCompatibleDC(nullptr);
  }
  void TearDown() override {
    DeleteDC(dc_);
    PlatformTest::TearDown();
  }
  HDC dc_ = nullptr;
};

TEST_F(GdiFontsTest, TheSelectedFontsMetricsFollowItsSizeWeightAndStyle) {
  LOGFONTA small{};
  // Negative heights ask for an em of 12 and then 24 pixels, so the expected leading and the
  // doubling can be worked out from them.
  small.lfHeight = -12;
  small.lfWeight = FW_NORMAL;
  std::strcpy(small.lfFaceName, "Segoe UI");
  LOGFONTA large = small;
  large.lfHeight = -24;
  large.lfWeight = FW_BOLD;
  large.lfItalic = 1;
  HFONT small_font = CreateFontIndirectA(&small);
  HFONT large_font = CreateFontIndirectA(&large);
  ASSERT_NE(small_font, nullptr);
  LOGFONTW back{};
  // Reads the font back in wide form, which shows that the ANSI face name was converted on
  // creation.
  ASSERT_EQ(GetObjectW(small_font, sizeof back, &back), static_cast<int>(sizeof back));
  EXPECT_EQ(std::u16string(back.lfFaceName), u"Segoe UI");

  HGDIOBJ old = SelectObject(dc_, small_font);
  TEXTMETRICW a{};
  ASSERT_TRUE(GetTextMetricsW(dc_, &a));
  SelectObject(dc_, large_font);
  TEXTMETRICW b{};
  ASSERT_TRUE(GetTextMetricsW(dc_, &b));
  TEXTMETRICA narrow{};
  ASSERT_TRUE(GetTextMetricsA(dc_, &narrow));
  // Puts the first font back so that neither test font is still selected when it is deleted below.
  SelectObject(dc_, old);

  EXPECT_EQ(a.tmHeight, a.tmAscent + a.tmDescent);
  // The leading is what the cell has beyond the em of 12; a cell of 14 gives 2.
  EXPECT_EQ(a.tmInternalLeading, a.tmHeight - 12);
  EXPECT_GT(a.tmHeight, 12);
  // Ascent and descent are each rounded to whole pixels, so twice the em need not give exactly
  // twice the cell.
  EXPECT_NEAR(b.tmHeight, 2 * a.tmHeight, 2);
  EXPECT_GT(b.tmAveCharWidth, a.tmAveCharWidth);
  EXPECT_GE(a.tmMaxCharWidth, a.tmAveCharWidth);
  EXPECT_EQ(a.tmWeight, FW_NORMAL);
  EXPECT_EQ(b.tmWeight, FW_BOLD);
  EXPECT_EQ(a.tmItalic, 0);
  EXPECT_NE(b.tmItalic, 0);
  EXPECT_EQ(a.tmPitchAndFamily & (TMPF_TRUETYPE | TMPF_FIXED_PITCH), TMPF_TRUETYPE | TMPF_FIXED_PITCH);
  // The ANSI record carries the same numbers, its character range in bytes.
  EXPECT_EQ(narrow.tmHeight, b.tmHeight);
  EXPECT_EQ(narrow.tmAveCharWidth, b.tmAveCharWidth);
  // The wide record's last character, 0xFFFC, does not fit a byte and is clamped.
  EXPECT_EQ(narrow.tmLastChar, 0xFF);
  EXPECT_NE(narrow.tmItalic, 0);

  DeleteObject(small_font);
  DeleteObject(large_font);
  // A made-up handle value that belongs to no context.
  EXPECT_FALSE(GetTextMetricsW(reinterpret_cast<HDC>(0x7777), &a));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// What the callbacks collect, one "face/style/weight/type" line per font. A negative stop_after
// lets the enumeration run to its end.
struct Seen {
  std::vector<std::string> faces;
  int stop_after = -1;
};

int CALLBACK CollectWide(const LOGFONTW* font, const TEXTMETRICW* metrics, DWORD type, LPARAM param) {
  auto* seen = reinterpret_cast<Seen*>(param);
  // The style is not part of the LOGFONTW; it is reached through the larger record that begins
  // with it.
  const auto* full = reinterpret_cast<const ENUMLOGFONTEXW*>(font);
  seen->faces.push_back(platform::ToUtf8(font->lfFaceName) + "/" + platform::ToUtf8(full->elfStyle) + "/" +
                        std::to_string(metrics->tmWeight) + "/" + std::to_string(type));
  // The comparison comes after the push. With stop_after 2 the first font leaves one entry and
  // answers 1, the second leaves two and answers 0.
  return seen->stop_after < 0 || static_cast<int>(seen->faces.size()) < seen->stop_after ? 1 : 0;
}

int CALLBACK CollectAnsi(const LOGFONTA* font, const TEXTMETRICA* metrics, DWORD type, LPARAM param) {
  auto* seen = reinterpret_cast<Seen*>(param);
  const auto* full = reinterpret_cast<const ENUMLOGFONTEXA*>(font);
  seen->faces.push_back(std::string(font->lfFaceName) + "/" + reinterpret_cast<const char*>(full->elfStyle) + "/" +
                        std::to_string(metrics->tmWeight) + "/" + std::to_string(type));
  return 1;
}

TEST_F(GdiFontsTest, EnumerationListsTheFamiliesOrTheStylesOfOne) {
  LOGFONTW all{};
  all.lfCharSet = DEFAULT_CHARSET;
  Seen seen;
  EXPECT_EQ(EnumFontFamiliesExW(dc_, &all, &CollectWide, reinterpret_cast<LPARAM>(&seen), 0), 1);
  EXPECT_EQ(seen.faces, (std::vector<std::string>{"Segoe UI/Regular/400/4", "Microsoft Sans Serif/Regular/400/4",
                                                  "System/Regular/400/4", "DejaVu Sans/Regular/400/4"}));

  LOGFONTW one = all;
  // Written in lower case to show that the face name is matched without regard to case, while the
  // reported name keeps the family's own spelling.
  std::u16string face = u"segoe ui";
  // The copy brings no terminator; the zero-filled LOGFONTW supplies it.
  std::copy(face.begin(), face.end(), one.lfFaceName);
  // Clears the collected lines and also sets stop_after back to -1.
  seen = {};
  EnumFontFamiliesExW(dc_, &one, &CollectWide, reinterpret_cast<LPARAM>(&seen), 0);
  EXPECT_EQ(seen.faces, (std::vector<std::string>{"Segoe UI/Regular/400/4", "Segoe UI/Bold/700/4"}));

  // The ANSI form hands the same fonts through its adapter.
  LOGFONTA narrow{};
  narrow.lfCharSet = ANSI_CHARSET;
  std::strcpy(narrow.lfFaceName, "Segoe UI");
  seen = {};
  EXPECT_EQ(EnumFontFamiliesExA(dc_, &narrow, &CollectAnsi, reinterpret_cast<LPARAM>(&seen), 0), 1);
  EXPECT_EQ(seen.faces, (std::vector<std::string>{"Segoe UI/Regular/400/4", "Segoe UI/Bold/700/4"}));

  // The procedure's 0 ends the enumeration and is the answer.
  seen = {};
  seen.stop_after = 2;
  EXPECT_EQ(EnumFontFamiliesExW(dc_, &all, &CollectWide, reinterpret_cast<LPARAM>(&seen), 0), 0);
  EXPECT_EQ(seen.faces.size(), 2u);

  // Unknown faces and other character sets find nothing.
  seen = {};
  std::u16string missing = u"Wingdings";
  LOGFONTW none = all;
  std::copy(missing.begin(), missing.end(), none.lfFaceName);
  // Nothing matched, so the answer is the initial 1 and not a failure. Both queries share one
  // record, and the check for emptiness below covers the two together.
  EXPECT_EQ(EnumFontFamiliesExW(dc_, &none, &CollectWide, reinterpret_cast<LPARAM>(&seen), 0), 1);
  LOGFONTW cyrillic = all;
  cyrillic.lfCharSet = 204;
  EXPECT_EQ(EnumFontFamiliesExW(dc_, &cyrillic, &CollectWide, reinterpret_cast<LPARAM>(&seen), 0), 1);
  EXPECT_TRUE(seen.faces.empty());
  // A null parameter is harmless here because the nonzero flags are refused before the procedure
  // is called.
  EXPECT_EQ(EnumFontFamiliesExW(dc_, &all, &CollectWide, 0, 1), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Checks that each name resolves, and for one of them that the export is the very function linked
// into the test.
TEST_F(GdiFontsTest, Gdi32ExportsTheFontFunctionsByName) {
  HMODULE gdi32 = GetModuleHandleA("gdi32.dll");
  ASSERT_NE(gdi32, nullptr);
  for (const char* name : {"CreateFontIndirectA", "CreateFontIndirectW", "EnumFontFamiliesExA", "EnumFontFamiliesExW",
                           "GetTextMetricsA", "GetTextMetricsW"}) {
    EXPECT_NE(GetProcAddress(gdi32, name), nullptr) << name;
  }
  EXPECT_EQ(platform::ExportAs<decltype(&GetTextMetricsW)>(GetProcAddress(gdi32, "GetTextMetricsW")), &GetTextMetricsW);
}

}  // namespace
