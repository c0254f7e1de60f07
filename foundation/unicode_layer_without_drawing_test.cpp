// The Unicode layer in a program without the drawing part, as the report
// sender and the command executor are: the window and message slots reach
// the window system's core, the screen's context answers the screen's
// resolution, and the font and file-dialog slots, whose functions such a
// program does not carry, fail as unserved ones.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/unicode_layer.h"
#include "platform/shell/shell_namespace.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/kernel/system_info.h"
#include "platform/win32/modules/screen.h"
#include "platform/win32/window/file_dialog.h"
#include "platform/win32/window/gdi.h"
#include "platform/win32/window/gdi_fonts.h"
#include "platform/win32/window/window.h"

namespace {

constexpr UINT kAsk = WM_APP + 7;

LRESULT CALLBACK AskedProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == kAsk) return static_cast<LRESULT>(w + 1);
  return DefWindowProcW(window, message, w, l);
}

int CALLBACK CountFont(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM param) {
  ++*reinterpret_cast<int*>(param);
  return 1;
}

class UnicodeLayerWithoutDrawingTest : public platform::testing::PlatformTest,
                                       public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    if (GetParam()) platform::SetVersionRecordForTesting(platform::VersionRecord::Windows98());
    Windows::StartUnicodeLayer();
    layer_ = Windows::GetLayer();
    ASSERT_EQ(dynamic_cast<Windows::Layer9x*>(layer_) != nullptr, GetParam());
  }
  void TearDown() override {
    if (window_ != nullptr) DestroyWindow(window_);
    UnregisterClassW(u"NoDrawing", nullptr);
    platform::ResetSystemInfoForTesting();
    Windows::StartUnicodeLayer();
    PlatformTest::TearDown();
  }

  Windows::LayerNT* layer_ = nullptr;
  HWND window_ = nullptr;
};

TEST_P(UnicodeLayerWithoutDrawingTest, WindowSlotsReachTheWindowSystemsCore) {
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  c.lpfnWndProc = AskedProc;
  c.lpszClassName = u"NoDrawing";
  ASSERT_NE(layer_->RegisterClassExW(&c), 0);
  window_ = CreateWindowExW(0, u"NoDrawing", u"", WS_OVERLAPPED, 0, 0, 40, 30, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window_, nullptr);
  EXPECT_EQ(layer_->SendMessageW(window_, kAsk, 41, 0), 42);
  ASSERT_TRUE(layer_->SetWindowTextW(window_, u"Caf\u00e9"));
  WCHAR text[8] = {};
  GetWindowTextW(window_, text, 8);
  EXPECT_EQ(std::u16string(text), u"Caf\u00e9");
  ASSERT_TRUE(InvalidateRect(window_, nullptr, TRUE));
  EXPECT_EQ(layer_->DefWindowProcW(window_, WM_PAINT, 0, 0), 0);
  EXPECT_FALSE(GetUpdateRect(window_, nullptr, FALSE)) << "WM_PAINT left the window invalid";

  HDC screen = GetDC(nullptr);
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSX), platform::ScreenDpiX());
  EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
}

TEST_P(UnicodeLayerWithoutDrawingTest, FontAndFileDialogSlotsFailAsUnserved) {
  LOGFONTW font{};
  font.lfHeight = -12;
  TEXTMETRICW metrics{};
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  int fonts = 0;
  HDC screen = GetDC(nullptr);
  struct Case {
    const char* slot;
    std::function<bool()> call;  // true when the slot answered a failure
  };
  const Case cases[] = {
      {"CreateFontIndirectW", [&] { return layer_->CreateFontIndirectW(&font) == nullptr; }},
      {"GetTextMetricsW", [&] { return layer_->GetTextMetricsW(screen, &metrics) == FALSE; }},
      {"EnumFontFamiliesExW", [&] { return layer_->EnumFontFamiliesExW(screen, &font, CountFont,
                                                                       reinterpret_cast<LPARAM>(&fonts), 0) == 0; }},
      {"GetOpenFileNameW", [&] { return layer_->GetOpenFileNameW(&dialog) == FALSE; }},
      {"GetSaveFileNameW", [&] { return layer_->GetSaveFileNameW(&dialog) == FALSE; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    SetLastError(0);
    EXPECT_TRUE(c.call());
    EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
  }
  EXPECT_EQ(fonts, 0);
  ReleaseDC(nullptr, screen);
}

// shell32 is there in every program, as on Windows: the layer binds its
// path function by name though nothing else here calls the shell.
TEST_P(UnicodeLayerWithoutDrawingTest, TheShellsPathFunctionIsBoundAndAnswers) {
  if (!GetParam()) {
    EXPECT_NE(Windows::Optional().SHGetPathFromIDListW, nullptr);
  }
  const ITEMIDLIST desktop{};
  WCHAR path[MAX_PATH] = {};
  ASSERT_TRUE(layer_->SHGetPathFromIDListW(&desktop, path)) << GetLastError();
  EXPECT_EQ(std::u16string(path), platform::SpecialFolderPath(platform::SpecialFolder::Desktop));
}

INSTANTIATE_TEST_SUITE_P(BothLayers, UnicodeLayerWithoutDrawingTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Ansi" : "Wide"; });

}  // namespace
