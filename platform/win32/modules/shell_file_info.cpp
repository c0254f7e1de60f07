// The shell's file information over the file system and the class registry.
#include "platform/win32/modules/shell_file_info.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/base/fault.h"
#include "platform/base/le.h"
#include "platform/base/utf.h"
#include "platform/win32/files/directory.h"
#include "platform/win32/files/file.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/modules/ansi.h"
#include "platform/win32/registry/registry.h"

namespace platform {
namespace {

// Answers what the shell shows for a path: display name, type name, icon index, attributes and
// kind of program. SHGetFileInfoW takes the attributes from the file system or from the caller,
// decides from them whether the item is a folder, and then fills the fields asked for; type names
// come from the class registry through ClassText, and program kinds from the file's first bytes in
// ExeType. SHGetFileInfoA converts the path, runs the wide call on a record of its own and narrows
// the results back.
constexpr int kDocumentIcon = 0;
constexpr int kFolderIcon = 3;
constexpr int kOpenFolderIcon = 4;

std::u16string LastComponent(std::u16string_view path) {
  while (path.size() > 3 && (path.back() == u'\\' || path.back() == u'/')) path.remove_suffix(1);
  // Trailing separators are gone by now except in a root: "C:\\Data\\" gives "Data", while "C:\\"
  // keeps its separator and gives an empty name.
  std::size_t sep = path.find_last_of(u"\\/");
  return std::u16string(sep == std::u16string_view::npos ? path : path.substr(sep + 1));
}

bool IsDriveRoot(std::u16string_view path) {
  return (path.size() == 2 || (path.size() == 3 && (path[2] == u'\\' || path[2] == u'/'))) && path[1] == u':';
}

std::u16string ExtensionOf(const std::u16string& name) {
  std::size_t dot = name.rfind(u'.');
  // A leading dot starts a name, not an extension, so ".profile" has none; "a.tar.gz" gives ".gz".
  return dot == std::u16string::npos || dot == 0 ? std::u16string() : name.substr(dot);
}

// The default value of a key under HKEY_CLASSES_ROOT, if it is text.
std::u16string ClassText(const std::u16string& subkey) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subkey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return {};
  WCHAR value[260] = {};
  // One character less than the zero-filled buffer is offered, so text stored without its ending
  // zero is still terminated.
  DWORD size = sizeof value - sizeof(WCHAR);
  DWORD type = 0;
  LONG error = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  // A value too long for the buffer also ends here as an error and counts as no text.
  if (error != ERROR_SUCCESS || type != REG_SZ) return {};
  return std::u16string(value);
}

std::u16string TypeName(const std::u16string& name, bool folder) {
  if (folder) return u"File folder";
  std::u16string extension = ExtensionOf(name);
  if (extension.empty()) return u"File";
  // Two steps: the key ".txt" names a class, and that class's own key holds the friendly name. If
  // either is missing or empty, the name is built from the extension, as in "TXT File".
  std::u16string program_class = ClassText(extension);
  if (!program_class.empty()) {
    std::u16string friendly = ClassText(program_class);
    if (!friendly.empty()) return friendly;
  }
  return UpcaseWide(extension.substr(1)) + u" File";
}

// The kind of program a file is, as SHGFI_EXETYPE tells it.
DWORD_PTR ExeType(const std::u16string& path, const std::u16string& name) {
  std::u16string extension = UpcaseWide(ExtensionOf(name));
  if (extension == u".COM" || extension == u".BAT" || extension == u".CMD") return 0x5A4D;
  if (extension != u".EXE") return 0;
  MappedPath mapped = MapPath(path);
  if (mapped.error != 0) return 0;
  std::ifstream in(mapped.host, std::ios::binary);
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  const auto* p = reinterpret_cast<const std::uint8_t*>(head.data());
  // The size test comes first: the four bytes read at 0x3C end at 0x40, so a shorter file would be
  // read past its end.
  if (head.size() < 0x40 || head[0] != 'M' || head[1] != 'Z') return 0;
  const std::size_t pe = GetLe32(p + 0x3C);
  // The optional header's subsystem version (at 48) and subsystem (at 68).
  const std::size_t optional = pe + 24;
  // The size test guards the signature comparison and the reads below; the subsystem's two bytes
  // at 68 end at 70. With the PE header at 0x80, the optional header starts at 152 and 222 bytes
  // are needed. A header beyond the 4096 bytes read is answered as plain "MZ".
  if (optional + 70 > head.size() || std::memcmp(p + pe, "PE\0\0", 4) != 0) return 0x5A4D;
  const WORD subsystem = GetLe16(p + optional + 68);
  constexpr WORD kConsole = 3;
  if (subsystem == kConsole) return 0x4550;
  // The major version goes in the high byte and the minor in the low one: 6 and 1 give 0x0601, and
  // the result is 0x06014550.
  const DWORD version = static_cast<DWORD>(GetLe16(p + optional + 48)) << 8 | (GetLe16(p + optional + 50) & 0xFF);
  return static_cast<DWORD_PTR>(version << 16 | 0x4550);
}

void CopyText(const std::u16string& text, WCHAR* out, std::size_t capacity) {
  // Leaves room for the ending zero, so 80 characters of space take 79 of text. The capacity must
  // be at least 1, or the subtraction wraps around.
  std::size_t n = std::min(text.size(), capacity - 1);
  std::copy_n(text.data(), n, out);
  out[n] = 0;
}

}  // namespace
}  // namespace platform

DWORD_PTR WINAPI SHGetFileInfoW(LPCWSTR path, DWORD attributes, SHFILEINFOW* info, UINT size, UINT flags) {
  using namespace platform;
  if (auto fault = CheckFault("SHGetFileInfoW")) return Fail(*fault);
  if ((flags & SHGFI_PIDL) != 0) return Fail(ERROR_CALL_NOT_IMPLEMENTED);
  if (path == nullptr || (info != nullptr && size < sizeof(SHFILEINFOW))) return Fail(ERROR_INVALID_PARAMETER);
  const std::u16string text(path);
  const std::u16string name = LastComponent(text);
  DWORD file_attributes = attributes;
  if ((flags & SHGFI_USEFILEATTRIBUTES) == 0) {
    file_attributes = GetFileAttributesW(path);
    // The last error is left as GetFileAttributesW set it.
    if (file_attributes == INVALID_FILE_ATTRIBUTES) return 0;
  }
  const bool folder = (file_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Answered before the record is touched, so `info` is neither needed nor filled with this flag.
  if ((flags & SHGFI_EXETYPE) != 0) return folder ? 0 : ExeType(text, name);
  if (info != nullptr) {
    if ((flags & (SHGFI_ICON | SHGFI_SYSICONINDEX)) != 0) {
      info->hIcon = nullptr;
      info->iIcon = folder ? ((flags & SHGFI_OPENICON) != 0 ? kOpenFolderIcon : kFolderIcon) : kDocumentIcon;
    }
    if ((flags & SHGFI_DISPLAYNAME) != 0) {
      std::u16string display = name;
      // Tested on the whole path, because the last component of "C:\\" is empty.
      if (IsDriveRoot(text)) display = u"Local Disk (" + UpcaseWide(text.substr(0, 2)) + u")";
      CopyText(display, info->szDisplayName, MAX_PATH);
    }
    if ((flags & SHGFI_TYPENAME) != 0) CopyText(TypeName(name, folder), info->szTypeName, 80);
    if ((flags & SHGFI_ATTRIBUTES) != 0) {
      DWORD sfgao = SFGAO_CANCOPY | SFGAO_CANMOVE | SFGAO_CANLINK | SFGAO_CANRENAME | SFGAO_CANDELETE |
                    SFGAO_HASPROPSHEET | SFGAO_FILESYSTEM;
      sfgao |= folder ? SFGAO_FOLDER | SFGAO_FILESYSANCESTOR | SFGAO_STORAGE | SFGAO_STORAGEANCESTOR : SFGAO_STREAM;
      if ((file_attributes & FILE_ATTRIBUTE_READONLY) != 0 && !folder) sfgao |= SFGAO_READONLY;
      if ((file_attributes & FILE_ATTRIBUTE_HIDDEN) != 0) sfgao |= SFGAO_HIDDEN;
      // Here the caller's dwAttributes is a mask and must be read before the next line overwrites
      // it: asking for SFGAO_FOLDER alone gives 0 for a document.
      if ((flags & SHGFI_ATTR_SPECIFIED) != 0) sfgao &= info->dwAttributes;
      info->dwAttributes = sfgao;
    }
  }
  SetLastErrorInternal(ERROR_SUCCESS);
  // The system image list stands for itself by a value that is no handle
  // of anything else.
  return (flags & SHGFI_SYSICONINDEX) != 0 ? static_cast<DWORD_PTR>(0x5157) : 1;
}

DWORD_PTR WINAPI SHGetFileInfoA(LPCSTR path, DWORD attributes, SHFILEINFOA* info, UINT size, UINT flags) {
  using namespace platform;
  if ((flags & SHGFI_PIDL) != 0) return Fail(ERROR_CALL_NOT_IMPLEMENTED);
  if (path == nullptr || (info != nullptr && size < sizeof(SHFILEINFOA))) return Fail(ERROR_INVALID_PARAMETER);
  const std::u16string wide_path = AnsiToWide(path);
  SHFILEINFOW wide{};
  // Carries in the mask that SHGFI_ATTR_SPECIFIED reads; with the record's zero instead, no
  // attribute would pass.
  if (info != nullptr) wide.dwAttributes = info->dwAttributes;
  DWORD_PTR result = SHGetFileInfoW(wide_path.c_str(), attributes, info != nullptr ? &wide : nullptr, sizeof wide, flags);
  // On failure, or with SHGFI_EXETYPE, the wide record holds no results, so the caller's is left
  // as it was.
  if (result == 0 || info == nullptr || (flags & SHGFI_EXETYPE) != 0) return result;
  auto narrow_into = [](const WCHAR* text, CHAR* out, std::size_t capacity) {
    std::string narrow = WideToAnsi(text);
    // Cut to one below the capacity, since the copy below adds the ending zero.
    if (narrow.size() >= capacity) narrow.resize(capacity - 1);
    std::memcpy(out, narrow.c_str(), narrow.size() + 1);
  };
  info->hIcon = wide.hIcon;
  info->iIcon = wide.iIcon;
  info->dwAttributes = wide.dwAttributes;
  if ((flags & SHGFI_DISPLAYNAME) != 0) narrow_into(wide.szDisplayName, info->szDisplayName, MAX_PATH);
  if ((flags & SHGFI_TYPENAME) != 0) narrow_into(wide.szTypeName, info->szTypeName, 80);
  return result;
}
