// The rich-edit control, its library and its widget.
#include "installer/ui/toolkit/page_object_rich_edit.h"

#include "installer/ui/toolkit/window_class.h"
#include "platform/win32/modules/system_modules.h"
#include "platform/win32/window/controls.h"
#include "platform/win32/window/rich_edit.h"

namespace NorvaleInstaller {
namespace {

bool g_msftedit = false;
WNDPROC g_rich_edit_procedure = nullptr;

bool ShiftIsDown() {
  return (GetAsyncKeyState(static_cast<int>(VK_LSHIFT)) & 0x8000) != 0 ||
         (GetAsyncKeyState(static_cast<int>(VK_RSHIFT)) & 0x8000) != 0;
}

}  // namespace

HMODULE LoadRichEditLibrary() {
  if (HMODULE module = LoadLibraryW(u"Msftedit.dll")) {
    g_msftedit = true;
    return module;
  }
  g_msftedit = false;
  return LoadLibraryW(u"RICHED20.DLL");
}

const char16_t* RichEditClassName() { return g_msftedit ? u"RICHEDIT50W" : u"RichEdit20W"; }

HWND RichEdit::Create(HWND parent, const RECT& rect, const char16_t* title, DWORD style, DWORD ex_style, int id) {
  // Without its library the control's class is not there, superclass or not.
  WNDCLASSEXW system{};
  system.cbSize = sizeof system;
  if (GetClassInfoExW(nullptr, RichEditClassName(), &system) == 0) return nullptr;
  if (g_rich_edit_procedure == nullptr) {
    g_rich_edit_procedure = SuperclassSystemClass(RichEditClassName(), kWindowClass, WindowProc);
  }
  if (g_rich_edit_procedure == nullptr) return nullptr;
  HWND window = CreateWindowExW(ex_style, kWindowClass, title, style, rect.left, rect.top, rect.right - rect.left,
                                rect.bottom - rect.top, parent, reinterpret_cast<HMENU>(static_cast<std::intptr_t>(id)),
                                GetModuleHandleW(nullptr), nullptr);
  if (window != nullptr) window_ = window;
  return window;
}

LRESULT CALLBACK RichEdit::WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_CREATE: {
      // A one-pixel border instead of the edge the control was made with.
      LONG style = GetWindowLongW(window, GWL_STYLE);
      SetWindowLongW(window, GWL_STYLE, static_cast<LONG>((static_cast<DWORD>(style) & ~WS_THICKFRAME) | WS_BORDER));
      LONG ex_style = GetWindowLongW(window, GWL_EXSTYLE);
      SetWindowLongW(window, GWL_EXSTYLE,
                     static_cast<LONG>(static_cast<DWORD>(ex_style) & ~(WS_EX_STATICEDGE | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE)));
      SetWindowPos(window, nullptr, 0, 0, 0, 0,
                   SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
      break;
    }
    case WM_SETFOCUS: {
      // Focus never leaves a selection highlighted.
      CHARRANGE start{0, 0};
      SendMessageW(window, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&start));
      break;
    }
    case WM_KEYDOWN:
      if (w == VK_TAB && (static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)) & WS_TABSTOP) != 0) {
        HWND next = GetNextDlgTabItem(GetParent(GetParent(window)), window, ShiftIsDown() ? TRUE : FALSE);
        if (next != nullptr) {
          SetFocus(next);
          return 0;
        }
      }
      break;
    default:
      break;
  }
  return CallWindowProcW(g_rich_edit_procedure, window, message, w, l);
}

void PageObjectRichEdit::EnsureControl() {
  if (created_) return;
  HWND host = HostWindow();
  if (host == nullptr) return;
  if (control_.Create(host, RECT{}, nullptr, WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | ES_READONLY | ES_MULTILINE,
                      WS_EX_CLIENTEDGE, 0) == nullptr) {
    return;
  }
  // Without a font of ours the control keeps the system font.
  SendMessageW(control_.Window(), WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
  created_ = true;
}

void PageObjectRichEdit::ShowText(bool plain) {
  if (!created_) return;
  HWND control = control_.Window();
  // The mode changes only while the control is empty.
  SetWindowTextW(control, u"");
  SendMessageW(control, EM_SETTEXTMODE, plain ? TM_PLAINTEXT : TM_RICHTEXT, 0);
  SetWindowTextW(control, GetText().c_str());
}

void PageObjectRichEdit::SetText(const std::u16string& text) {
  PageObject::SetText(text);
  ShowText(false);
}

void PageObjectRichEdit::SetPlainText(const std::u16string& text) {
  PageObject::SetText(text);
  ShowText(true);
}

int PageObjectRichEdit::Height(int) { return FixedHeight() != -1 ? FixedHeight() : AssignedHeight(); }

void PageObjectRichEdit::Arrange() {
  EnsureControl();
  PlaceControl();
}

}  // namespace NorvaleInstaller
