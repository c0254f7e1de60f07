// The machine's clipboard: its contents in a file under the system root,
// replaced whole, and the right to open it as a lock on a file beside it,
// which the host drops when the holding process ends.
#include "platform/win32/window/clipboard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/fault.h"
#include "platform/win32/kernel/code_page.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/host_error.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/locked_text_file.h"
#include "platform/win32/kernel/memory.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/window/window.h"

namespace platform {
namespace {

constexpr char kMagic[] = "clipboard 1\n";

// What the file holds: the owner (the process and window that emptied the
// clipboard last; process 0 for none) and each format's bytes.
struct Contents {
  long owner_process = 0;
  std::uintptr_t owner_window = 0;
  std::map<UINT, std::string> formats;
};

std::string Folder(const std::string& root) { return root + "/clipboard"; }
std::string ContentsPath(const std::string& root) { return Folder(root) + "/contents"; }

// Layout: the magic line, "owner <process> <window>", then per format
// "<format> <size>" and that many bytes and a line break.
std::string Encode(const Contents& c) {
  std::string out = kMagic;
  out += "owner " + std::to_string(c.owner_process) + " " + std::to_string(c.owner_window) + "\n";
  for (const auto& [format, bytes] : c.formats) {
    out += std::to_string(format) + " " + std::to_string(bytes.size()) + "\n";
    out += bytes;
    out += "\n";
  }
  return out;
}

// A file that is missing or cut short reads as an empty clipboard.
Contents Decode(const std::string& text) {
  Contents c;
  if (text.compare(0, sizeof kMagic - 1, kMagic) != 0) return c;
  std::size_t at = sizeof kMagic - 1;
  auto line = [&](std::string* out) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) return false;
    *out = text.substr(at, end - at);
    at = end + 1;
    return true;
  };
  std::string owner;
  if (!line(&owner) || std::sscanf(owner.c_str(), "owner %ld %zu", &c.owner_process, &c.owner_window) != 2) {
    return Contents{};
  }
  std::string header;
  while (line(&header)) {
    UINT format = 0;
    std::size_t size = 0;
    if (std::sscanf(header.c_str(), "%u %zu", &format, &size) != 2 || size > text.size() - at) return c;
    c.formats[format] = text.substr(at, size);
    at += size + 1;
  }
  return c;
}

Contents ReadContents(const std::string& root) {
  DWORD error = 0;
  std::optional<std::string> text = ReadWholeFile(ContentsPath(root), &error);
  return text ? Decode(*text) : Contents{};
}

// This process's side: who holds the clipboard open, and the blocks it gave
// to the clipboard or was lent by it.
struct Opened {
  std::thread::id thread;
  HWND window;
  int lock_fd;
  std::string root;
};
std::mutex g_mutex;
std::optional<Opened> g_open;

// Blocks the clipboard holds; what it still holds at exit goes with the
// process, as the system frees them on Windows.
struct Blocks {
  std::vector<HGLOBAL> list;
  ~Blocks() {
    for (HGLOBAL block : list) GlobalFree(block);
  }
};
// Freed when this process empties the clipboard.
std::vector<HGLOBAL>& Given() {
  static Blocks blocks;
  return blocks.list;
}
// Freed when the clipboard is closed or emptied.
std::vector<HGLOBAL>& Lent() {
  static Blocks blocks;
  return blocks.list;
}

void FreeAll(std::vector<HGLOBAL>& blocks) {
  for (HGLOBAL block : blocks) GlobalFree(block);
  blocks.clear();
}

// The caller's open clipboard, or null with ERROR_CLIPBOARD_NOT_OPEN; the
// lock is held.
Opened* OpenedByThisThread() {
  if (!g_open || g_open->thread != std::this_thread::get_id()) {
    SetLastErrorInternal(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  return &*g_open;
}

std::optional<std::string> BlockBytes(HGLOBAL block) {
  const SIZE_T size = GlobalSize(block);
  if (size == 0 && GetLastError() == ERROR_INVALID_HANDLE) return std::nullopt;
  const void* data = GlobalLock(block);
  if (data == nullptr) return std::nullopt;
  std::string bytes(static_cast<const char*>(data), size);
  GlobalUnlock(block);
  return bytes;
}

// Text the clipboard gives in the other text format, converted by the ANSI
// code page up to the first terminator and terminated again.
std::optional<std::string> Synthesised(const Contents& c, UINT format) {
  if (format == CF_TEXT) {
    auto it = c.formats.find(CF_UNICODETEXT);
    if (it == c.formats.end()) return std::nullopt;
    std::u16string wide;
    for (std::size_t i = 0; i + 1 < it->second.size(); i += 2) {
      const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(it->second[i]) |
                                                  static_cast<unsigned char>(it->second[i + 1]) << 8);
      if (unit == 0) break;
      wide.push_back(unit);
    }
    const int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, narrow.data(), n, nullptr, nullptr);
    return narrow;
  }
  if (format == CF_UNICODETEXT) {
    auto it = c.formats.find(CF_TEXT);
    if (it == c.formats.end()) return std::nullopt;
    const std::string narrow(it->second.c_str());
    const int n = MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, nullptr, 0);
    std::u16string wide(static_cast<std::size_t>(n > 0 ? n : 1), u'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, wide.data(), n);
    std::string bytes;
    for (char16_t unit : wide) {
      bytes.push_back(static_cast<char>(unit & 0xFF));
      bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
  }
  return std::nullopt;
}

std::optional<std::string> FormatBytes(const Contents& c, UINT format) {
  auto it = c.formats.find(format);
  if (it != c.formats.end()) return it->second;
  return Synthesised(c, format);
}

}  // namespace
}  // namespace platform

using namespace platform;

BOOL WINAPI OpenClipboard(HWND window) {
  if (auto fault = CheckFault("OpenClipboard")) return Fail(*fault);
  if (window != nullptr && window != GetDesktopWindow() && !IsWindow(window)) {
    return Fail(ERROR_INVALID_WINDOW_HANDLE);
  }
  std::lock_guard lock(g_mutex);
  if (g_open) {
    if (g_open->thread != std::this_thread::get_id()) return Fail(ERROR_ACCESS_DENIED);
    g_open->window = window;
    return TRUE;
  }
  const std::string root = SystemRoot();
  if (::mkdir(Folder(root).c_str(), 0755) != 0 && errno != EEXIST) {
    return Fail(Win32ErrorFromErrno(errno, "mkdir", Folder(root)));
  }
  const std::string lock_path = Folder(root) + "/open.lock";
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(Win32ErrorFromErrno(errno, "open", lock_path));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int why = errno;
    ::close(fd);
    return Fail(why == EWOULDBLOCK ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(why, "flock", lock_path));
  }
  g_open = Opened{std::this_thread::get_id(), window, fd, root};
  return TRUE;
}

BOOL WINAPI CloseClipboard() {
  std::lock_guard lock(g_mutex);
  Opened* opened = OpenedByThisThread();
  if (opened == nullptr) return FALSE;
  FreeAll(Lent());
  ::close(opened->lock_fd);
  g_open.reset();
  return TRUE;
}

BOOL WINAPI EmptyClipboard() {
  std::lock_guard lock(g_mutex);
  Opened* opened = OpenedByThisThread();
  if (opened == nullptr) return FALSE;
  if (auto fault = CheckFault("EmptyClipboard")) return Fail(*fault);
  Contents emptied;
  if (opened->window != nullptr) {
    emptied.owner_process = static_cast<long>(::getpid());
    emptied.owner_window = reinterpret_cast<std::uintptr_t>(opened->window);
  }
  if (DWORD error = ReplaceWholeFile(ContentsPath(opened->root), Encode(emptied))) return Fail(error);
  FreeAll(Given());
  FreeAll(Lent());
  return TRUE;
}

HANDLE WINAPI SetClipboardData(UINT format, HANDLE memory) {
  std::lock_guard lock(g_mutex);
  Opened* opened = OpenedByThisThread();
  if (opened == nullptr) return nullptr;
  if (auto fault = CheckFault("SetClipboardData")) {
    SetLastErrorInternal(*fault);
    return nullptr;
  }
  Contents contents = ReadContents(opened->root);
  if (opened->window == nullptr || contents.owner_process != static_cast<long>(::getpid()) ||
      contents.owner_window != reinterpret_cast<std::uintptr_t>(opened->window)) {
    SetLastErrorInternal(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  if (memory == nullptr) {
    SetLastErrorInternal(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
  }
  std::optional<std::string> bytes = BlockBytes(memory);
  if (!bytes) {
    SetLastErrorInternal(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  contents.formats[format] = std::move(*bytes);
  if (DWORD error = ReplaceWholeFile(ContentsPath(opened->root), Encode(contents))) {
    SetLastErrorInternal(error);
    return nullptr;
  }
  Given().push_back(memory);
  return memory;
}

HANDLE WINAPI GetClipboardData(UINT format) {
  std::lock_guard lock(g_mutex);
  Opened* opened = OpenedByThisThread();
  if (opened == nullptr) return nullptr;
  std::optional<std::string> bytes = FormatBytes(ReadContents(opened->root), format);
  if (!bytes) {
    SetLastErrorInternal(ERROR_SUCCESS);
    return nullptr;
  }
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes->size());
  if (block == nullptr) return nullptr;
  std::memcpy(GlobalLock(block), bytes->data(), bytes->size());
  GlobalUnlock(block);
  Lent().push_back(block);
  return block;
}

BOOL WINAPI IsClipboardFormatAvailable(UINT format) {
  const Contents contents = ReadContents(SystemRoot());
  return contents.formats.count(format) != 0 || Synthesised(contents, format).has_value() ? TRUE : FALSE;
}
