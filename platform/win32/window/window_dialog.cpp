// Dialogs from in-memory templates: the dialog class, its window procedure
// over the program's dialog procedure, and the modal loop.
#include <algorithm>
#include <cstdlib>

#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/window/controls.h"
#include "platform/win32/window/window_internal.h"

namespace platform::window_internal {
namespace {

// Turns an in-memory dialog template into a window and runs it modeless or modal. The packed head
// is read first, then a hidden window of the dialog class is made, the program's procedure is
// stored in the window's record, and WM_INITDIALOG is sent. From then on DialogWindowProc offers
// messages to that procedure before the default handling. EndDialog and the modal loop meet
// through the record's dialog_ended and dialog_result, which are guarded by the State mutex; it is
// released before messages are sent or procedures called. The keyboard functions at the end move
// the focus and press buttons for that loop.
constexpr char16_t kDialogClass[] = u"#32770";

// The fields of a template's head, read from its packed bytes.
struct DialogHead {
  DWORD style = 0;
  DWORD ex_style = 0;
  WORD items = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  std::u16string title;
  int point_size = 0;
};

// Walks the template byte by byte, so the fields need no alignment. It knows no length: the
// template must hold all the fields its head announces.
class TemplateReader {
 public:
  explicit TemplateReader(const BYTE* at) : at_(at) {}
  WORD Word() {
    // Low byte first: the bytes 0x34 0x12 give 0x1234.
    WORD v = static_cast<WORD>(at_[0] | at_[1] << 8);
    at_ += 2;
    return v;
  }
  DWORD Dword() {
    // The low half is read in its own statement, because two Word() calls in one expression could
    // run in either order.
    DWORD low = Word();
    return low | static_cast<DWORD>(Word()) << 16;
  }
  // A name or an ordinal (0xFFFF then the number); answers the name.
  std::u16string NameOrOrdinal() {
    WORD first = Word();
    // The number is consumed to keep the position right, but the answer is empty, so a title given
    // as an ordinal becomes an empty one. A first word of 0 is an empty name and takes up just
    // that word.
    if (first == 0xFFFF) {
      Word();
      return {};
    }
    std::u16string text;
    for (WORD c = first; c != 0; c = Word()) text.push_back(static_cast<char16_t>(c));
    return text;
  }

 private:
  const BYTE* at_;
};

DialogHead ReadHead(LPCDLGTEMPLATEW dialog) {
  TemplateReader r(reinterpret_cast<const BYTE*>(dialog));
  DialogHead head;
  WORD version = r.Word();
  WORD signature = r.Word();
  // An extended template starts with these two words and has the extended style before the style;
  // the plain one has them the other way round.
  if (version == 1 && signature == 0xFFFF) {
    r.Dword();  // help id
    head.ex_style = r.Dword();
    head.style = r.Dword();
  } else {
    // In a plain template the two words just read were the halves of the style, so reading starts
    // over from the first byte.
    TemplateReader again(reinterpret_cast<const BYTE*>(dialog));
    r = again;
    head.style = r.Dword();
    head.ex_style = r.Dword();
  }
  head.items = r.Word();
  head.x = static_cast<short>(r.Word());
  head.y = static_cast<short>(r.Word());
  head.cx = static_cast<short>(r.Word());
  head.cy = static_cast<short>(r.Word());
  // Menu and class are read only to move on to the title behind them.
  r.NameOrOrdinal();  // menu
  r.NameOrOrdinal();  // class
  head.title = r.NameOrOrdinal();
  // The font fields are present only with DS_SETFONT. Without them the size stays 0 and
  // CreateDialogWindow takes 8 points.
  if ((head.style & DS_SETFONT) != 0) head.point_size = r.Word();
  return head;
}

// Copies the procedure's pointer under the lock and calls it after the lock is gone, since the
// procedure may call back into the window system. Messages sent while CreateWindowExW still runs
// find no procedure yet and get the default handling.
LRESULT CALLBACK DialogWindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  DLGPROC procedure = nullptr;
  {
    std::lock_guard lock(TheState().mutex);
    if (auto record = FindLocked(window)) procedure = record->dialog_procedure;
  }
  if (procedure != nullptr) {
    INT_PTR handled = procedure(window, message, w, l);
    // Here the return value itself is the answer, whether to set the focus. For other messages
    // nonzero only means handled, and the result lies in DWLP_MSGRESULT.
    if (message == WM_INITDIALOG) return handled;
    if (handled) return GetWindowLongPtrW(window, DWLP_MSGRESULT);
  }
  // An unhandled close becomes a cancel command, so the program's procedure decides how the dialog
  // ends; DefWindowProcW would destroy the window.
  if (message == WM_CLOSE) {
    PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

void EnsureDialogClass() {
  // The static's initialiser runs once even when several threads create their first dialog
  // together.
  static const ATOM atom = [] {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = DialogWindowProc;
    c.cbWndExtra = 3 * static_cast<int>(sizeof(LONG_PTR));  // DWLP_MSGRESULT, DWLP_DLGPROC, DWLP_USER
    c.lpszClassName = kDialogClass;
    return RegisterClassExW(&c);
  }();
  (void)atom;
}

// Makes the window and runs WM_INITDIALOG; null on failure or when the procedure destroyed the
// window meanwhile. With `modal` the window is left hidden, as RunDialogBox shows it.
HWND CreateDialogWindow(HINSTANCE instance, LPCDLGTEMPLATEW dialog, HWND parent, DLGPROC procedure, LPARAM init,
                        bool modal) {
  if (dialog == nullptr) {
    platform::Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  DialogHead head = ReadHead(dialog);
  if (head.items != 0) {
    // The layer builds no controls from templates.
    platform::Fail(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
  }
  EnsureDialogClass();
  // Dialog units from the template's font: the font's pixel height over 8
  // vertically and half of it over 4 horizontally.
  int point_size = head.point_size > 0 ? head.point_size : 8;
  // With 8 points at 96 dpi: MulDiv gives 11, times 5 / 4 is 13 for base_y, and 13 * 2 / 5 is 5
  // for base_x. A dialog of 100 by 40 units then measures 125 by 65 pixels. The minimum of 1
  // matters to MapDialogRect, which takes a base of 0 to mean no dialog.
  int base_y = MulDiv(point_size, platform::ScreenDpiY(), 72) * 5 / 4;
  int base_x = std::max(1, base_y * 2 / 5);
  int x = MulDiv(head.x, base_x, 4);
  int y = MulDiv(head.y, base_y, 8);
  int cx = MulDiv(head.cx, base_x, 4);
  int cy = MulDiv(head.cy, base_y, 8);
  // WS_VISIBLE is held back so that the procedure can fill the dialog before it is seen; the
  // template's own style is looked at again below.
  HWND window = CreateWindowExW(head.ex_style, kDialogClass, head.title.c_str(), head.style & ~WS_VISIBLE, x, y, cx, cy,
                                parent, nullptr, instance, nullptr);
  if (window == nullptr) return nullptr;
  {
    // This must come before WM_INITDIALOG is sent, or DialogWindowProc would not find the
    // procedure to pass it to.
    std::lock_guard lock(TheState().mutex);
    if (auto record = FindLocked(window)) {
      record->dialog_procedure = procedure;
      record->dialog_base_x = base_x;
      record->dialog_base_y = base_y;
    }
  }
  SetWindowLongPtrW(window, static_cast<int>(sizeof(LONG_PTR)), reinterpret_cast<LONG_PTR>(procedure));
  // TRUE: the dialog manager puts the focus on the first tab stop.
  const bool set_focus = SendMessageW(window, WM_INITDIALOG, 0, init) != FALSE;
  // The procedure may have destroyed the dialog while it handled WM_INITDIALOG.
  if (!IsWindow(window)) return nullptr;
  if (set_focus) {
    if (HWND first = GetNextDlgTabItem(window, nullptr, FALSE); first != nullptr) SetFocus(first);
  }
  if (!modal && (head.style & WS_VISIBLE) != 0) ShowWindow(window, SW_SHOWNORMAL);
  return window;
}

}  // namespace
}  // namespace platform::window_internal

using namespace platform::window_internal;

HWND WINAPI CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialog, HWND parent, DLGPROC procedure,
                                       LPARAM init) {
  return CreateDialogWindow(instance, dialog, parent, procedure, init, false);
}

INT_PTR WINAPI DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialog, HWND parent, DLGPROC procedure,
                                       LPARAM init) {
  // A modal dialog waits until somebody answers it; where nobody can, it
  // fails at once instead of waiting for good.
  if (!DesktopCanBeAnswered()) {
    platform::Fail(ERROR_REQUIRES_INTERACTIVE_WINDOWSTATION);
    return -1;
  }
  return RunDialogBox(instance, dialog, parent, procedure, init);
}

// The variable counts only when it is set to something other than an empty string.
bool platform::window_internal::DesktopCanBeAnswered() {
  if (DisplayShowsWindows()) return true;
  const char* test = std::getenv("PLATFORM_TEST_DESKTOP");
  return test != nullptr && *test != 0;
}

// Answers -1 when no dialog could be made, the value given to EndDialog when it was ended, and 0
// when the window was destroyed or the loop stopped otherwise.
INT_PTR platform::window_internal::RunDialogBox(HINSTANCE instance, LPCDLGTEMPLATEW dialog, HWND parent,
                                                DLGPROC procedure, LPARAM init) {
  HWND window = CreateDialogWindow(instance, dialog, parent, procedure, init, true);
  if (window == nullptr) return -1;
  // A parent that was already disabled, say by another dialog, is left so afterwards.
  bool parent_was_enabled = parent != nullptr && IsWindowEnabled(parent);
  if (parent_was_enabled) EnableWindow(parent, FALSE);
  // The modal loop shows the dialog once its queue first runs empty, unless
  // the dialog showed or ended itself before.
  bool shown_once = IsWindowVisible(window) != FALSE;
  INT_PTR result = 0;
  MSG m;
  while (true) {
    {
      // Looked at before each wait, so a dialog ended during WM_INITDIALOG returns without
      // retrieving a message. The lock's scope closes before GetMessageW, which may block.
      std::lock_guard lock(TheState().mutex);
      auto record = FindLocked(window);
      if (!record || record->dialog_ended) {
        result = record ? record->dialog_result : 0;
        break;
      }
    }
    if (!shown_once && !PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)) {
      shown_once = true;
      ShowWindow(window, SW_SHOWNORMAL);
      continue;
    }
    BOOL got = GetMessageW(&m, nullptr, 0, 0);
    // WM_QUIT is meant for the program's outer loop too, so it is posted again with its code
    // before this loop stops.
    if (got == 0) {
      PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    if (got == -1) break;
    if (!IsDialogMessageW(window, &m)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
  if (parent_was_enabled) EnableWindow(parent, TRUE);
  if (IsWindow(window)) DestroyWindow(window);
  return result;
}

// Destroys nothing: it marks the record and hides the window, and RunDialogBox destroys it on the
// way out. A second call replaces the result as long as the window exists.
BOOL WINAPI EndDialog(HWND dialog, INT_PTR result) {
  {
    std::lock_guard lock(TheState().mutex);
    auto record = FindLocked(dialog);
    if (!record) return platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
    record->dialog_ended = true;
    record->dialog_result = result;
  }
  ShowWindow(dialog, SW_HIDE);
  // Wakes the modal loop.
  PostMessageW(dialog, WM_NULL, 0, 0);
  return TRUE;
}

namespace {

bool InDialog(HWND dialog, HWND window) { return window == dialog || IsChild(dialog, window) != FALSE; }

// The dialog's visible, enabled child with BS_DEFPUSHBUTTON, or null.
HWND DefaultPushButton(HWND dialog) {
  std::lock_guard lock(TheState().mutex);
  auto d = FindLocked(dialog);
  if (!d) return nullptr;
  for (HWND child : d->children) {
    auto c = FindLocked(child);
    // The button type is a number in the low bits, not a set of flags: BS_AUTOCHECKBOX is 3 and
    // would pass a test for the bit of BS_DEFPUSHBUTTON, which is 1.
    if (c && c->window_class->name == u"BUTTON" && (c->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON &&
        (c->style & WS_DISABLED) == 0 && IsVisibleLocked(*c)) {
      return child;
    }
  }
  return nullptr;
}

}  // namespace

// TRUE means the message is used up and must not be dispatched. Only key presses of Tab, Enter and
// Escape are taken; the rest is left to the caller.
BOOL WINAPI IsDialogMessageW(HWND dialog, LPMSG message) {
  if (message == nullptr || message->message != WM_KEYDOWN || !InDialog(dialog, message->hwnd)) return FALSE;
  const auto key = static_cast<UINT>(message->wParam);
  if (key != VK_TAB && key != VK_RETURN && key != VK_ESCAPE) return FALSE;
  // The control that would get the key may claim it: DLGC_WANTALLKEYS keeps all three keys,
  // DLGC_WANTTAB only Tab.
  const LRESULT wants = SendMessageW(message->hwnd, WM_GETDLGCODE, message->wParam, reinterpret_cast<LPARAM>(message));
  if ((wants & DLGC_WANTALLKEYS) != 0 || (key == VK_TAB && (wants & DLGC_WANTTAB) != 0)) return FALSE;
  HWND focus = GetFocus();
  if (key == VK_TAB) {
    const bool back = (GetKeyState(static_cast<int>(VK_SHIFT)) & 0x8000) != 0;
    // A focus outside the dialog, or on the dialog itself, gives no place to start from, so null
    // asks for the first or last stop.
    HWND next = GetNextDlgTabItem(dialog, InDialog(dialog, focus) && focus != dialog ? focus : nullptr, back ? TRUE : FALSE);
    if (next != nullptr) SetFocus(next);
    return TRUE;
  }
  if (key == VK_ESCAPE) {
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return TRUE;
  }
  // Enter: the focused push button, else the default one, else IDOK.
  if (focus != nullptr && focus != dialog && InDialog(dialog, focus)) {
    const LRESULT kind = SendMessageW(focus, WM_GETDLGCODE, 0, 0);
    // Either flag marks a push button, whether or not it is the default one at the moment.
    if ((kind & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0) {
      SendMessageW(focus, BM_CLICK, 0, 0);
      return TRUE;
    }
  }
  if (HWND default_button = DefaultPushButton(dialog)) {
    SendMessageW(default_button, BM_CLICK, 0, 0);
    return TRUE;
  }
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  return TRUE;
}

// Converts in place with the bases stored at creation. With bases 5 and 13, the rectangle 4, 8,
// 40, 80 becomes 5, 13, 50, 130.
BOOL WINAPI MapDialogRect(HWND dialog, LPRECT rect) {
  if (rect == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(TheState().mutex);
  auto record = FindLocked(dialog);
  if (!record || record->dialog_base_x == 0) return platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
  rect->left = MulDiv(rect->left, record->dialog_base_x, 4);
  rect->right = MulDiv(rect->right, record->dialog_base_x, 4);
  rect->top = MulDiv(rect->top, record->dialog_base_y, 8);
  rect->bottom = MulDiv(rect->bottom, record->dialog_base_y, 8);
  return TRUE;
}

namespace {

// Lists a window before its descendants and enters only those with WS_EX_CONTROLPARENT. Hidden and
// disabled ones are listed as well, because the search may start from their place. The caller
// holds the lock.
void CollectTabOrderLocked(HWND parent, std::vector<HWND>* out) {
  auto w = FindLocked(parent);
  if (!w) return;
  for (HWND child : w->children) {
    auto c = FindLocked(child);
    if (!c) continue;
    out->push_back(child);
    if ((c->ex_style & WS_EX_CONTROLPARENT) != 0) CollectTabOrderLocked(child, out);
  }
}

}  // namespace

// Answers `control` itself when no other window qualifies, which is null when none was given.
HWND WINAPI GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
  std::lock_guard lock(TheState().mutex);
  if (!FindLocked(dialog) || (control != nullptr && !FindLocked(control))) {
    platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  std::vector<HWND> order;
  CollectTabOrderLocked(dialog, &order);
  // Backwards is the same forward walk over the reversed list.
  if (previous) std::reverse(order.begin(), order.end());
  auto eligible = [](HWND h) {
    auto c = FindLocked(h);
    return c && (c->style & WS_TABSTOP) != 0 && (c->style & WS_DISABLED) == 0 && IsVisibleLocked(*c);
  };
  // A control inside a window of the dialog's is placed where that window is.
  auto at = std::find(order.begin(), order.end(), control);
  // The climb stops at a window without WS_CHILD, whose `parent` is its owner and not a window
  // around it.
  for (auto w = FindLocked(control); at == order.end() && w && (w->style & WS_CHILD) != 0; w = FindLocked(w->parent)) {
    at = std::find(order.begin(), order.end(), w->parent);
  }
  // Without a control, or from one outside the dialog: the first (last).
  std::size_t start = at == order.end() ? 0 : static_cast<std::size_t>(at - order.begin()) + 1;
  for (std::size_t i = 0; i < order.size(); ++i) {
    HWND candidate = order[(start + i) % order.size()];
    if (candidate != control && eligible(candidate)) return candidate;
  }
  return control;
}
