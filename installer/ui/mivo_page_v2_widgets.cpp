// The dialog's own widgets.
#include "installer/ui/mivo_page_v2_widgets.h"

#include <atomic>
#include <cstdlib>

#include "installer/ui/toolkit/layout_constants.h"
#include "installer/ui/toolkit/stored_image_resource.h"
#include "platform/win32/window/gdi.h"
#include "platform/win32/window/gdi_text.h"

namespace NorvaleInstaller {
namespace {

// Builds the main dialog's small widgets: its buttons, rich text, header, window buttons and logo.
// Each constructor sets up its look once, and the composite widgets create their children with
// themselves as parent. Two pieces of state are shared across the process: one font for rich text,
// created on first use, and one link handler. Rich text widgets read both while being constructed,
// so the handler has to be set before the pages that hold them are built.
std::atomic<CStaticEx::LinkHandler*> g_link_handler{nullptr};

// Owns the shared font for the process.
class SharedFont {
 public:
  SharedFont() {
    // A point font as the usual construction makes it: the height of 9
    // points at the screen's vertical DPI, in the screen context's logical
    // units.
    HDC screen = GetDC(nullptr);
    // Works in tenths of a point, 720 to the inch: at 96 DPI this gives 96 * 90 / 720 = 12 pixels,
    // at 144 DPI 18.
    int pixels = MulDiv(GetDeviceCaps(screen, LOGPIXELSY), 90, 720);
    POINT origin{0, 0};
    GetViewportOrgEx(screen, &origin);
    ReleaseDC(nullptr, screen);
    LOGFONTW logical{};
    // A negative height asks GDI to match the character height rather than the cell height; with
    // the origin at zero, 12 pixels become -12.
    logical.lfHeight = -std::abs(pixels - (-origin.y));
    logical.lfWeight = FW_NORMAL;
    logical.lfCharSet = DEFAULT_CHARSET;
    const char16_t face[] = u"Segoe UI";
    // Copies the eight characters without the terminator, which the zeroed structure already
    // supplies.
    std::copy(face, face + 8, logical.lfFaceName);
    font_ = CreateFontIndirectW(&logical);
  }
  ~SharedFont() {
    if (font_ != nullptr) DeleteObject(font_);
  }
  // A copy would hold the same handle and delete it a second time.
  SharedFont(const SharedFont&) = delete;
  SharedFont& operator=(const SharedFont&) = delete;
  HFONT font() const { return font_; }

 private:
  HFONT font_ = nullptr;
};

// A plain widget with the three faces of a window button.
PageObject* WindowButton(PageObject* parent, Gdiplus::Image* face, Gdiplus::Image* hover, Gdiplus::Image* pressed, int id) {
  // Owned by the parent from here on.
  auto* button = new PageObject(parent);
  button->SetImage(PageObject::kFaceImage, face);
  button->SetImage(PageObject::kHoverFaceImage, hover);
  button->SetImage(PageObject::kPressedFaceImage, pressed);
  button->SetWidth(WindowButtonWidth);
  button->SetHeight(WindowButtonHeight);
  button->SetClickMode(1);
  button->SetId(id);
  button->Show();
  return button;
}

}  // namespace

// The function-local static is built once, on the first call, even with several threads, so a
// later DPI change does not alter the font. The handle stays owned here; callers must not delete
// it.
HFONT SharedRichTextFont() {
  static SharedFont font;
  return font.font();
}

// Stores only the pointer and takes no ownership. Widgets that already exist keep the handler they
// were given.
void SetMainDialogLinkHandler(CStaticEx::LinkHandler* handler) { g_link_handler = handler; }
CStaticEx::LinkHandler* MainDialogLinkHandler() { return g_link_handler; }

MivoPageV2Button::MivoPageV2Button(PageObject* parent, const std::u16string& text, int id) : PageObjectLabel(parent) {
  SetFontFamily(u"Segoe UI");
  SetFontSize(13);
  SetFontUnit(Gdiplus::UnitPoint);
  SetImage(kFaceImage, ButtonImage());
  SetImage(kHoverFaceImage, ButtonHoverImage());
  SetImage(kPressedFaceImage, ButtonPressedImage());
  SetText(text);
  SetId(id);
  SetVerticalAlignment(Gdiplus::StringAlignmentCenter);
  SetHorizontalAlignment(Gdiplus::StringAlignmentCenter);
  SetTextColor(255, 255, 255);
  SetClickMode(1);
  SetTabStop(true);
  SetHeight(ButtonHeight);
}

MivoPageV2SecondaryButton::MivoPageV2SecondaryButton(PageObject* parent, const std::u16string& text, int id)
    : MivoPageV2Button(parent, text, id) {
  // The base constructor has already set the primary faces and white text, so these calls must
  // come after it to replace them.
  SetImage(kFaceImage, SecondaryButtonImage());
  SetImage(kHoverFaceImage, SecondaryButtonHoverImage());
  SetImage(kPressedFaceImage, SecondaryButtonPressedImage());
  SetTextColor(66, 135, 215);
  SetDefault(false);
}

MivoPageV2CStaticEx::MivoPageV2CStaticEx(PageObject* parent) : PageObjectCStaticEx(parent) {
  SetControlTextColor(RGB(162, 168, 173));
  SetControlLinkColor(RGB(71, 144, 228));
  SetUnderlineLinks(false);
  SetFont(SharedRichTextFont());
  SetFontFamily(u"Segoe UI");
  SetFontSize(13);
  SetFontUnit(Gdiplus::UnitPoint);
  SetLinkHandler(MainDialogLinkHandler());
}

MivoPageV2Header::MivoPageV2Header(PageObject* parent) : PageObjectHorizontalPacker(parent) {
  // The spacer takes the spare width, which pushes the window buttons to the far end of the
  // header.
  AddSpacer(0, 0, kTakesSpareWidth);
  // Owned by this packer from here on.
  (new MivoPageV2WindowButtons(this))->Show();
}

MivoPageV2WindowButtons::MivoPageV2WindowButtons(PageObject* parent) : PageObjectHorizontalPacker(parent) {
  // Owned by this packer from here on.
  auto* expander = new PageObject(this);
  expander->SetLayoutFlags(kTakesSpareWidth);
  expander->Show();
  minimize_ = WindowButton(this, MinimizeButtonImage(), MinimizeButtonHoverImage(), MinimizeButtonPressedImage(), 2);
  close_ = WindowButton(this, CloseButtonImage(), CloseButtonHoverImage(), CloseButtonPressedImage(), 1);
}

MivoPageV2HeaderLabel::MivoPageV2HeaderLabel(PageObject* parent) : PageObjectLabel(parent) {
  SetFontFamily(u"Segoe UI Light");
  SetFontSize(17);
  SetFontUnit(Gdiplus::UnitPoint);
}

MivoPageV2Logo::MivoPageV2Logo(PageObject* parent) : PageObjectHorizontalPacker(parent) {
  SetMargins(LogoLeftMargin, 0, 0, LogoBottomMargin);
  Gdiplus::Image* logo = LogoImage();
  // Owned by this packer from here on.
  picture_ = new PageObject(this);
  picture_->SetImage(kBackgroundImage, logo);
  const DpiScaler& scaler = DpiScaler::Instance();
  // Without a logo image the picture gets zero size instead of dereferencing null.
  picture_->SetWidth(scaler.ScaleX(logo != nullptr ? static_cast<int>(logo->GetWidth()) : 0));
  picture_->SetHeight(scaler.ScaleY(logo != nullptr ? static_cast<int>(logo->GetHeight()) : 0));
  picture_->Show();
}

}  // namespace NorvaleInstaller
