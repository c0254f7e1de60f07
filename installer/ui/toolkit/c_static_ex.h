// The markup text control: an owner-drawn static text with bold passages,
// forced line breaks and clickable links.
//
// The control is a child window that reads its own window text on every
// paint, splits it into words at blanks and line feeds, reads a small markup
// ("<bold>", "</bold>", "<br/>", "<a href='target'>", "</a>", tags in any
// letter case), lays the words out with wrapping and optional centring and
// draws them with GDI through an off-screen bitmap. The words of the last
// paint are kept, so the control knows which link lies under the pointer;
// a press on a link hands its target to the link handler, or without one
// opens it in the default browser. Only "installer://", "http://" and
// "https://" targets are followed.
//
// A text that comes from outside the program (a Windows Installer message,
// an error text) is set with plain text on: it is then drawn as it stands,
// every "<" included, and holds no links.
//
//   CStaticEx text;
//   text.Create(dialog, RECT{}, nullptr, WS_CHILD | WS_VISIBLE, 0, 0);
//   text.SetLinkHandler(&handler);
//   SetWindowTextW(text.Window(), u"Read the <a href='installer://kb_link'>article</a>");
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/win32/window/gdi_text.h"
#include "platform/win32/window/window.h"

namespace NorvaleInstaller {

class CStaticEx {
 public:
  class LinkHandler {
   public:
    virtual ~LinkHandler() = default;
    virtual void OnLinkClicked(const char16_t* target) = 0;
  };

  // Word flags.
  static constexpr int kBoldOn = 1;
  static constexpr int kBoldOff = 2;
  static constexpr int kLineBreak = 4;
  static constexpr int kLinkStart = 8;
  static constexpr int kLinkEnd = 16;

  // One word of the last paint, where it was drawn, in client pixels.
  struct Word {
    std::u16string text;   // display text (dropped after the paint)
    std::u16string lower;  // the text with A-Z lowered (dropped after the paint)
    std::shared_ptr<const std::u16string> target;  // shared by the words of one link
    int flags = 0;
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int line_feeds_before = 0;
    int line_feeds_after = 0;
  };

  CStaticEx();
  ~CStaticEx();
  CStaticEx(const CStaticEx&) = delete;
  CStaticEx& operator=(const CStaticEx&) = delete;

  // Creates the control's window; null on failure (the object stays without one).
  HWND Create(HWND parent, const RECT& rect, const char16_t* title, DWORD style, DWORD ex_style, int id);
  HWND Window() const { return window_; }

  // The normal font is the handle, or the stock SYSTEM_FONT for none; the
  // bold and link fonts are derived from it (the link font underlined when
  // links are underlined at this call).
  void SetFont(HFONT font);
  void SetTextColor(COLORREF color) { text_color_ = color; }
  void SetLinkColor(COLORREF color) { link_color_ = color; }
  void SetHoveredLinkColor(COLORREF color) { hovered_link_color_ = color; }
  void SetUnderlineLinks(bool underline) { underline_links_ = underline; }
  void SetCentered(bool centred) { centred_ = centred; }
  void SetLinkHandler(LinkHandler* handler) { link_handler_ = handler; }
  // On: the window text is drawn as it stands, without markup.
  void SetPlainText(bool plain) { plain_text_ = plain; }

  // The target of the first link word of the last paint whose rectangle
  // holds the point (edges included), or null.
  const std::u16string* LinkAt(int x, int y) const;
  const std::u16string* HoveredLink() const { return hovered_.get(); }
  const std::vector<Word>& Words() const { return words_; }

  void OnPaint();
  void OnMouseMove(int x, int y);
  void OnLButtonDown(int x, int y);

  // Splits a text into its words as a paint does (tags read, targets
  // shared), without measuring or drawing them.
  static std::vector<Word> SplitWords(const std::u16string& text, bool plain_text);

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l);
  HBRUSH StaticBrush(HDC dc);
  void PaintWords(HDC dc, std::vector<Word>* words, int window_width);

  HWND window_ = nullptr;
  std::vector<Word> words_;
  HGDIOBJ normal_font_ = nullptr;
  HFONT bold_font_ = nullptr;
  HFONT link_font_ = nullptr;
  std::shared_ptr<const std::u16string> hovered_;
  COLORREF text_color_ = 0;
  COLORREF link_color_ = 0xCC6600;
  COLORREF hovered_link_color_ = 0xCC6600;
  bool underline_links_ = true;
  bool centred_ = false;
  bool plain_text_ = false;
  HCURSOR hand_cursor_ = nullptr;
  HCURSOR arrow_cursor_ = nullptr;
  LinkHandler* link_handler_ = nullptr;
};

}  // namespace NorvaleInstaller
