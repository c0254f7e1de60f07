// The markup text control: splitting, tags, layout, drawing and links.
#include "installer/ui/toolkit/c_static_ex.h"

#include <map>
#include <utility>

#include "installer/engine/browser_opener.h"
#include "platform/win32/window/controls.h"
#include "platform/win32/window/gdi.h"

namespace NorvaleInstaller {
namespace {

// Draws a text with simple markup and lets its links be clicked. Each paint reads the window's
// text, SplitWords cuts it into words, ParseWord turns their tags into flags and link targets, and
// PaintWords places the words and draws them into a memory bitmap. The placed words stay in
// words_, which is what the mouse handlers search, so no link can be hit before a first paint.
// Create ties the object to its window through GWLP_USERDATA, and the destructor cuts that tie.
constexpr const char16_t* kWindowClass = u"NorvaleInstallerStaticEx";

// The tags, in the order a word is searched for them.
const std::vector<std::pair<std::u16string, int>>& TagTable() {
  static const std::vector<std::pair<std::u16string, int>> table = {
      {u"<bold>", CStaticEx::kBoldOn},
      {u"</bold>", CStaticEx::kBoldOff},
      {u"<br/>", CStaticEx::kLineBreak},
      {u"</a>", CStaticEx::kLinkEnd},
  };
  return table;
}

// Changes only A to Z and never the length, so a position found in the lowered copy is valid in
// the original.
std::u16string LowerAscii(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  return text;
}

// Text and lowered copy must lose the same characters, or later tag positions would no longer
// match.
void EraseBoth(CStaticEx::Word* word, std::size_t at, std::size_t count) {
  word->text.erase(at, count);
  word->lower.erase(at, count);
}

// Reads the markup of one word. The target is cut from the text as written,
// so it keeps its letter case; the tags are found in the lowered copy, which
// has the same positions.
void ParseWord(CStaticEx::Word* word, bool plain_text) {
  if (!plain_text) {
    std::size_t open = word->lower.find(u"<a href='");
    if (open == std::u16string::npos) open = word->lower.find(u"<a href=\"");
    if (open != std::u16string::npos) {
      std::size_t body = open + 9;
      std::size_t close = word->lower.find(u"'>", body);
      if (close == std::u16string::npos) close = word->lower.find(u"\">", body);
      if (close != std::u16string::npos) {
        word->target = std::make_shared<const std::u16string>(word->text.substr(body, close - body));
        EraseBoth(word, 0, close + 2);
        word->flags |= CStaticEx::kLinkStart;
      }
    }
    // A flag records that the word held the tag, not where: "<bold>Hi</bold> " becomes "Hi " with
    // both bold flags set.
    for (const auto& [tag, flag] : TagTable()) {
      std::size_t at = word->lower.find(tag);
      if (at == std::u16string::npos) continue;
      EraseBoth(word, at, tag.size());
      word->flags |= flag;
    }
  }
  // Runs after the tags are gone, and for plain text too. SplitWords ends a word at each line
  // feed, so "One\n\nTwo" gives "One" with one feed after it, an empty word with one feed before
  // it, and "Two".
  for (std::size_t at = word->text.find(u'\n'); at != std::u16string::npos; at = word->text.find(u'\n')) {
    if (at == 0) {
      ++word->line_feeds_before;
    } else {
      ++word->line_feeds_after;
    }
    EraseBoth(word, at, 1);
  }
}

// The scheme is compared without regard to letter case. A target with another scheme is still
// drawn as a link, but a click on it does nothing.
bool IsFollowed(const std::u16string& target) {
  for (std::u16string_view scheme : {u"installer://", u"http://", u"https://"}) {
    if (target.size() >= scheme.size() && LowerAscii(target.substr(0, scheme.size())) == scheme) return true;
  }
  return false;
}

// The result depends on the font selected into the context, so callers select the word's font
// first.
SIZE Measure(HDC dc, const std::u16string& text) {
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  return size;
}

// Copies the font's description and changes only underline and, unless keep_weight is set, weight.
// The caller owns the new font.
HFONT DeriveFont(HGDIOBJ from, bool underline, LONG weight, bool keep_weight) {
  LOGFONTW logical{};
  GetObjectW(from, sizeof logical, &logical);
  logical.lfUnderline = underline ? 1 : 0;
  if (!keep_weight) logical.lfWeight = weight;
  return CreateFontIndirectW(&logical);
}

}  // namespace

CStaticEx::CStaticEx() {
  hand_cursor_ = LoadCursorW(nullptr, IDC_HAND);
  arrow_cursor_ = LoadCursorW(nullptr, IDC_ARROW);
  // Makes the bold and link fonts from the system font, so there is a set to draw with before a
  // caller chooses one.
  SetFont(nullptr);
}

CStaticEx::~CStaticEx() {
  // The window may outlive this object (it goes with its parent); it must
  // no longer reach it.
  if (window_ != nullptr && IsWindow(window_)) SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  // Only the derived fonts are deleted; normal_font_ is the caller's or a stock object.
  if (bold_font_ != nullptr) DeleteObject(bold_font_);
  if (link_font_ != nullptr) DeleteObject(link_font_);
  words_.clear();
}

HWND CStaticEx::Create(HWND parent, const RECT& rect, const char16_t* title, DWORD style, DWORD ex_style, int id) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  // A change of size redraws the whole window, since the line breaks and the centring depend on
  // its width.
  window_class.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  window_class.lpfnWndProc = WindowProc;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1));
  window_class.lpszClassName = kWindowClass;
  // Registered once per process; that it exists already is fine.
  RegisterClassExW(&window_class);
  HWND window = CreateWindowExW(ex_style, kWindowClass, title != nullptr ? title : u"", style, rect.left, rect.top,
                                rect.right - rect.left, rect.bottom - rect.top, parent,
                                reinterpret_cast<HMENU>(static_cast<std::intptr_t>(id)), nullptr, nullptr);
  if (window == nullptr) return nullptr;
  window_ = window;
  // Messages sent during creation arrive before this and get the default handling.
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  return window;
}

void CStaticEx::SetFont(HFONT font) {
  // The handle is kept, not copied, so the caller's font must outlive its use here. It is set
  // first because both derived fonts are made from it.
  normal_font_ = font != nullptr ? static_cast<HGDIOBJ>(font) : GetStockObject(SYSTEM_FONT);
  if (link_font_ != nullptr) DeleteObject(link_font_);
  link_font_ = DeriveFont(normal_font_, underline_links_, 0, true);
  if (bold_font_ != nullptr) DeleteObject(bold_font_);
  bold_font_ = DeriveFont(normal_font_, false, FW_BOLD, false);
}

LRESULT CALLBACK CStaticEx::WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  auto* self = reinterpret_cast<CStaticEx*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self != nullptr) {
    switch (message) {
      case WM_PAINT:
        self->OnPaint();
        return 0;
      case WM_LBUTTONDOWN:
        self->OnLButtonDown(GET_X_LPARAM(l), GET_Y_LPARAM(l));
        return 0;
      case WM_MOUSEMOVE: {
        // To hear when the pointer leaves, and drop the hovered link.
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window, 0};
        TrackMouseEvent(&track);
        self->OnMouseMove(GET_X_LPARAM(l), GET_Y_LPARAM(l));
        return 0;
      }
      case WM_MOUSELEAVE:
        // Word tops start at 0, so a y of -1 hits no word and the hover is dropped.
        self->OnMouseMove(-1, -1);
        return 0;
      case WM_SETFOCUS:
      case WM_KILLFOCUS:
        // OnPaint draws the focus rectangle, so gaining or losing the focus needs a repaint.
        InvalidateRect(window, nullptr, FALSE);
        break;
      default:
        break;
    }
  }
  return DefWindowProcW(window, message, w, l);
}

// Asks the parent as a system static control would, so the text's background matches the dialog's.
HBRUSH CStaticEx::StaticBrush(HDC dc) {
  return reinterpret_cast<HBRUSH>(
      SendMessageW(GetParent(window_), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(window_)));
}

std::vector<CStaticEx::Word> CStaticEx::SplitWords(const std::u16string& text, bool plain_text) {
  std::u16string lower = LowerAscii(text);
  std::vector<Word> words;
  std::shared_ptr<const std::u16string> running;
  std::size_t start = 0;
  // The extra turn at the end of the text stores the last word; after a final space that word is
  // empty.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    bool end = i == text.size();
    if (!end && text[i] != u' ' && text[i] != u'\n') continue;
    std::size_t stop = end ? i : i + 1;  // the delimiter belongs to the word
    Word word;
    word.text = text.substr(start, stop - start);
    word.lower = lower.substr(start, stop - start);
    // The opening of a link and its attribute make one word; an opening
    // that ends the text is left as text, as an unterminated tag is.
    if (!plain_text && !end && word.lower == u"<a ") continue;
    ParseWord(&word, plain_text);
    if ((word.flags & kLinkStart) != 0) {
      // The words of one link share this string until the link's end.
      running = word.target;
    } else if (!word.target) {
      word.target = running;
    }
    // Reset only after the word took its target, so the word that closes a link still belongs to
    // it.
    if ((word.flags & kLinkEnd) != 0) running.reset();
    words.push_back(std::move(word));
    start = stop;
  }
  return words;
}

void CStaticEx::OnPaint() {
  EnableWindow(window_, TRUE);
  int length = GetWindowTextLengthW(window_);
  // One more than the length, for the terminating null that GetWindowTextW writes; the resize
  // below drops it.
  std::u16string text(static_cast<std::size_t>(std::max(length, 0)) + 1, u'\0');
  int read = length > 0 ? GetWindowTextW(window_, text.data(), length + 1) : 0;
  text.resize(static_cast<std::size_t>(std::max(read, 0)));
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window_, &paint);
  if (dc == nullptr) return;
  if (text.empty()) {
    FillRect(dc, &paint.rcPaint, StaticBrush(dc));
    EndPaint(window_, &paint);
    return;
  }
  std::vector<Word> words = SplitWords(text, plain_text_);
  const RECT& r = paint.rcPaint;
  HDC memory = CreateCompatibleDC(dc);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, r.right - r.left, r.bottom - r.top);
  HGDIOBJ old_bitmap = SelectObject(memory, bitmap);
  // Words are placed in window coordinates, while the bitmap holds only the update rectangle.
  SetViewportOrgEx(memory, -r.left, -r.top, nullptr);
  HGDIOBJ old_font = SelectObject(memory, normal_font_);
  ::SetTextColor(memory, text_color_);
  FillRect(memory, &r, StaticBrush(memory));
  RECT client{};
  GetWindowRect(window_, &client);
  PaintWords(memory, &words, client.right - client.left);
  if (GetFocus() == window_) {
    // The focus is drawn around the whole text, in its colour.
    ::SetTextColor(memory, text_color_);
    RECT around{0, 0, client.right - client.left, client.bottom - client.top};
    DrawFocusRect(memory, &around);
  }
  SelectObject(memory, old_font);
  BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, memory, r.left, r.top, SRCCOPY);
  SelectObject(memory, old_bitmap);
  DeleteObject(bitmap);
  DeleteDC(memory);
  EndPaint(window_, &paint);
  // Hit testing needs only the rectangles and targets; the next paint reads the text afresh.
  for (Word& word : words) {
    word.text.clear();
    word.lower.clear();
  }
  words_ = std::move(words);
}

// Works in two passes because a centred line can be placed only when its full width is known. Both
// passes must select fonts and break lines alike, or line numbers in the second would find the
// wrong widths.
void CStaticEx::PaintWords(HDC dc, std::vector<Word>* words, int window_width) {
  const int W = window_width;
  // First pass: the width of each line, as the words fill it.
  std::map<int, int> line_widths;
  int line = 0;
  int run = 0;
  for (Word& word : *words) {
    if ((word.flags & kLinkStart) != 0) SelectObject(dc, link_font_);
    // Selected after the link font, so a word that opens both is measured, and later drawn, in
    // bold.
    if ((word.flags & kBoldOn) != 0) SelectObject(dc, bold_font_);
    if (word.line_feeds_before > 0) {
      line += word.line_feeds_before;
      run = 0;
    }
    if ((word.flags & kLineBreak) != 0) {
      line += 1;
      run = 0;
    } else {
      int width = Measure(dc, word.text).cx;
      run += width;
      if (run > W) {
        line += 1;
        run = width;
      }
    }
    // Overwritten by each word, so the line's last word leaves the full width. Feeds after the
    // word are counted later, as the word itself is still on this line.
    line_widths[line] = run;
    if (word.line_feeds_after > 0) {
      line += word.line_feeds_after;
      run = 0;
    }
    if ((word.flags & (kLinkEnd | kBoldOff)) != 0) SelectObject(dc, normal_font_);
  }

  // Second pass: placing and drawing.
  line = 0;
  int cursor_x = 0;
  int cursor_y = 0;
  for (Word& word : *words) {
    if ((word.flags & kLinkStart) != 0) {
      ::SetTextColor(dc, link_color_);
      SelectObject(dc, link_font_);
    }
    // Compares the target's text, so the whole link changes colour, as does another link with the
    // same target.
    if (hovered_ && word.target && *word.target == *hovered_) ::SetTextColor(dc, hovered_link_color_);
    if ((word.flags & kBoldOn) != 0) SelectObject(dc, bold_font_);
    if (word.line_feeds_before > 0) {
      // A word that was only a line feed has no text left, so a space supplies the line height.
      SIZE space = Measure(dc, u" ");
      line += word.line_feeds_before;
      cursor_y += word.line_feeds_before * space.cy;
      word.width = space.cx;
      word.height = space.cy;
      word.left = 0;
      word.top = cursor_y;
      cursor_x = 0;
    }
    SIZE size = Measure(dc, word.text);
    if ((word.flags & kLineBreak) != 0) {
      line += 1;
      cursor_y += size.cy;
      word.left = 0;
      word.top = cursor_y;
      cursor_x = 0;
    } else if (cursor_x + size.cx > W) {
      line += 1;
      word.left = 0;
      word.top = cursor_y + size.cy;
      cursor_y = word.top;
      cursor_x = size.cx;
    } else {
      word.left = cursor_x;
      word.top = cursor_y;
      cursor_x += size.cx;
    }
    word.width = size.cx;
    word.height = size.cy;
    if (centred_) {
      auto entry = line_widths.lower_bound(line);
      // Only the word is shifted, not cursor_x, so each word on the line gets the same shift once.
      // Lines of 90 and 20 in a window of 100 move by 5 and 40.
      if (entry != line_widths.end()) word.left += (W - entry->second) / 2;
    }
    TextOutW(dc, word.left, word.top, word.text.c_str(), static_cast<int>(word.text.size()));
    if (word.line_feeds_after > 0) {
      cursor_y += word.line_feeds_after * size.cy;
      line += word.line_feeds_after;
      cursor_x = 0;
    }
    if ((word.flags & kLinkEnd) != 0) {
      ::SetTextColor(dc, text_color_);
      SelectObject(dc, normal_font_);
    }
    if ((word.flags & kBoldOff) != 0) SelectObject(dc, normal_font_);
  }
}

// Edges count as inside, and where two words touch the earlier one wins. The pointer is into
// words_ and lasts only until the next paint replaces them.
const std::u16string* CStaticEx::LinkAt(int x, int y) const {
  for (const Word& word : words_) {
    if (word.target && word.left <= x && x <= word.left + word.width && word.top <= y && y <= word.top + word.height) {
      return word.target.get();
    }
  }
  return nullptr;
}

void CStaticEx::OnMouseMove(int x, int y) {
  const std::u16string* target = LinkAt(x, y);
  // Compared by text, so moving between words of one link causes no repaint.
  bool differs = target == nullptr ? hovered_ != nullptr : (!hovered_ || *hovered_ != *target);
  if (differs) {
    // A copy of its own, since each paint replaces the words.
    hovered_ = target == nullptr ? nullptr : std::make_shared<const std::u16string>(*target);
    InvalidateRect(window_, nullptr, FALSE);
  }
  SetCursor(target != nullptr && IsFollowed(*target) ? hand_cursor_ : arrow_cursor_);
}

void CStaticEx::OnLButtonDown(int x, int y) {
  const std::u16string* found = LinkAt(x, y);
  if (found == nullptr || !IsFollowed(*found)) return;
  // A copy: the handler may change the text and so the words.
  std::u16string target = *found;
  if (link_handler_ != nullptr) {
    // The pointer is to the local copy, so it is valid only during the call.
    link_handler_->OnLinkClicked(target.c_str());
  } else {
    // A browser that cannot be started leaves nothing to do here.
    (void)OpenUrlInDefaultBrowser(target);
  }
}

}  // namespace NorvaleInstaller
