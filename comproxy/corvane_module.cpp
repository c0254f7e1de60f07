// Corvane.dll itself: what happens when it is loaded, its module object and
// class table, and its exported entry points.
#include <array>
#include <string>
#include <vector>

#include "comproxy/console_info.h"
#include "comproxy/crash_dump.h"
#include "comproxy/feature_manager.h"
#include "comproxy/sync_manager.h"
#include "comproxy/versions_finder.h"
#include "delayload/delay_load_controller.h"
#include "foundation/unicode_layer.h"
#include "platform/crt/invalid_parameter.h"
#include "platform/win32/locale/nls_dates.h"
#include "platform/win32/modules/module.h"
#include "platform/win32/modules/system_modules.h"
#include "startup/resource_package.h"

namespace Corvane {
namespace {

// The library's load steps, in their order, and their undoing at unload in
// the reverse order.
class Library {
 public:
  Library()
      : own_resources_(NameOwnResources()),
        module_list_(RegisterModuleList()),
        module_(kLibId, kAppId, 101, kClasses) {}
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  platform::com::ServerModule& module() { return module_; }

 private:
  // Corvane's "resource.xml" is in its own package beside it
  // ("Corvane.dat"), not in that of the program that loaded it; the first
  // look-up of the component folders below already reads it.
  static bool NameOwnResources() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&NameOwnResources), &self)) {
      return false;
    }
    std::vector<WCHAR> path(MAX_PATH + 1);
    for (;;) {
      const DWORD n = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
      if (n == 0) return false;
      if (n < path.size()) {
        SetResourceModule(std::u16string(path.data(), n));
        return true;
      }
      path.resize(path.size() * 2);
    }
  }

  // The outside libraries are looked up before the first call into them; a
  // library not found is loaded by name later, and its absence shows when a
  // class first calls into it.
  static bool RegisterModuleList() {
    static constexpr char16_t kModules[] = u"Tallowmere,Mossbridge,";
    std::u16string list(kModules);
    std::size_t start = 0;
    while (start < list.size()) {
      std::size_t comma = list.find(u',', start);
      if (comma == std::u16string::npos) comma = list.size();
      if (comma > start) Windows::GetDelayLoadController()->FindModule(list.substr(start, comma - start) + u".dll");
      start = comma + 1;
    }
    return true;
  }

  static constexpr std::array<platform::com::ServerClass, 4> kClasses = {{
      {&kClsidConsoleInfo, 103, &platform::com::CreateServerObject<CConsoleInfo>},
      {&kClsidFeatureManager, 106, &platform::com::CreateServerObject<CFeatureManager>},
      {&kClsidSyncManager, 104, &platform::com::CreateServerObject<CSyncManager>},
      {&kClsidVersionsFinder, 102, &platform::com::CreateServerObject<CVersionsFinder>},
  }};

  // First: an empty invalid-parameter handler while the library is loaded
  // (the process's own is left alone), removed at unload.
  platform::crt::LoadedModuleHandler handler_;
  // The library's own Unicode layer, which its registry and file objects go
  // through, stopped when it unloads (no program's start-up list does it).
  struct UnicodeLayer {
    UnicodeLayer() { Windows::StartUnicodeLayer(); }
    ~UnicodeLayer() { Windows::StopUnicodeLayer(); }
    UnicodeLayer(const UnicodeLayer&) = delete;
    UnicodeLayer& operator=(const UnicodeLayer&) = delete;
  } layer_;
  bool own_resources_;
  bool module_list_;
  platform::com::ServerModule module_;
};

Library& TheLibrary() {
  static Library library;
  return library;
}

// Made while the library loads, before DllMain, as a library's static objects are.
Library& g_library = TheLibrary();

// Registration runs with the system's default locale as the thread's.
class SystemLocale {
 public:
  SystemLocale() : previous_(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
  ~SystemLocale() { SetThreadLocale(previous_); }
  SystemLocale(const SystemLocale&) = delete;
  SystemLocale& operator=(const SystemLocale&) = delete;

 private:
  LCID previous_;
};

}  // namespace

platform::com::ServerModule& TheModule() { return g_library.module(); }

}  // namespace Corvane

#define CORVANE_EXPORT extern "C" __attribute__((visibility("default")))

CORVANE_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  Common::InstallCrashDumpFilter();
  if (reason == DLL_PROCESS_ATTACH) Corvane::TheModule().SetInstance(instance);
  // The filter is this library's code: it must not outlive the library.
  if (reason == DLL_PROCESS_DETACH) Common::RemoveCrashDumpFilter();
  return TRUE;
}

CORVANE_EXPORT HRESULT DllCanUnloadNow() { return Corvane::TheModule().DllCanUnloadNow(); }

CORVANE_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  return Corvane::TheModule().DllGetClassObject(clsid, iid, object);
}

CORVANE_EXPORT HRESULT DllRegisterServer() {
  Corvane::SystemLocale locale;
  return Corvane::TheModule().RegisterServer();
}

CORVANE_EXPORT HRESULT DllUnregisterServer() {
  Corvane::SystemLocale locale;
  return Corvane::TheModule().UnregisterServer();
}
