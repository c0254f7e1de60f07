// A second process for the clipboard tests. It reads one command per line
// from standard input and answers each with one line:
//
//   open | empty | close            the clipboard calls, on the desktop window
//   set-text TEXT                   CF_UNICODETEXT from a movable block
//   get-text                        "text <TEXT>" (CF_UNICODETEXT), or "none"
//
// Answers: "ok", "fail <error>", or the text.
#include <cstring>
#include <iostream>
#include <string>

#include "platform/base/utf.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/memory.h"
#include "platform/win32/window/clipboard.h"
#include "platform/win32/window/window.h"

namespace {

std::string Answer(BOOL ok) { return ok ? "ok" : "fail " + std::to_string(GetLastError()); }

std::string Run(const std::string& line) {
  const std::string command = line.substr(0, line.find(' '));
  const std::string rest = line.size() > command.size() ? line.substr(command.size() + 1) : "";
  if (command == "open") return Answer(OpenClipboard(GetDesktopWindow()));
  if (command == "empty") return Answer(EmptyClipboard());
  if (command == "close") return Answer(CloseClipboard());
  if (command == "set-text") {
    const std::u16string text = platform::ToUtf16(rest);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(char16_t));
    std::memcpy(GlobalLock(block), text.c_str(), (text.size() + 1) * sizeof(char16_t));
    GlobalUnlock(block);
    if (SetClipboardData(CF_UNICODETEXT, block) != nullptr) return "ok";
    const std::string failed = Answer(FALSE);
    GlobalFree(block);
    return failed;
  }
  if (command == "get-text") {
    HANDLE block = GetClipboardData(CF_UNICODETEXT);
    if (block == nullptr) return GetLastError() == 0 ? "none" : Answer(FALSE);
    std::string text = "text " + platform::ToUtf8(static_cast<const char16_t*>(GlobalLock(block)));
    GlobalUnlock(block);
    return text;
  }
  return "fail unknown command";
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) std::cout << Run(line) << std::endl;
  return 0;
}
