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

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <string_view>

#include "platform/win32/kernel/program_file.h"
#include "platform/win32/kernel/types.h"

using FARPROC = void (*)();

// "kernel32", "kernel32.dll", any case. ERROR_MOD_NOT_FOUND for other names.
// A null name gives the program's own module, whose resources are those of
// the program file (FindResourceW with it or with a null module).
HMODULE WINAPI GetModuleHandleA(LPCSTR module_name);
HMODULE WINAPI GetModuleHandleW(LPCWSTR module_name);
// The module that holds an address (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
// `module_name` then being the address): a library loaded through
// LoadLibraryW, also while its start-up code and its DllMain run; counted as
// one more load unless GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT is given,
// so that the caller's FreeLibrary gives it back. The program's own code is
// in no such module: ERROR_MOD_NOT_FOUND. Without FROM_ADDRESS, a system
// module by name, as GetModuleHandleW. GET_MODULE_HANDLE_EX_FLAG_PIN is
// ERROR_CALL_NOT_IMPLEMENTED (nothing here keeps a library for good), and
// with UNCHANGED_REFCOUNT, as any unknown flag, ERROR_INVALID_PARAMETER.
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_PIN = 0x00000001;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x00000002;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x00000004;
BOOL WINAPI GetModuleHandleExW(DWORD flags, LPCWSTR module_name, HMODULE* module);

inline constexpr DWORD DONT_RESOLVE_DLL_REFERENCES = 0x00000001;
inline constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x00000002;
inline constexpr DWORD LOAD_WITH_ALTERED_SEARCH_PATH = 0x00000008;
inline constexpr DWORD LOAD_LIBRARY_AS_IMAGE_RESOURCE = 0x00000020;
inline constexpr DWORD LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE = 0x00000040;

// As LoadLibraryW, with the name in the ANSI code page.
HMODULE WINAPI LoadLibraryA(LPCSTR file_name);
// A system module by name (also by its path in the system folder, such as
// "C:\Windows\system32\msi.dll"), or a library file. A library of ours (a shared
// object this machine built, under its Windows name such as "Corvane.dll")
// is loaded and runs, and GetProcAddress finds its exports; so is the
// library an installed file stands for (program_table.h). A PE image is
// loaded without running any of it: what it exports is never found
// (GetProcAddress: ERROR_PROC_NOT_FOUND). Any other file is
// ERROR_BAD_EXE_FORMAT; a file that does not exist ERROR_MOD_NOT_FOUND.
// A name without a folder (".dll" added when it has no extension) is looked
// for in the program's own folder, the system folder, the Windows folder,
// then the folders of PATH in order (entries with a drive letter); never in
// the current directory, so a file planted there is not loaded in its place.
// Each load of the same file counts up and each FreeLibrary down; the last
// one unloads it. A library that exports DllMain has it called as Windows
// calls it: DLL_PROCESS_ATTACH after its start-up code (FALSE fails the load
// with ERROR_DLL_INIT_FAILED and unloads it) and DLL_PROCESS_DETACH before the
// last FreeLibrary unloads it.
HMODULE WINAPI LoadLibraryW(LPCWSTR file_name);
// As LoadLibraryW. `file` must be null. LOAD_WITH_ALTERED_SEARCH_PATH is
// accepted (a library finds its own dependencies beside itself anyway);
// the data-file and image-resource forms load the file without running it,
// as PE images are; other flags are ERROR_INVALID_PARAMETER.
HMODULE WINAPI LoadLibraryExW(LPCWSTR file_name, HANDLE file, DWORD flags);
BOOL WINAPI FreeLibrary(HMODULE module);
// ERROR_PROC_NOT_FOUND for a name the module does not export (or a hidden
// one), and for an ordinal (a "name" below 0x10000) the module does not
// export by number: the system modules export by number what Windows does
// (shell32's ILIsEqual is 21), libraries of ours nothing.
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name);

inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;
inline constexpr DWORD DLL_THREAD_ATTACH = 2;
inline constexpr DWORD DLL_THREAD_DETACH = 3;

namespace platform {

struct ModuleResources;
// The resources a loaded library file carries (empty when it has none);
// null for a handle that is no library file.
std::shared_ptr<const ModuleResources> LibraryResources(HMODULE module);

// True for the handle of one of the system's modules.
bool IsSystemModule(HMODULE module);

// Whether a system module is there: always, but for the rich-edit libraries
// ("msftedit", "riched20"), which are there once LoadLibraryW has loaded
// them and stay loaded (GetModuleHandleA finds them only then).
bool IsSystemModuleLoaded(std::string_view name);
void UnloadSystemModuleForTesting(std::string_view name);

// The resources the program's file carries in its ".rsrc" section, as a
// library of ours carries them (empty when it has none); read once.
std::shared_ptr<const ModuleResources> ProgramResources();

// The library loaded through LoadLibraryW whose code holds the address;
// null for the program's own code and any other address.
HMODULE ModuleOfAddress(const void* address);

// The Windows path of a library file loaded through LoadLibraryW; none for
// any other handle.
std::optional<std::u16string> LibraryWindowsPath(HMODULE module);

// Adds exports to a system module whose functions a library above this one
// serves ("msi"); a name it already exports is kept as it is.
void AddSystemModuleExports(std::string_view module, std::initializer_list<std::pair<const char*, FARPROC>> exports);
// The same for exports by number.
void AddSystemModuleOrdinalExports(std::string_view module, std::initializer_list<std::pair<WORD, FARPROC>> exports);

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
