// Compiled resource files in a library's ".rsrc" section, and the resource
// functions over them.
#include "platform/win32/modules/resource.h"

#include <cstring>
#include <fstream>

#include "platform/base/fault.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/host_error.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/modules/system_modules.h"

namespace platform {
namespace {

// Finds a compiled resource file inside an ELF file, turns it into a list of entries and answers
// the Win32 resource calls from that list. ReadModuleResources fetches the section and parses it;
// this reader assembles the little-endian numbers for both steps. FindResourceExW hands out a
// pointer to an entry as the handle, and LoadResource turns that handle into an address inside the
// section's bytes. Both pointers refer to storage of one ModuleResources, so they hold only while
// that object is kept alive. LoadStringW is built on these same calls.
std::uint64_t Le(const unsigned char* p, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

// Folds only the letters a to z; any other character, accented ones included, has to match
// exactly.
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// A type or name field of an entry header: 0xFFFF and an ordinal, or a text
// ending in a zero unit. Moves `at` past it.
bool ReadNameField(const std::vector<unsigned char>& b, std::size_t end, std::size_t* at, bool* is_id, WORD* id,
                   std::u16string* text) {
  // `end` is the end of the entry's header, so a field without its terminator fails here instead
  // of running on into the data.
  if (*at + 2 > end) return false;
  WORD first = static_cast<WORD>(Le(&b[*at], 2));
  if (first == 0xFFFF) {
    if (*at + 4 > end) return false;
    *is_id = true;
    *id = static_cast<WORD>(Le(&b[*at + 2], 2));
    *at += 4;
    return true;
  }
  *is_id = false;
  while (true) {
    if (*at + 2 > end) return false;
    char16_t c = static_cast<char16_t>(Le(&b[*at], 2));
    *at += 2;
    if (c == 0) return true;
    // Stored in upper case, so that Matches has to fold only the caller's argument.
    text->push_back(Upper(c));
  }
}

// Matches a type or name argument against an entry's field.
bool Matches(LPCWSTR wanted, bool is_id, WORD id, const std::u16string& text) {
  // This test comes first because an ordinal is carried in the pointer value itself, which must
  // not be dereferenced as text.
  if (IS_INTRESOURCE(wanted)) return is_id && id == static_cast<WORD>(reinterpret_cast<std::uintptr_t>(wanted));
  if (wanted[0] == u'#') {
    std::uint32_t n = 0;
    for (const char16_t* p = wanted + 1; *p != 0; ++p) {
      // Checking n before it is multiplied keeps it at 655359 or less, so a long digit string
      // cannot wrap round to a valid ordinal. "#101" runs through 1, 10 and 101.
      if (*p < u'0' || *p > u'9' || n > 0xFFFF) return false;
      n = n * 10 + static_cast<std::uint32_t>(*p - u'0');
    }
    return is_id && n == id;
  }
  if (is_id) return false;
  std::size_t i = 0;
  for (; wanted[i] != 0; ++i) {
    if (i >= text.size() || Upper(wanted[i]) != text[i]) return false;
  }
  // The argument has ended, so the stored text must end here too; otherwise "REG" would match
  // "REGISTRY".
  return i == text.size();
}

// Returns the first match in file order. A null or zero language accepts an entry of whichever
// language comes first. `error` is written only on failure, and `type_seen` decides whether the
// type or the name is reported as missing. A name that exists only in another language counts as a
// missing name.
const ResourceEntry* Find(const ModuleResources& r, LPCWSTR type, LPCWSTR name, const WORD* language,
                          DWORD* error) {
  bool type_seen = false;
  for (const ResourceEntry& e : r.entries) {
    if (!Matches(type, e.type_is_id, e.type_id, e.type_name)) continue;
    type_seen = true;
    if (!Matches(name, e.name_is_id, e.name_id, e.name_name)) continue;
    if (language != nullptr && *language != 0 && e.language != *language) continue;
    return &e;
  }
  *error = type_seen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND;
  return nullptr;
}

}  // namespace

// Walks the entries from the start, each a header followed by its data. Entries gathered before a
// malformed one stay in the vector when this returns false, so the caller has to discard them.
bool ParseResourceFile(const std::vector<unsigned char>& b, std::vector<ResourceEntry>* entries) {
  entries->clear();
  std::size_t at = 0;
  while (at + 8 <= b.size()) {
    const std::size_t data_size = static_cast<std::size_t>(Le(&b[at], 4));
    const std::size_t header_size = static_cast<std::size_t>(Le(&b[at + 4], 4));
    // The header is checked against the file first, so the subtraction for the data size cannot
    // wrap below zero. The minimum of 16 also guarantees that the loop moves forward.
    if (header_size < 16 || at + header_size > b.size() || data_size > b.size() - at - header_size) return false;
    const std::size_t header_end = at + header_size;
    ResourceEntry e;
    std::size_t field = at + 8;
    if (!ReadNameField(b, header_end, &field, &e.type_is_id, &e.type_id, &e.type_name) ||
        !ReadNameField(b, header_end, &field, &e.name_is_id, &e.name_id, &e.name_name)) {
      return false;
    }
    // The fixed fields start on a multiple of four. An ordinal type and the name "AB" end at 8 + 4
    // + 6 = 18 bytes into the entry, so the fields begin at 20.
    field = (field + 3) & ~static_cast<std::size_t>(3);
    // DataVersion (4), MemoryFlags (2), LanguageId (2), Version, Characteristics.
    if (field + 16 > header_end) return false;
    e.language = static_cast<WORD>(Le(&b[field + 6], 2));
    e.offset = header_end;
    e.size = data_size;
    // The file opens with an empty entry of type 0.
    if (!(e.type_is_id && e.type_id == 0)) entries->push_back(std::move(e));
    // Data is padded to a multiple of four as well: a 32-byte header with 5 bytes of data ends at
    // 37, and the next entry starts at 40.
    at = (header_end + data_size + 3) & ~static_cast<std::size_t>(3);
  }
  // Empty input arrives here too, so a file without the section counts as a valid one with no
  // entries.
  return true;
}

std::vector<unsigned char> ReadResourceSection(const std::string& host_path) {
  // Only the headers and the section are read: a program file can be large.
  std::ifstream in(host_path, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::uint64_t file_size = static_cast<std::uint64_t>(in.tellg());
  auto read = [&](std::uint64_t offset, std::uint64_t size) {
    std::vector<unsigned char> bytes;
    // Compared by subtraction, because offset + size from a damaged header could overflow.
    if (offset > file_size || size > file_size - offset) return bytes;
    bytes.resize(static_cast<std::size_t>(size));
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) bytes.clear();
    return bytes;
  };
  std::vector<unsigned char> head = read(0, 64);
  // Accepts only 64-bit little-endian ELF, the layout that the fixed offsets below belong to.
  if (head.size() < 64 || std::memcmp(head.data(), "\x7f" "ELF", 4) != 0 || head[4] != 2 || head[5] != 1) return {};
  const std::uint64_t table = Le(&head[0x28], 8);
  const std::uint64_t entry_size = Le(&head[0x3A], 2);
  const std::uint64_t count = Le(&head[0x3C], 2);
  const std::uint64_t names_index = Le(&head[0x3E], 2);
  // An entry must reach 0x28 bytes because the size field read below occupies 0x20 to 0x27. The
  // index test also turns away a count of zero.
  if (entry_size < 0x28 || names_index >= count) return {};
  std::vector<unsigned char> headers = read(table, count * entry_size);
  if (headers.empty()) return {};
  auto header = [&](std::uint64_t i) { return &headers[i * entry_size]; };
  // Section names are offsets into this string table, so it has to be loaded before a section can
  // be recognised.
  std::vector<unsigned char> names = read(Le(header(names_index) + 0x18, 8), Le(header(names_index) + 0x20, 8));
  if (names.empty()) return {};
  for (std::uint64_t i = 0; i < count; ++i) {
    const unsigned char* h = header(i);
    const std::uint64_t name = Le(h, 4);
    static constexpr char kName[] = ".rsrc";
    // The comparison includes the terminating zero, so a longer name that merely begins with
    // ".rsrc" does not match.
    if (name + sizeof kName > names.size() || std::memcmp(&names[name], kName, sizeof kName) != 0) continue;
    return read(Le(h + 0x18, 8), Le(h + 0x20, 8));
  }
  return {};
}

std::shared_ptr<const ModuleResources> ReadModuleResources(const std::string& host_path) {
  auto r = std::make_shared<ModuleResources>();
  r->bytes = ReadResourceSection(host_path);
  if (!ParseResourceFile(r->bytes, &r->entries)) {
    LayerLog("resource section of " + host_path + " is no resource file");
    // Drops the entries parsed before the error, so a damaged section offers no resources instead
    // of some of them.
    r->entries.clear();
  }
  return r;
}

}  // namespace platform

using namespace platform;

namespace {
// A null module is the program, as on Windows.
std::shared_ptr<const ModuleResources> ResourcesOf(HMODULE module) {
  if (module == nullptr || module == ProgramModuleHandle()) return ProgramResources();
  return LibraryResources(module);
}
}  // namespace

HRSRC WINAPI FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language) {
  // FindResourceW and LoadStringW pass through here, so a fault set for "FindResourceW" reaches
  // them as well.
  if (auto fault = CheckFault("FindResourceW")) {
    SetLastErrorInternal(*fault);
    return nullptr;
  }
  if (type == nullptr || name == nullptr) {
    SetLastErrorInternal(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<const ModuleResources> r = ResourcesOf(module);
  if (!r) {
    SetLastErrorInternal(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Tells a module without any resources apart from one that merely lacks the type or name asked
  // for.
  if (r->entries.empty()) {
    SetLastErrorInternal(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  DWORD error = 0;
  const ResourceEntry* e = Find(*r, type, name, &language, &error);
  if (e == nullptr) {
    SetLastErrorInternal(error);
    return nullptr;
  }
  // The handle is the address of the entry within the module's vector, which LoadResource relies
  // on for its range check.
  return reinterpret_cast<HRSRC>(const_cast<ResourceEntry*>(e));
}

HRSRC WINAPI FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  return FindResourceExW(module, type, name, 0);
}

HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC resource) {
  std::shared_ptr<const ModuleResources> r = ResourcesOf(module);
  if (!r || resource == nullptr) {
    SetLastErrorInternal(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const auto* e = reinterpret_cast<const ResourceEntry*>(resource);
  // Refuses a handle that lies outside this module's entries, such as one found in another module.
  if (e < r->entries.data() || e >= r->entries.data() + r->entries.size()) {
    SetLastErrorInternal(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The bytes live as long as the library stays loaded, as a mapped image's do.
  return const_cast<unsigned char*>(r->bytes.data() + e->offset);
}

// LoadResource already returns the address of the data, so there is nothing left to lock, and a
// null passes through.
LPVOID WINAPI LockResource(HGLOBAL data) { return data; }

DWORD WINAPI SizeofResource(HMODULE module, HRSRC resource) {
  std::shared_ptr<const ModuleResources> r = ResourcesOf(module);
  if (!r || resource == nullptr) {
    SetLastErrorInternal(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(reinterpret_cast<const ResourceEntry*>(resource)->size);
}

// The upper bits of `id` choose the block and the low four bits the string within it. For id 101
// the block is (101 >> 4) + 1 = 7 and the position is 101 & 15 = 5, so five strings are skipped.
int WINAPI LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size) {
  if (auto fault = CheckFault("LoadStringW")) {
    SetLastErrorInternal(*fault);
    return 0;
  }
  if (buffer == nullptr) {
    SetLastErrorInternal(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Strings come in blocks of sixteen, each a length unit and its text.
  HRSRC block = FindResourceW(instance, MAKEINTRESOURCEW(static_cast<WORD>((id >> 4) + 1)), RT_STRING);
  if (block == nullptr) return 0;
  const auto* p = static_cast<const unsigned char*>(LockResource(LoadResource(instance, block)));
  const std::size_t bytes = SizeofResource(instance, block);
  std::size_t at = 0;
  for (UINT i = 0; i < (id & 15); ++i) {
    if (at + 2 > bytes) return 0;
    // Steps over the two-byte length and the text, at two bytes a character; an unused position
    // takes just its length.
    at += 2 + 2 * static_cast<std::size_t>(Le(p + at, 2));
  }
  if (at + 2 > bytes) return 0;
  const std::size_t length = static_cast<std::size_t>(Le(p + at, 2));
  // A zero length marks a position without a string, so it is reported as not found.
  if (at + 2 + 2 * length > bytes || length == 0) {
    SetLastErrorInternal(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  const auto* text = reinterpret_cast<const WCHAR*>(p + at + 2);
  // Here `buffer` is really the address of a pointer, so this case must return before anything is
  // copied as text.
  if (size == 0) {
    *reinterpret_cast<const WCHAR**>(buffer) = text;
    return static_cast<int>(length);
  }
  // Leaves room for the terminator: with size 5, a string of 11 characters is cut to 4. With size
  // 1 only the terminator is written and the result is 0.
  const std::size_t copied = std::min(length, static_cast<std::size_t>(size - 1));
  std::memcpy(buffer, text, copied * sizeof(WCHAR));
  buffer[copied] = 0;
  // Lets a caller tell a 0 caused by a one-character buffer from a missing string.
  SetLastErrorInternal(ERROR_SUCCESS);
  return static_cast<int>(copied);
}
