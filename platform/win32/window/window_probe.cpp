// A second process for the tests of windows seen across processes. It reads
// one command per line from standard input and answers each with one line:
//
//   create CLASS TITLE      a top-level window on the probe's window thread
//                           (started on first use): "ok <handle> <thread>"
//   title HANDLE TEXT       SetWindowTextW on the window thread
//   destroy HANDLE          DestroyWindow on the window thread
//   received N              waits until N messages 0x402 arrived (up to
//                           10 s), then lists the w of each, in order
//   find CLASS TITLE        FindWindowW ("-" for null): "ok <handle>"
//   send HANDLE MSG W TIMEOUT   SendMessageTimeoutW: "ok <answer>" or "fail <error>"
//   post HANDLE MSG W       PostMessageW
//   block | unblock         the window thread stops running messages, or goes on
//   end-thread              the window thread ends at once (its windows with
//                           it), also when blocked, leaving what was sent to
//                           it unanswered
//
// Handles and message numbers are hexadecimal. Its windows answer message
// 0x401 with w * 2, record 0x402, and answer 0x403 by sending 0x401 with w
// to the window whose handle is l and adding one to its answer.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/utf.h"
#include "platform/win32/modules/win32.h"
#include "platform/win32/window/window.h"

namespace {

constexpr UINT kDouble = WM_USER + 1;
constexpr UINT kRecord = WM_USER + 2;
constexpr UINT kRelay = WM_USER + 3;
constexpr UINT kRunCommand = WM_APP + 1;

std::mutex g_mutex;
std::condition_variable g_changed;
std::vector<WPARAM> g_received;
bool g_blocked = false;
bool g_end_now = false;

LRESULT CALLBACK ProbeProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case kDouble:
      return static_cast<LRESULT>(w * 2);
    case kRecord: {
      std::lock_guard lock(g_mutex);
      g_received.push_back(w);
      g_changed.notify_all();
      return 0;
    }
    case kRelay:
      return SendMessageW(reinterpret_cast<HWND>(l), kDouble, w, 0) + 1;
    default:
      return DefWindowProcW(window, message, w, l);
  }
}

std::string Hex(std::uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

std::uint64_t FromHex(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 16); }

std::string Failed() { return "fail " + std::to_string(GetLastError()); }

// The window thread: runs the commands handed to it between messages.
class WindowThread {
 public:
  ~WindowThread() { End(); }

  // Runs a command on the window thread and waits for its answer.
  std::string Run(std::function<std::string()> command) {
    std::string answer;
    bool done = false;
    Post([&] {
      answer = command();
      std::lock_guard lock(g_mutex);
      done = true;
      g_changed.notify_all();
    });
    std::unique_lock lock(g_mutex);
    g_changed.wait(lock, [&] { return done; });
    return answer;
  }

  void Post(std::function<void()> task) {
    Start();
    PostThreadMessageW(thread_id_, kRunCommand, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(task))));
  }

  void End() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(g_mutex);
      g_end_now = true;
      g_blocked = false;
      g_changed.notify_all();
    }
    // Ends the loop of a thread that is not blocked.
    PostThreadMessageW(thread_id_, kRunCommand, 0, reinterpret_cast<LPARAM>(new std::function<void()>([] {})));
    thread_.join();
    thread_id_ = 0;
    std::lock_guard lock(g_mutex);
    g_end_now = false;
  }

 private:
  void Start() {
    if (thread_.joinable()) return;
    std::mutex started_mutex;
    std::condition_variable started;
    thread_ = std::thread([&] {
      MSG m;
      PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
      {
        std::lock_guard lock(started_mutex);
        thread_id_ = GetCurrentThreadId();
        started.notify_all();
      }
      while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        if (m.hwnd == nullptr && m.message == kRunCommand) {
          auto* task = reinterpret_cast<std::function<void()>*>(m.lParam);
          (*task)();
          delete task;
          std::lock_guard lock(g_mutex);
          if (g_end_now) return;
          continue;
        }
        DispatchMessageW(&m);
      }
    });
    std::unique_lock lock(started_mutex);
    started.wait(lock, [&] { return thread_id_ != 0; });
  }

  std::thread thread_;
  DWORD thread_id_ = 0;
};

WindowThread g_window_thread;

std::string Execute(std::istringstream& in) {
  std::string command;
  in >> command;
  if (command == "create") {
    std::string class_name, title;
    in >> class_name >> title;
    return g_window_thread.Run([=] {
      std::u16string wide_class = platform::ToUtf16(class_name), wide_title = platform::ToUtf16(title);
      WNDCLASSEXW c{};
      c.cbSize = sizeof c;
      c.lpfnWndProc = ProbeProc;
      c.lpszClassName = wide_class.c_str();
      RegisterClassExW(&c);
      HWND w = CreateWindowExW(0, wide_class.c_str(), wide_title.c_str(), WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                               nullptr, nullptr);
      if (w == nullptr) return Failed();
      return "ok " + Hex(reinterpret_cast<std::uintptr_t>(w)) + " " + std::to_string(GetCurrentThreadId());
    });
  }
  if (command == "title" || command == "destroy") {
    std::string handle, text;
    in >> handle >> text;
    HWND w = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(FromHex(handle)));
    return g_window_thread.Run([=] {
      std::u16string wide = platform::ToUtf16(text);
      BOOL ok = command == "title" ? SetWindowTextW(w, wide.c_str()) : DestroyWindow(w);
      return ok ? std::string("ok") : Failed();
    });
  }
  if (command == "received") {
    std::size_t count = 0;
    in >> count;
    std::unique_lock lock(g_mutex);
    g_changed.wait_for(lock, std::chrono::seconds(10), [&] { return g_received.size() >= count; });
    std::string answer = "ok";
    for (WPARAM w : g_received) answer += " " + std::to_string(w);
    return answer;
  }
  if (command == "find") {
    std::string class_name, title;
    in >> class_name >> title;
    std::u16string wide_class = platform::ToUtf16(class_name), wide_title = platform::ToUtf16(title);
    HWND w = FindWindowW(class_name == "-" ? nullptr : wide_class.c_str(), title == "-" ? nullptr : wide_title.c_str());
    return "ok " + Hex(reinterpret_cast<std::uintptr_t>(w));
  }
  if (command == "send" || command == "post") {
    std::string handle, message, w, timeout;
    in >> handle >> message >> w >> timeout;
    HWND target = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(FromHex(handle)));
    if (command == "post") {
      return PostMessageW(target, static_cast<UINT>(FromHex(message)), FromHex(w), 0) ? std::string("ok") : Failed();
    }
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(target, static_cast<UINT>(FromHex(message)), FromHex(w), 0, SMTO_NORMAL,
                             static_cast<UINT>(std::strtoul(timeout.c_str(), nullptr, 10)), &answer)) {
      return Failed();
    }
    return "ok " + std::to_string(answer);
  }
  if (command == "block") {
    g_window_thread.Post([] {
      std::unique_lock lock(g_mutex);
      g_blocked = true;
      g_changed.notify_all();
      g_changed.wait(lock, [] { return !g_blocked; });
    });
    std::unique_lock lock(g_mutex);
    g_changed.wait(lock, [] { return g_blocked; });
    return "ok";
  }
  if (command == "unblock") {
    std::lock_guard lock(g_mutex);
    g_blocked = false;
    g_changed.notify_all();
    return "ok";
  }
  if (command == "end-thread") {
    g_window_thread.End();
    return "ok";
  }
  return "unknown";
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::cout << Execute(in) << std::endl;
  }
  g_window_thread.End();
  return 0;
}
