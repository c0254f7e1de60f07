// Starts a program of the simulated machine as another Windows program
// would (CreateProcessW, in this folder, with this environment and these
// standard streams), waits for it and prints its whole 32-bit exit code,
// which a shell cannot see: "exit code 1602" on standard error. Its own
// exit status is the code's low byte, as the shell would have seen it.
//
//   start_program /path/Palisor.exe /silent_installation -verbose
#include <cstdio>
#include <string>
#include <vector>

#include "platform/base/utf.h"
#include "platform/win32/kernel/command_line_rules.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/modules/win32.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: start_program <program> [arguments...]\n");
    return 2;
  }
  std::vector<std::u16string> arguments;
  std::u16string program = platform::ToUtf16(argv[1]);
  // A host path of the program becomes its Z: form.
  if (!program.empty() && program[0] == u'/') {
    for (char16_t& c : program) {
      if (c == u'/') c = u'\\';
    }
    program = u"Z:" + program;
  }
  arguments.push_back(program);
  for (int i = 2; i < argc; ++i) arguments.push_back(platform::ToUtf16(argv[i]));
  std::u16string line = platform::JoinCommandLine(arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "start_program: the program cannot be started: error %u\n",
                 static_cast<unsigned>(GetLastError()));
    return 2;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::fprintf(stderr, "exit code %u\n", static_cast<unsigned>(code));
  return static_cast<int>(code & 0xFF);
}
