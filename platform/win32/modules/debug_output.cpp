// Debugger text and help requests, written to the layer's log.
#include "platform/win32/modules/debug_output.h"

#include <string>

#include "platform/base/utf.h"
#include "platform/win32/kernel/host_error.h"
#include "platform/win32/modules/ansi.h"

namespace platform {
namespace {

// Strips each trailing CR and LF, so "started\r\n" and "started" log the same line; line ends
// inside the text stay.
std::string WithoutLineEnds(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace
}  // namespace platform

void WINAPI OutputDebugStringW(LPCWSTR text) {
  if (text == nullptr) return;
  platform::LayerLog("OutputDebugString: " + platform::WithoutLineEnds(platform::ToUtf8(text)));
}

void WINAPI OutputDebugStringA(LPCSTR text) {
  if (text == nullptr) return;
  std::u16string wide = platform::AnsiToWide(text);
  OutputDebugStringW(wide.c_str());
}

BOOL WINAPI WinHelpW(HWND, LPCWSTR help_file, UINT command, ULONG_PTR) {
  // HELP_QUIT is answered before anything is logged, so a program that closes its help on exit
  // leaves no line.
  if (command == HELP_QUIT) return TRUE;
  // A missing file name is logged as an empty one: the line then starts "WinHelp: : this version".
  const std::string file = help_file != nullptr ? platform::ToUtf8(help_file) : std::string();
  platform::LayerLog("WinHelp: " + file + ": this version of Windows does not include Windows Help");
  return TRUE;
}

BOOL WINAPI WinHelpA(HWND window, LPCSTR help_file, UINT command, ULONG_PTR data) {
  // Null goes on as null, so the wide form decides what a request without a file means.
  if (help_file == nullptr) return WinHelpW(window, nullptr, command, data);
  std::u16string wide = platform::AnsiToWide(help_file);
  return WinHelpW(window, wide.c_str(), command, data);
}
