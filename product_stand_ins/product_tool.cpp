// Stand-in for the product's own programs that the installer starts or
// ends (its tools and helper programs, its monitors and services' programs):
// installed under any of their names, it records each start and behaves as
// the machine's script says for its image name.
//
// The script is $PLATFORM_ROOT/product/tools.txt, one line per image name
// (compared without case) and a tab, then what the program does:
//
//   BrowseFolderHelper.exe<TAB>exit 1     exits with code 1 at once
//   VaultkeepMonitor.exe<TAB>stay          runs until it is ended
//
// A name without a line exits with 0. Every start appends one line to
// $PLATFORM_ROOT/product/tool_starts.txt: the program's image path, a tab
// and its command line as it was given (GetCommandLineW).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/base/utf.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/kernel/thread.h"
#include "platform/win32/kernel/types.h"
#include "platform/win32/processes/process.h"

namespace {

std::u16string ImagePath() {
  WCHAR image[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  if (!QueryFullProcessImageNameW(GetCurrentProcess(), 0, image, &size)) return u"";
  return image;
}

std::u16string ImageName(const std::u16string& path) {
  std::size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// The scripted behaviour of the image name; empty when none is scripted.
std::string Behaviour(const std::u16string& image_name) {
  std::ifstream script(platform::SystemRoot() + "/product/tools.txt");
  for (std::string line; std::getline(script, line);) {
    std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    if (platform::EqualsNoCase(platform::ToUtf16(line.substr(0, tab)), image_name)) return line.substr(tab + 1);
  }
  return "";
}

}  // namespace

int main() {
  const std::u16string path = ImagePath();
  {
    std::ofstream starts(platform::SystemRoot() + "/product/tool_starts.txt", std::ios::app);
    starts << platform::ToUtf8(path) << '\t' << platform::ToUtf8(GetCommandLineW()) << '\n';
  }
  const std::string behaviour = Behaviour(ImageName(path));
  if (behaviour == "stay") {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
  }
  if (behaviour.rfind("exit ", 0) == 0) return std::atoi(behaviour.c_str() + 5);
  return 0;
}
