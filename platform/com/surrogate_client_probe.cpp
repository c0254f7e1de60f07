// A client of the surrogate in a process of its own, driven line by line by
// the tests (probe_process.h):
//
//   create   makes a RemoteThing in the surrogate and keeps it; answers
//            "ok <the surrogate's process id>" or "failed <HRESULT>"
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform/com/activation.h"
#include "platform/com/com_runtime.h"
#include "platform/com/surrogate_probe.h"

int main() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  using platform::com::probe::IRemoteThing;
  std::vector<platform::com::ComPtr<IRemoteThing>> kept;
  for (std::string line; std::getline(std::cin, line);) {
    if (line != "create") {
      std::printf("unknown\n");
    } else {
      platform::com::ComPtr<IRemoteThing> thing;
      HRESULT hr = CoCreateInstance(platform::com::probe::kClsidRemoteThing, nullptr, CLSCTX_LOCAL_SERVER,
                                    platform::com::probe::kIidRemoteThing, thing.PutVoid());
      ULONG process = 0;
      ULONGLONG thread = 0;
      if (SUCCEEDED(hr)) hr = thing->Where(&process, &thread);
      if (SUCCEEDED(hr)) {
        std::printf("ok %lu\n", static_cast<unsigned long>(process));
        kept.push_back(thing);
      } else {
        std::printf("failed %08X\n", static_cast<unsigned>(hr));
      }
    }
    std::fflush(stdout);
  }
  kept.clear();
  CoUninitialize();
  return 0;
}
