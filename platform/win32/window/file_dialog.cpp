// The common save-file dialog: the chooser, its file-name field, the checks
// of the name typed, and the answer written back into the caller's record.
#include "platform/win32/window/file_dialog.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/base/path_chars.h"
#include "platform/base/utf.h"
#include "platform/win32/files/directory.h"
#include "platform/win32/files/file.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/host_error.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/modules/system_modules.h"
#include "platform/win32/processes/process_settings.h"
#include "platform/win32/window/control_drawing.h"
#include "platform/win32/window/controls.h"
#include "platform/win32/window/gdi_text.h"
#include "platform/win32/window/shown_dialogs.h"
#include "platform/win32/window/window_surface.h"

namespace platform::window_internal::chooser {
namespace {

constexpr char16_t kFieldClass[] = u"SaveChooserFileName";
constexpr UINT_PTR kChooserHookTimer = 0x4644;
constexpr COLORREF kFieldBorder = RGB(122, 122, 122);

// The flags whose behaviour this chooser does not have.
constexpr DWORD kUnservedFlags = OFN_READONLY | OFN_SHOWHELP | OFN_ENABLETEMPLATE | OFN_ENABLETEMPLATEHANDLE |
                                 OFN_NOVALIDATE | OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST | OFN_CREATEPROMPT |
                                 OFN_NOREADONLYRETURN | OFN_ENABLEINCLUDENOTIFY;

// Kept per thread, so a dialog that fails on one thread does not change what CommDlgExtendedError
// reports on another. Run sets it to 0 on entry, which is why a cancelled dialog, returning FALSE
// without going through Failed, reads as no error.
thread_local DWORD t_extended_error = 0;

// A function-local static is built on first use and its initialisation is guarded by the language,
// so the test functions below may reach it before a chooser has been shown.
ShownDialogs<platform::FileDialogRecord>& Choosers() {
  static ShownDialogs<platform::FileDialogRecord> choosers;
  return choosers;
}

// These three are functions rather than constants because Scaled is applied on use. Layout,
// painting and hit testing call the same ones, so the controls, the drawn face and the close box
// agree.
int ChooserCaptionHeight() { return Scaled(28); }
int ChooserMargin() { return Scaled(16); }
int ChooserBandHeight() { return Scaled(44); }


// --- The file-name field ---
//
// The least text field the chooser needs: it shows its text (the end of it
// when it is wider than the field), starts with all of it selected so that
// typing replaces it, appends the characters typed and removes the last one
// on a backspace. Tab, Enter and Escape act for the chooser.

struct FieldState {
  // Selection is all or nothing: there is no partial range and no caret position, so editing
  // happens at the end of the text.
  bool all_selected = false;
  bool focused = false;
  // Borrowed from whoever sent WM_SETFONT and not deleted by the field. While it is null,
  // DrawField uses the stock system font.
  HGDIOBJ font = nullptr;
};

// State is keyed by the field's window handle. FieldProc creates the entry's first content in
// WM_CREATE and drops it in WM_NCDESTROY, so a handle value used again later does not inherit old
// state.
ControlStates<FieldState>& Fields() {
  static ControlStates<FieldState> fields;
  return fields;
}

// Tab moves the focus on (back with shift), Enter presses the control's
// button (Save from the field), Escape cancels.
bool HandleChooserKey(HWND control, WPARAM key, bool is_field) {
  // Returns true when the key was consumed. The button procedure then keeps it from the system's
  // button code, while the field ignores the result because it has no other use for key-down
  // messages.
  HWND chooser = GetParent(control);
  if (key == VK_TAB) {
    // The high bit of GetKeyState means the key is down; the low bit is only a toggle and has to
    // be masked out.
    const bool back = (GetKeyState(static_cast<int>(VK_SHIFT)) & 0x8000) != 0;
    if (HWND next = GetNextDlgTabItem(chooser, control, back ? TRUE : FALSE)) SetFocus(next);
    return true;
  }
  if (key == VK_RETURN) {
    // The field has no button of its own, so it stands in for IDOK. A focused button sends its own
    // id, so Enter on Cancel cancels instead of saving.
    int id = is_field ? IDOK : GetDlgCtrlID(control);
    SendMessageW(chooser, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
    return true;
  }
  if (key == VK_ESCAPE) {
    SendMessageW(chooser, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return true;
  }
  return false;
}

// Draws the whole field from its stored state, for WM_PAINT and WM_PRINTCLIENT alike. The text
// starts at the padding or, when too wide, is shifted left: with width 200, padding 4 and text 250
// wide, x is min(4, 200 - 4 - 250) = -54, so the text ends at 196, just inside the right padding.
void DrawField(HWND field, HDC dc) {
  RECT client{};
  GetClientRect(field, &client);
  const int width = client.right, height = client.bottom;
  const FieldState state = Fields().Copy(field);
  const std::u16string text = TextOfWindow(field);
  HGDIOBJ old_font = SelectObject(dc, state.font != nullptr ? state.font : GetStockObject(SYSTEM_FONT));
  SIZE extent{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
  const int pad = Scaled(4);
  // Text wider than the field is shown by its end, where the caret is.
  const int x = std::min(pad, width - pad - static_cast<int>(extent.cx));
  const int y = (height - static_cast<int>(extent.cy)) / 2;
  // Empty text has nothing to highlight, so a focused empty field shows the caret even while
  // all_selected is set.
  const bool highlighted = state.focused && state.all_selected && !text.empty();
  DrawOn(dc, [&](cairo_t* cr) {
    // The border is the one-pixel rim left visible when the second rectangle covers the inside.
    // These fills have to come before TextOutW, or they would paint over the text.
    FillRectangle(cr, 0, 0, width, height, kFieldBorder);
    FillRectangle(cr, 1, 1, width - 2, height - 2, GetSysColor(COLOR_WINDOW));
    if (highlighted) FillRectangle(cr, x, y, extent.cx, extent.cy, GetSysColor(COLOR_HIGHLIGHT));
  });
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(highlighted ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  TextOutW(dc, x, y, text.c_str(), static_cast<int>(text.size()));
  // The caret is a static one-pixel bar after the last character. It gives way to the highlight,
  // because typing then replaces the text rather than adding to its end.
  if (state.focused && !highlighted) {
    DrawOn(dc, [&](cairo_t* cr) { FillRectangle(cr, x + extent.cx, y, 1, extent.cy, GetSysColor(COLOR_WINDOWTEXT)); });
  }
  // The old font goes back because the DC belongs to the caller and the selected font is not the
  // field's to keep in use.
  SelectObject(dc, old_font);
}

// Goes straight to DefWindowProcW to store the text. Setting it through the window would send
// WM_SETTEXT to FieldProc, which calls this function, and recurse without end. Any replacement
// also ends the initial selection, so characters typed afterwards are appended.
void ReplaceFieldText(HWND field, const std::u16string& text) {
  DefWindowProcW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  Fields().Update(field, [](FieldState& f) { f.all_selected = false; });
  InvalidateRect(field, nullptr, FALSE);
}

void TypeIntoField(HWND field, char16_t c) {
  // With everything selected the old text is treated as already gone: a typed character becomes
  // the whole text, and a backspace clears the field.
  const bool replace = Fields().Copy(field).all_selected;
  std::u16string text = replace ? std::u16string() : TextOfWindow(field);
  if (c == u'\b') {
    // Text is UTF-16, so a character such as U+1F600 is stored as D83D DE00. The first pop removes
    // DE00; the check that follows sees D83D left at the end and removes it too, so no half of a
    // pair stays behind.
    if (!text.empty()) text.pop_back();
    // A character beyond the first plane goes as a whole.
    if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) text.pop_back();
  } else if (c >= 0x20 && c != 0x7F) {
    // A character outside the first plane arrives as two WM_CHAR messages, one per surrogate, and
    // each half is appended as it comes.
    text.push_back(c);
  } else {
    // Enter, Escape and Tab came as keys already.
    return;
  }
  ReplaceFieldText(field, text);
}

LRESULT CALLBACK FieldProc(HWND field, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_CREATE:
      // The initial text comes from CreateWindowExW and not through WM_SETTEXT, so
      // ReplaceFieldText does not run for it and the proposed name stays selected until the first
      // edit.
      Fields().Update(field, [](FieldState& f) { f.all_selected = true; });
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      if (HDC dc = BeginPaint(field, &paint)) {
        DrawField(field, dc);
        EndPaint(field, &paint);
      }
      return 0;
    }
    case WM_PRINTCLIENT:
      DrawField(field, reinterpret_cast<HDC>(w));
      return 0;
    case WM_ERASEBKGND:
      // Claims the background is erased. DrawField fills the entire client area itself, so a
      // separate erase would only add flicker.
      return 1;
    case WM_SETFONT:
      Fields().Update(field, [w](FieldState& f) { f.font = reinterpret_cast<HGDIOBJ>(w); });
      InvalidateRect(field, nullptr, FALSE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(Fields().Copy(field).font);
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      Fields().Update(field, [message](FieldState& f) { f.focused = message == WM_SETFOCUS; });
      InvalidateRect(field, nullptr, FALSE);
      return 0;
    case WM_LBUTTONDOWN:
      SetFocus(field);
      return 0;
    case WM_KEYDOWN:
      // The key is finished with here whether or not it was handled. Printable characters and
      // backspace reach the field separately, as WM_CHAR.
      HandleChooserKey(field, w, true);
      return 0;
    case WM_CHAR:
      TypeIntoField(field, static_cast<char16_t>(w));
      return 0;
    case WM_SETTEXT:
      // A null text pointer is treated as an empty string, since the u16string built from it could
      // not be made from null.
      ReplaceFieldText(field, reinterpret_cast<LPCWSTR>(l) != nullptr ? reinterpret_cast<LPCWSTR>(l) : u"");
      return TRUE;
    case WM_NCDESTROY:
      Fields().Forget(field);
      return 0;
    default:
      return DefWindowProcW(field, message, w, l);
  }
}

void EnsureFieldClass() {
  // The static runs the registration once per process, however many choosers are opened;
  // registering the same class name a second time would fail.
  static const ATOM atom = [] {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = FieldProc;
    c.lpszClassName = kFieldClass;
    return RegisterClassExW(&c);
  }();
  (void)atom;
}

// The chooser's buttons are the system's, with the chooser's keys on top.
WNDPROC SystemButtonProcedure() {
  // Looks up the system's button class once. Since the buttons are of that one class, their
  // original procedure need not be stored per window when MakeButton replaces it.
  static const WNDPROC procedure = [] {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    GetClassInfoExW(nullptr, u"BUTTON", &c);
    return c.lpfnWndProc;
  }();
  return procedure;
}

LRESULT CALLBACK ChooserButtonProc(HWND button, UINT message, WPARAM w, LPARAM l) {
  // Tab, Enter and Escape stop here on key-down. Everything else, including Space and the mouse,
  // keeps the system button's behaviour.
  if (message == WM_KEYDOWN && HandleChooserKey(button, w, false)) return 0;
  return CallWindowProcW(SystemButtonProcedure(), button, message, w, l);
}

// --- The chooser ---

struct Chooser {
  // The caller's record, borrowed for the length of the modal call. TrySave reads its flags and
  // default extension from here; the result is written back by Answer after the dialog has closed.
  OPENFILENAMEW* record = nullptr;
  // Opening a file that is there rather than saving one.
  bool open = false;
  HWND owner = nullptr;
  std::u16string caption;
  // The folder shown and the base for names typed without a drive or share. It is fixed before the
  // dialog opens, and TrySave does not change it.
  std::u16string folder;
  std::u16string initial_name;
  // Laid out in WM_INITDIALOG.
  HFONT font = nullptr;
  HWND field = nullptr;
  int line_height = 0;
  int label_width = 0;
  int folder_y = 0;
  int name_y = 0;
  int field_height = 0;
  std::u16string folder_line;
  // The full path chosen, and whether the name typed ended in "." (which
  // Windows drops from the path but reports as no extension).
  std::u16string chosen;
  bool typed_final_dot = false;
};

const char16_t kSaveInLabel[] = u"Save in:";
const char16_t kLookInLabel[] = u"Look in:";

const char16_t* FolderLabel(const Chooser& spec) { return spec.open ? kLookInLabel : kSaveInLabel; }
const char16_t kFileNameLabel[] = u"File name:";

// Measures with the font currently selected into the DC, so callers select the chooser's font
// first. The height is stored only when a pointer is given.
int TextWidth(HDC dc, const std::u16string& text, int* height = nullptr) {
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  if (height != nullptr) *height = static_cast<int>(size.cy);
  return static_cast<int>(size.cx);
}

// The hidden child dialog that an explorer-style hook runs on: the record
// travels in WM_INITDIALOG's lParam and stays in DWLP_USER.
INT_PTR CALLBACK HookChildProc(HWND child, UINT message, WPARAM w, LPARAM l) {
  // Messages that arrive before WM_INITDIALOG find DWLP_USER still zero, so the null check below
  // answers them with FALSE and the hook does not see them.
  if (message == WM_INITDIALOG) SetWindowLongPtrW(child, DWLP_USER, l);
  auto* record = reinterpret_cast<OPENFILENAMEW*>(GetWindowLongPtrW(child, DWLP_USER));
  if (record == nullptr || record->lpfnHook == nullptr) return FALSE;
  return static_cast<INT_PTR>(record->lpfnHook(child, message, w, l));
}

// Without OFN_EXPLORER the hook is called once, directly on the chooser, and its return value is
// ignored. With it, a child dialog is created whose procedure forwards messages to the hook.
void CallProgramHook(HWND chooser, Chooser* spec) {
  OPENFILENAMEW* record = spec->record;
  if ((record->Flags & OFN_ENABLEHOOK) == 0 || record->lpfnHook == nullptr) return;
  if ((record->Flags & OFN_EXPLORER) == 0) {
    record->lpfnHook(chooser, WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(record));
    return;
  }
  const DWORD style = WS_CHILD;
  // A dialog template built in memory as WORDs: the style split low half first (0x0000, 0x4000 for
  // WS_CHILD), then zeros for the extended style, item count, position and size, and for no menu,
  // the default class and an empty title. Without WS_VISIBLE in the style the child stays hidden.
  std::vector<WORD> t = {static_cast<WORD>(style & 0xFFFF), static_cast<WORD>(style >> 16), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(t.data()), chooser, HookChildProc,
                             reinterpret_cast<LPARAM>(record));
}

void MakeButton(HWND chooser, const Chooser* spec, int id, const char16_t* text, DWORD type, int x, int y, int width,
                int height) {
  HWND button = CreateWindowExW(0, u"BUTTON", text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | type, x, y, width, height, chooser,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(spec->font), 0);
  // Replaces the procedure after creation, so the button is already set up by the system's code
  // before the chooser's key handling is put in front of it.
  SetWindowLongPtrW(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ChooserButtonProc));
}

// Creates the font, measures the labels and caption with it, and derives the positions from top to
// bottom. With unscaled sizes and a line height of 15: folder_y = 28 + 16 = 44, name_y = 44 + 15 +
// 12 = 71, field height max(24, 21) = 24, and total height 71 + 24 + 16 + 44 = 155. PaintChooser
// reads these same members.
void LayOutChooser(HWND chooser, Chooser* spec) {
  LOGFONTW logical{};
  // Nine points at the screen's density; at 96 DPI this is -12. The negative sign asks for
  // character height rather than cell height.
  logical.lfHeight = -MulDiv(9, platform::ScreenDpiY(), 72);
  logical.lfWeight = FW_NORMAL;
  const char16_t face[] = u"Segoe UI";
  // Copies the eight characters without the terminator, which is already there because the
  // structure was zero-initialised.
  std::copy(face, face + 8, logical.lfFaceName);
  spec->font = CreateFontIndirectW(&logical);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, spec->font);
  spec->label_width = std::max(TextWidth(dc, FolderLabel(*spec), &spec->line_height), TextWidth(dc, kFileNameLabel));
  const int caption_width = TextWidth(dc, spec->caption);
  // The font is deselected before the DC goes, since it lives on: the controls and PaintChooser
  // use it until Run deletes it.
  SelectObject(dc, old);
  DeleteDC(dc);

  const int margin = ChooserMargin();
  // A long caption widens the window beyond the usual minimum, leaving room for the close box and
  // the padding on both sides.
  const int width = std::max(Scaled(460), caption_width + ChooserCaptionHeight() + 2 * Scaled(10));
  spec->field_height = std::max(Scaled(24), spec->line_height + Scaled(6));
  spec->folder_y = ChooserCaptionHeight() + margin;
  spec->name_y = spec->folder_y + spec->line_height + Scaled(12);
  const int height = spec->name_y + spec->field_height + margin + ChooserBandHeight();
  // Centres over the owner, or over the screen without one. An owner from x = 100 to 900 and a
  // width of 460 give 100 + (800 - 460) / 2 = 270. The position is not clamped to the screen.
  RECT around{0, 0, platform::ScreenWidth(), platform::ScreenHeight()};
  if (spec->owner != nullptr) GetWindowRect(spec->owner, &around);
  SetWindowPos(chooser, nullptr, around.left + (around.right - around.left - width) / 2,
               around.top + (around.bottom - around.top - height) / 2, width, height, SWP_NOZORDER | SWP_NOACTIVATE);

  EnsureFieldClass();
  const int field_x = margin + spec->label_width + Scaled(8);
  spec->field = CreateWindowExW(0, kFieldClass, spec->initial_name.c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP, field_x,
                                spec->name_y, width - margin - field_x, spec->field_height, chooser,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(edt1)), nullptr, nullptr);
  SendMessageW(spec->field, WM_SETFONT, reinterpret_cast<WPARAM>(spec->font), 0);
  const int button_width = Scaled(80), button_height = Scaled(26), gap = Scaled(8);
  // The pair of buttons is aligned to the right margin: for a width of 460, Save starts at 460 -
  // 16 - 160 - 8 = 276 and Cancel at 364, ending at 444.
  const int buttons_x = width - margin - 2 * button_width - gap;
  const int buttons_y = height - ChooserBandHeight() + (ChooserBandHeight() - button_height) / 2;
  MakeButton(chooser, spec, IDOK, spec->open ? u"&Open" : u"&Save", BS_DEFPUSHBUTTON, buttons_x, buttons_y, button_width, button_height);
  MakeButton(chooser, spec, IDCANCEL, u"Cancel", BS_PUSHBUTTON, buttons_x + button_width + gap, buttons_y, button_width,
             button_height);
  // Works together with the FALSE returned from WM_INITDIALOG, which tells the dialog manager to
  // leave the focus where it was put.
  SetFocus(spec->field);
}

// A square in the top right corner, as wide as the caption is high. Painting and hit testing both
// call this, so the cross drawn is the one that can be clicked.
RECT CloseBox(HWND chooser) {
  RECT client{};
  GetClientRect(chooser, &client);
  return RECT{client.right - ChooserCaptionHeight(), 0, client.right, ChooserCaptionHeight()};
}

void PaintChooser(HWND chooser, const Chooser& spec) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(chooser, &paint);
  if (dc == nullptr) return;
  RECT client;
  GetClientRect(chooser, &client);
  const int width = client.right, height = client.bottom;
  const int caption = ChooserCaptionHeight(), band = ChooserBandHeight();
  const RECT close = CloseBox(chooser);
  DrawOn(dc, [&](cairo_t* cr) {
    DrawDialogFace(cr, width, height, caption, band);
    // The caption's close cross.
    const double c = (close.left + close.right) / 2.0, m = caption / 2.0, r = caption / 7.0;
    SetSource(cr, GetSysColor(COLOR_WINDOWTEXT));
    cairo_set_line_width(cr, std::max(1.0, caption / 20.0));
    cairo_move_to(cr, c - r, m - r);
    // Two diagonals about the box's centre. For a caption 28 high the arms reach 4 pixels each way
    // from the middle and the stroke is 1.4 wide.
    cairo_line_to(cr, c + r, m + r);
    cairo_move_to(cr, c + r, m - r);
    cairo_line_to(cr, c - r, m + r);
    cairo_stroke(cr);
  });
  // The texts are drawn after the dialog face, which would otherwise cover them.
  HGDIOBJ old = SelectObject(dc, spec.font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  int text_height = 0;
  TextWidth(dc, spec.caption, &text_height);
  TextOutW(dc, Scaled(10), (caption - text_height) / 2, spec.caption.c_str(), static_cast<int>(spec.caption.size()));
  const int margin = ChooserMargin();
  TextOutW(dc, margin, spec.folder_y, FolderLabel(spec), static_cast<int>(std::char_traits<char16_t>::length(FolderLabel(spec))));
  TextOutW(dc, margin + spec.label_width + Scaled(8), spec.folder_y, spec.folder.c_str(), static_cast<int>(spec.folder.size()));
  // The label is centred on the height of the field beside it: a 15-pixel line next to a 24-pixel
  // field starts 4 pixels below name_y.
  TextOutW(dc, margin, spec.name_y + (spec.field_height - spec.line_height) / 2, kFileNameLabel,
           static_cast<int>(std::char_traits<char16_t>::length(kFileNameLabel)));
  SelectObject(dc, old);
  EndPaint(chooser, &paint);
}

// Shows a message box owned by the chooser and returns the button pressed. The field's text is
// left alone, so the user can correct the name instead of typing it again.
int Warn(HWND chooser, const Chooser& spec, const std::u16string& text, UINT type) {
  int answer = MessageBoxW(chooser, text.c_str(), spec.caption.c_str(), type);
  // The chooser is in front again, as the owner of a box that went.
  SetForegroundWindow(chooser);
  SetFocus(spec.field);
  return answer;
}

// The name typed, in the shown folder unless it is a full path.
std::u16string InFolder(const std::u16string& folder, const std::u16string& typed) {
  // With "C:\logs" shown, "a.txt" becomes "C:\logs\a.txt" and "\a.txt" becomes "C:\a.txt".
  // Anything with a colon in second place, or two leading separators, is passed on unchanged.
  const bool drive = typed.size() >= 2 && typed[1] == u':';
  const bool unc = typed.size() >= 2 && IsPathSeparator(typed[0]) && IsPathSeparator(typed[1]);
  if (drive || unc) return typed;
  if (IsPathSeparator(typed[0])) {
    // The root of the shown folder's drive.
    return folder.size() >= 2 && folder[1] == u':' ? folder.substr(0, 2) + typed : typed;
  }
  return folder + (folder.empty() || IsPathSeparator(folder.back()) ? u"" : u"\\") + typed;
}

// The full, normalised form of a path; empty when it has none. The offset
// of its last component when asked (none for a name ending in a separator:
// empty then too).
std::u16string FullPath(const std::u16string& path, std::size_t* file_offset) {
  // The first call, with no buffer, returns the size including the terminator; the second returns
  // the length without it. A length not below the size means the result no longer fits, for
  // example because the current directory changed in between, and counts as failure.
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return {};
  std::u16string full(size, u'\0');
  LPWSTR file_part = nullptr;
  DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), &file_part);
  if (length == 0 || length >= size) return {};
  if (file_offset != nullptr) {
    if (file_part == nullptr) return {};
    *file_offset = static_cast<std::size_t>(file_part - full.data());
  }
  full.resize(length);
  return full;
}

bool IsFolder(const std::u16string& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::u16string FolderOf(const std::u16string& full, std::size_t file_offset) {
  std::u16string folder = full.substr(0, file_offset);
  // "C:\" keeps its separator, "C:\x\" does not.
  if (folder.size() > 3 && IsPathSeparator(folder.back())) folder.pop_back();
  return folder;
}

// Save: the chooser ends with the full path when the name passes the
// checks; otherwise a message box says why and the chooser stays.
void TrySave(HWND chooser, Chooser* spec) {
  // The checks run in order: a file name is present, the path is valid, the folder exists, the
  // target is not a folder, then the flag-dependent ones. A failed check returns without
  // EndDialog, which leaves the chooser up. An empty field does nothing, not even a message.
  const std::u16string typed = TextOfWindow(spec->field);
  if (typed.empty()) return;
  std::u16string name = typed;
  const std::size_t last_separator = name.find_last_of(u"\\/");
  const std::u16string file_name = last_separator == std::u16string::npos ? name : name.substr(last_separator + 1);
  const OPENFILENAMEW* record = spec->record;
  // The extension is added only if the last component has no dot at all: with "zip", "report"
  // becomes "report.zip", while "report.txt" and "report." stay. Dots in folder names do not
  // count, since file_name starts after the last separator.
  if (!file_name.empty() && file_name.find(u'.') == std::u16string::npos && record->lpstrDefExt != nullptr &&
      *record->lpstrDefExt != 0) {
    name += u".";
    name += record->lpstrDefExt;
  }
  const std::u16string invalid =
      name + u"\nThis file name is not valid. A file name cannot contain the characters < > : \" | ? * "
             u"or control characters.";
  // The name ended in a separator, as in "logs\", so it names no file. Returning here also makes
  // file_name.back() further down valid.
  if (file_name.empty()) {
    Warn(chooser, *spec, invalid, MB_OK | MB_ICONWARNING);
    return;
  }
  // The path functions refuse the names Windows refuses.
  const std::u16string path = InFolder(spec->folder, name);
  std::size_t file_offset = 0;
  const std::u16string full = FullPath(path, &file_offset);
  // The last error has to be read straight after FullPath, before another system call can replace
  // it. It separates a malformed name from a path that could not be resolved for another reason,
  // which is reported as a missing folder below.
  if (full.empty() && GetLastError() == ERROR_INVALID_NAME) {
    Warn(chooser, *spec, invalid, MB_OK | MB_ICONWARNING);
    return;
  }
  // A path on no drive of the machine has no folder either.
  const std::u16string folder = full.empty() ? FolderOf(path, path.find_last_of(u"\\/") + 1) : FolderOf(full, file_offset);
  if (full.empty() || !IsFolder(folder)) {
    Warn(chooser, *spec, folder + u"\nThis folder does not exist.", MB_OK | MB_ICONWARNING);
    return;
  }
  // Read once and used by the three checks that follow; INVALID_FILE_ATTRIBUTES stands for a file
  // that is not there.
  const DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    Warn(chooser, *spec, full + u"\nThis is a folder. Type the name of a file to save.", MB_OK | MB_ICONWARNING);
    return;
  }
  if (spec->open && (record->Flags & OFN_FILEMUSTEXIST) != 0 && attributes == INVALID_FILE_ATTRIBUTES) {
    Warn(chooser, *spec, full.substr(file_offset) + u"\nFile not found.\nCheck the file name and try again.",
         MB_OK | MB_ICONWARNING);
    return;
  }
  // The default answer is to stay: anything but IDYES returns to the chooser with the name still
  // in the field. Opening skips the question, as nothing is replaced.
  if (!spec->open && (record->Flags & OFN_OVERWRITEPROMPT) != 0 && attributes != INVALID_FILE_ATTRIBUTES) {
    const std::u16string shown = full.substr(file_offset);
    if (Warn(chooser, *spec, shown + u" already exists.\nDo you want to replace it?", MB_YESNO | MB_ICONWARNING) != IDYES) {
      return;
    }
  }
  // Set only after the checks have passed; Run reads it when the dialog ends with IDOK. The
  // trailing dot is recorded separately because "notes." resolves to "notes", from which Answer
  // could not tell that it was typed.
  spec->chosen = full;
  spec->typed_final_dot = file_name.back() == u'.';
  EndDialog(chooser, IDOK);
}

INT_PTR CALLBACK ChooserProc(HWND chooser, UINT message, WPARAM w, LPARAM l) {
  // Null until WM_INITDIALOG has stored the pointer, so the painting and command cases test it,
  // and WM_INITDIALOG itself works from lParam.
  auto* spec = reinterpret_cast<Chooser*>(GetWindowLongPtrW(chooser, GWLP_USERDATA));
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(chooser, GWLP_USERDATA, l);
      LayOutChooser(chooser, reinterpret_cast<Chooser*>(l));
      // Follows the layout so that the program's hook can already find and change the controls.
      CallProgramHook(chooser, reinterpret_cast<Chooser*>(l));
      return FALSE;
    case WM_SHOWWINDOW:
      // The timer id is given to both ArmHook and RunHook, and w in WM_TIMER is the id of the
      // timer that fired, so the two calls have to name the same one.
      Choosers().ArmHook(chooser, w, kChooserHookTimer);
      return FALSE;
    case WM_TIMER:
      return Choosers().RunHook(chooser, w, kChooserHookTimer);
    case WM_PAINT:
      if (spec != nullptr) PaintChooser(chooser, *spec);
      return TRUE;
    case WM_LBUTTONDOWN: {
      RECT close = CloseBox(chooser);
      // The casts to short keep the sign of the coordinates; a plain LOWORD would turn -1 into
      // 65535.
      POINT p{static_cast<short>(LOWORD(static_cast<DWORD_PTR>(l))), static_cast<short>(HIWORD(static_cast<DWORD_PTR>(l)))};
      if (p.x >= close.left && p.x < close.right && p.y >= close.top && p.y < close.bottom) {
        PostMessageW(chooser, WM_CLOSE, 0, 0);
      }
      return TRUE;
    }
    case WM_COMMAND:
      if (spec == nullptr) return TRUE;
      if (LOWORD(w) == IDOK) TrySave(chooser, spec);
      if (LOWORD(w) == IDCANCEL) EndDialog(chooser, IDCANCEL);
      return TRUE;
    case WM_CLOSE:
      EndDialog(chooser, IDCANCEL);
      return TRUE;
    default:
      return FALSE;
  }
}

// An initial folder that is missing, empty or cannot be resolved gives way to the current
// directory. Passing no offset lets FullPath accept a path ending in a separator. Whether the
// folder exists is not tested here; TrySave finds that out when a name is submitted.
std::u16string FolderShown(const OPENFILENAMEW& record) {
  std::u16string folder;
  if (record.lpstrInitialDir != nullptr && *record.lpstrInitialDir != 0) folder = FullPath(record.lpstrInitialDir, nullptr);
  if (folder.size() > 3 && IsPathSeparator(folder.back())) folder.pop_back();
  if (folder.empty()) folder = platform::CurrentDirectory();
  return folder;
}

void Note(const platform::FileDialogRecord& entry) { Choosers().Note(entry); }

// Returns FALSE so that a caller can record the code and leave in one statement.
BOOL Failed(DWORD code) {
  t_extended_error = code;
  return FALSE;
}

// Writes the chosen path into the caller's record.
BOOL Answer(OPENFILENAMEW* record, const std::u16string& full, bool typed_final_dot) {
  // Counts the terminator, so a 20-character path needs 21. When it does not fit, the size needed
  // goes into the first character, capped at what 16 bits hold; with nMaxFile 0 nothing is written
  // at all. The rest of the record and the current directory stay as they were.
  const std::size_t needed = full.size() + 1;
  if (needed > record->nMaxFile) {
    if (record->nMaxFile >= 1) record->lpstrFile[0] = static_cast<WCHAR>(std::min<std::size_t>(needed, 0xFFFF));
    return Failed(FNERR_BUFFERTOOSMALL);
  }
  std::copy(full.begin(), full.end(), record->lpstrFile);
  record->lpstrFile[full.size()] = 0;
  // For "C:\logs\report.zip" the file name starts at 8 and its dot is at 6 within it, so
  // nFileOffset is 8 and nFileExtension is 8 + 6 + 1 = 15, the "z". Without a dot the extension
  // offset is the terminator's; after a final dot it is 0.
  const std::size_t file_offset = full.find_last_of(u'\\') + 1;
  const std::u16string file_name = full.substr(file_offset);
  const std::size_t dot = file_name.rfind(u'.');
  record->nFileOffset = static_cast<WORD>(file_offset);
  if (typed_final_dot || (dot != std::u16string::npos && dot + 1 == file_name.size())) {
    record->nFileExtension = 0;
  } else if (dot == std::u16string::npos) {
    record->nFileExtension = static_cast<WORD>(full.size());
  } else {
    record->nFileExtension = static_cast<WORD>(file_offset + dot + 1);
  }
  if (record->lpstrFileTitle != nullptr && record->nMaxFileTitle > 0) {
    // One place is reserved for the terminator, and the test above keeps the subtraction from
    // wrapping. "report.zip" with nMaxFileTitle 7 is cut to "report".
    const std::size_t n = std::min<std::size_t>(file_name.size(), record->nMaxFileTitle - 1);
    std::copy_n(file_name.begin(), n, record->lpstrFileTitle);
    record->lpstrFileTitle[n] = 0;
  }
  if ((record->Flags & OFN_NOCHANGEDIR) == 0) SetCurrentDirectoryW(FolderOf(full, file_offset).c_str());
  t_extended_error = 0;
  return TRUE;
}

// Both exported functions end up here. It validates the record, fills a Chooser on its own stack,
// runs the modal dialog over it, restores the focus and writes the answer. The early returns come
// before anything is shown or journalled.
BOOL Run(OPENFILENAMEW* record, bool open) {
  t_extended_error = 0;
  if (record == nullptr) return Failed(CDERR_INITIALIZATION);
  if (record->lStructSize != sizeof(OPENFILENAMEW) && record->lStructSize != OPENFILENAME_SIZE_VERSION_400W) {
    return Failed(CDERR_STRUCTSIZE);
  }
  if (record->lpstrFile == nullptr) return Failed(CDERR_INITIALIZATION);
  if ((record->Flags & OFN_ENABLEHOOK) != 0 && record->lpfnHook == nullptr) return Failed(CDERR_NOHOOK);
  Chooser spec;
  spec.record = record;
  // A desktop given as owner counts as none, so the chooser is centred on the screen. The journal
  // entry still keeps the handle the caller passed.
  spec.owner = record->hwndOwner == GetDesktopWindow() ? nullptr : record->hwndOwner;
  if (spec.owner != nullptr && !IsWindow(spec.owner)) return Failed(CDERR_DIALOGFAILURE);
  // Opening serves the must-exist check; saving does not look at it.
  const DWORD unserved = open ? kUnservedFlags & ~OFN_FILEMUSTEXIST : kUnservedFlags;
  // Unserved requests are logged, not refused: the dialog goes on without them.
  if ((record->Flags & unserved) != 0 || record->lpstrFilter != nullptr || record->lpstrCustomFilter != nullptr) {
    char line[128];
    std::snprintf(line, sizeof line, "%s: flags 0x%X%s (not served: filters, templates, multiple selection)",
                  open ? "GetOpenFileNameW" : "GetSaveFileNameW", static_cast<unsigned>(record->Flags & unserved),
                  record->lpstrFilter != nullptr || record->lpstrCustomFilter != nullptr ? " and a filter" : "");
    platform::LayerLog(line);
  }
  spec.open = open;
  const char16_t* default_caption = open ? u"Open" : u"Save As";
  spec.caption = record->lpstrTitle != nullptr && *record->lpstrTitle != 0 ? record->lpstrTitle : default_caption;
  spec.folder = FolderShown(*record);
  // The name proposed: what lpstrFile holds within its nMaxFile characters.
  for (DWORD i = 0; i < record->nMaxFile && record->lpstrFile[i] != 0; ++i) spec.initial_name.push_back(record->lpstrFile[i]);

  platform::FileDialogRecord entry;
  entry.owner = record->hwndOwner;
  entry.flags = record->Flags;
  entry.open = open;
  entry.initial_name = spec.initial_name;
  entry.default_extension = record->lpstrDefExt != nullptr ? record->lpstrDefExt : u"";
  entry.folder = spec.folder;

  // The attempt is still journalled, with an empty answer. The extended error is 0 at this point,
  // so the caller sees an ordinary cancel.
  if (!Choosers().CanBeAnswered()) {
    std::fprintf(stderr, "%s: %s\n", platform::ToUtf8(spec.caption).c_str(), platform::ToUtf8(spec.initial_name).c_str());
    Note(entry);
    return FALSE;
  }
  // Taken before the dialog opens, because it moves both. They are restored only if the windows
  // still exist, as one may be destroyed while the chooser is up.
  HWND focus = GetFocus();
  HWND foreground = GetForegroundWindow();
  std::vector<WORD> dialog = ModalDialogTemplate(spec.caption, 0);
  INT_PTR answer = RunDialogBox(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(dialog.data()), spec.owner,
                                           ChooserProc, reinterpret_cast<LPARAM>(&spec));
  // Deleted only once the dialog has ended, because the field, the buttons and the painting use
  // this font while it runs.
  if (spec.font != nullptr) DeleteObject(spec.font);
  if (foreground != nullptr && IsWindow(foreground)) SetForegroundWindow(foreground);
  if (focus != nullptr && IsWindow(focus)) SetFocus(focus);
  // IDOK and IDCANCEL are positive, so zero or less means the dialog did not run properly. Such a
  // failure is not journalled.
  if (answer <= 0) return Failed(CDERR_DIALOGFAILURE);
  if (answer == IDOK) entry.answer = spec.chosen;
  // Comes before Answer, so a choice is journalled even when the path turns out not to fit the
  // caller's buffer.
  Note(entry);
  if (answer != IDOK) return FALSE;
  return Answer(record, spec.chosen, spec.typed_final_dot);
}

}  // namespace

// The variable has internal linkage, so code in other source files sets the calling thread's code
// through this function.
void SetExtendedError(DWORD code) { t_extended_error = code; }

}  // namespace platform::window_internal::chooser

BOOL WINAPI GetSaveFileNameW(LPOPENFILENAMEW dialog) { return platform::window_internal::chooser::Run(dialog, false); }

BOOL WINAPI GetOpenFileNameW(LPOPENFILENAMEW dialog) { return platform::window_internal::chooser::Run(dialog, true); }

// Reading does not clear the code; it stays until the next dialog on this thread or a call to
// SetExtendedError.
DWORD WINAPI CommDlgExtendedError() { return platform::window_internal::chooser::t_extended_error; }

namespace platform {

std::vector<FileDialogRecord> FileDialogJournalForTesting() { return window_internal::chooser::Choosers().Journal(); }

void ClearFileDialogJournalForTesting() { window_internal::chooser::Choosers().ClearJournal(); }

void SetFileDialogHookForTesting(std::function<void(HWND chooser)> hook) {
  window_internal::chooser::Choosers().SetHook(std::move(hook));
}

}  // namespace platform

void platform::window_internal::AddFileDialogExports() {
  // Casts functions of different signatures to one pointer type so that they fit in a single
  // table. A caller has to cast back to the real signature before calling.
  auto entry = [](auto* f) { return reinterpret_cast<FARPROC>(f); };
  platform::AddSystemModuleExports("comdlg32", {{"CommDlgExtendedError", entry(&CommDlgExtendedError)},
                                                {"GetOpenFileNameA", entry(&GetOpenFileNameA)},
                                                {"GetOpenFileNameW", entry(&GetOpenFileNameW)},
                                                {"GetSaveFileNameA", entry(&GetSaveFileNameA)},
                                                {"GetSaveFileNameW", entry(&GetSaveFileNameW)}});
}
