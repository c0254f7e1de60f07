// The shell namespace's folders, their enumerators, item-identifier lists and the shell allocator.
#include "platform/shell/shell_namespace.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/base/fault.h"
#include "platform/base/le.h"
#include "platform/base/path_chars.h"
#include "platform/base/utf.h"
#include "platform/shell/shell_notify.h"
#include "platform/win32/kernel/guid.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/modules/win32.h"

namespace platform::shell {
namespace {

// --- the allocator -------------------------------------------------------------

// One process-wide allocator over the C heap; its reference count is
// immaterial, as the object is never freed.
class ShellMalloc final : public IMalloc {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMalloc) {
      *object = static_cast<IMalloc*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  void* Alloc(SIZE_T size) override { return std::malloc(size == 0 ? 1 : size); }
  void* Realloc(void* block, SIZE_T size) override { return std::realloc(block, size == 0 ? 1 : size); }
  void Free(void* block) override { std::free(block); }
  SIZE_T GetSize(void*) override { return static_cast<SIZE_T>(-1); }
  int DidAlloc(void*) override { return -1; }
  void HeapMinimize() override {}
};

ShellMalloc& Allocator() {
  static ShellMalloc* allocator = new ShellMalloc;  // outlives static destruction
  return *allocator;
}

// --- items -------------------------------------------------------------------------

constexpr BYTE kRootItem = 0x1F;
constexpr BYTE kDriveItem = 0x2F;
constexpr BYTE kServerItem = 0x42;
constexpr BYTE kShareItem = 0xC3;
constexpr BYTE kFolderItem = 0x31;
constexpr BYTE kFileItem = 0x32;

using ItemBytes = std::vector<BYTE>;

struct Item {
  BYTE type = 0;
  GUID clsid = {};
  char16_t letter = 0;
  std::u16string name;
};

ItemBytes Encode(BYTE type, const void* payload, std::size_t size) {
  ItemBytes b(3 + size);
  SetLe16(b.data(), static_cast<std::uint16_t>(b.size()));
  b[2] = type;
  if (size != 0) std::memcpy(b.data() + 3, payload, size);
  return b;
}

ItemBytes RootItem(const GUID& clsid) {
  BYTE g[16];
  SetLe32(g, clsid.Data1);
  SetLe16(g + 4, clsid.Data2);
  SetLe16(g + 6, clsid.Data3);
  std::memcpy(g + 8, clsid.Data4, 8);
  return Encode(kRootItem, g, sizeof g);
}

ItemBytes DriveItem(char16_t letter) {
  const char text[4] = {static_cast<char>(letter), ':', '\\', 0};
  return Encode(kDriveItem, text, sizeof text);
}

ItemBytes NamedItem(BYTE type, const std::u16string& name) {
  std::vector<BYTE> payload(2 * (name.size() + 1), 0);
  for (std::size_t i = 0; i < name.size(); ++i) SetLe16(&payload[2 * i], name[i]);
  return Encode(type, payload.data(), payload.size());
}

// The first item of `bytes` (of `size` bytes at most); false when it is no
// item of this namespace.
bool DecodeItem(const BYTE* bytes, std::size_t size, Item* out) {
  if (size < 3) return false;
  const std::size_t cb = GetLe16(bytes);
  if (cb < 3 || cb > size) return false;
  out->type = bytes[2];
  const BYTE* p = bytes + 3;
  const std::size_t n = cb - 3;
  switch (out->type) {
    case kRootItem:
      if (n != 16) return false;
      out->clsid.Data1 = GetLe32(p);
      out->clsid.Data2 = GetLe16(p + 4);
      out->clsid.Data3 = GetLe16(p + 6);
      std::memcpy(out->clsid.Data4, p + 8, 8);
      return true;
    case kDriveItem:
      if (n != 4 || p[1] != ':' || p[2] != '\\') return false;
      out->letter = UpcaseChar(static_cast<char16_t>(p[0]));
      return out->letter >= u'A' && out->letter <= u'Z';
    case kServerItem:
    case kShareItem:
    case kFolderItem:
    case kFileItem: {
      if (n < 2 || n % 2 != 0) return false;
      out->name.clear();
      for (std::size_t i = 0; i + 1 < n; i += 2) {
        char16_t c = GetLe16(p + i);
        if (c == 0) break;
        out->name.push_back(c);
      }
      return !out->name.empty();
    }
    default:
      return false;
  }
}

// The items of a list; false when one is not an item of this namespace.
bool SplitList(LPCITEMIDLIST list, std::vector<Item>* items) {
  items->clear();
  if (list == nullptr) return true;
  const auto* p = reinterpret_cast<const BYTE*>(list);
  for (;;) {
    std::size_t cb = GetLe16(p);
    if (cb == 0) return true;
    Item item;
    if (!DecodeItem(p, cb, &item)) return false;
    items->push_back(std::move(item));
    p += cb;
  }
}

LPITEMIDLIST MakeList(const std::vector<ItemBytes>& items) {
  std::size_t size = 2;
  for (const ItemBytes& i : items) size += i.size();
  auto* out = static_cast<BYTE*>(Allocator().Alloc(size));
  if (out == nullptr) return nullptr;
  BYTE* at = out;
  for (const ItemBytes& i : items) {
    std::memcpy(at, i.data(), i.size());
    at += i.size();
  }
  at[0] = at[1] = 0;
  return reinterpret_cast<LPITEMIDLIST>(out);
}

std::vector<ItemBytes> ItemsOf(LPCITEMIDLIST list) {
  std::vector<ItemBytes> out;
  if (list == nullptr) return out;
  const auto* p = reinterpret_cast<const BYTE*>(list);
  for (std::size_t cb = GetLe16(p); cb != 0; cb = GetLe16(p)) {
    out.emplace_back(p, p + cb);
    p += cb;
  }
  return out;
}

// --- nodes: where a list leads ---------------------------------------------------

enum class NodeKind { kDesktop, kComputer, kNetwork, kDocuments, kClass, kDrive, kServer, kShare, kEntry };

struct Node {
  NodeKind kind = NodeKind::kDesktop;
  // File-system folders: their path with a final '\'; a file: its path; a
  // server: "\\SRV".
  std::u16string path;
  std::u16string name;  // the in-folder name of an entry, server or share
  GUID clsid = {};
  char16_t letter = 0;
  bool directory = true;
};

bool IsNetworkClass(const GUID& clsid) {
  return clsid == CLSID_NetworkPlaces || clsid == CLSID_NetworkExplorerFolder;
}

std::u16string WithSeparator(std::u16string path) {
  if (path.empty() || path.back() != u'\\') path.push_back(u'\\');
  return path;
}

std::u16string WithoutSeparator(std::u16string path) {
  if (path.size() > 3 && path.back() == u'\\') path.pop_back();
  return path;
}

bool IsFileSystemFolder(const Node& n) {
  switch (n.kind) {
    case NodeKind::kDesktop:
    case NodeKind::kDocuments:
    case NodeKind::kDrive:
    case NodeKind::kShare:
      return true;
    case NodeKind::kEntry:
      return n.directory;
    default:
      return false;
  }
}

Node DesktopNode() {
  Node n;
  n.kind = NodeKind::kDesktop;
  n.path = WithSeparator(SpecialFolderPath(SpecialFolder::Desktop));
  return n;
}

// The node one item below `parent`; false when the item cannot stand there.
bool Step(const Node& parent, const Item& item, Node* out) {
  Node n;
  switch (item.type) {
    case kRootItem:
      if (parent.kind != NodeKind::kDesktop) return false;
      n.clsid = item.clsid;
      if (item.clsid == CLSID_MyComputer) {
        n.kind = NodeKind::kComputer;
      } else if (IsNetworkClass(item.clsid)) {
        n.kind = NodeKind::kNetwork;
      } else if (item.clsid == CLSID_MyDocuments) {
        n.kind = NodeKind::kDocuments;
        n.path = WithSeparator(SpecialFolderPath(SpecialFolder::Documents));
      } else {
        n.kind = NodeKind::kClass;
      }
      break;
    case kDriveItem:
      if (parent.kind != NodeKind::kComputer) return false;
      n.kind = NodeKind::kDrive;
      n.letter = item.letter;
      n.path = std::u16string{item.letter, u':', u'\\'};
      break;
    case kServerItem:
      if (parent.kind != NodeKind::kNetwork) return false;
      n.kind = NodeKind::kServer;
      n.name = item.name;
      n.path = u"\\\\" + item.name;
      break;
    case kShareItem:
      if (parent.kind != NodeKind::kServer) return false;
      n.kind = NodeKind::kShare;
      n.name = item.name;
      n.path = parent.path + u"\\" + item.name + u"\\";
      break;
    case kFolderItem:
    case kFileItem:
      if (!IsFileSystemFolder(parent)) return false;
      n.kind = NodeKind::kEntry;
      n.name = item.name;
      n.directory = item.type == kFolderItem;
      n.path = parent.path + item.name + (n.directory ? u"\\" : u"");
      break;
    default:
      return false;
  }
  *out = std::move(n);
  return true;
}

bool Walk(Node start, LPCITEMIDLIST list, Node* out) {
  std::vector<Item> items;
  if (!SplitList(list, &items)) return false;
  for (const Item& item : items) {
    Node next;
    if (!Step(start, item, &next)) return false;
    start = std::move(next);
  }
  *out = std::move(start);
  return true;
}

std::u16string ClassName(const GUID& clsid) {
  char text[kGuidTextLength];
  WriteGuidText(clsid, text, HexCase::kUpper);
  return u"::{" + ToUtf16(std::string_view(text, kGuidTextLength)) + u"}";
}

// The full parsing name of a node.
std::u16string ParsingName(const Node& n) {
  switch (n.kind) {
    case NodeKind::kDesktop:
      return WithoutSeparator(n.path);
    case NodeKind::kComputer:
      return ClassName(CLSID_MyComputer);
    case NodeKind::kNetwork:
      return ClassName(CLSID_NetworkExplorerFolder);
    case NodeKind::kDocuments:
      return ClassName(CLSID_MyDocuments);
    case NodeKind::kClass:
      return ClassName(n.clsid);
    case NodeKind::kDrive:
      return n.path;
    case NodeKind::kServer:
      return n.path;
    case NodeKind::kShare:
    case NodeKind::kEntry:
      return WithoutSeparator(n.path);
  }
  return {};
}

std::u16string DriveLabel(char16_t letter) {
  const char16_t root[] = {letter, u':', u'\\', 0};
  const char16_t* what;
  switch (GetDriveTypeW(root)) {
    case DRIVE_REMOVABLE: what = u"Removable Disk"; break;
    case DRIVE_REMOTE: what = u"Network Drive"; break;
    case DRIVE_CDROM: what = u"CD Drive"; break;
    case DRIVE_RAMDISK: what = u"RAM Disk"; break;
    default: what = u"Local Disk"; break;
  }
  return std::u16string(what) + u" (" + letter + u":)";
}

std::u16string DisplayName(const Node& n, DWORD flags) {
  const bool parsing = (flags & SHGDN_FORPARSING) != 0;
  const bool in_folder = (flags & SHGDN_INFOLDER) != 0;
  if (parsing && !in_folder) return ParsingName(n);
  switch (n.kind) {
    case NodeKind::kDesktop: return parsing ? ParsingName(n) : u"Desktop";
    case NodeKind::kComputer: return parsing ? ParsingName(n) : u"Computer";
    case NodeKind::kNetwork: return parsing ? ParsingName(n) : u"Network";
    case NodeKind::kDocuments: return parsing ? ParsingName(n) : u"Documents";
    case NodeKind::kClass: return ParsingName(n);
    case NodeKind::kDrive: return parsing ? n.path : DriveLabel(n.letter);
    case NodeKind::kServer: return parsing ? n.path : n.name;
    case NodeKind::kShare:
    case NodeKind::kEntry: return n.name;
  }
  return {};
}

// --- the file system below a folder -------------------------------------------

bool HasSubfolder(const std::u16string& folder) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + u"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  do {
    std::u16string name = data.cFileName;
    if (name != u"." && name != u".." && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) found = true;
  } while (!found && FindNextFileW(find, &data));
  FindClose(find);
  return found;
}

// The entries of a file-system folder as items; the HRESULT of a listing
// that fails.
HRESULT ListFolder(const std::u16string& folder, DWORD flags, std::vector<ItemBytes>* out) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + u"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES ? S_OK : HRESULT_FROM_WIN32(error);
  }
  do {
    std::u16string name = data.cFileName;
    if (name == u"." || name == u"..") continue;
    const bool directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) && !(flags & SHCONTF_INCLUDEHIDDEN)) continue;
    if (directory ? !(flags & SHCONTF_FOLDERS) : !(flags & SHCONTF_NONFOLDERS)) continue;
    out->push_back(NamedItem(directory ? kFolderItem : kFileItem, name));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return S_OK;
}

// The folders of a host folder (the servers of the network, the shares of a
// server).
std::vector<std::u16string> HostSubfolders(const std::string& host) {
  std::vector<std::u16string> names;
  DIR* d = ::opendir(host.c_str());
  if (d == nullptr) return names;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::stat((host + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) names.push_back(ToUtf16(name));
  }
  ::closedir(d);
  return names;
}

// The name as it is stored, for a server or share named in any case.
bool FindHostName(const std::string& host, const std::u16string& name, std::u16string* stored) {
  for (const std::u16string& n : HostSubfolders(host)) {
    if (EqualsNoCase(n, name)) {
      *stored = n;
      return true;
    }
  }
  return false;
}

std::string ServerHost(const std::u16string& server) { return SystemRoot() + "/unc/" + ToUtf8(server); }

HRESULT Children(const Node& n, DWORD flags, std::vector<ItemBytes>* out) {
  switch (n.kind) {
    case NodeKind::kDesktop:
      if (flags & SHCONTF_FOLDERS) {
        out->push_back(RootItem(CLSID_MyDocuments));
        out->push_back(RootItem(CLSID_MyComputer));
        out->push_back(RootItem(CLSID_NetworkExplorerFolder));
      }
      if (GetFileAttributesW(n.path.c_str()) == INVALID_FILE_ATTRIBUTES) return S_OK;
      return ListFolder(n.path, flags, out);
    case NodeKind::kComputer: {
      if (!(flags & SHCONTF_FOLDERS)) return S_OK;
      DWORD drives = GetLogicalDrives();
      for (int i = 0; i < 26; ++i) {
        if (drives & (1u << i)) out->push_back(DriveItem(static_cast<char16_t>(u'A' + i)));
      }
      return S_OK;
    }
    case NodeKind::kNetwork: {
      if (!(flags & SHCONTF_FOLDERS)) return S_OK;
      for (const std::u16string& server : HostSubfolders(SystemRoot() + "/unc")) {
        out->push_back(NamedItem(kServerItem, server));
      }
      return S_OK;
    }
    case NodeKind::kServer: {
      if (DWORD error = NetworkBrowseCheck(n.path)) return HRESULT_FROM_WIN32(error);
      if (!(flags & SHCONTF_FOLDERS)) return S_OK;
      for (const std::u16string& share : HostSubfolders(ServerHost(n.name))) {
        out->push_back(NamedItem(kShareItem, share));
      }
      return S_OK;
    }
    case NodeKind::kShare:
      if (DWORD error = NetworkBrowseCheck(WithoutSeparator(n.path))) return HRESULT_FROM_WIN32(error);
      return ListFolder(n.path, flags, out);
    case NodeKind::kClass:
      return E_NOTIMPL;
    case NodeKind::kDocuments:
    case NodeKind::kDrive:
    case NodeKind::kEntry:
      if (!n.directory) return E_INVALIDARG;
      return ListFolder(n.path, flags, out);
  }
  return E_FAIL;
}

// Whether the node's object exists now; the HRESULT of what is missing.
HRESULT Exists(const Node& n) {
  switch (n.kind) {
    case NodeKind::kDrive: {
      std::vector<Drive> drives = Drives();
      return FindDrive(drives, n.letter) != nullptr ? S_OK : HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    }
    case NodeKind::kServer: {
      std::u16string stored;
      return FindHostName(SystemRoot() + "/unc", n.name, &stored) ? S_OK : HRESULT_FROM_WIN32(ERROR_BAD_NETPATH);
    }
    case NodeKind::kShare:
    case NodeKind::kEntry:
    case NodeKind::kDocuments: {
      DWORD a = GetFileAttributesW(WithoutSeparator(n.path).c_str());
      if (a == INVALID_FILE_ATTRIBUTES) {
        return HRESULT_FROM_WIN32(n.kind == NodeKind::kShare ? ERROR_BAD_NET_NAME : ERROR_FILE_NOT_FOUND);
      }
      return ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) == n.directory ? S_OK : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    default:
      return S_OK;
  }
}

ULONG AttributesOf(const Node& n, ULONG wanted) {
  switch (n.kind) {
    case NodeKind::kDesktop:
    case NodeKind::kDocuments:
    case NodeKind::kDrive:
    case NodeKind::kShare:
      return SFGAO_FOLDER | SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR | SFGAO_BROWSABLE |
             ((wanted & SFGAO_HASSUBFOLDER) && HasSubfolder(n.path) ? SFGAO_HASSUBFOLDER : 0);
    case NodeKind::kComputer:
    case NodeKind::kNetwork:
    case NodeKind::kServer:
      return SFGAO_FOLDER | SFGAO_FILESYSANCESTOR | SFGAO_BROWSABLE | SFGAO_HASSUBFOLDER;
    case NodeKind::kClass:
      return SFGAO_FOLDER | SFGAO_BROWSABLE;
    case NodeKind::kEntry: {
      DWORD a = GetFileAttributesW(WithoutSeparator(n.path).c_str());
      ULONG out = n.directory ? SFGAO_FOLDER | SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR | SFGAO_BROWSABLE
                              : SFGAO_FILESYSTEM | SFGAO_STREAM;
      if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_HIDDEN)) out |= SFGAO_HIDDEN;
      if (n.directory && (wanted & SFGAO_HASSUBFOLDER) && HasSubfolder(n.path)) out |= SFGAO_HASSUBFOLDER;
      return out;
    }
  }
  return 0;
}

LPWSTR AllocatedText(const std::u16string& text) {
  auto* out = static_cast<char16_t*>(Allocator().Alloc((text.size() + 1) * sizeof(char16_t)));
  if (out == nullptr) return nullptr;
  text.copy(out, text.size());
  out[text.size()] = 0;
  return out;
}

// --- parsing ---------------------------------------------------------------------


std::vector<std::u16string> Components(std::u16string_view rest) {
  std::vector<std::u16string> parts;
  std::u16string part;
  for (char16_t c : rest) {
    if (IsPathSeparator(c)) {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

// Items for a relative path below a file-system folder; each must exist.
HRESULT ParseEntries(const std::u16string& folder, std::u16string_view rest, std::vector<ItemBytes>* out) {
  std::u16string at = folder;
  std::vector<std::u16string> parts = Components(rest);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::u16string& part = parts[i];
    if (part == u"." || part == u"..") return E_INVALIDARG;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((at + part).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
      return HRESULT_FROM_WIN32(i + 1 == parts.size() ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    }
    FindClose(find);
    const bool directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!directory && i + 1 != parts.size()) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    const std::u16string stored = data.cFileName;
    out->push_back(NamedItem(directory ? kFolderItem : kFileItem, stored));
    at += stored + u"\\";
  }
  return S_OK;
}

bool ReadClassName(std::u16string_view text, GUID* clsid) {
  if (text.size() != 2 + 2 + kGuidTextLength || text.substr(0, 3) != u"::{" || text.back() != u'}') return false;
  std::string narrow;
  for (char16_t c : text.substr(3, kGuidTextLength)) {
    if (c > 0x7F) return false;
    narrow.push_back(static_cast<char>(c));
  }
  return ReadGuidText(narrow.c_str(), clsid);
}

// A drive path "X:" or "X:\rest" as items from the computer.
HRESULT ParseDrivePath(std::u16string_view name, std::vector<ItemBytes>* out) {
  char16_t letter = UpcaseChar(name[0]);
  std::vector<Drive> drives = Drives();
  if (FindDrive(drives, letter) == nullptr) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  out->push_back(DriveItem(letter));
  std::u16string_view rest = name.substr(2);
  if (!rest.empty() && !IsPathSeparator(rest[0])) return E_INVALIDARG;
  return ParseEntries(std::u16string{letter, u':', u'\\'}, rest, out);
}

bool IsDrivePath(std::u16string_view name) {
  return name.size() >= 2 && name[1] == u':' &&
         ((name[0] >= u'A' && name[0] <= u'Z') || (name[0] >= u'a' && name[0] <= u'z'));
}

// "\\SRV[\share[\rest]]" as items from the network.
HRESULT ParseUncPath(std::u16string_view name, std::vector<ItemBytes>* out) {
  std::vector<std::u16string> parts = Components(name.substr(2));
  if (parts.empty()) return E_INVALIDARG;
  std::u16string server;
  if (!FindHostName(SystemRoot() + "/unc", parts[0], &server)) return HRESULT_FROM_WIN32(ERROR_BAD_NETPATH);
  out->push_back(NamedItem(kServerItem, server));
  if (parts.size() == 1) return S_OK;
  std::u16string share;
  if (!FindHostName(ServerHost(server), parts[1], &share)) return HRESULT_FROM_WIN32(ERROR_BAD_NET_NAME);
  out->push_back(NamedItem(kShareItem, share));
  std::u16string rest;
  for (std::size_t i = 2; i < parts.size(); ++i) rest += parts[i] + u"\\";
  return ParseEntries(u"\\\\" + server + u"\\" + share + u"\\", rest, out);
}

HRESULT ParseIn(const Node& n, std::u16string_view name, std::vector<ItemBytes>* out) {
  if (name.empty()) return E_INVALIDARG;
  switch (n.kind) {
    case NodeKind::kDesktop: {
      GUID clsid;
      if (ReadClassName(name, &clsid)) {
        if (clsid == CLSID_MyComputer || IsNetworkClass(clsid) || clsid == CLSID_MyDocuments) {
          out->push_back(RootItem(clsid));
          return S_OK;
        }
        // Another class stands here when its object is a shell folder.
        IShellFolder* folder = nullptr;
        HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IShellFolder,
                                      reinterpret_cast<void**>(&folder));
        if (FAILED(hr)) return hr;
        folder->Release();
        out->push_back(RootItem(clsid));
        return S_OK;
      }
      if (IsDrivePath(name)) {
        out->push_back(RootItem(CLSID_MyComputer));
        return ParseDrivePath(name, out);
      }
      if (name.size() >= 3 && IsPathSeparator(name[0]) && IsPathSeparator(name[1])) {
        out->push_back(RootItem(CLSID_NetworkExplorerFolder));
        return ParseUncPath(name, out);
      }
      return ParseEntries(n.path, name, out);
    }
    case NodeKind::kComputer:
      return IsDrivePath(name) ? ParseDrivePath(name, out) : E_INVALIDARG;
    case NodeKind::kNetwork:
      return name.size() >= 3 && IsPathSeparator(name[0]) && IsPathSeparator(name[1]) ? ParseUncPath(name, out)
                                                                              : E_INVALIDARG;
    case NodeKind::kServer: {
      std::vector<ItemBytes> full;
      std::u16string unc = name.size() >= 2 && IsPathSeparator(name[0]) && IsPathSeparator(name[1])
                               ? std::u16string(name)
                               : n.path + u"\\" + std::u16string(name);
      HRESULT hr = ParseUncPath(unc, &full);
      if (FAILED(hr)) return hr;
      if (full.size() < 2 || !EqualsNoCase(Components(unc.substr(2))[0], n.name)) return E_INVALIDARG;
      out->insert(out->end(), full.begin() + 1, full.end());
      return S_OK;
    }
    case NodeKind::kClass:
      return E_NOTIMPL;
    default:
      if (!IsFileSystemFolder(n)) return E_INVALIDARG;
      if (IsDrivePath(name) || IsPathSeparator(name[0])) return E_INVALIDARG;
      return ParseEntries(n.path, name, out);
  }
}

// --- the find data of an entry -------------------------------------------------

constexpr std::size_t kFindDataBytes = 592;

void PutFileTime(BYTE* at, const FILETIME& t) {
  SetLe32(at, t.dwLowDateTime);
  SetLe32(at + 4, t.dwHighDateTime);
}

// The WIN32_FIND_DATAW of an entry, laid out as Windows does.
bool FindDataBytes(const Node& n, std::vector<BYTE>* out) {
  if (n.kind != NodeKind::kEntry && n.kind != NodeKind::kDocuments) return false;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(WithoutSeparator(n.path).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  out->assign(kFindDataBytes, 0);
  BYTE* b = out->data();
  SetLe32(b, data.dwFileAttributes);
  PutFileTime(b + 4, data.ftCreationTime);
  PutFileTime(b + 12, data.ftLastAccessTime);
  PutFileTime(b + 20, data.ftLastWriteTime);
  SetLe32(b + 28, data.nFileSizeHigh);
  SetLe32(b + 32, data.nFileSizeLow);
  SetLe32(b + 36, data.dwReserved0);
  SetLe32(b + 40, data.dwReserved1);
  for (std::size_t i = 0; i < 260 && data.cFileName[i] != 0; ++i) SetLe16(b + 44 + 2 * i, data.cFileName[i]);
  for (std::size_t i = 0; i < 14 && data.cAlternateFileName[i] != 0; ++i) {
    SetLe16(b + 564 + 2 * i, data.cAlternateFileName[i]);
  }
  return true;
}

// --- comparing -------------------------------------------------------------------

// Virtual folders first, folders before files, then by name in any case.
int Rank(BYTE type) {
  switch (type) {
    case kRootItem: return 0;
    case kDriveItem: return 1;
    case kServerItem: return 2;
    case kShareItem: return 3;
    case kFolderItem: return 4;
    default: return 5;
  }
}

int CompareItems(const Item& a, const Item& b) {
  if (Rank(a.type) != Rank(b.type)) return Rank(a.type) < Rank(b.type) ? -1 : 1;
  if (a.type == kRootItem) {
    int c = std::memcmp(&a.clsid, &b.clsid, sizeof(GUID));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (a.type == kDriveItem) return a.letter < b.letter ? -1 : a.letter > b.letter ? 1 : 0;
  int c = CompareWideNoCase(a.name, b.name);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// -1, 0 or 1 as list `a` sorts before, with or after `b`; false for a list
// that is not one of this namespace.
bool CompareLists(LPCITEMIDLIST a, LPCITEMIDLIST b, int* result) {
  std::vector<Item> x, y;
  if (!SplitList(a, &x) || !SplitList(b, &y)) return false;
  int r = 0;
  for (std::size_t i = 0; r == 0 && i < x.size() && i < y.size(); ++i) r = CompareItems(x[i], y[i]);
  if (r == 0 && x.size() != y.size()) r = x.size() < y.size() ? -1 : 1;
  *result = r;
  return true;
}

// --- folders -------------------------------------------------------------------

class Folder;
HRESULT NewFolder(const Node& node, std::vector<ItemBytes> list, REFIID iid, void** object);

class Enumerator final : public platform::com::ComObject<IEnumIDList> {
 public:
  explicit Enumerator(std::vector<ItemBytes> items) : ComObject(IID_IEnumIDList), items_(std::move(items)) {}
  HRESULT Next(ULONG count, LPITEMIDLIST* items, ULONG* fetched) override {
    if (auto fault = CheckFault("IEnumIDList::Next")) return HRESULT_FROM_WIN32(*fault);
    if (items == nullptr || (count > 1 && fetched == nullptr)) return E_INVALIDARG;
    ULONG given = 0;
    while (given < count && next_ < items_.size()) {
      LPITEMIDLIST item = MakeList({items_[next_]});
      if (item == nullptr) break;
      items[given++] = item;
      ++next_;
    }
    if (fetched != nullptr) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    std::size_t left = items_.size() - next_;
    next_ += std::min<std::size_t>(count, left);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    next_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumIDList** copy) override {
    if (copy == nullptr) return E_POINTER;
    auto* made = new (std::nothrow) Enumerator(items_);
    if (made == nullptr) return E_OUTOFMEMORY;
    made->next_ = next_;
    *copy = made;
    return S_OK;
  }

 private:
  std::vector<ItemBytes> items_;
  std::size_t next_ = 0;
};

// A shell folder of this namespace: where it stands (its node) and its
// absolute list.
class Folder final : public IShellFolder2, public IPersistFolder {
 public:
  Folder(Node node, std::vector<ItemBytes> list) : node_(std::move(node)), list_(std::move(list)) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IShellFolder || iid == IID_IShellFolder2) {
      *object = static_cast<IShellFolder2*>(this);
    } else if (iid == IID_IPersistFolder) {
      *object = static_cast<IPersistFolder*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++count_; }
  ULONG Release() override {
    ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT ParseDisplayName(HWND, IBindCtx*, LPWSTR name, ULONG* eaten, LPITEMIDLIST* list,
                           ULONG* attributes) override {
    if (list == nullptr) return E_POINTER;
    *list = nullptr;
    if (auto fault = CheckFault("IShellFolder::ParseDisplayName")) return HRESULT_FROM_WIN32(*fault);
    if (name == nullptr) return E_INVALIDARG;
    std::u16string_view text(name, WideLength(name));
    std::vector<ItemBytes> items;
    HRESULT hr = ParseIn(node_, text, &items);
    if (FAILED(hr)) return hr;
    LPITEMIDLIST made = MakeList(items);
    if (made == nullptr) return E_OUTOFMEMORY;
    if (eaten != nullptr) *eaten = static_cast<ULONG>(text.size());
    if (attributes != nullptr) {
      Node target;
      *attributes = Walk(node_, made, &target) ? *attributes & AttributesOf(target, *attributes) : 0;
    }
    *list = made;
    return S_OK;
  }

  HRESULT EnumObjects(HWND, DWORD flags, IEnumIDList** items) override {
    if (items == nullptr) return E_POINTER;
    *items = nullptr;
    if (auto fault = CheckFault("IShellFolder::EnumObjects")) return HRESULT_FROM_WIN32(*fault);
    std::vector<ItemBytes> children;
    HRESULT hr = Children(node_, flags, &children);
    if (FAILED(hr)) return hr;
    auto* made = new (std::nothrow) Enumerator(std::move(children));
    if (made == nullptr) return E_OUTOFMEMORY;
    *items = made;
    return S_OK;
  }

  HRESULT BindToObject(LPCITEMIDLIST list, IBindCtx* bind, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (auto fault = CheckFault("IShellFolder::BindToObject")) return HRESULT_FROM_WIN32(*fault);
    if (list == nullptr || ListSize(list) <= 2) return E_INVALIDARG;
    std::vector<Item> items;
    if (!SplitList(list, &items)) return E_INVALIDARG;
    Node at = node_;
    std::vector<ItemBytes> absolute = list_;
    std::vector<ItemBytes> relative = ItemsOf(list);
    for (std::size_t i = 0; i < items.size(); ++i) {
      Node next;
      if (!Step(at, items[i], &next)) return E_INVALIDARG;
      absolute.push_back(relative[i]);
      if (next.kind == NodeKind::kClass) return BindClass(next.clsid, absolute, relative, i + 1, bind, iid, object);
      at = std::move(next);
    }
    if (at.kind == NodeKind::kEntry && !at.directory) return HRESULT_FROM_WIN32(ERROR_DIRECTORY);
    HRESULT exists = Exists(at);
    if (FAILED(exists)) return exists;
    return NewFolder(at, std::move(absolute), iid, object);
  }

  HRESULT BindToStorage(LPCITEMIDLIST, IBindCtx*, REFIID, void** object) override {
    if (object != nullptr) *object = nullptr;
    return E_NOTIMPL;
  }

  HRESULT CompareIDs(LPARAM, LPCITEMIDLIST a, LPCITEMIDLIST b) override {
    int result = 0;
    if (!CompareLists(a, b, &result)) return E_INVALIDARG;
    return static_cast<HRESULT>(static_cast<USHORT>(static_cast<short>(result)));
  }

  HRESULT CreateViewObject(HWND, REFIID, void** object) override {
    if (object != nullptr) *object = nullptr;
    return E_NOTIMPL;
  }

  HRESULT GetAttributesOf(UINT count, LPCITEMIDLIST* items, ULONG* attributes) override {
    if (attributes == nullptr) return E_POINTER;
    const ULONG wanted = *attributes;
    if (count == 0 || items == nullptr) {
      *attributes = wanted & AttributesOf(node_, wanted);
      return S_OK;
    }
    ULONG common = ~0u;
    for (UINT i = 0; i < count; ++i) {
      Node target;
      if (!Walk(node_, items[i], &target)) return E_INVALIDARG;
      if (wanted & SFGAO_VALIDATE) {
        HRESULT hr = Exists(target);
        if (FAILED(hr)) return hr;
      }
      common &= AttributesOf(target, wanted);
    }
    *attributes = wanted & common & ~SFGAO_VALIDATE;
    return S_OK;
  }

  HRESULT GetUIObjectOf(HWND, UINT, LPCITEMIDLIST*, REFIID, UINT*, void** object) override {
    if (object != nullptr) *object = nullptr;
    return E_NOINTERFACE;
  }

  HRESULT GetDisplayNameOf(LPCITEMIDLIST item, DWORD flags, STRRET* name) override {
    if (name == nullptr) return E_POINTER;
    Node target;
    if (!Walk(node_, item, &target)) return E_INVALIDARG;
    name->uType = STRRET_WSTR;
    name->pOleStr = AllocatedText(DisplayName(target, flags));
    return name->pOleStr != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT SetNameOf(HWND, LPCITEMIDLIST, LPCWSTR, DWORD, LPITEMIDLIST* out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }

  HRESULT GetDefaultSearchGUID(GUID*) override { return E_NOTIMPL; }
  HRESULT EnumSearches(IUnknown** searches) override {
    if (searches != nullptr) *searches = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetDefaultColumn(DWORD, ULONG*, ULONG*) override { return E_NOTIMPL; }
  HRESULT GetDefaultColumnState(UINT, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetDetailsOf(LPCITEMIDLIST, UINT, void*) override { return E_NOTIMPL; }
  HRESULT MapColumnToSCID(UINT, SHCOLUMNID*) override { return E_NOTIMPL; }

  HRESULT GetDetailsEx(LPCITEMIDLIST item, const SHCOLUMNID* column, VARIANT* value) override {
    if (column == nullptr || value == nullptr) return E_POINTER;
    VariantInit(value);
    Node target;
    if (!Walk(node_, item, &target)) return E_INVALIDARG;
    if (column->fmtid == PSGUID_SHELLDETAILS && column->pid == PID_FINDDATA) {
      std::vector<BYTE> bytes;
      if (!FindDataBytes(target, &bytes)) return E_FAIL;
      SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
      if (array == nullptr) return E_OUTOFMEMORY;
      void* data = nullptr;
      SafeArrayAccessData(array, &data);
      std::memcpy(data, bytes.data(), bytes.size());
      SafeArrayUnaccessData(array);
      value->vt = VT_ARRAY | VT_UI1;
      value->parray = array;
      return S_OK;
    }
    if (column->fmtid == FMTID_Storage && column->pid == PID_STG_SIZE) {
      if (target.kind != NodeKind::kEntry || target.directory) return E_FAIL;
      WIN32_FILE_ATTRIBUTE_DATA data{};
      if (!GetFileAttributesExW(target.path.c_str(), GetFileExInfoStandard, &data)) {
        return HRESULT_FROM_WIN32(GetLastError());
      }
      value->vt = VT_UI8;
      value->ullVal = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
      return S_OK;
    }
    return E_INVALIDARG;
  }

  HRESULT GetClassID(CLSID* clsid) override {
    if (clsid == nullptr) return E_POINTER;
    *clsid = node_.clsid;
    return S_OK;
  }
  HRESULT Initialize(LPCITEMIDLIST) override { return S_OK; }

 private:
  ~Folder() = default;

  // A folder of another class: made through COM, told where it stands, then
  // asked for the rest of the list.
  static HRESULT BindClass(const GUID& clsid, const std::vector<ItemBytes>& absolute,
                           const std::vector<ItemBytes>& relative, std::size_t used, IBindCtx* bind, REFIID iid,
                           void** object) {
    platform::com::ComPtr<IShellFolder> folder;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IShellFolder, folder.PutVoid());
    if (FAILED(hr)) return hr;
    platform::com::ComPtr<IPersistFolder> persist;
    if (SUCCEEDED(folder->QueryInterface(IID_IPersistFolder, persist.PutVoid()))) {
      LPITEMIDLIST where = MakeList(absolute);
      if (where == nullptr) return E_OUTOFMEMORY;
      hr = persist->Initialize(where);
      Allocator().Free(where);
      if (FAILED(hr)) return hr;
    }
    if (used == relative.size()) return folder->QueryInterface(iid, object);
    LPITEMIDLIST rest = MakeList(std::vector<ItemBytes>(relative.begin() + static_cast<std::ptrdiff_t>(used),
                                                        relative.end()));
    if (rest == nullptr) return E_OUTOFMEMORY;
    hr = folder->BindToObject(rest, bind, iid, object);
    Allocator().Free(rest);
    return hr;
  }

  Node node_;
  std::vector<ItemBytes> list_;
  std::atomic<ULONG> count_{1};
};

HRESULT NewFolder(const Node& node, std::vector<ItemBytes> list, REFIID iid, void** object) {
  auto* folder = new (std::nothrow) Folder(node, std::move(list));
  if (folder == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = folder->QueryInterface(iid, object);
  folder->Release();
  return hr;
}

}  // namespace

std::size_t ListSize(LPCITEMIDLIST list) {
  if (list == nullptr) return 0;
  const auto* p = reinterpret_cast<const BYTE*>(list);
  std::size_t size = 0;
  for (std::size_t cb = GetLe16(p); cb != 0; cb = GetLe16(p + size)) size += cb;
  return size + 2;
}

LPITEMIDLIST CloneList(LPCITEMIDLIST list) { return CombineLists(list, nullptr); }

LPITEMIDLIST CombineLists(LPCITEMIDLIST a, LPCITEMIDLIST b) {
  std::vector<ItemBytes> items = ItemsOf(a);
  for (ItemBytes& i : ItemsOf(b)) items.push_back(std::move(i));
  return MakeList(items);
}

LPITEMIDLIST ChildList(LPCITEMIDLIST folder, const std::u16string& name, bool directory) {
  std::vector<ItemBytes> items = ItemsOf(folder);
  items.push_back(NamedItem(directory ? kFolderItem : kFileItem, name));
  return MakeList(items);
}

LPITEMIDLIST ListOfParsingName(const std::u16string& name, HRESULT* result) {
  std::vector<ItemBytes> items;
  HRESULT hr = ParseIn(DesktopNode(), name, &items);
  LPITEMIDLIST list = SUCCEEDED(hr) ? MakeList(items) : nullptr;
  if (SUCCEEDED(hr) && list == nullptr) hr = E_OUTOFMEMORY;
  if (result != nullptr) *result = hr;
  return list;
}

bool ParsingNameOf(LPCITEMIDLIST list, std::u16string* name) {
  Node n;
  if (!Walk(DesktopNode(), list, &n)) return false;
  *name = ParsingName(n);
  return true;
}

std::u16string FileSystemPathOf(LPCITEMIDLIST list) {
  Node n;
  if (!Walk(DesktopNode(), list, &n) || !IsFileSystemFolder(n)) return {};
  return n.path;
}

}  // namespace platform::shell

using namespace platform::shell;

HRESULT WINAPI SHGetMalloc(IMalloc** allocator) {
  if (auto fault = platform::CheckFault("SHGetMalloc")) return HRESULT_FROM_WIN32(*fault);
  if (allocator == nullptr) return E_INVALIDARG;
  *allocator = &Allocator();
  (*allocator)->AddRef();
  return S_OK;
}

HRESULT WINAPI SHGetDesktopFolder(IShellFolder** desktop) {
  if (desktop == nullptr) return E_INVALIDARG;
  *desktop = nullptr;
  if (auto fault = platform::CheckFault("SHGetDesktopFolder")) return HRESULT_FROM_WIN32(*fault);
  return NewFolder(DesktopNode(), {}, IID_IShellFolder, reinterpret_cast<void**>(desktop));
}

BOOL WINAPI SHGetPathFromIDListW(LPCITEMIDLIST list, LPWSTR path) {
  if (path == nullptr) return FALSE;
  path[0] = 0;
  Node n;
  if (list == nullptr || !Walk(DesktopNode(), list, &n)) return FALSE;
  std::u16string found;
  if (IsFileSystemFolder(n)) {
    found = WithoutSeparator(n.path);
  } else if (n.kind == NodeKind::kEntry) {
    found = n.path;
  } else {
    return FALSE;
  }
  if (found.size() >= MAX_PATH) return FALSE;
  found.copy(path, found.size());
  path[found.size()] = 0;
  return TRUE;
}

BOOL WINAPI SHGetPathFromIDListA(LPCITEMIDLIST list, LPSTR path) {
  if (auto fault = platform::CheckFault("SHGetPathFromIDListA")) return platform::Fail(*fault);
  if (path == nullptr) return FALSE;
  WCHAR wide[MAX_PATH];
  path[0] = 0;
  if (!SHGetPathFromIDListW(list, wide)) return FALSE;
  std::string narrow = platform::WideToAnsi(wide);
  if (narrow.size() >= MAX_PATH) return FALSE;
  narrow.copy(path, narrow.size());
  path[narrow.size()] = 0;
  return TRUE;
}

BOOL WINAPI ILIsEqual(LPCITEMIDLIST a, LPCITEMIDLIST b) {
  if (a == nullptr || b == nullptr) return a == b;
  int result = 0;
  return CompareLists(a, b, &result) && result == 0;
}
