// The installer dialog's own widgets, thin configurations of the page-object
// toolkit: the push buttons, the rich-text label, the header with the window
// buttons, the heading label and the logo, and the font they share.
//
//   auto* next = new MivoPageV2Button(column, text, kNextCommand);
//   next->Show();
//   auto* header = new MivoPageV2Header(root);   // minimise (command 2) and close (command 1)
//   header->Show();
//
// The progress bar is in mivo_page_v2_progress.h. User-interface thread only.
#pragma once

#include <string>

#include "installer/ui/toolkit/c_static_ex.h"
#include "installer/ui/toolkit/page_object.h"
#include "installer/ui/toolkit/page_object_c_static_ex.h"
#include "installer/ui/toolkit/page_object_label.h"

namespace NorvaleInstaller {

// The dialog's "Segoe UI" 9-point GDI font, made on first use at the
// screen's DPI and deleted at exit.
HFONT SharedRichTextFont();

// The link handler that the rich-text labels hand their link clicks to: the
// main dialog sets itself as it is built, before its pages.
void SetMainDialogLinkHandler(CStaticEx::LinkHandler* handler);
CStaticEx::LinkHandler* MainDialogLinkHandler();

// A push button: "Segoe UI" 13 points, white and centred, the button
// pictures, the command on release over it, ButtonHeight tall; a tab stop,
// and its page's default button (the one Enter clicks).
class MivoPageV2Button : public PageObjectLabel {
 public:
  MivoPageV2Button(PageObject* parent, const std::u16string& text, int id);
  bool IsDefault() const { return default_; }

 protected:
  void SetDefault(bool is_default) { default_ = is_default; }

 private:
  bool default_ = true;
};

// The same with the secondary pictures and blue text, never the default.
class MivoPageV2SecondaryButton : public MivoPageV2Button {
 public:
  MivoPageV2SecondaryButton(PageObject* parent, const std::u16string& text, int id);
};

// A markup text in the dialog's grey with blue links, not underlined, in the
// shared font; its links go to the main dialog's handler.
class MivoPageV2CStaticEx : public PageObjectCStaticEx {
 public:
  explicit MivoPageV2CStaticEx(PageObject* parent);
};

// The window buttons at the right end of the dialog's top row.
class MivoPageV2Header : public PageObjectHorizontalPacker {
 public:
  explicit MivoPageV2Header(PageObject* parent);
};

// Minimise (command 2) and close (command 1), WindowButtonWidth by
// WindowButtonHeight each, after a widget that takes the spare width.
class MivoPageV2WindowButtons : public PageObjectHorizontalPacker {
 public:
  explicit MivoPageV2WindowButtons(PageObject* parent);
  PageObject* Minimize() const { return minimize_; }
  PageObject* Close() const { return close_; }

 private:
  PageObject* minimize_;
  PageObject* close_;
};

// A page's heading: "Segoe UI Light" 17 points.
class MivoPageV2HeaderLabel : public PageObjectLabel {
 public:
  explicit MivoPageV2HeaderLabel(PageObject* parent);
};

// The logo picture at its scaled size, LogoLeftMargin from the left and
// LogoBottomMargin above what follows.
class MivoPageV2Logo : public PageObjectHorizontalPacker {
 public:
  explicit MivoPageV2Logo(PageObject* parent);
  PageObject* Picture() const { return picture_; }

 private:
  PageObject* picture_;
};

}  // namespace NorvaleInstaller
