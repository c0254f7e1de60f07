// The label: a page object whose text the base painting draws and whose
// natural size is its text measured with GDI+, and the two measurements
// every text widget's natural size comes from.
//
//   auto* label = new PageObjectLabel(page);   // "Segoe UI" 9 points
//   label->SetText(u"Installing...");
//   label->Show();   // its row or column gives it its measured size
#pragma once

#include <string>

#include "installer/ui/toolkit/page_object.h"

namespace NorvaleInstaller {

// The text on one line: its bounding width + 1, truncated; 1 without a font.
int MeasureTextWidth(const Gdiplus::Font* font, const std::u16string& text);
// The text wrapped at `width`: the font's descent + the bounding height + 1,
// truncated; 0 without a font.
int MeasureTextHeight(const Gdiplus::Font* font, const std::u16string& text, int width);

class PageObjectLabel : public PageObject {
 public:
  explicit PageObjectLabel(PageObject* parent);
  int Width() override;
  int Height(int width) override;
};

}  // namespace NorvaleInstaller
