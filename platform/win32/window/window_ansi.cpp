// The ANSI window functions over their wide forms.
#include "platform/win32/window/window_ansi.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/fault.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/modules/ansi.h"

namespace {

// Implements the ANSI window calls by turning their text into UTF-16 and handing the work to the
// wide functions; no state is kept here. Widened text lives in local strings, so the wide side
// gets pointers that last only for the length of the call. Both registration entry points build a
// WNDCLASSEXA and meet in RegisterAnsiClass, while DefWindowProcA is the one place where message
// text is converted, in both directions. Many entry points first ask CheckFault under their own
// name and return through Fail before any wide call is made. Null text widens to an empty string,
// so callers that must keep null apart test the pointer themselves.
std::u16string WidenAnsiText(LPCSTR text) { return text == nullptr ? std::u16string() : platform::AnsiToWide(text); }

}  // namespace

// Class and menu names at or below 0xFFFF are numbers, not text.
static bool IsNamePointer(LPCSTR name) { return reinterpret_cast<std::uintptr_t>(name) > 0xFFFF; }

// Both ANSI registrations, through the wide one.
static ATOM RegisterAnsiClass(const WNDCLASSEXA& window_class) {
  // Declared outside the branches because wide holds bare pointers into these strings; they must
  // live until RegisterClassExW returns.
  std::u16string class_name, menu_name;
  WNDCLASSEXW wide = {};
  // The size of the wide structure, not the cbSize the caller filled in for the ANSI one.
  wide.cbSize = sizeof wide;
  wide.style = window_class.style;
  wide.lpfnWndProc = window_class.lpfnWndProc;
  wide.cbClsExtra = window_class.cbClsExtra;
  wide.cbWndExtra = window_class.cbWndExtra;
  wide.hInstance = window_class.hInstance;
  wide.hIcon = window_class.hIcon;
  wide.hCursor = window_class.hCursor;
  wide.hbrBackground = window_class.hbrBackground;
  wide.hIconSm = window_class.hIconSm;
  // A value such as 0xC001 goes through the else branch with its bits unchanged; reading it as
  // text would dereference a bad address.
  if (IsNamePointer(window_class.lpszClassName)) {
    class_name = WidenAnsiText(window_class.lpszClassName);
    wide.lpszClassName = class_name.c_str();
  } else {
    wide.lpszClassName = reinterpret_cast<LPCWSTR>(window_class.lpszClassName);
  }
  // A null menu name is also below the limit, so it stays null instead of becoming an empty name.
  if (IsNamePointer(window_class.lpszMenuName)) {
    menu_name = WidenAnsiText(window_class.lpszMenuName);
    wide.lpszMenuName = menu_name.c_str();
  } else {
    wide.lpszMenuName = reinterpret_cast<LPCWSTR>(window_class.lpszMenuName);
  }
  return RegisterClassExW(&wide);
}

ATOM WINAPI RegisterClassA(const WNDCLASSA* window_class) {
  if (auto fault = platform::CheckFault("RegisterClassA")) return static_cast<ATOM>(platform::Fail(*fault));
  // Tested here because WNDCLASSA has no size field to check, and the pointer is read just below.
  if (window_class == nullptr || window_class->lpszClassName == nullptr) {
    return static_cast<ATOM>(platform::Fail(ERROR_INVALID_PARAMETER));
  }
  // Zeroed first, so hIconSm, which WNDCLASSA lacks, reaches the wide registration as null.
  WNDCLASSEXA extended = {};
  extended.cbSize = sizeof extended;
  extended.style = window_class->style;
  extended.lpfnWndProc = window_class->lpfnWndProc;
  extended.cbClsExtra = window_class->cbClsExtra;
  extended.cbWndExtra = window_class->cbWndExtra;
  extended.hInstance = window_class->hInstance;
  extended.hIcon = window_class->hIcon;
  extended.hCursor = window_class->hCursor;
  extended.hbrBackground = window_class->hbrBackground;
  extended.lpszMenuName = window_class->lpszMenuName;
  extended.lpszClassName = window_class->lpszClassName;
  return RegisterAnsiClass(extended);
}

BOOL WINAPI UnregisterClassA(LPCSTR class_name, HINSTANCE instance) {
  if (class_name == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  return UnregisterClassW(WidenAnsiText(class_name).c_str(), instance);
}

HWND WINAPI CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y,
                            int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  // Fail is called for the error it records; its result is dropped because this function reports
  // failure with a null handle.
  if (class_name == nullptr) {
    platform::Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A null window name becomes an empty string here, so the call below tests window_name itself
  // and passes null on as null.
  std::u16string name = WidenAnsiText(window_name);
  return CreateWindowExW(ex_style, WidenAnsiText(class_name).c_str(), window_name == nullptr ? nullptr : name.c_str(), style,
                         x, y, width, height, parent, menu, instance, param);
}

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* window_class) {
  if (auto fault = platform::CheckFault("RegisterClassExA")) return static_cast<ATOM>(platform::Fail(*fault));
  // The size must match the ANSI structure exactly; a caller that leaves cbSize at zero is refused
  // before any other field is read.
  if (window_class == nullptr || window_class->cbSize != sizeof *window_class) {
    return static_cast<ATOM>(platform::Fail(ERROR_INVALID_PARAMETER));
  }
  return RegisterAnsiClass(*window_class);
}

// The result is passed on as it is, so a caller's loop should test for greater than zero, not just
// for non-zero.
BOOL WINAPI GetMessageA(LPMSG message, HWND window, UINT first, UINT last) {
  return GetMessageW(message, window, first, last);
}

BOOL WINAPI PeekMessageA(LPMSG message, HWND window, UINT first, UINT last, UINT remove) {
  // A fault returns before PeekMessageW is reached, so the queue and the caller's MSG stay as they
  // were, even with PM_REMOVE.
  if (auto fault = platform::CheckFault("PeekMessageA")) return platform::Fail(*fault);
  return PeekMessageW(message, window, first, last, remove);
}

LRESULT WINAPI DispatchMessageA(const MSG* message) {
  if (auto fault = platform::CheckFault("DispatchMessageA")) return platform::Fail(*fault);
  return DispatchMessageW(message);
}

BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (auto fault = platform::CheckFault("PostMessageA")) return platform::Fail(*fault);
  return PostMessageW(window, message, w, l);
}

LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (auto fault = platform::CheckFault("SendMessageA")) return platform::Fail(*fault);
  return SendMessageW(window, message, w, l);
}

BOOL WINAPI SendNotifyMessageA(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (auto fault = platform::CheckFault("SendNotifyMessageA")) return platform::Fail(*fault);
  return SendNotifyMessageW(window, message, w, l);
}

LONG WINAPI GetWindowLongA(HWND window, int index) {
  if (auto fault = platform::CheckFault("GetWindowLongA")) return static_cast<LONG>(platform::Fail(*fault));
  // The value is not converted for any index, so a procedure read here is the same one the wide
  // form gives.
  return GetWindowLongW(window, index);
}

LONG WINAPI SetWindowLongA(HWND window, int index, LONG value) {
  if (auto fault = platform::CheckFault("SetWindowLongA")) return static_cast<LONG>(platform::Fail(*fault));
  return SetWindowLongW(window, index, value);
}

BOOL WINAPI SetWindowTextA(HWND window, LPCSTR text) {
  if (auto fault = platform::CheckFault("SetWindowTextA")) return platform::Fail(*fault);
  // Kept apart because widening would turn null into an empty string, and SetWindowTextW should
  // see which of the two the caller gave.
  if (text == nullptr) return SetWindowTextW(window, nullptr);
  return SetWindowTextW(window, WidenAnsiText(text).c_str());
}

HWND WINAPI CreateDialogIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEW dialog, HWND parent, DLGPROC procedure,
                                       LPARAM init) {
  if (auto fault = platform::CheckFault("CreateDialogIndirectParamA")) {
    platform::Fail(*fault);
    return nullptr;
  }
  return CreateDialogIndirectParamW(instance, dialog, parent, procedure, init);
}

// Converts around DefWindowProcW for the two messages that carry a text buffer; all others,
// WM_GETTEXTLENGTH among them, go through the default case untouched.
LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (auto fault = platform::CheckFault("DefWindowProcA")) return platform::Fail(*fault);
  switch (message) {
    case WM_SETTEXT: {
      // Named so that the buffer outlives the DefWindowProcW call; a zero l is still passed on as
      // zero.
      std::u16string text = WidenAnsiText(reinterpret_cast<LPCSTR>(l));
      return DefWindowProcW(window, message, w, l == 0 ? 0 : reinterpret_cast<LPARAM>(text.c_str()));
    }
    case WM_GETTEXT: {
      // Besides refusing a missing buffer, this keeps the w - 1 below from wrapping round to a
      // huge count.
      if (w == 0 || l == 0) return 0;
      // The whole wide text is fetched first, whatever the size of the caller's buffer, because
      // the cut has to be made in ANSI bytes after conversion.
      int length = static_cast<int>(DefWindowProcW(window, WM_GETTEXTLENGTH, 0, 0));
      std::vector<char16_t> wide(static_cast<std::size_t>(length) + 1, u'\0');
      DefWindowProcW(window, WM_GETTEXT, wide.size(), reinterpret_cast<LPARAM>(wide.data()));
      std::string narrow = platform::WideToAnsi(std::u16string_view(wide.data(), static_cast<std::size_t>(length)));
      // w counts the terminator too: for "Proxy" and w = 4, n is min(5, 3) = 3, so "Pro" is
      // copied, out[3] ends it and 3 is returned. With w = 10, n is 5.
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
