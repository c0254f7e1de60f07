// Dialogs from in-memory templates: the dialog class, its window procedure
// over the program's dialog procedure, and the modal loop.
#include <cstdlib>

#include "platform/win32/error_codes.h"
#include "platform/win32/last_error.h"
#include "platform/win32/window_internal.h"

namespace platform::window_internal {
namespace {

// Turns a packed dialog template into a window and, for modal dialogs, runs a message loop until
// the dialog ends. ReadHead decodes the template, CreateDialogWindow makes the hidden window and
// sends WM_INITDIALOG, and DialogWindowProc passes messages to the program's procedure. That
// procedure, the end flag, the result and the base units live in the window's record, which is
// read and written under the state's mutex. EndDialog only marks the record; RunDialogBox notices
// the mark, leaves its loop and destroys the window.
constexpr char16_t kDialogClass[] = u"#32770";

// The fields of a template's head, read from its packed bytes.
struct DialogHead {
  DWORD style = 0;
  DWORD ex_style = 0;
  WORD items = 0;
  // In dialog units, not pixels; signed, so a position may be negative.
  short x = 0, y = 0, cx = 0, cy = 0;
  std::u16string title;
  int point_size = 0;
};

// A cursor over the template's bytes. Each read moves it on, so fields must be read in their
// stored order, including those whose value is not wanted.
class TemplateReader {
 public:
  explicit TemplateReader(const BYTE* at) : at_(at) {}
  WORD Word() {
    // Built byte by byte, low byte first, so the template needs no particular alignment.
    WORD v = static_cast<WORD>(at_[0] | at_[1] << 8);
    at_ += 2;
    return v;
  }
  DWORD Dword() {
    // Read in a statement of its own: C++ does not fix which operand of | runs first, and two
    // Word() calls in one expression could swap the halves.
    DWORD low = Word();
    return low | static_cast<DWORD>(Word()) << 16;
  }
  // A name or an ordinal (0xFFFF then the number); answers the name.
  std::u16string NameOrOrdinal() {
    WORD first = Word();
    if (first == 0xFFFF) {
      Word();
      return {};
    }
    std::u16string text;
    // An empty name is a single zero word, so the loop body never runs and just that word is
    // consumed.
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
  // An extended template starts with 1 and 0xFFFF and stores the extended style before the style.
  // A classic one starts with the style itself, so the two words just read belong to it and
  // reading starts over.
  if (version == 1 && signature == 0xFFFF) {
    r.Dword();  // help id
    head.ex_style = r.Dword();
    head.style = r.Dword();
  } else {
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
  r.NameOrOrdinal();  // menu
  r.NameOrOrdinal();  // class
  head.title = r.NameOrOrdinal();
  // The point size is present only with DS_SETFONT; without it the field stays 0 and
  // CreateDialogWindow falls back to 8.
  if ((head.style & DS_SETFONT) != 0) head.point_size = r.Word();
  return head;
}

// Messages sent while CreateWindowExW still runs find no procedure in the record and get the
// default handling. The lock is dropped before the procedure is called, since it may call
// EndDialog, which takes the same lock.
LRESULT CALLBACK DialogWindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  DLGPROC procedure = nullptr;
  {
    std::lock_guard lock(TheState().mutex);
    if (auto record = FindLocked(window)) procedure = record->dialog_procedure;
  }
  if (procedure != nullptr) {
    INT_PTR handled = procedure(window, message, w, l);
    // The answer to WM_INITDIALOG is the procedure's own return value; for other messages that
    // value only says "handled", and the result is taken from DWLP_MSGRESULT.
    if (message == WM_INITDIALOG) return handled;
    if (handled) return GetWindowLongPtrW(window, DWLP_MSGRESULT);
  }
  if (message == WM_CLOSE) {
    // Closing becomes a cancel command, so the dialog procedure decides whether the dialog ends.
    PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

void EnsureDialogClass() {
  // The static's initializer runs once per process, even with several threads creating dialogs.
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
  // At 96 DPI, 9 points give MulDiv(9, 96, 72) = 12, base_y = 12 * 5 / 4 = 15 and base_x = 15 * 2
  // / 5 = 6. A template of 178 by 135 units then becomes 267 by 253 pixels.
  int base_y = MulDiv(point_size, platform::ScreenDpiY(), 72) * 5 / 4;
  int base_x = std::max(1, base_y * 2 / 5);
  int x = MulDiv(head.x, base_x, 4);
  int y = MulDiv(head.y, base_y, 8);
  int cx = MulDiv(head.cx, base_x, 4);
  int cy = MulDiv(head.cy, base_y, 8);
  // Created hidden whatever the template says, so that WM_INITDIALOG can fill the dialog before it
  // is seen.
  HWND window = CreateWindowExW(head.ex_style, kDialogClass, head.title.c_str(), head.style & ~WS_VISIBLE, x, y, cx, cy,
                                parent, nullptr, instance, nullptr);
  if (window == nullptr) return nullptr;
  {
    std::lock_guard lock(TheState().mutex);
    if (auto record = FindLocked(window)) {
      record->dialog_procedure = procedure;
      record->dialog_base_x = base_x;
      record->dialog_base_y = base_y;
    }
  }
  SetWindowLongPtrW(window, static_cast<int>(sizeof(LONG_PTR)), reinterpret_cast<LONG_PTR>(procedure));
  // Must come after the record is filled, because DialogWindowProc finds the program's procedure
  // there.
  SendMessageW(window, WM_INITDIALOG, 0, init);
  // The procedure may have destroyed the window during WM_INITDIALOG.
  if (!IsWindow(window)) return nullptr;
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

bool platform::window_internal::DesktopCanBeAnswered() {
  if (DisplayShowsWindows()) return true;
  const char* test = std::getenv("PLATFORM_TEST_DESKTOP");
  return test != nullptr && *test != 0;
}

INT_PTR platform::window_internal::RunDialogBox(HINSTANCE instance, LPCDLGTEMPLATEW dialog, HWND parent,
                                                DLGPROC procedure, LPARAM init) {
  HWND window = CreateDialogWindow(instance, dialog, parent, procedure, init, true);
  if (window == nullptr) return -1;
  // Remembered so that a parent that was already disabled stays disabled afterwards.
  bool parent_was_enabled = parent != nullptr && IsWindowEnabled(parent);
  if (parent_was_enabled) EnableWindow(parent, FALSE);
  // The modal loop shows the dialog once its queue first runs empty, unless
  // the dialog showed or ended itself before.
  bool shown_once = IsWindowVisible(window) != FALSE;
  INT_PTR result = 0;
  MSG m;
  while (true) {
    {
      std::lock_guard lock(TheState().mutex);
      auto record = FindLocked(window);
      // Checked before each wait, so a dialog ended during WM_INITDIALOG returns its result
      // without being shown by this loop. A window destroyed without EndDialog has no record and
      // yields 0.
      if (!record || record->dialog_ended) {
        result = record ? record->dialog_result : 0;
        break;
      }
    }
    // PM_NOREMOVE leaves a found message in the queue for GetMessageW below.
    if (!shown_once && !PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)) {
      shown_once = true;
      ShowWindow(window, SW_SHOWNORMAL);
      continue;
    }
    BOOL got = GetMessageW(&m, nullptr, 0, 0);
    if (got == 0) {
      // WM_QUIT is meant for the program's outer loop, so it is posted again with its exit code;
      // the dialog itself answers 0.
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

// Flag and result are set under one lock, so the modal loop sees them together. The window is
// hidden here but not destroyed.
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

BOOL WINAPI IsDialogMessageW(HWND, LPMSG) { return FALSE; }

BOOL WINAPI MapDialogRect(HWND dialog, LPRECT rect) {
  if (rect == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(TheState().mutex);
  auto record = FindLocked(dialog);
  // CreateDialogWindow stores a horizontal base of at least 1, so 0 marks a window it did not set
  // up. With bases 6 and 15, the point (4, 8) maps to (6, 15).
  if (!record || record->dialog_base_x == 0) return platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
  rect->left = MulDiv(rect->left, record->dialog_base_x, 4);
  rect->right = MulDiv(rect->right, record->dialog_base_x, 4);
  rect->top = MulDiv(rect->top, record->dialog_base_y, 8);
  rect->bottom = MulDiv(rect->bottom, record->dialog_base_y, 8);
  return TRUE;
}
