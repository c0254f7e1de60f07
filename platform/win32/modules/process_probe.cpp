// A program for the process tests to start through CreateProcessW.
//
//   process_probe exit <code>             exits with <code>
//   process_probe sleep <ms>              sleeps <ms> real milliseconds, exits 0
//   process_probe await <file>            runs until the Windows path <file> exists, exits 0
//   process_probe outlive <file> <ms>     its first thread ends at once; another writes
//                                         "ended" to the Windows path <file> <ms> real
//                                         milliseconds later and ends the process
//   process_probe report <file> [args...] writes to the Windows path <file> its arguments ("arg:" lines,
//                                         the program's own first), its
//                                         working directory ("cwd:"), PROBE_VALUE
//                                         ("env:") and PLATFORM_ROOT ("root:")
//   process_probe self <file>             writes what the process table says
//                                         of this process ("image:", "command:")
//   process_probe cmdline <file>          writes GetCommandLineW's text
//   process_probe whoami <file>           writes its module file name ("module:")
//                                         and its full image name ("image-path:")
//   process_probe startup <file>          writes its start-up record, wide ("wide:") and
//                                         ANSI ("ansi:"), and the record of a process
//                                         it starts itself with no texts ("child:")
//   process_probe echo <text>             writes <text> to standard output, then
//                                         the count of bytes on standard input
//                                         to standard error ("stdin:")
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/base/utf.h"
#include "platform/win32/kernel/handle_table.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/kernel/system_info.h"
#include "platform/win32/kernel/waitable.h"
#include "platform/win32/modules/module.h"
#include "platform/win32/processes/process.h"
#include "platform/win32/processes/process_table.h"
#include "platform/win32/processes/startup_info.h"

int main(int argc, char** argv) {
  if (argc < 3) return 100;
  std::string mode = argv[1];
  if (mode == "exit") return std::atoi(argv[2]);
  if (mode == "sleep") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    return 0;
  }
  if (mode == "echo") {
    std::printf("%s\n", argv[2]);
    std::fflush(stdout);
    std::size_t count = 0;
    char buffer[256];
    for (ssize_t n; (n = ::read(0, buffer, sizeof buffer)) > 0;) count += static_cast<std::size_t>(n);
    std::fprintf(stderr, "stdin:%zu\n", count);
    return 0;
  }
  if (mode == "await") {
    const std::string host = platform::MapPath(platform::ToUtf16(argv[2])).host;
    while (::access(host.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
  }
  if (mode == "outlive") {
    const std::string host = platform::MapPath(platform::ToUtf16(argv[2])).host;
    const int ms = argc > 3 ? std::atoi(argv[3]) : 0;
    std::thread([host, ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      { std::ofstream(host, std::ios::binary) << "ended\n"; }
      std::_Exit(0);
    }).detach();
    pthread_exit(nullptr);
  }
  // The file is named in its Windows form, as a Windows program gets it.
  std::ofstream out(platform::MapPath(platform::ToUtf16(argv[2])).host, std::ios::binary);
  if (mode == "report") {
    for (int i = 0; i < argc; ++i) out << "arg:" << argv[i] << "\n";
    char cwd[4096] = {};
    if (::getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
    out << "cwd:" << cwd << "\n";
    const char* value = std::getenv("PROBE_VALUE");
    out << "env:" << (value != nullptr ? value : "(unset)") << "\n";
    const char* root = std::getenv("PLATFORM_ROOT");
    out << "root:" << (root != nullptr ? root : "(unset)") << "\n";
    return 0;
  }
  if (mode == "cmdline") {
    out << platform::ToUtf8(GetCommandLineW());
    return 0;
  }
  if (mode == "whoami") {
    WCHAR module[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, module, MAX_PATH);
    WCHAR image[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    if (!QueryFullProcessImageNameW(GetCurrentProcess(), 0, image, &size)) image[0] = 0;
    out << "module:" << platform::ToUtf8(module) << "\n";
    out << "image-path:" << platform::ToUtf8(image) << "\n";
    return 0;
  }
  if (mode == "startup") {
    STARTUPINFOW w{};
    GetStartupInfoW(&w);
    out << "wide:" << w.cb << "," << platform::ToUtf8(w.lpDesktop) << "," << platform::ToUtf8(w.lpTitle) << ","
        << w.dwFlags << "," << w.wShowWindow << "," << w.dwX << "," << w.dwY << "," << w.dwXSize << "," << w.dwYSize
        << "," << w.dwXCountChars << "," << w.dwYCountChars << "," << w.dwFillAttribute << ","
        << (w.hStdOutput != nullptr) << "\n";
    STARTUPINFOA a{};
    GetStartupInfoA(&a);
    out << "ansi:" << a.cb << "," << a.lpDesktop << "," << std::string(a.lpTitle) << "," << a.dwFlags << ","
        << a.wShowWindow << "\n";
    if (argc > 3) {
      // The record is this process's alone: a child started with an empty
      // record gets the defaults, not this one.
      std::u16string line = u"\"" + platform::ToUtf16(argv[3]) + u"\" startup " + platform::ToUtf16(argv[4]);
      STARTUPINFOW si{};
      si.cb = sizeof si;
      PROCESS_INFORMATION pi{};
      if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 102;
      WaitForSingleObject(pi.hProcess, 30000);
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    }
    return 0;
  }
  if (mode == "self") {
    auto record = platform::FindProcess(GetCurrentProcessId());
    if (!record) return 101;
    out << "image:" << platform::ToUtf8(record->image_name) << "\n";
    out << "command:" << platform::ToUtf8(record->command_line.value_or(u"(none)")) << "\n";
    return 0;
  }
  return 100;
}
