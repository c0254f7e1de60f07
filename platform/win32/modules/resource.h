// Resources of library and program files: FindResourceW and its companions,
// and the string tables of LoadStringW.
//
// A library or program of ours carries its resources as a compiled resource
// file (the ".res" form a resource compiler writes) in an ELF section named
// ".rsrc"; the layer reads a library's section when the library is loaded,
// also as a data file, and the program's on first use (a null module or
// GetModuleHandleW(null) names the program). PE images carry none here
// (ERROR_RESOURCE_DATA_NOT_FOUND), nor does a file without the section.
//
//   HRSRC r = FindResourceW(module, MAKEINTRESOURCEW(101), u"REGISTRY");
//   const void* data = LockResource(LoadResource(module, r));
//   DWORD size = SizeofResource(module, r);
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/kernel/types.h"
#include "platform/win32/kernel/window_types.h"  // MAKEINTRESOURCEW

struct HRSRC__;
using HRSRC = HRSRC__*;

inline LPCWSTR const RT_ICON = MAKEINTRESOURCEW(3);
inline LPCWSTR const RT_STRING = MAKEINTRESOURCEW(6);
inline LPCWSTR const RT_GROUP_ICON = MAKEINTRESOURCEW(14);
inline LPCWSTR const RT_VERSION = MAKEINTRESOURCEW(16);

// Names and types are ordinals (MAKEINTRESOURCEW, or text "#101") or texts
// compared without regard to case. ERROR_RESOURCE_TYPE_NOT_FOUND when the
// module has no resource of that type, ERROR_RESOURCE_NAME_NOT_FOUND when it
// has the type but not the name; ERROR_INVALID_HANDLE for no library.
HRSRC WINAPI FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HRSRC WINAPI FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language);
HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC resource);
LPVOID WINAPI LockResource(HGLOBAL data);
DWORD WINAPI SizeofResource(HMODULE module, HRSRC resource);
// The string `id` of the module's string tables into `buffer` (truncated to
// size - 1 characters and terminated); the length copied, 0 when there is
// none. With size 0 the buffer receives a pointer to the read-only text,
// which is not terminated, and the answer is its length.
int WINAPI LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size);

namespace platform {

// One resource of a compiled resource file.
struct ResourceEntry {
  bool type_is_id = false;
  WORD type_id = 0;
  std::u16string type_name;  // upper case
  bool name_is_id = false;
  WORD name_id = 0;
  std::u16string name_name;  // upper case
  WORD language = 0;
  std::size_t offset = 0;  // of the data in the file's bytes
  std::size_t size = 0;
};

// What a loaded library carries: the section's bytes and their entries.
struct ModuleResources {
  std::vector<unsigned char> bytes;
  std::vector<ResourceEntry> entries;
};
// The resources of a library file (none when it has no section, or when the
// section is no resource file); made once per load.
std::shared_ptr<const ModuleResources> ReadModuleResources(const std::string& host_path);

// The resources of a compiled resource file; false when the bytes are no
// such file (an entry running past the end, a name without its end).
bool ParseResourceFile(const std::vector<unsigned char>& bytes, std::vector<ResourceEntry>* entries);
// The contents of a file's ".rsrc" ELF section; empty when there is none.
std::vector<unsigned char> ReadResourceSection(const std::string& host_path);

}  // namespace platform
