// A second process for the named-mutex tests: opens a named mutex and waits
// for it, or takes it and holds it for a while, printing what it saw.
//
//   mutex_probe wait <name> <ms>   prints the wait's result, or "open <error>"
//   mutex_probe take <name> <ms>   takes the mutex, prints "taken", holds it
//                                  for <ms> real milliseconds and exits
//                                  without releasing it
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/base/utf.h"
#include "platform/win32/win32.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: mutex_probe wait|take <name> <ms>\n");
    return 2;
  }
  std::string mode = argv[1];
  std::u16string name = platform::ToUtf16(argv[2]);
  DWORD ms = static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10));
  if (mode == "wait") {
    HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
    if (m == nullptr) {
      std::printf("open %u\n", GetLastError());
      return 0;
    }
    DWORD rc = WaitForSingleObject(m, ms);
    std::printf("%u\n", rc);
    if (rc == WAIT_OBJECT_0 || rc == WAIT_ABANDONED) ReleaseMutex(m);
    CloseHandle(m);
    return 0;
  }
  if (mode == "take") {
    HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
    if (m == nullptr || WaitForSingleObject(m, INFINITE) != WAIT_OBJECT_0) {
      std::printf("failed %u\n", GetLastError());
      return 1;
    }
    std::printf("taken\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return 0;
  }
  return 2;
}
