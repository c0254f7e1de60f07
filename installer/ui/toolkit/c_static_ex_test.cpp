// The markup text control: words and tags, the layout of lines, link
// colours and hover read from the window's pixels, and clicks through the
// input injector at 96, 120 and 144 DPI.
#include "installer/ui/toolkit/c_static_ex.h"

#include <gtest/gtest.h>

#include "installer/ui/toolkit/widget_test_util.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/modules/shell.h"
#include "platform/win32/window/gdi.h"

namespace NorvaleInstaller::testing {
namespace {

using Word = CStaticEx::Word;

// Tests the markup control in two stages. The CStaticExWords tests call the static SplitWords
// alone and compare each word's text, flags, target and line feed counts with a table, so they
// need no window. The CStaticExTest fixture puts a real control on a host window and runs each
// test at three DPIs. There a text goes in through Show, which paints at once, and the kept words
// then serve as the map for reading pixels, moving the pointer and injecting clicks. Because
// positions come from the last paint, Show has to run before a test uses them.
struct Expected {
  std::u16string text;
  int flags;
  const char16_t* target;  // null: none
  int before = 0;
  int after = 0;
};

TEST(CStaticExWords, MarkupBecomesWordsWithFlagsAndTargets) {
  struct Case {
    const char* name;
    std::u16string text;
    std::vector<Expected> words;
  };
  // A word keeps the blank that ends it, so "article</a> " yields "article ". The flags are the
  // control's bits written as numbers: 1 and 2 for bold on and off, 4 for a break, 8 and 16 for
  // link start and end. Start and end marks sit only on the words that hold the tags: in "save the
  // log" the flags are 8, 0 and 16, while all three words carry the target. For "a\n\nb" the first
  // feed counts after "a" and the second before an empty word.
  const Case cases[] = {
      {"link inside a sentence",
       u"Read the <a href='installer://kb_link'>article</a> now",
       {{u"Read ", 0, nullptr}, {u"the ", 0, nullptr}, {u"article ", 8 | 16, u"installer://kb_link"}, {u"now", 0, nullptr}}},
      {"tags in any case, the target keeps its case", u"<A HREF='X'>Go</A>", {{u"Go", 8 | 16, u"X"}}},
      {"double quotes", u"<a href=\"https://example.com/A\">Buy</a>", {{u"Buy", 8 | 16, u"https://example.com/A"}}},
      {"bold word", u"<bold>Note:</bold> text", {{u"Note: ", 1 | 2, nullptr}, {u"text", 0, nullptr}}},
      {"bold run", u"<BOLD>two words</Bold>", {{u"two ", 1, nullptr}, {u"words", 2, nullptr}}},
      {"forced break", u"one <br/> two", {{u"one ", 0, nullptr}, {u" ", 4, nullptr}, {u"two", 0, nullptr}}},
      {"line feeds", u"a\n\nb", {{u"a", 0, nullptr, 0, 1}, {u"", 0, nullptr, 1, 0}, {u"b", 0, nullptr}}},
      {"a link over several words",
       u"<a href='installer://save_log'>save the log</a> now",
       {{u"save ", 8, u"installer://save_log"},
        {u"the ", 0, u"installer://save_log"},
        {u"log ", 16, u"installer://save_log"},
        {u"now", 0, nullptr}}},
      {"a link left open reaches the end",
       u"<a href='installer://t'>one two",
       {{u"one ", 8, u"installer://t"}, {u"two", 0, u"installer://t"}}},
      {"a closing before the opening does not close it",
       u"'>x <a href='installer://t",
       {{u"'>x ", 0, nullptr}, {u"<a href='installer://t", 0, nullptr}}},
      {"each tag counts once per word", u"<br/><br/>x", {{u"<br/>x", 4, nullptr}}},
      {"an opening left at the end is text", u"see <a ", {{u"see ", 0, nullptr}, {u"<a ", 0, nullptr}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Word> words = CStaticEx::SplitWords(c.text, false);
    // The sizes must agree before the loop, which indexes both lists by the same i; a fatal check
    // stops the test instead of reading past the shorter list.
    ASSERT_EQ(words.size(), c.words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(words[i].text, c.words[i].text);
      EXPECT_EQ(words[i].flags, c.words[i].flags);
      if (c.words[i].target == nullptr) {
        EXPECT_FALSE(words[i].target);
      } else {
        // Fatal, because the next line dereferences the target.
        ASSERT_TRUE(words[i].target);
        EXPECT_EQ(*words[i].target, c.words[i].target);
      }
      EXPECT_EQ(words[i].line_feeds_before, c.words[i].before);
      EXPECT_EQ(words[i].line_feeds_after, c.words[i].after);
    }
  }
}

// With plain text on, only blanks and line feeds still split. The link tag therefore falls apart
// at its inner blank into "<a " and "href=...", and neither part gets a flag or a target.
TEST(CStaticExWords, APlainTextKeepsEveryTagAsText) {
  std::vector<Word> words = CStaticEx::SplitWords(u"Failed: <a href='https://example.com'>see</a> <bold>x</bold>\nend", true);
  std::vector<std::u16string> texts;
  for (const Word& w : words) {
    EXPECT_EQ(w.flags, 0);
    EXPECT_FALSE(w.target);
    texts.push_back(w.text);
  }
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"Failed: ", u"<a ", u"href='https://example.com'>see</a> ",
                                                u"<bold>x</bold>", u"end"}));
  EXPECT_EQ(words[3].line_feeds_after, 1);
}

// A control on a host window at the test's DPI, with the dialog's 9-point
// font; the text colour is white and the links have colours of their own.
class CStaticExTest : public platform::testing::PlatformTest, public ::testing::WithParamInterface<int> {
 protected:
  static constexpr COLORREF kLink = RGB(0, 102, 204);
  static constexpr COLORREF kHover = RGB(255, 40, 40);
  static constexpr int kLeft = 60;
  static constexpr int kTop = 40;

  // The DPI is set first because a scaler reads the screen's DPI when it is constructed and keeps
  // it. All later sizes come from the host's scaler: at 120 DPI the origin is 25, 38 (37.5 rounded
  // away from zero) and the width 250.
  void SetUp() override {
    PlatformTest::SetUp();
    platform::SetScreenDpiForTesting(GetParam(), GetParam());
    host_ = std::make_unique<WidgetHost>(kLeft, kTop);
    host_->Layout();
    LOGFONTW logical = NinePointFont(GetParam());
    font_ = CreateFontIndirectW(&logical);
    origin_x_ = host_->scaler.ScaleX(20);
    origin_y_ = host_->scaler.ScaleY(30);
    width_ = host_->scaler.ScaleX(200);
    control_ = std::make_unique<CStaticEx>();
    ASSERT_NE(control_->Create(host_->window, RECT{origin_x_, origin_y_, origin_x_ + width_, origin_y_ + host_->scaler.ScaleY(150)},
                               nullptr, WS_CHILD | WS_VISIBLE, 0, 0),
              nullptr);
    control_->SetTextColor(RGB(255, 255, 255));
    control_->SetLinkColor(kLink);
    control_->SetHoveredLinkColor(kHover);
    // This call also derives the bold and link fonts from font_. Underlining is left at its
    // default, on, so the link font made here is underlined.
    control_->SetFont(font_);
  }
  // The control goes before the host whose child window it is, and the font goes last because the
  // control uses the handle for its normal font. The screen DPI is not part of the fixture, so it
  // is put back to 96 for the tests that follow.
  void TearDown() override {
    control_.reset();
    host_.reset();
    DeleteObject(font_);
    platform::SetScreenDpiForTesting(96, 96);
    PlatformTest::TearDown();
  }

  // Sets the text and paints it.
  const std::vector<Word>& Show(const std::u16string& text) {
    SetWindowTextW(control_->Window(), text.c_str());
    InvalidateRect(control_->Window(), nullptr, FALSE);
    UpdateWindow(control_->Window());
    PageTree::Pump();
    return control_->Words();
  }
  // The memory context is compatible with the screen, so the extent is in pixels and can be
  // compared directly with a painted word's width. Deleting the context releases the font, which
  // the caller still owns.
  SIZE Measure(const std::u16string& text, HFONT font) {
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    DeleteDC(dc);
    return size;
  }
  // The extent's height comes from the font and not from the letters, so one "x" is enough.
  int LineHeight() { return Measure(u"x", font_).cy; }
  // How many pixels of the word's box, in window coordinates, are drawn
  // nearer to the colour than half its distance from the background
  // (glyph edges are blended with the background).
  int PixelsOf(const Word& w, COLORREF colour) {
    auto distance = [](int r, int g, int b, COLORREF c) {
      int dr = r - static_cast<int>(c & 0xFF), dg = g - static_cast<int>(c >> 8 & 0xFF), db = b - static_cast<int>(c >> 16 & 0xFF);
      return dr * dr + dg * dg + db * db;
    };
    // Distances are squared, so a quarter of the square stands for half the distance. For kHover
    // the differences from the background are 255, 7 and 37, the square is 66443 and the limit
    // 16610. The window pixel has red in its high byte and a COLORREF has it in the low byte,
    // hence the different shifts.
    int limit = distance(0x00, 0x21, 0x4D, colour) / 4;
    int n = 0;
    for (int y = w.top; y < w.top + w.height; ++y) {
      for (int x = w.left; x < w.left + w.width; ++x) {
        std::uint32_t p = platform::WindowPixelForTesting(host_->window, origin_x_ + x, origin_y_ + y);
        if (distance(p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF, colour) < limit) ++n;
      }
    }
    return n;
  }
  void ClickOn(const Word& w) {
    // Injected clicks take screen coordinates: the host's position, plus the control's origin in
    // the host, plus the middle of the word's box.
    platform::InjectClickForTesting(kLeft + origin_x_ + w.left + w.width / 2, kTop + origin_y_ + w.top + w.height / 2);
    PageTree::Pump();
  }

  std::unique_ptr<WidgetHost> host_;
  std::unique_ptr<CStaticEx> control_;
  HFONT font_ = nullptr;
  int origin_x_ = 0;
  int origin_y_ = 0;
  int width_ = 0;
};

TEST_P(CStaticExTest, WordsFollowEachOtherAndWrapAtTheControlsWidth) {
  int h = LineHeight();
  const auto& words = Show(u"Some Harborline operations are in progress. You can either stop the installation or wait.");
  ASSERT_GT(words.size(), 6u);
  int lines = 1;
  for (std::size_t i = 1; i < words.size(); ++i) {
    SCOPED_TRACE(i);
    if (words[i].top == words[i - 1].top) {
      EXPECT_EQ(words[i].left, words[i - 1].left + words[i - 1].width);
    } else {
      // A word that no longer fits opens the next line at the left edge.
      EXPECT_EQ(words[i].top, words[i - 1].top + h);
      EXPECT_EQ(words[i].left, 0);
      // Shows that the break was needed: the word would have passed the right edge had it stayed
      // on the line above. Widths include the trailing blank.
      EXPECT_GT(words[i - 1].left + words[i - 1].width + words[i].width, width_);
      ++lines;
    }
    EXPECT_LE(words[i].left + words[i].width, width_);
  }
  EXPECT_GE(lines, 3);
}

TEST_P(CStaticExTest, BreaksLineFeedsWideWordsAndCentring) {
  int h = LineHeight();
  {
    SCOPED_TRACE("forced break");
    const auto& words = Show(u"one <br/> two");
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0].top, 0);
    EXPECT_EQ(words[1].left, 0);
    EXPECT_EQ(words[1].top, h);
    EXPECT_EQ(words[2].left, 0);
    // The break word opens the new line but takes up no width, so "two" starts at the left edge of
    // the same line.
    EXPECT_EQ(words[2].top, h);
  }
  {
    SCOPED_TRACE("empty line");
    const auto& words = Show(u"a\n\nb");
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0].top, 0);
    // One feed ends the line of "a" and the other passes the empty line, so "b" stands on the
    // third line.
    EXPECT_EQ(words[2].top, 2 * h);
    EXPECT_EQ(words[2].left, 0);
  }
  {
    SCOPED_TRACE("a first word wider than the control");
    const auto& words = Show(u"Supercalifragilisticexpialidociouslylongword next");
    ASSERT_EQ(words.size(), 2u);
    EXPECT_GT(words[0].width, width_);
    // The wrap check applies to the very first word too, so a word too wide for the control moves
    // down and leaves the first line empty.
    EXPECT_EQ(words[0].top, h);
    EXPECT_EQ(words[0].left, 0);
  }
  {
    SCOPED_TRACE("centred");
    control_->SetCentered(true);
    const auto& words = Show(u"Vaultkeep");
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].left, (width_ - words[0].width) / 2);
  }
}

TEST_P(CStaticExTest, BoldAndLinkWordsDrawInTheirFontsAndColours) {
  const auto& words = Show(u"<bold>Note:</bold> Read the <a href='installer://kb_link'>article</a> now");
  ASSERT_EQ(words.size(), 5u);
  LOGFONTW bold = NinePointFont(GetParam());
  bold.lfWeight = FW_BOLD;
  HFONT bold_font = CreateFontIndirectW(&bold);
  EXPECT_EQ(words[0].width, Measure(u"Note: ", bold_font).cx);
  // Makes the check above meaningful: if both fonts gave the same width, it could not tell bold
  // from normal.
  EXPECT_GT(words[0].width, Measure(u"Note: ", font_).cx);
  DeleteObject(bold_font);
  // The link word is drawn in the link colour and underlined; the others are not.
  EXPECT_GT(PixelsOf(words[3], kLink), words[3].width / 2);
  // White text blended evenly into the background comes no nearer to kLink than a squared distance
  // of about 11039, while the limit is 5222, so glyph edges are not miscounted.
  EXPECT_EQ(PixelsOf(words[2], kLink), 0);
  EXPECT_EQ(PixelsOf(words[4], kLink), 0);
  EXPECT_EQ(PixelsOf(words[0], RGB(255, 255, 255)) > 0, true);
  // The background is the parent's brush.
  EXPECT_EQ(platform::WindowPixelForTesting(host_->window, origin_x_ + 1, origin_y_ + host_->scaler.ScaleY(140)),
            WidgetHost::kBackground);
}

TEST_P(CStaticExTest, HoverRepaintsOnceOnEnteringOrLeavingALink) {
  const auto& words = Show(u"See <a href='installer://a'>first</a> or <a href='installer://b'>second</a>");
  ASSERT_EQ(words.size(), 4u);
  // Copies, because the repaints below replace the list that words refers to.
  const Word first = words[1];
  const Word second = words[3];
  HWND w = control_->Window();
  RECT pending;
  control_->OnMouseMove(first.left + 1, first.top + 1);
  EXPECT_TRUE(GetUpdateRect(w, &pending, FALSE));
  ASSERT_NE(control_->HoveredLink(), nullptr);
  EXPECT_EQ(*control_->HoveredLink(), u"installer://a");
  // Painting empties the update region, so a later non-empty region can only come from a new
  // invalidation.
  UpdateWindow(w);
  EXPECT_GT(PixelsOf(first, kHover), 0);
  EXPECT_EQ(PixelsOf(second, kHover), 0);

  control_->OnMouseMove(first.left + first.width - 2, first.top + 2);
  // The pointer is still on the same link, so nothing is invalidated.
  EXPECT_FALSE(GetUpdateRect(w, &pending, FALSE));
  control_->OnMouseMove(second.left + 1, second.top + 1);
  EXPECT_TRUE(GetUpdateRect(w, &pending, FALSE));
  UpdateWindow(w);
  control_->OnMouseMove(words[0].left + 1, words[0].top + 1);
  EXPECT_TRUE(GetUpdateRect(w, &pending, FALSE));
  // A plain word has no target, so leaving the link clears the hovered one.
  EXPECT_EQ(control_->HoveredLink(), nullptr);
  UpdateWindow(w);
  control_->OnMouseMove(words[0].left + 2, words[0].top + 2);
  EXPECT_FALSE(GetUpdateRect(w, &pending, FALSE));
}

TEST_P(CStaticExTest, AClickOnALinkReachesTheLinkHandlerOncePerPress) {
  control_->SetLinkHandler(&host_->root);
  const auto& words = Show(u"Read the <a href='installer://kb_link'>article</a> or <a href='ftp://example.com/x'>this</a> now");
  ASSERT_EQ(words.size(), 6u);
  const Word article = words[2];
  const Word ftp = words[4];
  const Word plain = words[0];
  ClickOn(article);
  EXPECT_EQ(host_->root.links, (std::vector<std::u16string>{u"installer://kb_link"}));
  // A link of another scheme and a plain word are not followed.
  ClickOn(ftp);
  ClickOn(plain);
  EXPECT_EQ(host_->root.links.size(), 1u);
  // Beside the drawn words.
  platform::InjectClickForTesting(kLeft + origin_x_ + width_ - 2, kTop + origin_y_ + host_->scaler.ScaleY(140));
  PageTree::Pump();
  EXPECT_EQ(host_->root.links.size(), 1u);
  ClickOn(article);
  // The count grows by exactly one, so a repeated press on the same link is reported again.
  EXPECT_EQ(host_->root.links.size(), 2u);
}

TEST_P(CStaticExTest, WithoutAHandlerALinkOpensInTheBrowser) {
  const auto& words = Show(u"<a href='https://www.example.com/Support'>Support</a>");
  ASSERT_EQ(words.size(), 1u);
  // The fixture sets no handler, so the press goes to the shell, and the journal must hold one
  // entry with the target's letter case kept.
  ClickOn(words[0]);
  auto journal = platform::ShellJournalForTesting();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].file, u"https://www.example.com/Support");
}

TEST_P(CStaticExTest, APlainTextIsDrawnWithItsTagsAndHasNoLinks) {
  control_->SetLinkHandler(&host_->root);
  control_->SetPlainText(true);
  const auto& words = Show(u"<a href='installer://save_log'>x</a>");
  // The only blank is inside the opening tag, which gives two words.
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[1].width, Measure(u"href='installer://save_log'>x</a>", font_).cx);
  ClickOn(words[1]);
  EXPECT_TRUE(host_->root.links.empty());
}

TEST_P(CStaticExTest, AnEmptyTextOnlyFillsTheBackground) {
  Show(u"");
  EXPECT_TRUE(control_->Words().empty());
  EXPECT_EQ(platform::WindowPixelForTesting(host_->window, origin_x_ + 2, origin_y_ + 2), WidgetHost::kBackground);
}

INSTANTIATE_TEST_SUITE_P(Dpi, CStaticExTest, ::testing::Values(96, 120, 144));

}  // namespace
}  // namespace NorvaleInstaller::testing
