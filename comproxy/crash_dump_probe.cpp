// A program that crashes on purpose, for the crash dump tests: it installs
// the crash dump filter, starts a second thread that waits, and writes
// through a null pointer in CrashByNullWrite.
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "comproxy/crash_dump.h"

namespace {

// The pointer comes from the command line, so the compiler cannot see the
// null store coming and turn it into something else.
// The sanitizers of the test build would catch the store before the processor
// does; the fault is what this program is for.
[[gnu::noinline, gnu::no_sanitize_undefined, gnu::no_sanitize_address]] void CrashByNullWrite(const char* address_text) {
  volatile int* target = reinterpret_cast<volatile int*>(std::strtoull(address_text, nullptr, 10));
  *target = 42;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: crash_dump_probe <address to write, 0>\n");
    return 2;
  }
  Common::InstallCrashDumpFilter();
  std::promise<void> never;
  std::thread waiter([future = never.get_future()]() mutable { future.wait(); });
  waiter.detach();
  CrashByNullWrite(argv[1]);
  std::fprintf(stderr, "crash_dump_probe: the write did not fault\n");
  return 3;
}
