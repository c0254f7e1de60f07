// The system modules and the functions each exports.
#include "platform/win32/modules/system_modules.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/win32/files/ntdll.h"
#include "platform/win32/files/program_table.h"
#include "platform/win32/files/short_names.h"
#include "platform/win32/files/version.h"
#include "platform/win32/kernel/code_page.h"
#include "platform/win32/kernel/environment.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/host_error.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/kernel/system_info.h"
#include "platform/win32/kernel/token.h"
#include "platform/win32/locale/keyboard_layout.h"
#include "platform/win32/locale/nls_numbers.h"
#include "platform/win32/modules/activation_context.h"
#include "platform/win32/modules/ansi.h"
#include "platform/win32/modules/debug_output.h"
#include "platform/win32/modules/module.h"
#include "platform/win32/modules/notify_icon.h"
#include "platform/win32/modules/resource.h"
#include "platform/win32/modules/screen.h"
#include "platform/win32/modules/shell_file_info.h"
#include "platform/win32/modules/system_parameters.h"
#include "platform/win32/processes/process.h"
#include "platform/win32/processes/startup_info.h"
#include "platform/win32/registry/registry.h"
#include "platform/win32/security/credentials.h"
#include "platform/win32/security/crypt.h"
#include "platform/win32/security/user_name.h"
#include "platform/win32/services/service.h"

namespace platform {
namespace {

// One named export. The name is held as a pointer and not copied, so it must live as long as the
// module table; string literals do.
struct Export {
  const char* name;
  FARPROC address;
};

// Drops the function's own type so that different signatures fit one table. Whoever fetches the
// address must cast it back to the true signature before calling it.
template <typename F>
FARPROC Entry(F* f) {
  return reinterpret_cast<FARPROC>(f);
}

// What the layer serves of each module's exports; functions a later change
// serves join their module's list.
struct Module {
  // Lower case and without ".dll", because FindModule compares it with the output of ModuleKey.
  const char* name;
  std::vector<Export> exports;
  // Functions that Windows exports by number only.
  std::vector<std::pair<WORD, FARPROC>> ordinals = {};
  // Present only once a program has loaded it by name, as the rich-edit
  // libraries, whose loading registers their window classes.
  bool on_demand = false;
};

// The table is built on first use. Module handles are the addresses of its elements, so no element
// may be added, removed or moved afterwards; that would leave handles already given out pointing
// elsewhere. The export lists inside an element may grow, under g_exports_mutex.
std::vector<Module>& Modules() {
  static std::vector<Module> modules = {
      {"kernel32",
       {{"ActivateActCtx", Entry(&ActivateActCtx)},
        {"AddRefActCtx", Entry(&AddRefActCtx)},
        {"CreateActCtxW", Entry(&CreateActCtxW)},
        {"DeactivateActCtx", Entry(&DeactivateActCtx)},
        {"GetCurrentActCtx", Entry(&GetCurrentActCtx)},
        {"QueryActCtxW", Entry(&QueryActCtxW)},
        {"ReleaseActCtx", Entry(&ReleaseActCtx)},
        {"GetNativeSystemInfo", Entry(&GetNativeSystemInfo)},
        {"GetNumberFormatA", Entry(&GetNumberFormatA)},
        {"GetNumberFormatW", Entry(&GetNumberFormatW)},
        {"GetStartupInfoA", Entry(&GetStartupInfoA)},
        {"GetStartupInfoW", Entry(&GetStartupInfoW)},
        {"IsWow64Process", Entry(&IsWow64Process)},
        {"Module32First", Entry(&Module32First)},
        {"Module32FirstW", Entry(&Module32FirstW)},
        {"Process32First", Entry(&Process32First)},
        {"Process32FirstW", Entry(&Process32FirstW)},
        {"Process32Next", Entry(&Process32Next)},
        {"Process32NextW", Entry(&Process32NextW)},
        {"ProcessIdToSessionId", Entry(&ProcessIdToSessionId)},
        {"QueryFullProcessImageNameW", Entry(&QueryFullProcessImageNameW)},
        {"OutputDebugStringA", Entry(&OutputDebugStringA)},
        {"OutputDebugStringW", Entry(&OutputDebugStringW)},
        {"SetComputerNameA", Entry(&SetComputerNameA)},
        {"SetComputerNameW", Entry(&SetComputerNameW)},
        {"SetFileShortNameW", Entry(&SetFileShortNameW)},
        {"Wow64DisableWow64FsRedirection", Entry(&Wow64DisableWow64FsRedirection)},
        {"Wow64RevertWow64FsRedirection", Entry(&Wow64RevertWow64FsRedirection)}}},
      {"advapi32",
       {{"ChangeServiceConfigW", Entry(&ChangeServiceConfigW)},
        {"CheckTokenMembership", Entry(&CheckTokenMembership)},
        {"CredDeleteW", Entry(&CredDeleteW)},
        {"CredEnumerateW", Entry(&CredEnumerateW)},
        {"CredFree", Entry(&CredFree)},
        {"CredMarshalCredentialW", Entry(&CredMarshalCredentialW)},
        {"CredReadW", Entry(&CredReadW)},
        {"CredUnmarshalCredentialW", Entry(&CredUnmarshalCredentialW)},
        {"CredWriteW", Entry(&CredWriteW)},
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
      // Served by the window system above this one, which adds its exports.
      {"gdi32", {}},
      {"comdlg32", {}},
      {"shell32",
       {{"SHGetFileInfoA", Entry(&SHGetFileInfoA)},
        {"SHGetFileInfoW", Entry(&SHGetFileInfoW)},
        {"Shell_NotifyIconA", Entry(&Shell_NotifyIconA)},
        {"Shell_NotifyIconW", Entry(&Shell_NotifyIconW)}}},
      // Served by the shell namespace above this one.
      {"shfolder", {}},
      {"version",
       {{"GetFileVersionInfoSizeW", Entry(&GetFileVersionInfoSizeW)},
        {"GetFileVersionInfoW", Entry(&GetFileVersionInfoW)},
        {"VerQueryValueW", Entry(&VerQueryValueW)}}},
      {"user32",
       {{"SetProcessDPIAware", Entry(&SetProcessDPIAware)},
        {"SystemParametersInfoA", Entry(&SystemParametersInfoA)},
        {"SystemParametersInfoW", Entry(&SystemParametersInfoW)},
        {"GetKeyboardLayout", Entry(&GetKeyboardLayout)},
        {"VkKeyScanA", Entry(&VkKeyScanA)},
        {"VkKeyScanExA", Entry(&VkKeyScanExA)},
        {"VkKeyScanExW", Entry(&VkKeyScanExW)},
        {"VkKeyScanW", Entry(&VkKeyScanW)},
        {"WinHelpA", Entry(&WinHelpA)},
        {"WinHelpW", Entry(&WinHelpW)}}},
      {"msftedit", {}, {}, true},
      {"riched20", {}, {}, true},
      // Served by the Windows Installer layer above this one, which adds its
      // exports (AddSystemModuleExports).
      {"msi", {}},
  };
  return modules;
}

// The handle is simply the entry's address. ModuleOf turns it back by comparing addresses, so an
// unknown handle is not dereferenced.
HMODULE HandleOf(Module* m) { return reinterpret_cast<HMODULE>(m); }

// Guards the export lists, which a layer above may extend while others read,
// and the set of loaded on-demand modules.
std::mutex g_exports_mutex;
// Callers hold g_exports_mutex while they use the set.
std::set<std::string>& LoadedOnDemand() {
  static std::set<std::string> loaded;
  return loaded;
}

// Takes g_exports_mutex itself for an on-demand module. The mutex is not recursive, so a caller
// must not already hold it.
bool IsPresent(const Module& m) {
  if (!m.on_demand) return true;
  std::lock_guard lock(g_exports_mutex);
  return LoadedOnDemand().count(m.name) != 0;
}

// Marks an on-demand module as present and gives its handle. This is a set and not a count: a
// second load changes nothing, and FreeLibrary does not take the mark away.
HMODULE Loaded(Module* m) {
  if (m->on_demand) {
    std::lock_guard lock(g_exports_mutex);
    LoadedOnDemand().insert(m->name);
  }
  return HandleOf(m);
}

// Guards the hidden exports. GetProcAddress releases it before it takes g_exports_mutex, so the
// two are not nested.
std::mutex g_hidden_mutex;
// Pairs of a module name in ModuleKey form and a function name in its exact case.
std::set<std::pair<std::string, std::string>>& Hidden() {
  static std::set<std::pair<std::string, std::string>> hidden;
  return hidden;
}

// Brings a module name to the form used in the table: "KERNEL32.DLL" and "Kernel32" both become
// "kernel32". Just the ASCII letters are lowered, independent of locale. A name that is nothing
// but ".dll" is kept, since cutting it would leave an empty key.
std::string ModuleKey(std::string_view name) {
  std::string key;
  for (char c : name) key.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  if (key.size() > 4 && key.compare(key.size() - 4, 4, ".dll") == 0) key.resize(key.size() - 4);
  return key;
}

// Returns a pointer into the static table, or null for an unknown name. It does not look at
// on_demand; callers that care ask IsPresent.
Module* FindModule(std::string_view name) {
  std::string key = ModuleKey(name);
  for (auto& m : Modules()) {
    if (key == m.name) return &m;
  }
  return nullptr;
}

// A system module named by its bare name, or by its path in the system
// folder (or the 32-bit one beside it), as GetSystemDirectoryW leads
// programs to name it.
Module* FindSystemModule(std::u16string_view name) {
  std::size_t sep = name.find_last_of(u"\\/");
  if (sep == std::u16string_view::npos) return FindModule(ToUtf8(name));
  std::u16string folder(name.substr(0, sep));
  const std::u16string windows = SpecialFolderPath(SpecialFolder::Windows);
  // A library with a system module's name in some other folder is not the system module. Null here
  // lets the loaders go on to LoadLibraryFile with the full path.
  if (!EqualsNoCase(folder, SpecialFolderPath(SpecialFolder::System)) &&
      !EqualsNoCase(folder, windows + u"\\SysWOW64")) {
    return nullptr;
  }
  return FindModule(ToUtf8(name.substr(sep + 1)));
}

// Library files loaded by path; the handle is the entry's address.
struct LibraryFile {
  // Together with as_data this identifies an entry when the same file is loaded again.
  std::string host_path;
  std::u16string windows_path;
  // Loads not yet given back. LoadLibraryFile and GetModuleHandleExW raise it, FreeLibrary lowers
  // it, and the entry goes away with the last one.
  int loads = 0;
  // Null for an entry held as data, and also until dlopen has returned, while the library's
  // start-up code is running.
  void* code = nullptr;  // the loaded shared object of a library of ours
  // True whenever no code of the file is run. That includes a PE image loaded without any data
  // flag, not just loads that asked for data.
  bool as_data = false;
  // Equals host_path unless InstalledProgramFor names another file for it; code and resources are
  // read from here.
  std::string code_path;  // the shared object's own file
  std::shared_ptr<const ModuleResources> resources;
};

// Held across a load or an unload with the library's DllMain, as Windows'
// loader lock is, so that DllMain may itself load or free libraries.
std::recursive_mutex g_loader_lock;
// Guards the list and the fields of its entries. Where both locks are needed, g_loader_lock is
// taken first. It is not recursive, so it must be released before dlopen, DllMain or dlclose runs
// library code that may come back into these functions.
std::mutex g_library_mutex;
// A std::list, because handles are the addresses of its entries and those must stay put while
// other entries come and go.
std::list<LibraryFile>& LibraryFiles() {
  static std::list<LibraryFile> files;
  return files;
}

HMODULE HandleOf(LibraryFile* f) { return reinterpret_cast<HMODULE>(f); }

using DllMainFunction = BOOL (*)(HINSTANCE, DWORD, LPVOID);

// True when the file starts with a DOS header whose e_lfanew names a PE
// signature.
bool HoldsPeImage(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  unsigned char dos[64] = {};
  if (!in.read(reinterpret_cast<char*>(dos), sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
  // e_lfanew is stored little-endian at bytes 60 to 63: F8 00 00 00 gives offset 248.
  std::uint32_t offset = static_cast<std::uint32_t>(dos[60]) | static_cast<std::uint32_t>(dos[61]) << 8 |
                         static_cast<std::uint32_t>(dos[62]) << 16 | static_cast<std::uint32_t>(dos[63]) << 24;
  char signature[4] = {};
  in.seekg(offset);
  // An offset past the end of the file makes this read fail, which gives false like a wrong
  // signature does.
  return static_cast<bool>(in.read(signature, 4)) && std::memcmp(signature, "PE\0\0", 4) == 0;
}

// Reads an unsigned little-endian number of up to 8 bytes, highest byte first: for 34 12 the value
// goes from 0x12 to 0x1234.
std::uint64_t LittleEndianAt(const unsigned char* p, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

// True for a shared object of this machine: a 64-bit little-endian ELF image
// of type ET_DYN without a program interpreter (a position-independent
// program names one; a library does not).
bool HoldsSharedObject(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  unsigned char header[64] = {};
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return false;
  // Byte 4 is the class (2 for 64-bit) and byte 5 the byte order (1 for little-endian). The magic
  // literal is split because the "E" would otherwise be read as a further digit of the hex escape.
  if (std::memcmp(header, "\x7f" "ELF", 4) != 0 || header[4] != 2 || header[5] != 1) return false;
  if (LittleEndianAt(header + 16, 2) != 3) return false;  // ET_DYN
  // In the 64-bit ELF header the offset of the program header table is at byte 32, the size of one
  // entry at 54 and the number of entries at 56.
  const std::uint64_t table = LittleEndianAt(header + 32, 8);
  const std::uint64_t entry_size = LittleEndianAt(header + 54, 2);
  const std::uint64_t count = LittleEndianAt(header + 56, 2);
  // The type is the first four bytes of an entry, so a smaller entry could not hold one.
  if (entry_size < 4) return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    unsigned char type[4] = {};
    in.seekg(static_cast<std::streamoff>(table + i * entry_size));
    // A table that runs past the end of the file disqualifies it. A count of 0 skips the loop, and
    // the file passes as having no interpreter.
    if (!in.read(reinterpret_cast<char*>(type), sizeof type)) return false;
    if (LittleEndianAt(type, 4) == 3) return false;  // PT_INTERP
  }
  return true;
}

// The colon counts too, so a drive-relative name such as "C:x.dll" is taken as a path and not
// searched for.
bool HasFolder(std::u16string_view name) { return name.find_first_of(u"\\/:") != std::u16string_view::npos; }

// Where a library name leads: a path as it stands, a bare name in the
// program's folder, the system folder, the Windows folder, then each folder
// of PATH in turn.
MappedPath FindLibraryFile(std::u16string_view name) {
  // A path gets no ".dll" added and no search. The result may carry an error or name a file that
  // does not exist; the caller checks both.
  if (HasFolder(name)) return MapPath(name);
  std::u16string file(name);
  std::size_t dot = file.rfind(u'.');
  // "codec" becomes "codec.dll", while a name with a dot anywhere, such as "codec.ax", is kept as
  // it is.
  if (dot == std::u16string::npos) file += u".dll";
  std::vector<std::u16string> folders;
  std::u16string own = HostToWindowsPath(ProgramHostPath());
  if (std::size_t sep = own.rfind(u'\\'); sep != std::u16string::npos) folders.push_back(own.substr(0, sep));
  folders.push_back(SpecialFolderPath(SpecialFolder::System));
  folders.push_back(SpecialFolderPath(SpecialFolder::Windows));
  if (const WCHAR* path = _wgetenv(u"PATH")) {
    std::u16string_view rest(path);
    while (!rest.empty()) {
      // The last entry has no semicolon after it; min turns npos into the length of what is left.
      std::size_t end = std::min(rest.find(u';'), rest.size());
      // Only folders in Windows form: the host's own PATH entries lead nowhere.
      if (std::u16string_view entry = rest.substr(0, end); entry.size() > 2 && entry[1] == u':') {
        folders.emplace_back(entry);
      }
      // Drops the entry and its semicolon. For "C:\a;D:\b" the first round removes 5 characters;
      // in the second, end is 4 and min keeps the removal at the 4 that remain, which ends the
      // loop.
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
  }
  MappedPath last;
  last.error = ERROR_MOD_NOT_FOUND;
  for (const auto& folder : folders) {
    MappedPath m = MapPath(folder + u"\\" + file);
    // The first folder that has the file wins, so the order in which folders were pushed is the
    // search order.
    if (m.error == 0 && m.exists) return m;
    last = m;
  }
  return last;
}

// Loads a library file; the handle, or null with the last error.
HMODULE LoadLibraryFile(std::u16string_view name, bool as_data) {
  MappedPath mapped = FindLibraryFile(name);
  // A mapping error and a missing file look the same to the caller: ERROR_MOD_NOT_FOUND.
  if (mapped.error != 0 || !mapped.exists) {
    SetLastErrorInternal(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::string code_path = mapped.host;
  // The file that holds the code can differ from the one the caller named. The entry is still
  // known by the named file, so lookups and the reported path follow what the caller asked for.
  if (std::optional<std::string> built = InstalledProgramFor(mapped.host)) code_path = *built;
  // A shared object runs unless data was asked for. A PE image is accepted either way but held as
  // data, so GetProcAddress finds no functions in it. Anything else is ERROR_BAD_EXE_FORMAT.
  const bool runs = !as_data && HoldsSharedObject(code_path);
  if (!runs && !HoldsPeImage(mapped.host) && !(as_data && HoldsSharedObject(code_path))) {
    SetLastErrorInternal(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  // Held from the table lookup to the end of start-up. Otherwise two threads loading the same file
  // could both miss it and add it twice, or one could get a handle whose DllMain has not finished.
  std::lock_guard loader(g_loader_lock);
  {
    std::lock_guard lock(g_library_mutex);
    for (LibraryFile& f : LibraryFiles()) {
      // The running form and the data form of one file are separate entries with separate handles.
      // Loading the same form again raises the count and does not call DllMain a second time.
      if (f.host_path == mapped.host && f.as_data == !runs) {
        ++f.loads;
        SetLastErrorInternal(ERROR_SUCCESS);
        return HandleOf(&f);
      }
    }
  }
  // The name as the file is stored, whatever case the caller wrote.
  LibraryFile entry{mapped.host, HostToWindowsPath(mapped.host), 1, nullptr, !runs, code_path, nullptr};
  // Done before the entry is published, so other threads do not see it without its resources and
  // the file is not read under g_library_mutex.
  entry.resources = ReadModuleResources(code_path);
  HMODULE handle = nullptr;
  {
    std::lock_guard lock(g_library_mutex);
    LibraryFiles().push_back(std::move(entry));
    // Taken after the push, since the handle is the address of the entry in the list and not of
    // the local one.
    handle = HandleOf(&LibraryFiles().back());
  }
  // The entry is in the table before the library's start-up code runs, as a
  // Windows module is in the loader's list while its initialisers and its
  // DllMain run, so that both can find their own module and path.
  void* code = nullptr;
  if (runs) {
    // RTLD_NOW makes an unresolved symbol fail here and not at a later call; RTLD_LOCAL keeps the
    // library's symbols from serving libraries loaded later. The table's lock is not held, because
    // the library's constructors may call ModuleOfAddress, which takes it.
    code = ::dlopen(code_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    std::lock_guard lock(g_library_mutex);
    if (code == nullptr) {
      const char* why = ::dlerror();
      LayerLog("dlopen " + code_path + ": " + (why != nullptr ? why : "?"));
      // Takes back the entry published above, so a failed load leaves no handle behind.
      LibraryFiles().remove_if([&](LibraryFile& f) { return HandleOf(&f) == handle; });
      SetLastErrorInternal(ERROR_DLL_INIT_FAILED);
      return nullptr;
    }
    // The entry is looked up again by its handle, since the table was unlocked while dlopen ran.
    // From here on GetProcAddress can find the library's functions.
    for (LibraryFile& f : LibraryFiles()) {
      if (HandleOf(&f) == handle) f.code = code;
    }
  }
  if (code != nullptr) {
    // DllMain is optional; a library without one counts as loaded once dlopen succeeds.
    if (auto main = reinterpret_cast<DllMainFunction>(::dlsym(code, "DllMain"))) {
      // A FALSE answer undoes the load: DllMain is told to detach, the entry leaves the table, and
      // the code is unloaded last, so that the table does not lead to code that is gone.
      if (!main(handle, DLL_PROCESS_ATTACH, nullptr)) {
        main(handle, DLL_PROCESS_DETACH, nullptr);
        {
          std::lock_guard lock(g_library_mutex);
          LibraryFiles().remove_if([&](LibraryFile& f) { return HandleOf(&f) == handle; });
        }
        ::dlclose(code);
        SetLastErrorInternal(ERROR_DLL_INIT_FAILED);
        return nullptr;
      }
    }
  }
  SetLastErrorInternal(ERROR_SUCCESS);
  return handle;
}

// Null for any handle that is not a system module's, which is how FreeLibrary and GetProcAddress
// tell the two kinds apart.
Module* ModuleOf(HMODULE h) {
  for (auto& m : Modules()) {
    if (HandleOf(&m) == h) return &m;
  }
  return nullptr;
}

}  // namespace

// Makes GetProcAddress answer as if the module lacked the function. The module may be written in
// any form ModuleKey accepts, the function in its exact case. Lookups by ordinal are not affected.
void HideExportForTesting(std::string_view module, std::string_view function) {
  std::lock_guard lock(g_hidden_mutex);
  Hidden().insert({ModuleKey(module), std::string(function)});
}

// Brings back everything hidden in every module at once.
void RestoreExportsForTesting() {
  std::lock_guard lock(g_hidden_mutex);
  Hidden().clear();
}

}  // namespace platform

using namespace platform;

// A null name means the program itself. A name is looked up among the system modules, where an
// on-demand module answers ERROR_MOD_NOT_FOUND until one of the LoadLibrary functions has marked
// it. No load is counted.
HMODULE WINAPI GetModuleHandleA(LPCSTR module_name) {
  if (module_name == nullptr) return ProgramModuleHandle();
  Module* m = FindModule(module_name);
  if (m == nullptr || !IsPresent(*m)) {
    SetLastErrorInternal(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return HandleOf(m);
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR module_name) {
  // Null has to be handled before the conversion, which needs a string.
  if (module_name == nullptr) return GetModuleHandleA(nullptr);
  return GetModuleHandleA(ToUtf8(module_name).c_str());
}

BOOL WINAPI GetModuleHandleExW(DWORD flags, LPCWSTR module_name, HMODULE* module) {
  if (module == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *module = nullptr;
  constexpr DWORD kKnown =
      GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
  // Pinning and leaving the count unchanged contradict each other, so the pair is refused just
  // like an unknown flag.
  if ((flags & ~kKnown) != 0 || ((flags & GET_MODULE_HANDLE_EX_FLAG_PIN) != 0 &&
                                 (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) != 0)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // Nothing here unloads a library for good.
  if ((flags & GET_MODULE_HANDLE_EX_FLAG_PIN) != 0) return Fail(ERROR_CALL_NOT_IMPLEMENTED);
  if ((flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) == 0) {
    // The system modules, which are never unloaded, are the named ones.
    *module = GetModuleHandleW(module_name);
    return *module != nullptr ? TRUE : FALSE;
  }
  // In this form module_name is not a string but an address inside the module.
  HMODULE found = ModuleOfAddress(module_name);
  if (found == nullptr) return Fail(ERROR_MOD_NOT_FOUND);
  if ((flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) == 0) {
    // The caller's own load, which its FreeLibrary gives back.
    std::lock_guard loader(g_loader_lock);
    std::lock_guard lock(g_library_mutex);
    bool counted = false;
    for (LibraryFile& f : LibraryFiles()) {
      if (HandleOf(&f) == found) {
        ++f.loads;
        counted = true;
      }
    }
    // The lookup by address was made before the locks were taken, so the library may have been
    // unloaded in between. Then there is no load to count, and the handle is not given out.
    if (!counted) return Fail(ERROR_MOD_NOT_FOUND);
  }
  *module = found;
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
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
  // A length of -1 makes the count include the terminating NUL, so "a.dll" gives 6. The first call
  // measures and the second fills.
  int n = MultiByteToWideChar(CP_ACP, 0, file_name, -1, nullptr, 0);
  if (n <= 0) return nullptr;
  std::u16string wide(static_cast<std::size_t>(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, file_name, -1, wide.data(), n);
  // The wide function consults its own fault name, so a fault set for "LoadLibraryW" also reaches
  // callers of this one.
  return LoadLibraryW(wide.c_str());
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
  // System modules come first, so a bare name such as "version.dll" leads to the table even if the
  // program's folder holds a file of that name.
  if (Module* m = FindSystemModule(file_name)) return Loaded(m);
  return LoadLibraryFile(file_name, false);
}

HMODULE WINAPI LoadLibraryExW(LPCWSTR file_name, HANDLE file, DWORD flags) {
  if (auto fault = CheckFault("LoadLibraryExW")) {
    SetLastErrorInternal(*fault);
    return nullptr;
  }
  constexpr DWORD kDataForms =
      LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE;
  // A non-null file handle or a flag outside the ones listed is refused and not ignored.
  if (file_name == nullptr || file != nullptr || (flags & ~(kDataForms | LOAD_WITH_ALTERED_SEARCH_PATH)) != 0) {
    SetLastErrorInternal(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (Module* m = FindSystemModule(file_name)) return Loaded(m);
  // Any one of the data flags is enough to keep the library's code from running.
  return LoadLibraryFile(file_name, (flags & kDataForms) != 0);
}

BOOL WINAPI FreeLibrary(HMODULE module) {
  // System modules are not counted; freeing one succeeds and changes nothing.
  if (ModuleOf(module) != nullptr) return TRUE;
  std::lock_guard loader(g_loader_lock);
  void* unloaded = nullptr;
  {
    std::lock_guard lock(g_library_mutex);
    auto it = LibraryFiles().begin();
    while (it != LibraryFiles().end() && HandleOf(&*it) != module) ++it;
    if (it == LibraryFiles().end()) return Fail(ERROR_INVALID_HANDLE);
    // Other loads remain: one is given back, and DllMain is not called.
    if (it->loads > 1) {
      --it->loads;
      return TRUE;
    }
    // This is the last load. The entry stays in the table while DllMain runs, so the library can
    // still look up its own path, resources and functions by its handle.
    unloaded = it->code;
  }
  // Outside the table's lock: a library's own clean-up may load or free others.
  if (unloaded != nullptr) {
    if (auto main = reinterpret_cast<DllMainFunction>(::dlsym(unloaded, "DllMain"))) {
      main(module, DLL_PROCESS_DETACH, nullptr);
    }
  }
  {
    std::lock_guard lock(g_library_mutex);
    // The entry goes before dlclose, so a lookup can no longer hand out code that is about to be
    // unmapped.
    LibraryFiles().remove_if([&](LibraryFile& f) { return HandleOf(&f) == module; });
  }
  if (unloaded != nullptr) ::dlclose(unloaded);
  return TRUE;
}

namespace platform {

bool IsSystemModule(HMODULE module) { return ModuleOf(module) != nullptr; }

bool IsSystemModuleLoaded(std::string_view name) {
  Module* m = FindModule(name);
  return m != nullptr && IsPresent(*m);
}

// Takes back the mark that Loaded set, so that a test can start with the module absent. A module
// that is not on demand stays present whatever is erased here.
void UnloadSystemModuleForTesting(std::string_view name) {
  std::lock_guard lock(g_exports_mutex);
  LoadedOnDemand().erase(ModuleKey(name));
}

std::shared_ptr<const ModuleResources> ProgramResources() {
  // The code file that runs, whatever path the program reports for itself.
  static const std::shared_ptr<const ModuleResources> resources = ReadModuleResources("/proc/self/exe");
  return resources;
}

// Finds the loaded library that contains an address: dladdr names the object file, and its real
// path is compared with that of each running entry. Real paths are needed because the same file
// can be reached through symbolic links. An address in the program itself matches no entry and
// gives null.
HMODULE ModuleOfAddress(const void* address) {
  Dl_info info{};
  if (address == nullptr || ::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return nullptr;
  // With a null buffer realpath allocates the result, which has to be freed here.
  char* real = ::realpath(info.dli_fname, nullptr);
  if (real == nullptr) return nullptr;
  const std::string object(real);
  std::free(real);
  std::lock_guard lock(g_library_mutex);
  for (LibraryFile& f : LibraryFiles()) {
    // A library still running its start-up code has no code handle yet but
    // holds the address all the same; a file loaded as data holds none.
    if (f.as_data) continue;
    char* own = ::realpath(f.code_path.c_str(), nullptr);
    // realpath gives null when the library's file no longer exists; such an entry does not match,
    // and freeing null does nothing.
    const bool same = own != nullptr && object == own;
    std::free(own);
    if (same) return HandleOf(&f);
  }
  return nullptr;
}

// The caller shares ownership, so the resources it receives stay valid even after FreeLibrary has
// removed the entry.
std::shared_ptr<const ModuleResources> LibraryResources(HMODULE module) {
  std::lock_guard lock(g_library_mutex);
  for (LibraryFile& f : LibraryFiles()) {
    if (HandleOf(&f) == module) return f.resources;
  }
  return nullptr;
}

// Returns a copy, made under the lock, which outlives the entry. A handle that is not in the
// table, a system module's included, gives nullopt.
std::optional<std::u16string> LibraryWindowsPath(HMODULE module) {
  std::lock_guard lock(g_library_mutex);
  for (LibraryFile& f : LibraryFiles()) {
    if (HandleOf(&f) == module) return f.windows_path;
  }
  return std::nullopt;
}

}  // namespace platform

// Serves two kinds of handle. A library file's functions come from dlsym, a system module's from
// its lists, by ordinal or by name. A handle of neither kind is ERROR_INVALID_HANDLE, while a
// known library without the function, or one held as data, is ERROR_PROC_NOT_FOUND.
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name) {
  Module* m = ModuleOf(module);
  if (m == nullptr) {
    bool library_file = false;
    void* code = nullptr;
    {
      std::lock_guard lock(g_library_mutex);
      for (LibraryFile& f : LibraryFiles()) {
        if (HandleOf(&f) == module) {
          library_file = true;
          code = f.code;
        }
      }
    }
    // Exports by ordinal (a name below 0x10000) have no meaning for a shared
    // object.
    if (code != nullptr && name != nullptr && reinterpret_cast<std::uintptr_t>(name) > 0xFFFF) {
      if (void* address = ::dlsym(code, name)) {
        SetLastErrorInternal(ERROR_SUCCESS);
        return reinterpret_cast<FARPROC>(address);
      }
    }
    SetLastErrorInternal(library_file ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // A value up to 0xFFFF is an ordinal and not a pointer, so it has to be sorted out before the
  // name is read as a string. Null is excluded and handled below.
  if (name != nullptr && reinterpret_cast<std::uintptr_t>(name) <= 0xFFFF) {
    const auto ordinal = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name));
    std::lock_guard lock(g_exports_mutex);
    for (const auto& [number, address] : m->ordinals) {
      if (number == ordinal) return address;
    }
    SetLastErrorInternal(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  if (name == nullptr) {
    SetLastErrorInternal(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  {
    std::lock_guard lock(g_hidden_mutex);
    // Checked before the exports, so hiding also covers functions added later by
    // AddSystemModuleExports.
    if (Hidden().count({m->name, name}) != 0) {
      SetLastErrorInternal(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
  }
  std::lock_guard lock(g_exports_mutex);
  for (const Export& e : m->exports) {
    // Export names are compared with case, unlike module names.
    if (std::strcmp(e.name, name) == 0) return e.address;
  }
  SetLastErrorInternal(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

namespace platform {

// Lets a layer above add functions to a module of the table; an unknown module name is ignored. A
// name already present keeps its first address, so repeating a call does no harm but cannot
// replace a function. The name pointers are stored as they are and must outlive the table.
void AddSystemModuleExports(std::string_view module, std::initializer_list<std::pair<const char*, FARPROC>> exports) {
  Module* m = FindModule(module);
  if (m == nullptr) return;
  std::lock_guard lock(g_exports_mutex);
  for (const auto& [name, address] : exports) {
    bool known = false;
    for (const Export& e : m->exports) known = known || std::strcmp(e.name, name) == 0;
    // Growing the vector may move its elements, which is why GetProcAddress reads it under the
    // same lock.
    if (!known) m->exports.push_back({name, address});
  }
}

// The same for functions exported by number: the first address given for an ordinal stays.
void AddSystemModuleOrdinalExports(std::string_view module, std::initializer_list<std::pair<WORD, FARPROC>> exports) {
  Module* m = FindModule(module);
  if (m == nullptr) return;
  std::lock_guard lock(g_exports_mutex);
  for (const auto& [ordinal, address] : exports) {
    bool known = false;
    for (const auto& e : m->ordinals) known = known || e.first == ordinal;
    if (!known) m->ordinals.emplace_back(ordinal, address);
  }
}

}  // namespace platform
