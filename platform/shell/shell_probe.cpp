// A second process for the notification tests: sends the shell's notices it is told to.
//
//   notify <event in hex> <path>    SHChangeNotify(event, SHCNF_PATHW, path, null)
#include <iostream>
#include <sstream>
#include <string>

#include "platform/base/utf.h"
#include "platform/shell/shell_notify.h"

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command, event, path;
    in >> command >> event >> path;
    if (command == "notify") {
      std::u16string wide = platform::ToUtf16(path);
      SHChangeNotify(static_cast<LONG>(std::stoul(event, nullptr, 16)), SHCNF_PATHW, wide.c_str(), nullptr);
      std::cout << "ok 0" << std::endl;
    } else {
      std::cout << "unknown" << std::endl;
    }
  }
  return 0;
}
