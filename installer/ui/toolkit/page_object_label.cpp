// The label and the text measurements.
#include "installer/ui/toolkit/page_object_label.h"

#include "platform/win32/window/gdi.h"

namespace NorvaleInstaller {
namespace {

// A graphics over a memory context compatible with the screen's, as text is
// measured for a widget that is not drawn yet.
class MeasuringGraphics {
 public:
  MeasuringGraphics() {
    HDC screen = GetDC(nullptr);
    memory_ = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    graphics_ = std::make_unique<Gdiplus::Graphics>(memory_);
  }
  ~MeasuringGraphics() {
    graphics_.reset();
    if (memory_ != nullptr) DeleteDC(memory_);
  }
  MeasuringGraphics(const MeasuringGraphics&) = delete;
  MeasuringGraphics& operator=(const MeasuringGraphics&) = delete;
  Gdiplus::Graphics& graphics() { return *graphics_; }

 private:
  HDC memory_ = nullptr;
  std::unique_ptr<Gdiplus::Graphics> graphics_;
};

}  // namespace

int MeasureTextWidth(const Gdiplus::Font* font, const std::u16string& text) {
  if (font == nullptr) return 1;
  MeasuringGraphics measuring;
  Gdiplus::RectF bounds;
  measuring.graphics().MeasureString(text.c_str(), -1, font, Gdiplus::RectF(0, 0, 2147483648.0f, 0), nullptr, &bounds);
  return static_cast<int>(bounds.Width + 1.0f);
}

int MeasureTextHeight(const Gdiplus::Font* font, const std::u16string& text, int width) {
  // Without a font nothing can be measured; the widget then takes no room.
  if (font == nullptr) return 0;
  MeasuringGraphics measuring;
  std::unique_ptr<Gdiplus::StringFormat> format(Gdiplus::StringFormat::GenericTypographic()->Clone());
  Gdiplus::RectF bounds;
  measuring.graphics().MeasureString(text.c_str(), -1, font, Gdiplus::RectF(0, 0, static_cast<Gdiplus::REAL>(width), 0),
                                     format.get(), &bounds);
  Gdiplus::FontFamily family;
  font->GetFamily(&family);
  INT style = font->GetStyle();
  float descent = static_cast<float>(family.GetCellDescent(style)) * font->GetSize() / family.GetEmHeight(style);
  return static_cast<int>(descent + bounds.Height + 1.0f);
}

PageObjectLabel::PageObjectLabel(PageObject* parent) : PageObject(parent) {
  SetFontFamily(u"Segoe UI");
  SetFontSize(9);
  SetFontUnit(Gdiplus::UnitPoint);
}

int PageObjectLabel::Width() { return FixedWidth() != -1 ? FixedWidth() : MeasureTextWidth(CachedFont(), GetText()); }

int PageObjectLabel::Height(int width) {
  return FixedHeight() != -1 ? FixedHeight() : MeasureTextHeight(CachedFont(), GetText(), width);
}

}  // namespace NorvaleInstaller
