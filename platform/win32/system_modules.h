// The system's own modules (kernel32, advapi32...) and their export tables.
//
// Programs find optional functions the Windows way: GetModuleHandleA of a
// module they already import, then GetProcAddress by name. The modules are
// always loaded; their export tables hold the layer functions that Windows
// exports under those names. A test hides an entry to make the program meet
// an older Windows that lacks it:
//
//   platform::ScopedHiddenExport gone("kernel32", "GetNativeSystemInfo");
//   // GetProcAddress(GetModuleHandleA("kernel32"), "GetNativeSystemInfo") == nullptr
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/types.h"

using FARPROC = void (*)();

// "kernel32", "kernel32.dll", any case. ERROR_MOD_NOT_FOUND for other names.
HMODULE WINAPI GetModuleHandleA(LPCSTR module_name);
HMODULE WINAPI GetModuleHandleW(LPCWSTR module_name);
// Loads only the system's modules (they are always present).
HMODULE WINAPI LoadLibraryA(LPCSTR file_name);
// A system module by name, or a library file by its path. The layer runs no
// foreign code: a library file must hold a PE image (an "MZ" header whose
// e_lfanew names a "PE\0\0" signature; else ERROR_BAD_EXE_FORMAT), and what
// it exports is never found (GetProcAddress: ERROR_PROC_NOT_FOUND). A file
// that does not exist is ERROR_MOD_NOT_FOUND. Each load of the same file
// counts up and each FreeLibrary down; the last one unloads it.
HMODULE WINAPI LoadLibraryW(LPCWSTR file_name);
BOOL WINAPI FreeLibrary(HMODULE module);
// ERROR_PROC_NOT_FOUND for a name the module does not export (or a hidden one).
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name);

namespace platform {

void HideExportForTesting(std::string_view module, std::string_view function);
void RestoreExportsForTesting();

class ScopedHiddenExport {
 public:
  ScopedHiddenExport(std::string_view module, std::string_view function) { HideExportForTesting(module, function); }
  ~ScopedHiddenExport() { RestoreExportsForTesting(); }
  ScopedHiddenExport(const ScopedHiddenExport&) = delete;
  ScopedHiddenExport& operator=(const ScopedHiddenExport&) = delete;
};

// Casts an exported function to its type.
template <typename F>
F ExportAs(FARPROC p) {
  return reinterpret_cast<F>(p);
}

}  // namespace platform
