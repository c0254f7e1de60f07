// A client program of the product for the crash dump tests: it makes
// Corvane's sync manager in process, through COM, and then writes through a
// null pointer, so that the crash happens with Corvane loaded.
#include <cstdio>

#include "comproxy/corvane_interfaces.h"
#include "comproxy/crash_probe.h"
#include "platform/com/activation.h"
#include "platform/com/com_runtime.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: corvane_client_probe <address to write, 0>\n");
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IUnknown* sync = nullptr;
  const HRESULT hr = CoCreateInstance(Corvane::kClsidSyncManager, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                      reinterpret_cast<void**>(&sync));
  if (FAILED(hr)) {
    std::fprintf(stderr, "corvane_client_probe: no sync manager: %08X\n", static_cast<unsigned>(hr));
    return 3;
  }
  crash_probe::CrashByNullWrite(argv[1]);
  std::fprintf(stderr, "corvane_client_probe: the write did not fault\n");
  return 4;
}
