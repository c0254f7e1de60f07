// The ANSI window functions over their wide forms.
#include "platform/win32/window_ansi.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/fault.h"
#include "platform/win32/ansi.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/last_error.h"

namespace {

// Gives programs the ANSI entry points to windows by turning narrow text into UTF-16 and calling
// the wide function of the same job, so windows and classes exist in one form only. Calls that
// carry no text of their own go straight through. The converted strings are locals that live just
// until the wide call returns. DefWindowProcA is the one place where text also travels back, from
// wide to ANSI.
std::u16string WidenAnsiText(LPCSTR text) { return text == nullptr ? std::u16string() : platform::AnsiToWide(text); }

}  // namespace

ATOM WINAPI RegisterClassA(const WNDCLASSA* window_class) {
  if (auto fault = platform::CheckFault("RegisterClassA")) return static_cast<ATOM>(platform::Fail(*fault));
  if (window_class == nullptr || window_class->lpszClassName == nullptr) {
    return static_cast<ATOM>(platform::Fail(ERROR_INVALID_PARAMETER));
  }
  // Must stay alive until RegisterClassExW returns, since the wide structure holds only a pointer
  // into it.
  std::u16string name = WidenAnsiText(window_class->lpszClassName);
  WNDCLASSEXW wide = {};
  wide.cbSize = sizeof wide;
  wide.style = window_class->style;
  wide.lpfnWndProc = window_class->lpfnWndProc;
  wide.cbClsExtra = window_class->cbClsExtra;
  wide.cbWndExtra = window_class->cbWndExtra;
  wide.hInstance = window_class->hInstance;
  wide.hIcon = window_class->hIcon;
  wide.hCursor = window_class->hCursor;
  wide.hbrBackground = window_class->hbrBackground;
  wide.lpszClassName = name.c_str();
  return RegisterClassExW(&wide);
}

BOOL WINAPI UnregisterClassA(LPCSTR class_name, HINSTANCE instance) {
  if (class_name == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  return UnregisterClassW(WidenAnsiText(class_name).c_str(), instance);
}

HWND WINAPI CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y,
                            int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  if (class_name == nullptr) {
    platform::Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A null title is passed on as null, not as an empty string, so the wide function can still tell
  // the two apart.
  std::u16string name = WidenAnsiText(window_name);
  return CreateWindowExW(ex_style, WidenAnsiText(class_name).c_str(), window_name == nullptr ? nullptr : name.c_str(), style,
                         x, y, width, height, parent, menu, instance, param);
}

BOOL WINAPI GetMessageA(LPMSG message, HWND window, UINT first, UINT last) {
  return GetMessageW(message, window, first, last);
}

BOOL WINAPI PeekMessageA(LPMSG message, HWND window, UINT first, UINT last, UINT remove) {
  return PeekMessageW(message, window, first, last, remove);
}

LRESULT WINAPI DispatchMessageA(const MSG* message) { return DispatchMessageW(message); }

BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM w, LPARAM l) { return PostMessageW(window, message, w, l); }

// Only the two messages whose LPARAM points to text need converting; a null WM_SETTEXT pointer
// stays null.
LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_SETTEXT: {
      std::u16string text = WidenAnsiText(reinterpret_cast<LPCSTR>(l));
      return DefWindowProcW(window, message, w, l == 0 ? 0 : reinterpret_cast<LPARAM>(text.c_str()));
    }
    case WM_GETTEXT: {
      // The WPARAM counts the terminator, so a size of 0 leaves no room even for that.
      if (w == 0 || l == 0) return 0;
      int length = static_cast<int>(DefWindowProcW(window, WM_GETTEXTLENGTH, 0, 0));
      std::vector<char16_t> wide(static_cast<std::size_t>(length) + 1, u'\0');
      DefWindowProcW(window, WM_GETTEXT, wide.size(), reinterpret_cast<LPARAM>(wide.data()));
      std::string narrow = platform::WideToAnsi(std::u16string_view(wide.data(), static_cast<std::size_t>(length)));
      // Cut only after conversion, because the limit is in ANSI bytes and not in UTF-16 units.
      // With "Installer" and a size of 5, n is min(9, 4) = 4: the caller gets "Inst", a terminator
      // and the answer 4.
      std::size_t n = std::min<std::size_t>(narrow.size(), static_cast<std::size_t>(w) - 1);
      auto* out = reinterpret_cast<char*>(l);
      std::memcpy(out, narrow.data(), n);
      out[n] = 0;
      return static_cast<LRESULT>(n);
    }
    default:
      return DefWindowProcW(window, message, w, l);
  }
}
