// Stand-in for the Windows shell process: it owns the desktop's "Progman"
// window and the task bar's "Shell_TrayWnd" window, as the shell does, and
// ends when told to the two ways the shell is: WM_QUIT posted to the desktop
// window (before Windows Vista) or message 0x5B4 sent or posted to the task
// bar (from Vista on).
//
//   --ignore-exit   keeps running whatever it is told (a shell that hangs,
//                   so that only termination ends it)
//   --log FILE      one line per request to end: "quit" or "tray-exit",
//                   followed by " ignored" when it keeps running
//
// Installed as C:\Windows\explorer.exe (see shell_stand_in_process.h), it
// shows in the process list as "explorer.exe".
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/modules/win32.h"
#include "platform/win32/window/window.h"

namespace {

constexpr UINT kTrayExit = 0x5B4;
bool g_ignore_exit = false;
std::string g_log_path;

void Log(const char* request) {
  if (g_log_path.empty()) return;
  if (std::FILE* f = std::fopen(g_log_path.c_str(), "a")) {
    std::fprintf(f, "%s%s\n", request, g_ignore_exit ? " ignored" : "");
    std::fclose(f);
  }
}

LRESULT CALLBACK TrayProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == kTrayExit) {
    Log("tray-exit");
    if (!g_ignore_exit) PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

bool Register(LPCWSTR name, WNDPROC procedure) {
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  c.lpfnWndProc = procedure;
  c.lpszClassName = name;
  return RegisterClassExW(&c) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ignore-exit") == 0) g_ignore_exit = true;
    if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc) g_log_path = argv[++i];
  }
  if (!Register(u"Progman", DefWindowProcW) || !Register(u"Shell_TrayWnd", TrayProc)) return 1;
  HWND desktop = CreateWindowExW(0, u"Progman", u"Program Manager", WS_POPUP, 0, 0, 1024, 768, nullptr, nullptr,
                                 nullptr, nullptr);
  HWND tray = CreateWindowExW(WS_EX_TOOLWINDOW, u"Shell_TrayWnd", u"", WS_POPUP, 0, 728, 1024, 40, nullptr, nullptr,
                              nullptr, nullptr);
  if (desktop == nullptr || tray == nullptr) return 1;
  MSG m;
  for (;;) {
    BOOL got = GetMessageW(&m, nullptr, 0, 0);
    if (got == -1) return 1;
    if (got == 0) {
      // A WM_QUIT posted to the desktop window names it; the one of the
      // task bar's PostQuitMessage names none.
      if (m.hwnd != nullptr) Log("quit");
      if (g_ignore_exit) continue;
      break;
    }
    DispatchMessageW(&m);
  }
  DestroyWindow(tray);
  DestroyWindow(desktop);
  return 0;
}
