// Page objects without a window: layout, hover, press and release, command
// bubbling, capture, colours, fonts and lifetime; then their own windows.
#include "installer/ui/toolkit/page_object.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"

namespace NorvaleInstaller {
namespace {

// A root that keeps what reaches it: commands, repaint requests, captures.
class RecordingRoot : public PageObjectVerticalPacker {
 public:
  RecordingRoot() : PageObjectVerticalPacker(nullptr) {}
  HWND HostWindow() override { return host; }
  void Invalidate() override { ++invalidations; }
  void LayoutChanged() override { Arrange(); }
  void CaptureMouse(PageObject* widget) override {
    captured = widget;
    widget->OnCaptureGained();
  }
  void ReleaseMouse(PageObject*) override {
    if (captured != nullptr) captured->OnCaptureLost();
    captured = nullptr;
  }
  void HandleCommand(int id, int argument) override { commands.emplace_back(id, argument); }

  HWND host = nullptr;
  int invalidations = 0;
  PageObject* captured = nullptr;
  std::vector<std::pair<int, int>> commands;
};

int g_po_destroyed = 0;
class CountedWidget : public PageObject {
 public:
  using PageObject::PageObject;
  ~CountedWidget() override { ++g_po_destroyed; }
};

PageObject* Fixed(PageObject* parent, int width, int height, int layout_flags = 0) {
  auto* w = new PageObject(parent);
  w->SetWidth(width);
  w->SetHeight(height);
  w->SetLayoutFlags(layout_flags);
  w->Show();
  return w;
}

class PageObjectTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    root.Show();
  }
  void Place(int width, int height) {
    root.AssignWidth(width);
    root.AssignHeight(height);
  }
  RecordingRoot root;
};

TEST_F(PageObjectTest, AColumnSharesItsSpareHeightAmongFlaggedChildren) {
  root.SetMargins(2, 3, 4, 5);
  PageObject* top = Fixed(&root, 10, 20);
  PageObject* a = Fixed(&root, 30, 10, PageObject::kTakesSpareHeight);
  PageObject* hidden = Fixed(&root, 10, 50);
  hidden->Hide();
  PageObject* b = Fixed(&root, 10, 10, PageObject::kTakesSpareHeight);
  // Content 20 + 10 + 10 + margins 9 = 49; 7 pixels spare, 3 to each.
  EXPECT_EQ(root.Height(100), 49);
  EXPECT_EQ(root.Width(), 35);
  int hidden_y = hidden->Y();
  Place(100, 56);
  struct Expect {
    PageObject* w;
    int x, y, width, height;
  };
  for (Expect e : {Expect{top, 2, 4, 95, 20}, Expect{a, 2, 24, 95, 13}, Expect{b, 2, 37, 95, 13}}) {
    SCOPED_TRACE(e.y);
    EXPECT_EQ(e.w->X(), e.x);
    EXPECT_EQ(e.w->Y(), e.y);
    EXPECT_EQ(e.w->AssignedWidth(), e.width);
    EXPECT_EQ(e.w->AssignedHeight(), e.height);
  }
  // The hidden child kept its old rectangle and took no room.
  EXPECT_EQ(hidden->Y(), hidden_y);
  EXPECT_EQ(hidden->AssignedHeight(), 50);

  // Too little room: spare 0, natural sizes, overflowing the packer.
  Place(100, 30);
  EXPECT_EQ(a->AssignedHeight(), 10);
  EXPECT_EQ(b->Y() + b->AssignedHeight(), 44);
}

TEST_F(PageObjectTest, ARowSharesItsSpareWidthAndGivesEveryChildItsInnerHeight) {
  auto* row = new PageObjectHorizontalPacker(&root);
  row->SetMargins(1, 1, 2, 2);
  row->Show();
  PageObject* left = Fixed(row, 20, 5);
  PageObject* spacer = row->AddSpacer(0, 0, PageObject::kTakesSpareWidth);
  PageObject* right = Fixed(row, 30, 12);
  EXPECT_EQ(row->Width(), 52);
  EXPECT_EQ(row->Height(0), 16);
  Place(100, 16);
  EXPECT_EQ(left->X(), 1);
  EXPECT_EQ(spacer->AssignedWidth(), 48);
  EXPECT_EQ(right->X(), 69);
  EXPECT_EQ(right->Y(), 2);
  EXPECT_EQ(right->AssignedHeight(), 12);
  EXPECT_EQ(left->AssignedHeight(), 12);
}

TEST_F(PageObjectTest, APressOnPlainAreasBubblesZeroFromEveryLevel) {
  auto* page = new PageObjectVerticalPacker(&root);
  page->Show();
  auto* row = new PageObjectHorizontalPacker(page);
  row->Show();
  PageObject* label = Fixed(row, 50, 20);
  Place(100, 100);
  EXPECT_EQ(root.OnMouseDown(10, 10, 0), 0);
  // Label, row, page and the root itself each bubble command 0.
  EXPECT_EQ(root.commands, (std::vector<std::pair<int, int>>{{0, 0}, {0, 0}, {0, 0}, {0, 0}}));
  root.commands.clear();
  label->SetId(4);
  EXPECT_EQ(root.OnMouseDown(10, 10, 9), 4);
  EXPECT_EQ(root.commands, (std::vector<std::pair<int, int>>{{4, 9}}));
  // A hidden widget is not hit; the row and the page, now empty, shrink to
  // nothing, so only the root answers.
  root.commands.clear();
  label->Hide();
  EXPECT_EQ(row->AssignedHeight(), 0);
  root.OnMouseDown(10, 10, 0);
  EXPECT_EQ(root.commands, (std::vector<std::pair<int, int>>{{0, 0}}));
}

TEST_F(PageObjectTest, APushButtonFiresOnlyWhenReleasedOverIt) {
  PageObject* button = Fixed(&root, 40, 20);
  button->SetId(12);
  button->SetClickMode(1);
  Gdiplus::Bitmap pressed_face(1, 1);
  button->SetImage(PageObject::kPressedFaceImage, &pressed_face);
  Place(100, 100);
  struct Case {
    int release_y;
    std::vector<std::pair<int, int>> commands;
  };
  for (const Case& c : {Case{50, {}}, Case{10, {{12, 0}}}}) {
    SCOPED_TRACE(c.release_y);
    root.commands.clear();
    EXPECT_EQ(root.OnMouseDown(5, 5, 0), 12);
    EXPECT_EQ(button->Flags() & PageObject::kPressed, PageObject::kPressed);
    EXPECT_EQ(root.captured, button);
    // Moves while captured reach only the button, which stays hovered.
    button->OnMouseEnter(5, 50);
    EXPECT_NE(button->Flags() & PageObject::kHovered, 0);
    int before = root.invalidations;
    button->OnMouseUp(5, c.release_y);
    EXPECT_EQ(button->Flags() & PageObject::kPressed, 0);
    EXPECT_GT(root.invalidations, before);
    EXPECT_EQ(root.captured, nullptr);
    EXPECT_EQ(root.commands, c.commands);
  }
}

TEST_F(PageObjectTest, AReleaseAnywhereEndsTheCaptureOfAnyWidget) {
  PageObject* button = Fixed(&root, 40, 20);
  button->SetClickMode(1);
  PageObject* other = Fixed(&root, 40, 20);
  Place(100, 100);
  root.OnMouseDown(5, 5, 0);
  ASSERT_EQ(root.captured, button);
  other->OnMouseUp(5, 25);
  EXPECT_EQ(root.captured, nullptr);
}

TEST_F(PageObjectTest, HoverRepaintsOnlyWhenItChangesTheLook) {
  PageObject* plain = Fixed(&root, 50, 20);
  PageObject* coloured = Fixed(&root, 50, 20);
  coloured->SetHoverTextColor(255, 0, 0);
  auto* inner = Fixed(plain, 10, 10);
  Place(100, 100);
  // A plain widget does not arrange its children: placed by hand.
  inner->SetPosition(0, 0);
  inner->AssignWidth(10);
  inner->AssignHeight(10);
  root.invalidations = 0;
  root.OnMouseEnter(5, 5);
  EXPECT_NE(plain->Flags() & PageObject::kHovered, 0);
  EXPECT_EQ(root.invalidations, 0);
  root.OnMouseEnter(5, 25);
  EXPECT_EQ(plain->Flags() & PageObject::kHovered, 0);
  EXPECT_EQ(inner->Flags() & PageObject::kHovered, 0);
  EXPECT_EQ(root.invalidations, 1);
  root.OnMouseEnter(5, 5);
  EXPECT_EQ(root.invalidations, 2);
  EXPECT_NE(inner->Flags() & PageObject::kHovered, 0);

  // Hiding drops hover and press; a hidden widget's children are not visited.
  plain->Hide();
  EXPECT_EQ(plain->Flags() & (PageObject::kHovered | PageObject::kPressed), 0);
  plain->OnMouseLeave();
  EXPECT_NE(inner->Flags() & PageObject::kHovered, 0);
}

TEST_F(PageObjectTest, ColoursFontsAndFreezing) {
  PageObject* label = Fixed(&root, 10, 10);
  label->SetHoverTextColor(1, 2, 3);
  EXPECT_EQ(label->HoverTextColor(), 0xFF010203u);
  label->SetTextColor(0x10, 0x20, 0x30);
  EXPECT_EQ(label->TextColor(), 0xFF102030u);
  EXPECT_EQ(label->HoverTextColor(), 0xFF102030u);
  EXPECT_NE(label->CachedFont(), nullptr);
  {
    platform::ScopedFault no_font("GdipCreateFont", 8, {.persistent = true});
    label->SetFontSize(20);
    EXPECT_EQ(label->CachedFont(), nullptr);
  }
  label->SetFontSize(20);
  EXPECT_NE(label->CachedFont(), nullptr);

  root.invalidations = 0;
  auto* frozen = Fixed(&root, 10, 10);
  frozen->SetFrozen(true);
  auto* below = Fixed(frozen, 5, 5);
  root.invalidations = 0;
  below->Invalidate();
  frozen->Invalidate();
  EXPECT_EQ(root.invalidations, 0);
  label->Invalidate();
  EXPECT_EQ(root.invalidations, 1);
}

TEST_F(PageObjectTest, VisibilityIsCountedUpToTheRoot) {
  auto* page = new PageObject(&root);
  auto* label = new PageObject(page);
  label->Show();
  EXPECT_FALSE(label->IsEffectivelyVisible());
  page->Show();
  EXPECT_TRUE(label->IsEffectivelyVisible());
  root.SetVisible(false);
  // The root's own flag is not looked at.
  EXPECT_TRUE(label->IsEffectivelyVisible());
  EXPECT_EQ(label->Root(), &root);
  EXPECT_TRUE(label->IsVisibleUpTo(page));
}

TEST_F(PageObjectTest, AParentDeletesItsChildrenAndLeavesItsOwnParent) {
  g_po_destroyed = 0;
  auto* page = new CountedWidget(&root);
  new CountedWidget(page);
  new CountedWidget(new CountedWidget(page));
  ASSERT_EQ(root.Children().size(), 1u);
  delete page;
  EXPECT_EQ(g_po_destroyed, 4);
  EXPECT_TRUE(root.Children().empty());
}

// Own windows.
constexpr char16_t kPoHostClass[] = u"PageObjectTestHost";

class PageObjectWindowTest : public PageObjectTest {
 protected:
  void SetUp() override {
    PageObjectTest::SetUp();
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = DefWindowProcW;
    c.lpszClassName = kPoHostClass;
    RegisterClassExW(&c);
    host = CreateWindowExW(0, kPoHostClass, u"", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    DestroyWindow(host);
    PageObjectTest::TearDown();
  }
  HWND host = nullptr;
};

TEST_F(PageObjectWindowTest, OwnWindowsMirrorTextIdAndVisibility) {
  auto* page = new PageObject(&root);
  auto* label = new PageObject(page);
  label->SetText(u"Next");
  label->SetId(6);
  label->Show();
  // Before the host exists no window is made.
  root.CreateWindows();
  EXPECT_EQ(label->OwnWindow(), nullptr);
  root.host = host;
  root.CreateWindows();
  HWND own = label->OwnWindow();
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(GetParent(own), host);
  EXPECT_EQ(GetDlgCtrlID(own), 6);
  WCHAR text[16];
  GetWindowTextW(own, text, 16);
  EXPECT_EQ(std::u16string(text), u"Next");
  // Its page is hidden, so is the window, until the page is shown.
  EXPECT_FALSE(IsWindowVisible(own));
  page->Show();
  EXPECT_TRUE(IsWindowVisible(own));
  label->SetText(u"Back");
  label->SetId(8);
  GetWindowTextW(own, text, 16);
  EXPECT_EQ(std::u16string(text), u"Back");
  EXPECT_EQ(GetDlgCtrlID(own), 8);
  RECT r;
  GetWindowRect(own, &r);
  EXPECT_EQ(r.right - r.left, 0);

  // A press on the visible, enabled own window bubbles the widget's id.
  SendMessageW(own, WM_LBUTTONDOWN, 0, 0);
  EXPECT_EQ(root.commands, (std::vector<std::pair<int, int>>{{8, 0}}));
  EnableWindow(own, FALSE);
  SendMessageW(own, WM_LBUTTONDOWN, 0, 0);
  EXPECT_EQ(root.commands.size(), 1u);

  delete page;
  EXPECT_FALSE(IsWindow(own));
}

}  // namespace
}  // namespace NorvaleInstaller
