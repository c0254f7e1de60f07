// Ostrel.exe: the command executor, a program without a window that runs the
// one command its command line names.
#include <string>
#include <vector>

#include "cmdexec/executor_entry.h"
#include "platform/base/utf.h"

int main(int argc, char** argv) {
  Common::RunStartupList(ZevraShell::ExecutorStartupSteps());
  // The arguments arrive split by the rules of wide-character programs.
  std::vector<std::u16string> wide;
  for (int i = 0; i < argc; ++i) wide.push_back(platform::ToUtf16(argv[i]));
  std::vector<const char16_t*> pointers;
  for (const std::u16string& argument : wide) pointers.push_back(argument.c_str());
  pointers.push_back(nullptr);
  return ZevraShell::RunCommandLine(argc, pointers.data(), nullptr);
}
