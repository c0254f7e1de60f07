// regsvr32: registers or unregisters an in-process server by calling its
// DllRegisterServer or DllUnregisterServer.
//
//   regsvr32 [/u] [/s] library
//
// Exit codes: 0 done, 1 bad arguments, 3 the library does not load, 4 it
// lacks the entry point, 5 the entry point reported a failure. /s keeps
// quiet; otherwise the outcome is written to standard error.
#include <cstdio>
#include <string>

#include "platform/base/utf.h"
#include "platform/com/activation.h"
#include "platform/com/com_runtime.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/modules/system_modules.h"

namespace {

enum Exit { kDone = 0, kArguments = 1, kLoad = 3, kEntry = 4, kRegistration = 5 };

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false;
  bool silent = false;
  std::u16string library;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.size() == 2 && (a[0] == '/' || a[0] == '-')) {
      char c = static_cast<char>(a[1] | 0x20);
      if (c == 'u') {
        unregister = true;
        continue;
      }
      if (c == 's') {
        silent = true;
        continue;
      }
      return kArguments;
    }
    if (!library.empty()) return kArguments;
    library = platform::ToUtf16(a);
  }
  if (library.empty()) return kArguments;
  auto say = [&](const std::string& text) {
    if (!silent) std::fprintf(stderr, "regsvr32: %s\n", text.c_str());
  };
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HMODULE module = LoadLibraryExW(library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    say("cannot load " + platform::ToUtf8(library) + " (error " + std::to_string(GetLastError()) + ")");
    CoUninitialize();
    return kLoad;
  }
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto call = platform::ExportAs<DllRegisterServerFunction>(GetProcAddress(module, entry));
  int exit = kDone;
  if (call == nullptr) {
    say(std::string(entry) + " not found in " + platform::ToUtf8(library));
    exit = kEntry;
  } else if (HRESULT hr = call(); hr < 0) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    say(std::string(entry) + " failed with " + code);
    exit = kRegistration;
  } else {
    say(std::string(entry) + " succeeded");
  }
  FreeLibrary(module);
  CoUninitialize();
  return exit;
}
