// The system modules and the functions each exports.
#include "platform/win32/system_modules.h"

#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/win32/crypt.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/last_error.h"
#include "platform/win32/ntdll.h"
#include "platform/win32/registry.h"
#include "platform/win32/system_info.h"
#include "platform/win32/token.h"

namespace platform {
namespace {

struct Export {
  const char* name;
  FARPROC address;
};

template <typename F>
FARPROC Entry(F* f) {
  return reinterpret_cast<FARPROC>(f);
}

// What the layer serves of each module's exports; functions a later change
// serves join their module's list.
struct Module {
  const char* name;
  std::vector<Export> exports;
};

std::vector<Module>& Modules() {
  static std::vector<Module> modules = {
      {"kernel32",
       {{"GetNativeSystemInfo", Entry(&GetNativeSystemInfo)},
        {"IsWow64Process", Entry(&IsWow64Process)},
        {"Wow64DisableWow64FsRedirection", Entry(&Wow64DisableWow64FsRedirection)},
        {"Wow64RevertWow64FsRedirection", Entry(&Wow64RevertWow64FsRedirection)}}},
      {"advapi32",
       {{"CheckTokenMembership", Entry(&CheckTokenMembership)},
        {"CryptAcquireContextA", Entry(&CryptAcquireContextA)},
        {"CryptGenRandom", Entry(&CryptGenRandom)},
        {"CryptReleaseContext", Entry(&CryptReleaseContext)},
        {"SetEntriesInAclW", Entry(&SetEntriesInAclW)},
        {"RegDeleteKeyExW", Entry(&RegDeleteKeyExW)}}},
      {"ntdll",
       {{"NtQueryInformationFile", Entry(&NtQueryInformationFile)},
        {"NtQueryVolumeInformationFile", Entry(&NtQueryVolumeInformationFile)},
        {"NtSetInformationFile", Entry(&NtSetInformationFile)},
        {"RtlNtStatusToDosError", Entry(&RtlNtStatusToDosError)}}},
      {"shell32", {}},
      {"version", {}},
      {"user32", {}},
  };
  return modules;
}

std::mutex g_hidden_mutex;
std::set<std::pair<std::string, std::string>>& Hidden() {
  static std::set<std::pair<std::string, std::string>> hidden;
  return hidden;
}

std::string ModuleKey(std::string_view name) {
  std::string key;
  for (char c : name) key.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  if (key.size() > 4 && key.compare(key.size() - 4, 4, ".dll") == 0) key.resize(key.size() - 4);
  return key;
}

Module* FindModule(std::string_view name) {
  std::string key = ModuleKey(name);
  for (auto& m : Modules()) {
    if (key == m.name) return &m;
  }
  return nullptr;
}

HMODULE HandleOf(Module* m) { return reinterpret_cast<HMODULE>(m); }

Module* ModuleOf(HMODULE h) {
  for (auto& m : Modules()) {
    if (HandleOf(&m) == h) return &m;
  }
  return nullptr;
}

}  // namespace

void HideExportForTesting(std::string_view module, std::string_view function) {
  std::lock_guard lock(g_hidden_mutex);
  Hidden().insert({ModuleKey(module), std::string(function)});
}

void RestoreExportsForTesting() {
  std::lock_guard lock(g_hidden_mutex);
  Hidden().clear();
}

}  // namespace platform

using namespace platform;

HMODULE WINAPI GetModuleHandleA(LPCSTR module_name) {
  if (module_name == nullptr) {
    // The program itself is not a system module; its own handle arrives with
    // library loading.
    SetLastErrorInternal(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
  }
  Module* m = FindModule(module_name);
  if (m == nullptr) {
    SetLastErrorInternal(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return HandleOf(m);
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR module_name) {
  if (module_name == nullptr) return GetModuleHandleA(nullptr);
  return GetModuleHandleA(ToUtf8(module_name).c_str());
}

HMODULE WINAPI LoadLibraryA(LPCSTR file_name) {
  if (auto fault = CheckFault("LoadLibraryA")) {
    SetLastErrorInternal(*fault);
    return nullptr;
  }
  if (file_name == nullptr) {
    SetLastErrorInternal(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return GetModuleHandleA(file_name);
}

BOOL WINAPI FreeLibrary(HMODULE module) {
  if (ModuleOf(module) == nullptr) return Fail(ERROR_INVALID_HANDLE);
  return TRUE;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name) {
  Module* m = ModuleOf(module);
  if (m == nullptr) {
    SetLastErrorInternal(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (name == nullptr) {
    SetLastErrorInternal(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  {
    std::lock_guard lock(g_hidden_mutex);
    if (Hidden().count({m->name, name}) != 0) {
      SetLastErrorInternal(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
  }
  for (const Export& e : m->exports) {
    if (std::strcmp(e.name, name) == 0) return e.address;
  }
  SetLastErrorInternal(ERROR_PROC_NOT_FOUND);
  return nullptr;
}
