// The dialog's widgets drawn at the process's screen DPI (96, 120 or 144,
// set before the layout constants are made): two pages of them in a window
// of the dialog's size, checked from the saved PNG for their places, sizes
// and colours, and used with the pointer: the window buttons, the buttons,
// the links, the check box. Also the shadow around the dialog and a message
// box at that DPI.
#include <gtest/gtest.h>

#include <map>

#include "installer/ui/mivo_page_v2_progress.h"
#include "installer/ui/mivo_page_v2_widgets.h"
#include "installer/ui/toolkit/message_box.h"
#include "installer/ui/toolkit/page_object_check_box.h"
#include "installer/ui/toolkit/page_object_rich_edit.h"
#include "installer/ui/toolkit/shade_window.h"
#include "installer/ui/toolkit/stored_image_resource.h"
#include "installer/ui/toolkit/widget_test_util.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/window/controls.h"

namespace NorvaleInstaller::testing {
namespace {

// What the dialog must measure at each DPI.
struct Expected {
  int button_width;
  int button_height;
  int logo_width;
  int logo_height;
  int shadow;
};
// The larger rows are the 96 DPI row times 1.25 and 1.5, rounded to nearest with halves up: 219
// gives 273.75, so 274, then 328.5, so 329; the shadow's 5 gives 6.25, so 6, then 7.5, so 8.
const std::map<int, Expected> kExpected = {
    {96, {296, 40, 219, 40, 5}},
    {120, {370, 50, 274, 50, 6}},
    {144, {444, 60, 329, 60, 8}},
};

// Where the host window sits on the screen. Widget places count from the window's corner, so
// injected pointer positions add these two and rectangles from GetWindowRect subtract them.
constexpr int kLeft = 120;
constexpr int kTop = 60;

// Pixels are 0xAARRGGBB. White fails on its red byte, so a button's white label does not count as
// blue.
bool IsBlue(std::uint32_t p) { return (p >> 16 & 0xFF) < 0x80 && (p & 0xFF) > 0x90 && (p >> 8 & 0xFF) > 0x60; }

// The bounds of the pixels of a box that pass a test.
template <typename F>
Box BoundsWhere(const PngPixels& png, const Box& in, F pass) {
  // The bounds start inside out, so the first hit sets all four: a single hit at (7, 9) gives {7,
  // 9, 1, 1}. Without a hit, right stays -1 and the result is an empty box; this relies on `in`
  // having no negative coordinates.
  int left = in.x + in.width, top = in.y + in.height, right = -1, bottom = -1;
  for (int y = in.y; y < in.y + in.height; ++y) {
    for (int x = in.x; x < in.x + in.width; ++x) {
      if (!pass(png.at(x, y))) continue;
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x);
      bottom = std::max(bottom, y);
    }
  }
  return right < 0 ? Box{0, 0, 0, 0} : Box{left, top, right - left + 1, bottom - top + 1};
}

Box BoxOf(PageObject* w) { return Box{w->X(), w->Y(), w->AssignedWidth(), w->AssignedHeight()}; }

// Gives each test its own host window and the kExpected row for the process's DPI. A widget test
// adds widgets under host_->root, calls host_->Layout() to give them places, and only then takes a
// Shot or clicks, since both depend on those places.
class DialogRenderTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    dpi_ = platform::ScreenDpiX();
    // A DPI without a row ends SetUp here, before at() could throw; the test body is then skipped
    // and TearDown still runs, with host_ null.
    ASSERT_EQ(kExpected.count(dpi_), 1u) << dpi_;
    expected_ = kExpected.at(dpi_);
    host_ = std::make_unique<WidgetHost>(kLeft, kTop);
    SetMainDialogLinkHandler(&host_->root);
  }
  void TearDown() override {
    // The handler is a pointer to host_'s root, so it is cleared before host_ is destroyed.
    SetMainDialogLinkHandler(nullptr);
    host_.reset();
    PlatformTest::TearDown();
  }
  PngPixels Shot(const char* name) {
    // Pumped first so that an earlier injected mouse move shows in the picture. Each shot in a
    // test needs its own name, or it writes over the previous PNG.
    PageTree::Pump();
    return host_->Snapshot(root() + "/" + name + ".png");
  }
  void Click(int x, int y) {
    platform::InjectClickForTesting(kLeft + x, kTop + y);
    PageTree::Pump();
  }
  // A column with the pages' side margins.
  PageObjectVerticalPacker* Column() {
    auto* column = new PageObjectVerticalPacker(&host_->root);
    column->SetMargins(host_->layout.PageSideMargin, host_->layout.PageSideMargin, 0, 0);
    column->Show();
    return column;
  }
  int dpi_ = 96;
  Expected expected_{};
  std::unique_ptr<WidgetHost> host_;
};

TEST_F(DialogRenderTest, TheHeaderTheLogoThePictureTheLinksAndTheButtons) {
  const LayoutConstants& k = host_->layout;
  const DpiScaler& s = host_->scaler;
  auto* header = new MivoPageV2Header(&host_->root);
  header->Show();
  auto* logo = new MivoPageV2Logo(&host_->root);
  logo->Show();
  auto* heading = new MivoPageV2HeaderLabel(&host_->root);
  heading->SetText(u"Install");
  heading->SetTextColor(255, 255, 255);
  heading->Show();
  auto* picture = new PageObject(&host_->root);
  picture->SetImage(PageObject::kFaceImage, PagePictureImage());
  // The picture's place is 374 by 205 units at 96 DPI, wider than the drawing inside it, which is
  // checked further down.
  picture->SetWidth(s.ScaleX(748 / 2));
  picture->SetHeight(s.ScaleY(410 / 2));
  picture->Show();
  PageObjectVerticalPacker* column = Column();
  auto* note = new MivoPageV2CStaticEx(column);
  note->SetText(u"Read the <a href='installer://license_agreement'>License</a> or <a href='https://www.example.com/Help'>help</a>");
  note->SetHeight(s.ScaleY(40));
  note->Show();
  auto* next = new MivoPageV2Button(column, u"Install", 4);
  next->Show();
  host_->root.AddSpacer(0, 0, PageObject::kTakesSpareHeight);
  host_->Layout();
  PngPixels shot = Shot("first");
  ASSERT_TRUE(shot.ok());
  ASSERT_EQ(shot.width(), k.DialogWidth);
  ASSERT_EQ(shot.height(), k.DialogHeight);
  // The dialog's blue all round.
  EXPECT_EQ(shot.at(1, 1), WidgetHost::kBackground);
  EXPECT_EQ(shot.at(k.DialogWidth - 2, k.DialogHeight - 2), WidgetHost::kBackground);

  // The window buttons at the top right, minimise then close.
  auto* buttons = static_cast<MivoPageV2WindowButtons*>(header->Children().back());
  Box close = BoxOf(buttons->Close());
  Box minimize = BoxOf(buttons->Minimize());
  EXPECT_EQ(close, (Box{k.DialogWidth - k.Spacing - k.WindowButtonWidth, k.Spacing, k.WindowButtonWidth, k.WindowButtonHeight}));
  EXPECT_EQ(minimize.x + minimize.width, close.x);
  // Asking for more than a quarter of the button's width keeps a stray bright pixel from passing
  // as the cross.
  Box cross = shot.BrightInside(close);
  EXPECT_GT(cross.width, close.width / 4);
  EXPECT_EQ(BoundsWhere(shot, Box{close.x + close.width, close.y, k.Spacing, close.height}, [](std::uint32_t p) {
              return p != WidgetHost::kBackground;
            }).width,
            0);
  // Hovered, the close button turns red; released over it, it closes.
  platform::InjectMouseMoveForTesting(kLeft + close.x + close.width / 2, kTop + close.y + close.height / 2);
  // Kept apart from `shot`, which stays the picture without hover that the later checks read.
  PngPixels hovered = Shot("hover");
  // The white cross fails the low blue limit, so only the red face counts; it has to span more
  // than three quarters of the button.
  EXPECT_GT(BoundsWhere(hovered, close, [](std::uint32_t p) { return (p >> 16 & 0xFF) > 0xC0 && (p & 0xFF) < 0x60; }).width,
            close.width * 3 / 4);
  Click(close.x + close.width / 2, close.y + close.height / 2);
  Click(minimize.x + minimize.width / 2, minimize.y + minimize.height / 2);
  // The whole list is compared, so the hover must have sent nothing: close gives {1, 0} and
  // minimise {2, 0}, in the order clicked.
  EXPECT_EQ(host_->root.commands, (std::vector<std::pair<int, int>>{{1, 0}, {2, 0}}));

  // The logo at its scaled size, after its left margin.
  Box logo_place = BoxOf(logo->Picture());
  EXPECT_EQ(logo_place.x, k.Spacing + k.LogoLeftMargin);
  EXPECT_EQ(logo_place.width, expected_.logo_width);
  EXPECT_EQ(logo_place.height, expected_.logo_height);
  // Searched across the dialog's full width, so anything drawn beside the logo would widen the
  // bounds and fail the check.
  Box logo_ink = BoundsWhere(shot, Box{0, logo->Y(), k.DialogWidth, logo->AssignedHeight()},
                             [](std::uint32_t p) { return p != WidgetHost::kBackground; });
  EXPECT_EQ(logo_ink.x, logo_place.x);
  EXPECT_EQ(logo_ink.y, logo_place.y);
  EXPECT_NEAR(logo_ink.width, expected_.logo_width, 1);
  EXPECT_NEAR(logo_ink.height, expected_.logo_height, 1);
  EXPECT_EQ(logo->AssignedHeight(), expected_.logo_height + k.LogoBottomMargin);

  // The heading's white text; the picture drawn in its place.
  EXPECT_GT(shot.BrightInside(BoxOf(heading)).width, s.ScaleX(20));
  Box drawing = BoundsWhere(shot, BoxOf(picture), [](std::uint32_t p) { return p != WidgetHost::kBackground; });
  // At 96 DPI the drawing starts 107 pixels into its 374 pixel place and is 163 wide, so it ends
  // near 270; both figures may be off by 2.
  EXPECT_NEAR(drawing.x, picture->X() + s.ScaleX(107), 2);
  EXPECT_NEAR(drawing.width, s.ScaleX(163), 2);

  // The button fills the column: 296 x 40 at 96 DPI.
  Box button = BoundsWhere(shot, BoxOf(next), IsBlue);
  // Equal bounds need a blue pixel in each outermost row and column of the button, not a solid
  // fill.
  EXPECT_EQ(button, BoxOf(next));
  EXPECT_EQ(button.width, expected_.button_width);
  EXPECT_EQ(button.height, expected_.button_height);
  EXPECT_GT(shot.BrightInside(button).width, s.ScaleX(30));
  Click(button.x + button.width / 2, button.y + button.height / 2);
  // Only the last entry is compared, because the window buttons' two commands are already in the
  // list; 4 is the id given to the button's constructor.
  EXPECT_EQ(host_->root.commands.back(), (std::pair<int, int>{4, 0}));

  // The links: blue words in the grey text, and a click reaches the handler.
  HWND text = note->Control().Window();
  ASSERT_NE(text, nullptr);
  const auto& words = note->Control().Words();
  // The text splits into Read, the, License, or, help, so the links are words 2 and 4 and word 0
  // is plain text.
  ASSERT_EQ(words.size(), 5u);
  for (std::size_t i : {std::size_t{2}, std::size_t{4}}) {
    const CStaticEx::Word& w = words[i];
    // Word places count from the control's corner, so the note's own place is added.
    Box link{note->X() + w.left, note->Y() + w.top, w.width, w.height};
    EXPECT_GT(BoundsWhere(shot, link, [](std::uint32_t p) { return (p >> 16 & 0xFF) < 0x70 && (p & 0xFF) > 0xA0; }).width, 0);
  }
  Box plain{note->X() + words[0].left, note->Y() + words[0].top, words[0].width, words[0].height};
  EXPECT_GT(BoundsWhere(shot, plain, [](std::uint32_t p) { return (p >> 16 & 0xFF) > 0x80 && (p & 0xFF) > 0x80; }).width, 0);
  Click(note->X() + words[2].left + words[2].width / 2, note->Y() + words[2].top + words[2].height / 2);
  Click(note->X() + words[4].left + words[4].width / 2, note->Y() + words[4].top + words[4].height / 2);
  // The root set as link handler in SetUp records each target in click order, exactly as written
  // in the href.
  EXPECT_EQ(host_->root.links, (std::vector<std::u16string>{u"installer://license_agreement", u"https://www.example.com/Help"}));
}

TEST_F(DialogRenderTest, TheCheckBoxTheRichTextTheSecondaryButtonAndTheProgressBar) {
  const DpiScaler& s = host_->scaler;
  // The rich edit window class exists only once its library is loaded, so this comes before the
  // control is made.
  ASSERT_NE(LoadRichEditLibrary(), nullptr);
  PageObjectVerticalPacker* column = Column();
  auto* box = new PageObjectCheckBox(column);
  box->SetFont(SharedRichTextFont());
  // Measured in the font it is drawn in.
  box->SetFontSize(9);
  box->SetFontUnit(Gdiplus::UnitPoint);
  box->SetText(u"Delete Tidewell Backup storages");
  box->SetId(24);
  box->Show();
  column->AddSpacer(0, s.ScaleY(8), 0);
  auto* licence = new PageObjectRichEdit(column);
  licence->SetFont(SharedRichTextFont());
  licence->SetHeight(s.ScaleY(140));
  licence->Show();
  column->AddSpacer(0, s.ScaleY(8), 0);
  auto* back = new MivoPageV2SecondaryButton(column, u"Back", 3);
  back->Show();
  column->AddSpacer(0, s.ScaleY(8), 0);
  auto* bar = new MivoPageV2Progress(column);
  bar->Show();
  host_->Layout();
  // In RTF \fs counts half points, so the heading is 14 point and the body 9. \cf1 picks the first
  // colour after the empty default entry: 31, 78, 140, or 0x1F4E8C, which the heading's colour
  // check below is fitted to.
  licence->SetText(u"{\\rtf1{\\colortbl ;\\red31\\green78\\blue140;}\\cf1\\b\\fs28 Licence\\b0\\cf0\\par\\fs18 Please read it.}");
  bar->SetValue(50);
  // Ticks are called directly, so the bar moves on without waiting for a timer, and before the
  // shot is taken.
  for (int i = 0; i < 3000; ++i) host_->root.OnTick();
  PngPixels shot = Shot("second");
  ASSERT_TRUE(shot.ok());

  // The check box: its text white on the dialog's blue, and its click.
  RECT r{};
  GetWindowRect(box->Button(), &r);
  Box box_place = BoxOf(box);
  EXPECT_EQ(r.left - kLeft, box_place.x);
  EXPECT_GT(shot.BrightInside(box_place).width, s.ScaleX(120));
  // Clicks 5 units from the left edge, at the square rather than in the text.
  Click(box_place.x + s.ScaleX(5), box_place.y + box_place.height / 2);
  EXPECT_EQ(box->GetValue(), 1);

  // The rich text: its border, its white page, its coloured heading.
  Box page = BoxOf(licence);
  EXPECT_EQ(shot.at(page.x, page.y), 0xFF646464u);
  // Two pixels in from the last row and column, to land inside the border.
  EXPECT_EQ(shot.at(page.x + page.width - 3, page.y + page.height - 3), 0xFFFFFFFFu);
  EXPECT_GT(BoundsWhere(shot, page, [](std::uint32_t p) {
              return (p >> 16 & 0xFF) < 0x50 && (p >> 8 & 0xFF) > 0x40 && (p >> 8 & 0xFF) < 0x70 && (p & 0xFF) > 0x70;
            }).width,
            s.ScaleX(30));

  // The secondary button: its blue edge around blue text.
  Box secondary = BoundsWhere(shot, BoxOf(back), IsBlue);
  // An outline is enough here: the bounds reach the full size though the inside is not blue.
  EXPECT_EQ(secondary, BoxOf(back));
  EXPECT_EQ(secondary.width, expected_.button_width);
  EXPECT_EQ(secondary.height, expected_.button_height);

  // The bar: a quarter filled (phased: (creep + shown) / 2000), the rest track.
  Box track = BoxOf(bar);
  EXPECT_EQ(track.height, expected_.button_height);
  int y = track.y + track.height / 5;
  int filled = 0;
  for (int x = track.x; x < track.x + track.width; ++x) filled += IsBlue(shot.at(x, y)) ? 1 : 0;
  // Blue pixels are counted along one row; a track 296 wide would need 71 to 77 of them.
  EXPECT_NEAR(filled, track.width / 4, 3);
}

TEST_F(DialogRenderTest, TheShadowAndAMessageBoxScaleWithTheScreen) {
  host_->Layout();
  ShadeWindow shade;
  shade.Attach(host_->window);
  shade.Update(false);
  ASSERT_NE(shade.Window(), nullptr);
  RECT d{}, r{};
  GetWindowRect(host_->window, &d);
  GetWindowRect(shade.Window(), &r);
  EXPECT_EQ(d.left - r.left, expected_.shadow);
  EXPECT_EQ(r.bottom - d.bottom, expected_.shadow);
  // The saved PNG keeps the window's alpha in the top byte, which the checks below read with >>
  // 24.
  ASSERT_TRUE(platform::SaveWindowPngForTesting(shade.Window(), root() + "/shade.png"));
  PngPixels shadow(root() + "/shade.png");
  // Shaded up to the dialog's edge, clear where the dialog is.
  const int middle = shadow.height() / 2, edge = expected_.shadow;
  int clear = 0;
  for (int x = edge; x < shadow.width() - edge; ++x) clear += (shadow.at(x, middle) >> 24) == 0 ? 1 : 0;
  // Each pixel of the middle row between the two shadow edges must be fully transparent, so one
  // shaded pixel over the dialog fails this.
  EXPECT_EQ(clear, shadow.width() - 2 * edge);
  EXPECT_GT(shadow.at(edge - 1, middle) >> 24, 0x30u);
  EXPECT_GT(shadow.at(shadow.width() - edge, middle) >> 24, 0x30u);
  EXPECT_GT(shadow.at(shadow.width() / 2, edge - 1) >> 24, 0x30u);

  int box_height = 0;
  int button_height = 0;
  // Runs while the box is open: it measures and saves the box first, then ends it, since the
  // window is gone once ShowMessageBox returns. It captures locals by reference, so it is removed
  // again before they go out of scope.
  platform::SetMessageBoxHookForTesting([&](HWND box) {
    RECT b{};
    GetWindowRect(box, &b);
    box_height = b.bottom - b.top;
    RECT ok{};
    GetWindowRect(GetWindow(box, GW_CHILD), &ok);
    button_height = ok.bottom - ok.top;
    EXPECT_TRUE(platform::SaveWindowPngForTesting(box, root() + "/box.png"));
    EndDialog(box, IDOK);
  });
  // The 0 is ShowMessageBox's own result; the hook closes the box with IDOK, which is 1.
  EXPECT_EQ(ShowMessageBox(host_->window, u"The logs could not be saved.", 0x40001), 0);
  platform::SetMessageBoxHookForTesting(nullptr);
  // MulDiv rounds to nearest: 26 becomes 33 at 120 DPI, from 32.5, and 39 at 144.
  EXPECT_EQ(button_height, MulDiv(26, dpi_, 96));
  PngPixels box(root() + "/box.png");
  ASSERT_TRUE(box.ok());
  EXPECT_EQ(box.height(), box_height);
  // The error icon's red.
  EXPECT_GT(BoundsWhere(box, Box{0, 0, box.width(), box.height()}, [](std::uint32_t p) {
              return (p >> 16 & 0xFF) > 0xD0 && (p >> 8 & 0xFF) < 0x40 && (p & 0xFF) < 0x40;
            }).width,
            MulDiv(20, dpi_, 96));
}

}  // namespace
}  // namespace NorvaleInstaller::testing
