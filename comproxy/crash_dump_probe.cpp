// A program that crashes on purpose, for the crash dump tests: it installs
// the crash dump filter, starts a second thread that waits, and writes
// through a null pointer in CrashByNullWrite.
#include <cstdio>
#include <future>
#include <thread>

#include "comproxy/crash_dump.h"
#include "comproxy/crash_probe.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: crash_dump_probe <address to write, 0>\n");
    return 2;
  }
  Common::InstallCrashDumpFilter();
  std::promise<void> never;
  std::thread waiter([future = never.get_future()]() mutable { future.wait(); });
  waiter.detach();
  crash_probe::CrashByNullWrite(argv[1]);
  std::fprintf(stderr, "crash_dump_probe: the write did not fault\n");
  return 3;
}
