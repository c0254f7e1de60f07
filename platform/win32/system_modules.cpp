// The system modules and the functions each exports.
#include "platform/win32/system_modules.h"

#include <cstring>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <set>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/win32/crypt.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/last_error.h"
#include "platform/win32/ntdll.h"
#include "platform/win32/paths.h"
#include "platform/win32/process.h"
#include "platform/win32/registry.h"
#include "platform/win32/service.h"
#include "platform/win32/system_info.h"
#include "platform/win32/token.h"
#include "platform/win32/user_name.h"
#include "platform/win32/version.h"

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
        {"Process32FirstW", Entry(&Process32FirstW)},
        {"Process32NextW", Entry(&Process32NextW)},
        {"ProcessIdToSessionId", Entry(&ProcessIdToSessionId)},
        {"Wow64DisableWow64FsRedirection", Entry(&Wow64DisableWow64FsRedirection)},
        {"Wow64RevertWow64FsRedirection", Entry(&Wow64RevertWow64FsRedirection)}}},
      {"advapi32",
       {{"ChangeServiceConfigW", Entry(&ChangeServiceConfigW)},
        {"CheckTokenMembership", Entry(&CheckTokenMembership)},
        {"CryptAcquireContextA", Entry(&CryptAcquireContextA)},
        {"CryptGenRandom", Entry(&CryptGenRandom)},
        {"CryptReleaseContext", Entry(&CryptReleaseContext)},
        {"SetEntriesInAclW", Entry(&SetEntriesInAclW)},
        {"RegDeleteKeyExW", Entry(&RegDeleteKeyExW)},
        {"GetUserNameW", Entry(&GetUserNameW)}}},
      {"ntdll",
       {{"NtQueryInformationFile", Entry(&NtQueryInformationFile)},
        {"NtQueryVolumeInformationFile", Entry(&NtQueryVolumeInformationFile)},
        {"NtSetInformationFile", Entry(&NtSetInformationFile)},
        {"NtShutdownSystem", Entry(&NtShutdownSystem)},
        {"RtlNtStatusToDosError", Entry(&RtlNtStatusToDosError)}}},
      {"secur32", {{"GetUserNameExW", Entry(&GetUserNameExW)}}},
      {"shell32", {}},
      {"version",
       {{"GetFileVersionInfoSizeW", Entry(&GetFileVersionInfoSizeW)},
        {"GetFileVersionInfoW", Entry(&GetFileVersionInfoW)},
        {"VerQueryValueW", Entry(&VerQueryValueW)}}},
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

// Library files loaded by path; the handle is the entry's address.
struct LibraryFile {
  std::string host_path;
  int loads = 0;
};

std::mutex g_library_mutex;
std::list<LibraryFile>& LibraryFiles() {
  static std::list<LibraryFile> files;
  return files;
}

HMODULE HandleOf(LibraryFile* f) { return reinterpret_cast<HMODULE>(f); }

// True when the file starts with a DOS header whose e_lfanew names a PE
// signature.
bool HoldsPeImage(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  unsigned char dos[64] = {};
  if (!in.read(reinterpret_cast<char*>(dos), sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
  std::uint32_t offset = static_cast<std::uint32_t>(dos[60]) | static_cast<std::uint32_t>(dos[61]) << 8 |
                         static_cast<std::uint32_t>(dos[62]) << 16 | static_cast<std::uint32_t>(dos[63]) << 24;
  char signature[4] = {};
  in.seekg(offset);
  return static_cast<bool>(in.read(signature, 4)) && std::memcmp(signature, "PE\0\0", 4) == 0;
}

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

HMODULE WINAPI LoadLibraryW(LPCWSTR file_name) {
  if (auto fault = CheckFault("LoadLibraryW")) {
    SetLastErrorInternal(*fault);
    return nullptr;
  }
  if (file_name == nullptr) {
    SetLastErrorInternal(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (Module* m = FindModule(ToUtf8(file_name))) return HandleOf(m);
  MappedPath mapped = MapPath(file_name);
  if (mapped.error != 0 || !mapped.exists) {
    SetLastErrorInternal(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  if (!HoldsPeImage(mapped.host)) {
    SetLastErrorInternal(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  std::lock_guard lock(g_library_mutex);
  for (LibraryFile& f : LibraryFiles()) {
    if (f.host_path == mapped.host) {
      ++f.loads;
      return HandleOf(&f);
    }
  }
  LibraryFiles().push_back(LibraryFile{mapped.host, 1});
  return HandleOf(&LibraryFiles().back());
}

BOOL WINAPI FreeLibrary(HMODULE module) {
  if (ModuleOf(module) != nullptr) return TRUE;
  std::lock_guard lock(g_library_mutex);
  for (auto it = LibraryFiles().begin(); it != LibraryFiles().end(); ++it) {
    if (HandleOf(&*it) == module) {
      if (--it->loads == 0) LibraryFiles().erase(it);
      return TRUE;
    }
  }
  return Fail(ERROR_INVALID_HANDLE);
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name) {
  Module* m = ModuleOf(module);
  if (m == nullptr) {
    bool library_file = false;
    {
      std::lock_guard lock(g_library_mutex);
      for (LibraryFile& f : LibraryFiles()) library_file = library_file || HandleOf(&f) == module;
    }
    SetLastErrorInternal(library_file ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_HANDLE);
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
