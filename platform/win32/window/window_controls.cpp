// The system's controls: the table of system window classes, the "BUTTON"
// class, message boxes, the dialogs' tab order and the keyboard's state.
#include "platform/win32/window/controls.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/base/utf.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/host_error.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/modules/system_modules.h"
#include "platform/win32/window/control_drawing.h"
#include "platform/win32/window/font_config.h"
#include "platform/win32/window/gdi_internal.h"
#include "platform/win32/window/shown_dialogs.h"
#include "platform/win32/window/window_internal.h"

namespace platform::window_internal {

// rich_edit_control.cpp: the rich-edit window procedure.
LRESULT CALLBACK RichEditProc(HWND window, UINT message, WPARAM w, LPARAM l);

namespace {

// Declared ahead of its body because the class table below takes its address.
LRESULT CALLBACK ButtonProc(HWND window, UINT message, WPARAM w, LPARAM l);

// One row of the class table. ControlClassLocked uses the address of a row as its map key, so rows
// must stay where they are for the life of the program.
struct SystemClass {
  const char16_t* name;
  WNDPROC procedure;
  // The system module whose loading brings the class, or null: always there.
  const char* module;
  // A resource number carried in a pointer, not text; it must not be dereferenced.
  LPCWSTR cursor;
};

LPCWSTR const kIBeam = reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(32513));

// The two rich-edit names share a procedure but depend on different modules, so loading one
// library does not bring the other's class.
const SystemClass kSystemClasses[] = {
    {u"BUTTON", ButtonProc, nullptr, IDC_ARROW},
    {u"RICHEDIT50W", RichEditProc, "msftedit", kIBeam},
    {u"RichEdit20W", RichEditProc, "riched20", kIBeam},
};

}  // namespace

// Finds a system class by name, building it on first use. It changes the map and next_atom without
// taking a lock, so the caller must already hold the one that guards them.
std::shared_ptr<WindowClass> ControlClassLocked(std::u16string_view name) {
  // Made once each, apart from the program's classes: a rich-edit class goes
  // again when its library is unloaded.
  static std::map<const SystemClass*, std::shared_ptr<WindowClass>> made;
  for (const SystemClass& c : kSystemClasses) {
    if (!SameNameIgnoringCase(c.name, name)) continue;
    // An unloaded module gives the same answer as an unknown name. The entry stays in the map, so
    // loading the module again brings back the same class object and atom.
    if (c.module != nullptr && !IsSystemModuleLoaded(c.module)) return nullptr;
    // The lookup inserts an empty pointer the first time, and the reference lets the block below
    // fill that slot in place.
    std::shared_ptr<WindowClass>& entry = made[&c];
    if (!entry) {
      entry = std::make_shared<WindowClass>();
      entry->name = c.name;
      entry->atom = TheState().next_atom++;
      entry->info.cbSize = sizeof(WNDCLASSEXW);
      entry->info.style = CS_DBLCLKS;
      entry->info.lpfnWndProc = c.procedure;
      // Sets bit 20 above the 16-bit resource number, so 32513 (0x7F01) becomes the handle
      // 0x107F01 and cannot equal the bare number.
      entry->info.hCursor = reinterpret_cast<HCURSOR>((ULONG_PTR{1} << 20) | reinterpret_cast<ULONG_PTR>(c.cursor));
    }
    return entry;
  }
  return nullptr;
}

namespace {

// --- Buttons ---

struct ButtonState {
  // Holds BST_CHECKED or BST_UNCHECKED and nothing else; BM_SETCHECK turns other values into
  // unchecked.
  WPARAM check = BST_UNCHECKED;
  // Whether the button is drawn pressed. It can be false while tracking is true, when the pointer
  // has been dragged off the button.
  bool pushed = false;
  // True from a mouse press until its release or the loss of capture; moves and releases are
  // ignored without it.
  bool tracking = false;
  bool focused = false;
  // Borrowed from whoever sent WM_SETFONT and not deleted here. Null means the system font when
  // drawing.
  HGDIOBJ font = nullptr;
};

// Built on first use and shared by all buttons; an entry goes when its window receives
// WM_NCDESTROY.
ControlStates<ButtonState>& Buttons() {
  static ControlStates<ButtonState> buttons;
  return buttons;
}

// Returns a copy, so writing to the result changes nothing; use Change for that.
ButtonState StateOf(HWND window) { return Buttons().Copy(window); }

// Applies f to the stored state and then asks for a repaint. Nothing needs erasing first, because
// DrawButton fills the whole client area.
template <typename F>
void Change(HWND window, F f) {
  Buttons().Update(window, f);
  InvalidateRect(window, nullptr, FALSE);
}

std::u16string WithoutMnemonics(std::u16string text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops the ampersand and keeps the character after it untested, so "&Yes" gives "Yes" and
    // "A&&B" gives "A&B". An ampersand at the very end has nothing to mark and is kept.
    if (text[i] == u'&' && i + 1 < text.size()) ++i;
    out.push_back(text[i]);
  }
  return out;
}

// Draws the whole button from its style, text and state. It serves both painting and printing, so
// it must rely on nothing but the dc it is given.
void DrawButton(HWND window, HDC dc) {
  RECT client{};
  GetClientRect(window, &client);
  const DWORD style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  const DWORD type = style & BS_TYPEMASK;
  const bool enabled = (style & WS_DISABLED) == 0;
  const bool check_box = type == BS_CHECKBOX || type == BS_AUTOCHECKBOX;
  const ButtonState state = StateOf(window);
  // The parent chooses the colours, as a dialog does for its controls.
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  HBRUSH brush = nullptr;
  // Asked after the default colours are set, because the parent may change them in this same dc
  // while it handles the message; the other order would undo its choice. A check box asks as
  // static text does, since it sits on the dialog's face.
  if (HWND parent = GetParent(window)) {
    brush = reinterpret_cast<HBRUSH>(SendMessageW(parent, check_box ? WM_CTLCOLORSTATIC : WM_CTLCOLORBTN,
                                                  reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(window)));
  }
  FillRect(dc, &client, brush != nullptr ? brush : GetSysColorBrush(COLOR_BTNFACE));
  const int width = client.right;
  const int height = client.bottom;
  // The dc belongs to the caller, so the previous font is put back at the end; this also leaves
  // the button's font free to be deleted.
  HGDIOBJ old_font = SelectObject(dc, state.font != nullptr ? state.font : GetStockObject(SYSTEM_FONT));
  std::u16string text = WithoutMnemonics(TextOfWindow(window));
  SIZE extent{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
  // Comes after the parent's turn, so that a disabled button is grey whatever text colour the
  // parent chose.
  if (!enabled) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  if (check_box) {
    const int box = Scaled(13);
    const int top = (height - box) / 2;
    DrawOn(dc, [&](cairo_t* cr) {
      FillRectangle(cr, 0, top, box, box, RGB(112, 112, 112));
      // One pixel smaller on each side, so the first fill remains as a frame.
      FillRectangle(cr, 1, top + 1, box - 2, box - 2,
                    enabled && !state.pushed ? GetSysColor(COLOR_WINDOW) : GetSysColor(COLOR_BTNFACE));
      if (state.check == BST_CHECKED) {
        SetSource(cr, enabled ? GetSysColor(COLOR_WINDOWTEXT) : GetSysColor(COLOR_GRAYTEXT));
        // The tick is drawn on a grid of 13 units. For a box of 26 pixels u is 2, and the stroke
        // runs from (6, top + 13) through (11, top + 18) to (20, top + 7).
        double u = box / 13.0;
        cairo_set_line_width(cr, 1.8 * u);
        cairo_move_to(cr, 3.0 * u, top + 6.5 * u);
        cairo_line_to(cr, 5.5 * u, top + 9.0 * u);
        cairo_line_to(cr, 10.0 * u, top + 3.5 * u);
        cairo_stroke(cr);
      }
    });
    const int text_x = box + Scaled(4), text_y = (height - extent.cy) / 2;
    TextOutW(dc, text_x, text_y, text.c_str(), static_cast<int>(text.size()));
    if (state.focused) {
      // Reaches one pixel beyond the text but is cut at the client area, where long text would
      // otherwise push the right side out of view.
      RECT around{text_x - 1, std::max(text_y - 1, 0), std::min<LONG>(text_x + extent.cx + 1, width),
                  std::min<LONG>(text_y + extent.cy + 1, height)};
      DrawFocusRect(dc, &around);
    }
  } else {
    const bool is_default = type == BS_DEFPUSHBUTTON;
    DrawOn(dc, [&](cairo_t* cr) {
      int inset = 0;
      // The default button gets a black frame one pixel wide, and inset moves the raised edges
      // inside it.
      if (is_default) {
        FillRectangle(cr, 0, 0, width, height, RGB(0, 0, 0));
        FillRectangle(cr, 1, 1, width - 2, height - 2, GetSysColor(COLOR_BTNFACE));
        inset = 1;
      }
      // A pressed button swaps its light and dark edges, and the text moves one pixel right and
      // down with it, so it looks sunk.
      COLORREF light = state.pushed ? RGB(105, 105, 105) : RGB(255, 255, 255);
      COLORREF dark = state.pushed ? RGB(255, 255, 255) : RGB(105, 105, 105);
      FillRectangle(cr, inset, inset, width - 2 * inset, 1, light);
      FillRectangle(cr, inset, inset, 1, height - 2 * inset, light);
      FillRectangle(cr, inset, height - inset - 1, width - 2 * inset, 1, dark);
      FillRectangle(cr, width - inset - 1, inset, 1, height - 2 * inset, dark);
    });
    SetBkMode(dc, TRANSPARENT);
    int shift = state.pushed ? 1 : 0;
    TextOutW(dc, (width - extent.cx) / 2 + shift, (height - extent.cy) / 2 + shift, text.c_str(),
             static_cast<int>(text.size()));
    if (state.focused) {
      RECT inside{3, 3, width - 3, height - 3};
      DrawFocusRect(dc, &inside);
    }
  }
  SelectObject(dc, old_font);
}

// Carries out one completed click, from mouse, space bar or BM_CLICK. The parent may destroy the
// button while it handles the command, so callers should not touch the window afterwards.
void Click(HWND window) {
  const DWORD type = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)) & BS_TYPEMASK;
  // Toggled before the parent is told, so a BM_GETCHECK from its WM_COMMAND handler reads the new
  // value. A plain BS_CHECKBOX is left for the parent to change.
  if (type == BS_AUTOCHECKBOX) {
    Change(window, [](ButtonState& b) { b.check = b.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED; });
  }
  if (HWND parent = GetParent(window)) {
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(window), BN_CLICKED), reinterpret_cast<LPARAM>(window));
  }
}

LRESULT CALLBACK ButtonProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      if (HDC dc = BeginPaint(window, &paint)) {
        DrawButton(window, dc);
        EndPaint(window, &paint);
      }
      return 0;
    }
    case WM_PRINTCLIENT:
      DrawButton(window, reinterpret_cast<HDC>(w));
      return 0;
    case WM_PRINT:
      // A hidden button prints nothing when the sender asks for this check; without the flag it is
      // drawn even while hidden.
      if ((l & PRF_CHECKVISIBLE) != 0 && !IsWindowVisible(window)) return 0;
      if ((l & PRF_CLIENT) != 0) DrawButton(window, reinterpret_cast<HDC>(w));
      return 0;
    // Claims the background as erased, because DrawButton covers it all and a separate erase would
    // only flicker.
    case WM_ERASEBKGND:
      return 1;
    case WM_SETFONT:
      Change(window, [w](ButtonState& b) { b.font = reinterpret_cast<HGDIOBJ>(w); });
      // Change has already asked for a repaint; a non-zero low word of l means the sender wants it
      // done now.
      if (LOWORD(static_cast<DWORD_PTR>(l)) != 0) UpdateWindow(window);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(StateOf(window).font);
    case BM_GETCHECK:
      return static_cast<LRESULT>(StateOf(window).check);
    case BM_SETCHECK:
      Change(window, [w](ButtonState& b) { b.check = w == BST_CHECKED ? BST_CHECKED : BST_UNCHECKED; });
      return 0;
    case BM_GETSTATE: {
      ButtonState b = StateOf(window);
      // The check value and the flags use separate bits, so a checked button with the focus
      // answers BST_CHECKED | BST_FOCUS.
      return static_cast<LRESULT>(b.check | (b.pushed ? BST_PUSHED : 0) | (b.focused ? BST_FOCUS : 0));
    }
    case BM_SETSTATE:
      Change(window, [w](ButtonState& b) { b.pushed = w != 0; });
      return 0;
    case BM_CLICK:
      Click(window);
      return 0;
    case WM_LBUTTONDOWN:
    // The class has CS_DBLCLKS, so the second of two quick presses arrives as a double click. It
    // must count as a press, or fast clicking would lose every other click.
    case WM_LBUTTONDBLCLK:
      SetFocus(window);
      // Capture keeps the moves and the release coming here after the pointer leaves the button.
      SetCapture(window);
      Change(window, [](ButtonState& b) {
        b.tracking = true;
        b.pushed = true;
      });
      return 0;
    case WM_MOUSEMOVE: {
      if (!StateOf(window).tracking) return 0;
      RECT client;
      GetClientRect(window, &client);
      // The coordinates are signed: a captured pointer left of or above the button gives negative
      // values, which the test below must see as outside.
      int x = GET_X_LPARAM(l), y = GET_Y_LPARAM(l);
      bool inside = x >= 0 && y >= 0 && x < client.right && y < client.bottom;
      // Changes the state only when the pointer crosses the edge, which saves a repaint for each
      // move.
      if (StateOf(window).pushed != inside) Change(window, [inside](ButtonState& b) { b.pushed = inside; });
      return 0;
    }
    case WM_LBUTTONUP: {
      ButtonState b = StateOf(window);
      if (!b.tracking) return 0;
      // Cleared before ReleaseCapture, so that a WM_CAPTURECHANGED it brings about finds no press
      // left to cancel.
      Change(window, [](ButtonState& s) {
        s.tracking = false;
        s.pushed = false;
      });
      ReleaseCapture();
      RECT client;
      GetClientRect(window, &client);
      int x = GET_X_LPARAM(l), y = GET_Y_LPARAM(l);
      // Letting go outside the button cancels the press; the parent hears nothing.
      if (x >= 0 && y >= 0 && x < client.right && y < client.bottom) Click(window);
      return 0;
    }
    case WM_CAPTURECHANGED:
      // Capture was lost in the middle of a press, so the button comes up again without a click.
      if (StateOf(window).tracking) {
        Change(window, [](ButtonState& b) {
          b.tracking = false;
          b.pushed = false;
        });
      }
      return 0;
    case WM_KEYDOWN:
      // Key repeat only sets pushed again; the click waits for the key to come up.
      if (w == VK_SPACE) Change(window, [](ButtonState& b) { b.pushed = true; });
      return 0;
    case WM_KEYUP:
      // Needs the press to have been seen here, so a space bar pressed elsewhere and released on
      // this button does not click it.
      if (w == VK_SPACE && StateOf(window).pushed) {
        Change(window, [](ButtonState& b) { b.pushed = false; });
        Click(window);
      }
      return 0;
    // Tells the dialog code which buttons can take or give up the default frame; check boxes
    // answer DLGC_BUTTON alone and stay out of that exchange.
    case WM_GETDLGCODE: {
      const DWORD type = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)) & BS_TYPEMASK;
      if (type == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (type == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      return DLGC_BUTTON;
    }
    case WM_SETFOCUS:
      Change(window, [](ButtonState& b) { b.focused = true; });
      return 0;
    case WM_KILLFOCUS:
      Change(window, [](ButtonState& b) { b.focused = false; });
      return 0;
    case WM_ENABLE:
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    case WM_SETTEXT: {
      // Runs first so that the new text is stored before the repaint that shows it.
      LRESULT result = DefWindowProcW(window, message, w, l);
      InvalidateRect(window, nullptr, FALSE);
      return result;
    }
    case WM_NCDESTROY:
      // Without this the entry would outlive the window, and a later button given the same handle
      // value would inherit its state.
      Buttons().Forget(window);
      return 0;
    default:
      return DefWindowProcW(window, message, w, l);
  }
}

// --- Message boxes ---

struct BoxButton {
  // Serves as the child window's control ID and as the value MessageBoxW returns.
  int id;
  const char16_t* text;
};

// All that one message box needs while it is up. It lives in MessageBoxW's frame, and BoxProc
// reaches it through a pointer in the window's user data, so it must not be moved while the dialog
// runs.
struct BoxSpec {
  std::u16string caption;
  std::u16string text;
  UINT type = 0;
  HWND owner = nullptr;
  std::vector<BoxButton> buttons;
  int default_id = IDOK;
  // Laid out in WM_INITDIALOG.
  HFONT font = nullptr;
  std::vector<std::u16string> lines;
  int line_height = 0;
  int text_x = 0;
  int text_y = 0;
};

// Lists the buttons from left to right, the order the MB_DEFBUTTON flags count in. The list is
// never empty, which MessageBoxW relies on when it subtracts one from its size.
std::vector<BoxButton> ButtonsOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
      return {{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}};
    case MB_ABORTRETRYIGNORE:
      return {{IDABORT, u"&Abort"}, {IDRETRY, u"&Retry"}, {IDIGNORE, u"&Ignore"}};
    case MB_YESNOCANCEL:
      return {{IDYES, u"&Yes"}, {IDNO, u"&No"}, {IDCANCEL, u"Cancel"}};
    case MB_YESNO:
      return {{IDYES, u"&Yes"}, {IDNO, u"&No"}};
    case MB_RETRYCANCEL:
      return {{IDRETRY, u"&Retry"}, {IDCANCEL, u"Cancel"}};
    case MB_CANCELTRYCONTINUE:
      return {{IDCANCEL, u"Cancel"}, {IDTRYAGAIN, u"&Try Again"}, {IDCONTINUE, u"&Continue"}};
    default:
      return {{IDOK, u"OK"}};
  }
}

constexpr UINT_PTR kHookTimer = 0x4D42;

// One process-wide object, shared by MessageBoxW, BoxProc and the testing functions at the end.
ShownDialogs<platform::MessageBoxRecord>& Boxes() {
  static ShownDialogs<platform::MessageBoxRecord> boxes;
  return boxes;
}

// Layout and painting both take their measures from these three functions, which keeps the drawn
// bands in line with the placed buttons.
int CaptionHeight() { return Scaled(28); }
int Margin() { return Scaled(20); }
int BandHeight() { return Scaled(44); }

// Wraps the text at `width` pixels with the font selected in `dc`.
std::vector<std::u16string> WrapText(HDC dc, const std::u16string& text, int width) {
  std::vector<std::u16string> lines;
  auto measure = [dc](const std::u16string& s) {
    SIZE size{};
    GetTextExtentPoint32W(dc, s.c_str(), static_cast<int>(s.size()), &size);
    return static_cast<int>(size.cx);
  };
  std::size_t start = 0;
  // Start may equal the size, so empty text still gives one empty line and a trailing line feed
  // gives an empty last line.
  while (start <= text.size()) {
    std::size_t end = text.find(u'\n', start);
    std::u16string paragraph = text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
    // Text with CR LF line ends loses the CR here, as the split is made at the LF alone.
    if (!paragraph.empty() && paragraph.back() == u'\r') paragraph.pop_back();
    std::u16string line;
    std::size_t at = 0;
    while (at <= paragraph.size()) {
      std::size_t space = paragraph.find(u' ', at);
      std::u16string word = paragraph.substr(at, space == std::u16string::npos ? std::u16string::npos : space - at);
      // An empty line takes the word without a space before it, so spaces at the start of a
      // paragraph are dropped.
      std::u16string candidate = line.empty() ? word : line + u" " + word;
      // With a width of 360, words 200 and 150 wide and a 5-wide space fill 355 and stay together;
      // a further word of 100 would make 460 and starts a new line. A word wider than the limit
      // gets a line to itself and is not broken.
      if (!line.empty() && measure(candidate) > width) {
        lines.push_back(line);
        line = word;
      } else {
        line = candidate;
      }
      if (space == std::u16string::npos) break;
      at = space + 1;
    }
    lines.push_back(line);
    if (end == std::u16string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Measures the text, sizes and centres the box, then creates the buttons. PaintBox later draws
// from the lines and positions stored in spec.
void LayOutBox(HWND box, BoxSpec* spec) {
  LOGFONTW logical{};
  // Negative means character height rather than cell height; 9 points at 96 dots per inch gives
  // -12.
  logical.lfHeight = -MulDiv(9, platform::ScreenDpiY(), 72);
  logical.lfWeight = FW_NORMAL;
  const char16_t face[] = u"Segoe UI";
  // Copies the eight characters without a terminator; the zeroed structure supplies it.
  std::copy(face, face + 8, logical.lfFaceName);
  // Kept in spec because painting and the buttons go on using it; MessageBoxW deletes it once the
  // dialog is over.
  spec->font = CreateFontIndirectW(&logical);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, spec->font);
  spec->lines = WrapText(dc, spec->text, Scaled(360));
  int text_width = 0;
  for (const auto& line : spec->lines) {
    SIZE size{};
    GetTextExtentPoint32W(dc, line.c_str(), static_cast<int>(line.size()), &size);
    text_width = std::max(text_width, static_cast<int>(size.cx));
    spec->line_height = static_cast<int>(size.cy);
  }
  SIZE caption{};
  GetTextExtentPoint32W(dc, spec->caption.c_str(), static_cast<int>(spec->caption.size()), &caption);
  // The font has to leave the dc before the dc is deleted, as it is still needed afterwards.
  SelectObject(dc, old);
  DeleteDC(dc);

  const int icon = (spec->type & MB_ICONMASK) != 0 ? Scaled(32) : 0;
  spec->text_x = Margin() + (icon > 0 ? icon + Scaled(12) : 0);
  const int lines_height = static_cast<int>(spec->lines.size()) * spec->line_height;
  const int content = std::max(icon, lines_height);
  spec->text_y = CaptionHeight() + Margin() + (content - lines_height) / 2;
  const int button_width = Scaled(80), button_height = Scaled(26), gap = Scaled(8);
  const int n = static_cast<int>(spec->buttons.size());
  const int buttons = n * button_width + (n - 1) * gap;
  // The widest of text, button row and caption wins, each with its margins, but never less than
  // the scaled 240.
  const int width = std::max({spec->text_x + text_width + Margin(), buttons + 2 * Margin(),
                              static_cast<int>(caption.cx) + 2 * Scaled(10), Scaled(240)});
  const int height = CaptionHeight() + Margin() + content + Margin() + BandHeight();
  RECT around{0, 0, platform::ScreenWidth(), platform::ScreenHeight()};
  // The box is centred over its owner, or over the screen when it has none.
  if (spec->owner != nullptr) GetWindowRect(spec->owner, &around);
  SetWindowPos(box, nullptr, around.left + (around.right - around.left - width) / 2,
               around.top + (around.bottom - around.top - height) / 2, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  for (int i = 0; i < n; ++i) {
    const BoxButton& b = spec->buttons[static_cast<std::size_t>(i)];
    DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (b.id == spec->default_id ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    // The row is aligned to the right. With unscaled sizes, a width of 400 and two buttons, the
    // row is 168 wide, so they start at 212 and 300 and the last ends at 380, one margin from the
    // edge.
    HWND button = CreateWindowExW(0, u"BUTTON", b.text, style, width - Margin() - buttons + i * (button_width + gap),
                                  height - BandHeight() + (BandHeight() - button_height) / 2, button_width, button_height,
                                  box, reinterpret_cast<HMENU>(static_cast<INT_PTR>(b.id)), nullptr, nullptr);
    SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(spec->font), 0);
    if (b.id == spec->default_id) SetFocus(button);
  }
}

void DrawIcon(cairo_t* cr, UINT icon, double x, double y, double size) {
  // The shapes are given on a 32 by 32 grid, and u turns those units into pixels.
  const double u = size / 32.0;
  auto stroke = [&](double x0, double y0, double x1, double y1, double width) {
    cairo_set_line_width(cr, width * u);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, x + x0 * u, y + y0 * u);
    cairo_line_to(cr, x + x1 * u, y + y1 * u);
    cairo_stroke(cr);
  };
  auto dot = [&](double cx, double cy, double r) {
    cairo_arc(cr, x + cx * u, y + cy * u, r * u, 0, 2 * M_PI);
    cairo_fill(cr);
  };
  if (icon == MB_ICONWARNING) {
    SetSource(cr, RGB(255, 200, 0));
    cairo_move_to(cr, x + 16 * u, y + 2 * u);
    cairo_line_to(cr, x + 31 * u, y + 29 * u);
    cairo_line_to(cr, x + 1 * u, y + 29 * u);
    cairo_close_path(cr);
    cairo_fill(cr);
    SetSource(cr, RGB(0, 0, 0));
    stroke(16, 11, 16, 19, 3.4);
    dot(16, 24.5, 1.9);
    return;
  }
  // The other icons share a disc, red for an error and blue for the rest, with a white sign on
  // top.
  SetSource(cr, icon == MB_ICONERROR ? RGB(232, 17, 35) : RGB(0, 103, 192));
  dot(16, 16, 15.5);
  SetSource(cr, RGB(255, 255, 255));
  if (icon == MB_ICONERROR) {
    stroke(10.5, 10.5, 21.5, 21.5, 3.4);
    stroke(21.5, 10.5, 10.5, 21.5, 3.4);
  } else if (icon == MB_ICONINFORMATION) {
    dot(16, 9.5, 2.2);
    stroke(16, 14.5, 16, 24, 3.6);
  } else {
    cairo_set_line_width(cr, 3.2 * u);
    // Angles grow clockwise on the screen, so the hook starts at the left, passes over the top and
    // ends at the lower right, where the short stroke joins it.
    cairo_arc(cr, x + 16 * u, y + 12.5 * u, 5 * u, M_PI, 2.4 * M_PI);
    cairo_stroke(cr);
    stroke(17.5, 16.5, 16, 19.5, 3.2);
    dot(16, 24.5, 1.9);
  }
}

void PaintBox(HWND box, const BoxSpec& spec) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(box, &paint);
  if (dc == nullptr) return;
  RECT client;
  GetClientRect(box, &client);
  const int width = client.right, height = client.bottom;
  const UINT icon = spec.type & MB_ICONMASK;
  DrawOn(dc, [&](cairo_t* cr) {
    DrawDialogFace(cr, width, height, CaptionHeight(), BandHeight());
    // Same corner and size that LayOutBox allowed for when it moved the text to the right.
    if (icon != 0) DrawIcon(cr, icon, Margin(), CaptionHeight() + Margin(), Scaled(32));
  });
  HGDIOBJ old = SelectObject(dc, spec.font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  SIZE caption{};
  GetTextExtentPoint32W(dc, spec.caption.c_str(), static_cast<int>(spec.caption.size()), &caption);
  TextOutW(dc, Scaled(10), (CaptionHeight() - caption.cy) / 2, spec.caption.c_str(), static_cast<int>(spec.caption.size()));
  int y = spec.text_y;
  for (const auto& line : spec.lines) {
    TextOutW(dc, spec.text_x, y, line.c_str(), static_cast<int>(line.size()));
    y += spec.line_height;
  }
  SelectObject(dc, old);
  EndPaint(box, &paint);
}

bool HasButton(const BoxSpec& spec, int id) {
  for (const BoxButton& b : spec.buttons) {
    if (b.id == id) return true;
  }
  return false;
}

INT_PTR CALLBACK BoxProc(HWND box, UINT message, WPARAM w, LPARAM l) {
  // Null until WM_INITDIALOG has stored it, so the cases that use it test it first.
  auto* spec = reinterpret_cast<BoxSpec*>(GetWindowLongPtrW(box, GWLP_USERDATA));
  switch (message) {
    case WM_INITDIALOG:
      // Stored before the layout, because moving the box and creating its buttons can send
      // messages back to this procedure.
      SetWindowLongPtrW(box, GWLP_USERDATA, l);
      LayOutBox(box, reinterpret_cast<BoxSpec*>(l));
      // FALSE keeps the focus that LayOutBox gave to the default button; TRUE would let the dialog
      // code choose the first tab stop.
      return FALSE;
    case WM_SHOWWINDOW:
      Boxes().ArmHook(box, w, kHookTimer);
      return FALSE;
    case WM_TIMER:
      return Boxes().RunHook(box, w, kHookTimer);
    case WM_PAINT:
      if (spec != nullptr) PaintBox(box, *spec);
      return TRUE;
    case WM_COMMAND:
      // Only buttons the box shows can end it: the Escape key sends IDCANCEL even to a Yes/No box,
      // where it is dropped.
      if (spec != nullptr && HasButton(*spec, LOWORD(w))) EndDialog(box, LOWORD(w));
      return TRUE;
    case WM_CLOSE:
      // Closing answers Cancel, or OK for a box whose only button it is.
      if (spec != nullptr && HasButton(*spec, IDCANCEL)) {
        EndDialog(box, IDCANCEL);
      } else if (spec != nullptr && spec->buttons.size() == 1) {
        EndDialog(box, spec->buttons.front().id);
      }
      // A box with several buttons and no Cancel, such as Yes/No, matches neither case and stays
      // open.
      return TRUE;
    default:
      return FALSE;
  }
}


}  // namespace
}  // namespace platform::window_internal

using namespace platform::window_internal;

// Checks the structure and logs the request but registers nothing; ControlClassLocked makes the
// system classes when they are looked up.
BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  if (init == nullptr || init->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
    platform::SetLastErrorInternal(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  char flags[16];
  std::snprintf(flags, sizeof flags, "0x%X", static_cast<unsigned>(init->dwICC));
  platform::LayerLog(std::string("InitCommonControlsEx: classes ") + flags + " (not served beyond this layer's controls)");
  return TRUE;
}

// Fills a BoxSpec, gets an answer either from the modal dialog or straight from the default
// button, and notes the result in the journal.
int WINAPI MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  BoxSpec spec;
  spec.caption = caption != nullptr ? caption : u"Error";
  spec.text = text != nullptr ? text : u"";
  spec.type = type;
  // The desktop counts as no owner, so the box is centred on the screen; the journal still records
  // the handle the caller passed.
  spec.owner = owner == GetDesktopWindow() ? nullptr : owner;
  if (spec.owner != nullptr && !IsWindow(spec.owner)) {
    platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  spec.buttons = ButtonsOf(type);
  std::size_t default_index = (type & MB_DEFMASK) == MB_DEFBUTTON3 ? 2 : (type & MB_DEFMASK) == MB_DEFBUTTON2 ? 1 : 0;
  // Clamped to the last button: MB_YESNO with MB_DEFBUTTON3 asks for index 2, gets 1 and so
  // defaults to No.
  spec.default_id = spec.buttons[std::min(default_index, spec.buttons.size() - 1)].id;
  int answer;
  // With no way to get an answer, a modal loop would never end, so the text goes to stderr and the
  // default button is taken.
  if (!Boxes().CanBeAnswered()) {
    std::fprintf(stderr, "%s: %s\n", platform::ToUtf8(spec.caption).c_str(), platform::ToUtf8(spec.text).c_str());
    answer = spec.default_id;
  } else {
    // Held in a local because RunDialogBox is given a bare pointer into it.
    std::vector<WORD> dialog = ModalDialogTemplate(spec.caption, (spec.type & MB_TOPMOST) != 0 ? WS_EX_TOPMOST : 0);
    answer = static_cast<int>(RunDialogBox(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(dialog.data()), spec.owner,
                                                      BoxProc, reinterpret_cast<LPARAM>(&spec)));
    // Safe to delete only now that the dialog and its buttons are done with it; it is null if
    // WM_INITDIALOG never ran.
    if (spec.font != nullptr) DeleteObject(spec.font);
    // The button IDs are all positive, so zero or less means the dialog failed; it is returned as
    // 0 and not noted in the journal.
    if (answer <= 0) return 0;
  }
  Boxes().Note(platform::MessageBoxRecord{spec.caption, spec.text, type, owner, answer});
  return answer;
}

BOOL WINAPI DrawFocusRect(HDC dc, const RECT* rect) {
  if (rect == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  const COLORREF colour = GetTextColor(dc);
  DrawOn(dc, [&](cairo_t* cr) {
    SetSource(cr, colour);
    cairo_set_line_width(cr, 1.0);
    // One pixel drawn and one left out, which gives the dotted look.
    const double dash = 1.0;
    cairo_set_dash(cr, &dash, 1, 0);
    // The half pixel puts a line one pixel wide on the middle of a pixel row. A rectangle from 3
    // to 97 is drawn from 3.5 to 96.5, so it covers pixels 3 to 96 and stays inside the exclusive
    // right edge.
    cairo_rectangle(cr, rect->left + 0.5, rect->top + 0.5, rect->right - rect->left - 1.0, rect->bottom - rect->top - 1.0);
    cairo_stroke(cr);
  });
  return TRUE;
}

namespace platform {

std::vector<MessageBoxRecord> MessageBoxJournalForTesting() { return window_internal::Boxes().Journal(); }

// The journal is shared by the whole process, so a test that counts boxes must first drop what
// earlier ones left.
void ClearMessageBoxJournalForTesting() { window_internal::Boxes().ClearJournal(); }

void SetMessageBoxHookForTesting(std::function<void(HWND box)> hook) { window_internal::Boxes().SetHook(std::move(hook)); }

}  // namespace platform
