// Shell namespace directories: opening by name and identifier, paths and twins, special folders, listings and entry details.
#include "fs/win32_shell_dir.h"

#include <cstring>
#include <memory>
#include <new>

#include "foundation/tls_slot.h"
#include "fs/file_identifier.h"
#include "fs/file_time.h"
#include "fs/function_error.h"
#include "fs/id_list.h"
#include "fs/win32_dir.h"
#include "fs/winnt_dir.h"
#include "platform/base/le.h"
#include "platform/base/utf.h"
#include "platform/win32/modules/resource.h"
#include "platform/win32/modules/win32.h"

namespace {

// Presents folders of the Windows shell namespace as directories, each held as a bound
// IShellFolder plus its absolute item list from the desktop. Opening works by joining item lists
// and binding folders. Where a real file system path exists, a plain directory opened on that
// path, the twin, answers questions such as free space and helps to turn names into full paths.
// Iterators hold one item relative to their folder and fetch its kind, names and details on
// demand, caching them until the item changes. Folder references are handed over rather than
// shared: whoever passes a folder to a new directory or iterator gives up one reference to it.
// Lists end in a two-byte zero terminator, which must be cut off before another item is appended.
constexpr DWORD kListFlags = SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN;  // 224
// File system, folder, file-system ancestor, browsable, hidden, link.
constexpr ULONG kAttributeMask = 0x78090000;
// SFGAO_VALIDATE is a request to the shell rather than a property of the item, so it is kept apart
// from the attributes that are stored.
constexpr ULONG kValidateMask = kAttributeMask | SFGAO_VALIDATE;
// Marks in queried_ that the subfolder question has been put to the shell, whatever the answer
// was. Without it a "no" would look the same as "not asked yet".
constexpr ULONG kSubfolderAsked = 0x80000000u;

constexpr char16_t kComputerName[] = u"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";
constexpr char16_t kNetworkName[] = u"::{F02C1A0D-BE21-4350-88B0-7367FC96EF3C}";
constexpr char16_t kOldNetworkName[] = u"::{208D2C60-3AEA-1069-A2D7-08002B30309D}";
constexpr char16_t kDocumentsName[] = u"::{450D8FBA-AD25-11D0-98A8-0800361B1103}";

struct ClassKind {
  const char16_t* name;
  std::uint32_t kind;
};
// Parsing names that stand for a kind without being a path. Both network names map to the same
// kind, so callers need not know which of the two the shell reported.
constexpr ClassKind kClassKinds[] = {
    {kComputerName, entry_kind::kComputer},
    {kNetworkName, entry_kind::kNetwork},
    {kOldNetworkName, entry_kind::kNetwork},
    {kDocumentsName, entry_kind::kDocuments},
};

const char16_t* OpenText() { return FileErrorText(file_error::kOpen); }

// --- the network-connection hook ---------------------------------------------

class HookSlot {
 public:
  // The slot can fail to be allocated; the index is then TLS_OUT_OF_INDEXES, and its users must
  // test for that before they touch the slot.
  HookSlot() : index_(Common::TlsSlotAlloc(nullptr)) {}
  ~HookSlot() {
    if (index_ != TLS_OUT_OF_INDEXES) Common::TlsSlotFree(index_);
  }
  DWORD index() const { return index_; }

 private:
  DWORD index_;
};

// Built on first use, so the slot exists even if a hook is asked for while other static objects
// are still being set up.
HookSlot& TheHookSlot() {
  static HookSlot slot;
  return slot;
}

std::atomic<network_connect_hook> g_default_hook{nullptr};

// --- lists -----------------------------------------------------------------------

using Bytes = std::vector<std::uint8_t>;

// A list's items without its terminator.
Bytes ItemsOnly(const Bytes& list) { return Bytes(list.begin(), list.end() - 2); }

// The prefix must come without a terminator, as ItemsOnly returns it; the appended list brings its
// own. Joining the items of {A, B, end} with {C, end} gives {A, B, C, end}. A terminator left in
// the middle would make the list appear to stop after B.
Bytes Joined(const Bytes& prefix_items, const void* list) {
  Bytes out = prefix_items;
  Bytes tail = ListBytes(list);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// Gives null both for a null identifier and for one of another type, so callers have a single test
// for "not an identifier that carries an item list".
const std::uint8_t* BytesOf(const file_identifier* id) {
  const auto* named = dynamic_cast<const the_identifier*>(id);
  return named == nullptr ? nullptr : static_cast<const std::uint8_t*>(named->bytes());
}

// Accepts exactly three characters, such as "C:\". DriveKindOf relies on this check, since it
// narrows the first character to a plain char, which loses nothing only for an ASCII letter.
bool IsDriveRootName(const std::u16string& name) {
  return name.size() == 3 && ((name[0] >= u'A' && name[0] <= u'Z') || (name[0] >= u'a' && name[0] <= u'z')) &&
         name[1] == u':' && name[2] == u'\\';
}

// The test for a zero in the text stops the loop at the end of a short text, so only the prefix
// has to be at least count characters long. Case is folded for ASCII letters alone.
bool StartsWithNoCase(const char* text, const char* prefix, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (text[i] == 0 || lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

std::uint32_t DriveKindOf(const std::u16string& root) {
  const char narrow[4] = {static_cast<char>(root[0]), ':', '\\', 0};
  const UINT type = GetDriveTypeA(narrow);
  // A letter without a root can still belong to a remembered network connection that is not
  // connected at present. ERROR_CONNECTION_UNAVAIL tells that case apart, and the drive then
  // counts as remote instead of unknown.
  if (type == DRIVE_NO_ROOT_DIR) {
    BYTE buffer[1024];
    DWORD size = sizeof buffer;
    return WNetGetUniversalNameW(root.c_str(), UNIVERSAL_NAME_INFO_LEVEL, buffer, &size) == ERROR_CONNECTION_UNAVAIL
               ? entry_kind::kRemoteDrive
               : entry_kind::kOtherDrive;
  }
  // GetDriveTypeA reports floppies and other removable media alike. The device name behind the
  // letter separates them: a target such as "\Device\Floppy0" matches in its first 14 characters.
  if (type == DRIVE_REMOVABLE) {
    const char device[3] = {narrow[0], ':', 0};
    char target[MAX_PATH];
    if (QueryDosDeviceA(device, target, MAX_PATH) != 0 && StartsWithNoCase(target, "\\Device\\Floppy", 14)) {
      return entry_kind::kFloppyDrive;
    }
  }
  return entry_kind::FromDriveType(type);
}

// The kind an entry's full parsing name says.
std::uint32_t KindOfParsingName(const std::u16string& name) {
  if (IsDriveRootName(name)) return DriveKindOf(name);
  if (name.size() >= 2 && name[0] == u'\\' && name[1] == u'\\') {
    std::size_t more = 0;
    // Counts the backslashes after the leading pair: "\\srv" has none and is a server,
    // "\\srv\share" has one and is a share, "\\srv\share\x" has two and is a directory. The name
    // is expected without a closing backslash, which would count as one more.
    for (std::size_t i = 2; i < name.size(); ++i) more += name[i] == u'\\' ? 1 : 0;
    return more == 0 ? entry_kind::kServer : more == 1 ? entry_kind::kNetworkShare : entry_kind::kDirectory;
  }
  for (const ClassKind& c : kClassKinds) {
    if (platform::EqualsNoCase(name, c.name)) return c.kind;
  }
  return entry_kind::kDirectory;
}

// "\\server\" or "\\server\share\".
bool IsServerOrSharePath(const char16_t* path) {
  std::u16string p = path == nullptr ? std::u16string() : std::u16string(path);
  if (p.size() < 4 || p[0] != u'\\' || p[1] != u'\\' || p.back() != u'\\') return false;
  // Each backslash after the leading pair closes one part. "\\srv\" gives one part and
  // "\\srv\share\" two, both accepted; "\\srv\share\x\" gives three and is refused, as is an empty
  // part such as in "\\srv\\".
  std::size_t parts = 0, length = 0;
  for (std::size_t i = 2; i < p.size(); ++i) {
    if (p[i] == u'\\') {
      if (length == 0) return false;
      ++parts;
      length = 0;
    } else {
      ++length;
    }
  }
  return parts == 1 || parts == 2;
}

}  // namespace

// The calling thread's own hook wins over the process-wide default. The slot holds the complement
// of the pointer, so it has to be inverted again here; zero means that the thread has set none.
network_connect_hook current_network_connect_hook() {
  HookSlot& slot = TheHookSlot();
  if (slot.index() != TLS_OUT_OF_INDEXES) {
    auto stored = reinterpret_cast<std::uintptr_t>(Common::TlsSlotGet(slot.index()));
    if (stored != 0) return reinterpret_cast<network_connect_hook>(~stored);
  }
  return g_default_hook.load();
}

// Must store the pointer in the same complemented form that current_network_connect_hook undoes. A
// null hook is stored as plain zero, which brings the default hook back into effect for this
// thread.
void SetThreadNetworkConnectHookForTesting(network_connect_hook hook) {
  HookSlot& slot = TheHookSlot();
  if (slot.index() == TLS_OUT_OF_INDEXES) return;
  Common::TlsSlotSet(slot.index(),
                     hook == nullptr ? nullptr : reinterpret_cast<void*>(~reinterpret_cast<std::uintptr_t>(hook)));
}

void SetDefaultNetworkConnectHookForTesting(network_connect_hook hook) { g_default_hook.store(hook); }

// The desktop is the root of the namespace, so its list is nothing but the terminator. The added
// reference belongs to the new directory and is given back here only if the allocation fails.
// Returns null, without an error object, while the shell state has no desktop or allocator.
win32_shell_dir* create_shell_root_dir() {
  const shell_state& state = TheShellState();
  if (state.desktop == nullptr || state.allocator == nullptr) return nullptr;
  state.desktop->AddRef();
  const std::uint8_t empty[2] = {0, 0};
  auto* desktop = new (std::nothrow) win32_shell_dir(state.desktop, empty);
  if (desktop == nullptr) SafeRelease(state.desktop);
  return desktop;
}

// --- the directory -------------------------------------------------------------------

win32_shell_dir::win32_shell_dir(IShellFolder* folder, const void* list) : folder_(folder), list_(ListBytes(list)) {}

win32_shell_dir::~win32_shell_dir() {
  watch(nullptr);
  SafeRelease(folder_);
}

// Takes over the caller's reference to the folder in both outcomes: the new directory releases it
// in its destructor, or it is released here when memory runs out. A caller that wants to keep
// using its folder must add a reference first.
win32_shell_dir* win32_shell_dir::made(IShellFolder* folder, const std::vector<std::uint8_t>& list) {
  auto* dir = new (std::nothrow) win32_shell_dir(folder, list.data());
  if (dir == nullptr) {
    SafeRelease(folder);
    set_error(MakeFileError(0x5E11D1E000000001, file_error::kNoMemory));
    return nullptr;
  }
  clear_error();
  return dir;
}

// On success the caller owns the folder returned and has to release it or pass it to made. The
// list receives the parent's absolute list, which is what made needs beside the folder.
HRESULT win32_shell_dir::bind_parent(IShellFolder** folder, std::vector<std::uint8_t>* list) {
  *list = ParentListBytes(list_.data());
  return BindFromDesktop(reinterpret_cast<LPCITEMIDLIST>(list->data()), folder);
}

// The prefix holds the items of the absolute list that leads to folder, without a terminator, and
// is empty when folder is the desktop. The parsed list is relative to folder, so the two joined
// give the absolute list of the new directory.
win32_shell_dir* win32_shell_dir::open_parsed(IShellFolder* folder, const std::vector<std::uint8_t>& prefix,
                                              const char16_t* name) {
  LPITEMIDLIST parsed = nullptr;
  HRESULT hr = SafeParseDisplayName(folder, ui_owner_window(), nullptr, name, &parsed);
  // A parse can report success and still deliver no list; E_FAIL then stands in so that the error
  // does not carry a success code.
  if (FAILED(hr) || parsed == nullptr) {
    set_error(MakeHResultFileNameError(0x5E11D1E000000002, FAILED(hr) ? hr : E_FAIL, "ParseDisplayName", name,
                                       file_error::kOpen, OpenText()));
    return nullptr;
  }
  IShellFolder* bound = nullptr;
  hr = BindFolder(folder, parsed, &bound);
  if (FAILED(hr)) {
    FreeShellList(parsed);
    set_error(MakeHResultError(0x5E11D1E000000003, hr, file_error::kOpen, OpenText()));
    return nullptr;
  }
  Bytes list = Joined(prefix, parsed);
  FreeShellList(parsed);
  return made(bound, list);
}

win32_shell_dir* win32_shell_dir::open_child(const void* item) {
  // A list of two bytes or fewer holds no item and therefore names this very folder. It yields a
  // second directory on the same folder, which needs a reference of its own because each directory
  // releases one.
  if (id_list_size(item) <= 2) {
    folder_->AddRef();
    return made(folder_, list_);
  }
  IShellFolder* bound = nullptr;
  HRESULT hr = BindFolder(folder_, static_cast<LPCITEMIDLIST>(item), &bound);
  if (FAILED(hr)) {
    set_error(MakeHResultError(0x5E11D1E000000004, hr, file_error::kOpen, OpenText()));
    return nullptr;
  }
  return made(bound, Joined(ItemsOnly(list_), item));
}

// All three ways of opening a file only record that the call is not supported and return null;
// this class opens directories alone.
rio_file* win32_shell_dir::open_file_by_id(const file_identifier*, bool) {
  set_not_supported();
  return nullptr;
}

rio_file* win32_shell_dir::open_file_at(i_dir::iterator*, bool) {
  set_not_supported();
  return nullptr;
}

rio_file* win32_shell_dir::open_file(const char16_t*, bool) {
  set_not_supported();
  return nullptr;
}

// The identifier's bytes are bound relative to this folder, so they must be an item list that
// starts here, such as an iterator of this directory supplies, and not an absolute one.
i_dir* win32_shell_dir::open_dir_by_id(const file_identifier* id) {
  const std::uint8_t* bytes = BytesOf(id);
  if (bytes == nullptr) {
    set_error(MakeFileError(0x5E11D1E000000005, file_error::kOpen));
    return nullptr;
  }
  return open_child(bytes);
}

i_dir* win32_shell_dir::open_dir_at(i_dir::iterator* it) {
  auto* entry = dynamic_cast<iterator*>(it);
  // An iterator with an error pending, which includes one that has reached its end, has no entry
  // to open. The item is tested as well because set_item with null leaves the iterator empty.
  if (entry == nullptr || entry->error_pending() || entry->item() == nullptr) {
    set_error(MakeFileError(0x5E11D1E000000006, file_error::kOpen));
    return nullptr;
  }
  return open_child(entry->item());
}

i_dir* win32_shell_dir::open_dir(const char16_t* name) {
  if (name == nullptr) {
    set_error(MakeFileError(0x5E11D1E000000007, file_error::kOpen));
    return nullptr;
  }
  const std::u16string text(name);
  if (text == u".") {
    folder_->AddRef();
    return made(folder_, list_);
  }
  // The parent is found by dropping the last item of the list and not by shortening a path. This
  // also works for folders without a path, and from a drive it leads to the folder that shows the
  // drive in the shell.
  if (text == u"..") {
    IShellFolder* parent = nullptr;
    Bytes parent_list;
    HRESULT hr = bind_parent(&parent, &parent_list);
    if (FAILED(hr)) {
      set_error(MakeHResultError(0x5E11D1E000000008, hr, file_error::kOpen, OpenText()));
      return nullptr;
    }
    return made(parent, parent_list);
  }
  IShellFolder* desktop = TheShellState().desktop;
  if (desktop == nullptr) {
    set_error(MakeFileError(0x5E11D1E000000009, file_error::kOpen));
    return nullptr;
  }
  // A folder without a file system path has no twin to interpret the name, so the name goes to the
  // desktop's parser as it stands and is not taken relative to this folder.
  if (*path() == 0) return open_parsed(desktop, {}, name);
  // The twin does the work of interpreting the name, relative or absolute. Only the path of the
  // directory it opens is used afterwards; the twin and its result are both destroyed on return.
  std::unique_ptr<i_dir> twin(clone());
  if (!twin) return nullptr;
  std::unique_ptr<i_dir> result(twin->open_dir(name));
  if (!result) {
    set_error(twin->TakeError());
    return nullptr;
  }
  const char16_t* found = result->path();
  const std::u16string full = found == nullptr ? std::u16string() : std::u16string(found);
  // A result below this directory is parsed from this folder, which keeps the present item list as
  // the start of the new one. If the twin's path is "C:\Work\" and the result's is "C:\Work\Sub\",
  // substr(8) leaves "Sub\". A result elsewhere is parsed from the desktop by its full path.
  if (twin->compare_dir(result.get()) == 1) {
    const std::u16string twin_path = twin->path();
    return open_parsed(folder_, ItemsOnly(list_), full.substr(twin_path.size()).c_str());
  }
  return open_parsed(desktop, {}, full.c_str());
}

// The copy is no shell directory but a plain one opened on the same path. It fails for folders
// without a path, so callers that have another answer for those test path() first, which also
// avoids the error set here.
i_dir* win32_shell_dir::clone() {
  const char16_t* own = path();
  if (*own == 0) {
    set_error(MakeFileError(0x5E11D1E00000000A, file_error::kOpen));
    return nullptr;
  }
  std::unique_ptr<winnt_dir> root(create_root_dir());
  if (!root) {
    set_error(MakeFileError(0x5E11D1E00000000B, file_error::kNoMemory));
    return nullptr;
  }
  i_dir* twin = root->open_dir(own);
  // The error is moved out of the root before the root goes out of scope, so that the caller finds
  // the reason on this object.
  set_error(root->TakeError());
  return twin;
}

std::uint32_t win32_shell_dir::kind() {
  if (*path() == 0) return entry_kind::kOtherDrive;
  std::unique_ptr<i_dir> twin(clone());
  return twin ? twin->kind() : entry_kind::kOtherDrive;
}

// The three results are cleared first, so a caller that ignores the error reads zeros for a folder
// without a twin.
void win32_shell_dir::free_space(std::uint64_t* total, std::uint64_t* free, std::uint64_t* available) {
  *total = *free = *available = 0;
  std::unique_ptr<i_dir> twin(clone());
  if (!twin) return;
  twin->free_space(total, free, available);
  set_error(twin->TakeError());
}

// Tries a shell link's target, then the path of the item list, then the parsing name from the
// parent folder. The outcome is computed once and is never null: an empty string means that there
// is no file system path. Otherwise the path ends in a backslash, so names can be appended
// directly.
const char16_t* win32_shell_dir::path() {
  if (path_known_) return path_.c_str();
  // Set before the search, so a folder without a path is remembered as such and the shell is not
  // asked again on each call.
  path_known_ = true;
  std::u16string found;
  IShellLinkW* wide_link = nullptr;
  IShellLinkA* narrow_link = nullptr;
  if (SUCCEEDED(SafeQueryInterface(folder_, IID_IShellLinkW, reinterpret_cast<void**>(&wide_link))) &&
      wide_link != nullptr) {
    char16_t buffer[MAX_PATH] = {};
    if (SUCCEEDED(GuardedShellCall([&] { return wide_link->GetPath(buffer, MAX_PATH, nullptr, 0); }))) {
      buffer[MAX_PATH - 1] = 0;
      found = buffer;
    }
    SafeRelease(wide_link);
  } else if (SUCCEEDED(SafeQueryInterface(folder_, IID_IShellLinkA, reinterpret_cast<void**>(&narrow_link))) &&
             narrow_link != nullptr) {
    char buffer[MAX_PATH] = {};
    if (SUCCEEDED(GuardedShellCall([&] { return narrow_link->GetPath(buffer, MAX_PATH, nullptr, 0); }))) {
      found = AnsiShellText(buffer, MAX_PATH);
    }
    SafeRelease(narrow_link);
  }
  if (found.empty()) {
    WCHAR buffer[MAX_PATH];
    if (SHGetPathFromIDListW(reinterpret_cast<LPCITEMIDLIST>(list_.data()), buffer)) {
      found = buffer;
    } else if (list_.size() > 2) {
      // Some network folders, such as a bare server, have no path in SHGetPathFromIDListW's sense,
      // yet their parsing name is usable. Only names that begin with two backslashes are taken
      // from here. The desktop, whose list is two bytes long, has no parent to ask and is skipped.
      IShellFolder* parent = nullptr;
      Bytes parent_list;
      if (SUCCEEDED(bind_parent(&parent, &parent_list))) {
        auto last = static_cast<LPCITEMIDLIST>(id_list_last(list_.data()));
        STRRET name{};
        if (SUCCEEDED(SafeGetDisplayNameOf(parent, last, SHGDN_FORPARSING, &name))) {
          std::u16string text = StrRetText(&name, last);
          if (text.size() >= 2 && text[0] == u'\\' && text[1] == u'\\') found = text;
        }
        SafeRelease(parent);
      }
    }
  }
  if (!found.empty() && found.back() != u'\\') found.push_back(u'\\');
  // Only UNC and drive paths survive. "C:\Work" has become "C:\Work\" by now and is kept, while a
  // class name in braces matches neither form and is cleared to the empty string.
  const bool unc = found.size() >= 3 && found[0] == u'\\' && found[1] == u'\\';
  const bool drive = found.size() >= 3 && IsDriveRootName(found.substr(0, 3));
  if (!unc && !drive) found.clear();
  path_ = std::move(found);
  return path_.c_str();
}

int win32_shell_dir::compare_names(const file_identifier* a, const file_identifier* b) {
  const std::uint8_t* x = BytesOf(a);
  const std::uint8_t* y = BytesOf(b);
  if (x == nullptr || y == nullptr) return 0;
  HRESULT hr = SafeCompareIDs(folder_, 0, reinterpret_cast<LPCITEMIDLIST>(x), reinterpret_cast<LPCITEMIDLIST>(y));
  // The shell puts the order into the low 16 bits of the HRESULT as a signed number. The cast to
  // short restores the sign: 0xFFFF becomes -1, where a plain int would read 65535. Zero is also
  // what identifiers without an item list give.
  return static_cast<short>(static_cast<std::uint32_t>(hr) & 0xFFFF);
}

// Returns 0 when both lists name the same folder, 1 when the other lies below this one at whatever
// depth, and 2 in all other cases, including another directory that has no item list.
int win32_shell_dir::compare_dir(i_dir* other) {
  if (other == nullptr) return 2;
  const auto* theirs = static_cast<const std::uint8_t*>(other->id_list(nullptr, false));
  if (theirs == nullptr) return 2;
  const shell_state& state = TheShellState();
  auto equal = [&state](const std::uint8_t* a, const std::uint8_t* b) {
    // Equality is left to the shell, since one object can have item lists with different bytes.
    // Where the function is not available nothing counts as equal, and the result becomes 2.
    return state.il_is_equal != nullptr &&
           state.il_is_equal(reinterpret_cast<LPCITEMIDLIST>(a), reinterpret_cast<LPCITEMIDLIST>(b)) != FALSE;
  };
  const std::uint8_t* mine = list_.data();
  std::size_t at_mine = 0, at_theirs = 0;
  for (;;) {
    // Both lists are walked item by item, with each side advancing by its own item size, so the
    // walk compares depth and not bytes. Offsets must differ freely here, as equal items may
    // differ in length.
    const std::uint16_t size_mine = platform::GetLe16(mine + at_mine);
    const std::uint16_t size_theirs = platform::GetLe16(theirs + at_theirs);
    if (size_theirs == 0) return size_mine == 0 && equal(mine, theirs) ? 0 : 2;
    if (size_mine == 0) {
      // This list ended first. The other is cut to the same number of items and closed with a new
      // terminator for the comparison. With one item here and three there, the first of the three
      // is compared, and a match means that the other lies two levels below.
      Bytes cut(theirs, theirs + at_theirs);
      cut.push_back(0);
      cut.push_back(0);
      return equal(mine, cut.data()) ? 1 : 2;
    }
    at_mine += size_mine;
    at_theirs += size_theirs;
  }
}

i_dir* win32_shell_dir::open_special(std::uint32_t kind) {
  IShellFolder* desktop = TheShellState().desktop;
  int folder = -1;
  switch (kind) {
    case entry_kind::kComputer:
      return desktop != nullptr ? open_parsed(desktop, {}, kComputerName) : nullptr;
    case entry_kind::kNetwork: {
      if (desktop == nullptr) return nullptr;
      i_dir* network = open_parsed(desktop, {}, kNetworkName);
      // The second network name is tried only when the shell cannot open the first.
      return network != nullptr ? network : open_parsed(desktop, {}, kOldNetworkName);
    }
    case entry_kind::kDocuments:
      return desktop != nullptr ? open_parsed(desktop, {}, kDocumentsName) : nullptr;
    case 143:
    case 156: folder = CSIDL_COMMON_APPDATA; break;
    case 144: folder = CSIDL_APPDATA; break;
    case 145: folder = CSIDL_LOCAL_APPDATA; break;
    case 148: folder = CSIDL_DESKTOPDIRECTORY; break;
    default:
      set_not_supported();
      return nullptr;
  }
  WCHAR found[MAX_PATH];
  // CSIDL_FLAG_CREATE has the shell create the folder if it is missing, so open_dir normally finds
  // it in place.
  if (SUCCEEDED(SHGetFolderPathW(nullptr, folder | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, found))) {
    return open_dir(found);
  }
  // Without the shell's answer, the common application data below the
  // profiles folder, whatever was asked.
  WCHAR profile[MAX_PATH];
  DWORD length = ExpandEnvironmentStringsW(u"%USERPROFILE%", profile, MAX_PATH);
  if (length == 0) {
    set_error(MakeFunctionError(0x5E11D1E00000000C, "ExpandEnvironmentStringsW", file_error::kOpen, OpenText()));
    return nullptr;
  }
  // The length returned counts the terminator, and a value above MAX_PATH means that the buffer
  // was too small and its content is not to be used.
  if (length > MAX_PATH) {
    set_error(MakeFileError(0x5E11D1E00000000D, file_error::kOpen));
    return nullptr;
  }
  std::u16string path(profile);
  auto separator = [](char16_t c) { return c == u'/' || c == u':' || c == u'\\'; };
  std::size_t cut = std::u16string::npos;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Remembers the last separator that ends a run of separators. For "C:\Users\me" the colon is
    // passed over because a backslash follows it; then positions 2 and 8 match. With cut at 8 the
    // first nine characters stay, and the path becomes "C:\Users\All Users\".
    if (separator(path[i]) && (i + 1 == path.size() || !separator(path[i + 1]))) cut = i;
  }
  if (cut == std::u16string::npos) {
    set_error(MakeFileError(0x5E11D1E00000000E, file_error::kOpen));
    return nullptr;
  }
  path.resize(cut + 1);
  path += u"All Users\\";
  if (path.size() + 1 > MAX_PATH) {
    set_error(MakeFileError(0x5E11D1E00000000F, file_error::kOpen));
    return nullptr;
  }
  // The folder's localized name is string 3 of shfolder's first string
  // block, in the user's language or else in US English.
  HMODULE shfolder = TheShellState().shfolder;
  HRSRC block = nullptr;
  for (WORD language : {static_cast<WORD>(0), static_cast<WORD>(1033)}) {
    // The first language that has the block wins; the loop makes no further search once block is
    // set.
    if (block == nullptr && shfolder != nullptr) block = FindResourceExW(shfolder, RT_STRING, MAKEINTRESOURCEW(1), language);
  }
  std::u16string name;
  if (block != nullptr) {
    const auto* p = static_cast<const std::uint8_t*>(LockResource(LoadResource(shfolder, block)));
    const std::size_t bytes = SizeofResource(shfolder, block);
    std::size_t at = 0;
    // A string block is a row of counted strings: a 16-bit length, then that many 16-bit
    // characters, with no terminator. Three are skipped to reach string 3. If all three are empty,
    // the offset goes 2, 4, 6. The bound is tested before each length is read, so a short block
    // ends the walk.
    for (int i = 0; i < 3 && at + 2 <= bytes; ++i) at += 2 + 2 * static_cast<std::size_t>(platform::GetLe16(p + at));
    if (at + 2 <= bytes) {
      std::size_t n = platform::GetLe16(p + at);
      for (std::size_t i = 0; i < n && at + 4 + 2 * i <= bytes; ++i) name.push_back(platform::GetLe16(p + at + 2 + 2 * i));
    }
  }
  if (name.empty()) {
    // A missing string need not leave an error code behind. One is set here if the last error
    // still says success, so that the failure does not look like a success.
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    set_error(MakeFunctionError(0x5E11D1E000000010, "LoadStringW", file_error::kOpen, OpenText()));
    return nullptr;
  }
  path += name;
  if (path.size() >= MAX_PATH) {
    set_error(MakeFileError(0x5E11D1E000000011, file_error::kOpen));
    return nullptr;
  }
  if (i_dir* opened = open_dir(path.c_str())) return opened;
  // The result is not tested, because the second open_dir decides: it succeeds if the folder is
  // there by now, whoever created it, and otherwise leaves its own error.
  CreateDirectoryW(path.c_str(), nullptr);
  return open_dir(path.c_str());
}

i_dir::iterator* win32_shell_dir::iterate() {
  auto* it = new (std::nothrow) normal_iterator(this);
  if (it == nullptr) {
    set_error(MakeFileError(0x5E11D1E000000012, file_error::kNoMemory));
    return nullptr;
  }
  // An empty folder is not a failure. Its iterator comes back with the end already pending, so a
  // caller must test the iterator before reading an entry. Any other error is moved to this
  // directory, and the iterator is deleted.
  if (!it->error_pending() || it->error().GetCode() == file_error::kEnd) {
    clear_error();
    return it;
  }
  set_error(it->TakeError());
  delete it;
  return nullptr;
}

i_dir::iterator* win32_shell_dir::find(const char16_t* name) {
  LPITEMIDLIST parsed = nullptr;
  HRESULT hr = SafeParseDisplayName(folder_, ui_owner_window(), nullptr, name, &parsed);
  if (FAILED(hr) || parsed == nullptr) {
    set_error(MakeHResultFileNameError(0x5E11D1E000000013, FAILED(hr) ? hr : E_FAIL, "ParseDisplayName", name,
                                       file_error::kOpen, OpenText()));
    return nullptr;
  }
  // The iterator takes over this reference and releases it in its destructor. The parsed list can
  // be freed right after construction, because set_item stores a copy of the item's bytes.
  folder_->AddRef();
  auto* it = new (std::nothrow) iterator(folder_, parsed);
  FreeShellList(parsed);
  if (it == nullptr) {
    SafeRelease(folder_);
    set_error(MakeFileError(0x5E11D1E000000014, file_error::kNoMemory));
    return nullptr;
  }
  clear_error();
  return it;
}

i_dir::iterator* win32_shell_dir::iterate_from(const file_identifier* id) {
  const std::uint8_t* bytes = BytesOf(id);
  if (bytes == nullptr) {
    set_error(MakeFileError(0x5E11D1E000000015, file_error::kOpen));
    return nullptr;
  }
  folder_->AddRef();
  // Created without an item on purpose of order: the attribute query below can then report its
  // failure, whereas set_item ignores a failed query and stores zero. From here on deleting the
  // iterator also gives back the folder reference.
  auto* it = new (std::nothrow) iterator(folder_, nullptr);
  if (it == nullptr) {
    SafeRelease(folder_);
    set_error(MakeFileError(0x5E11D1E000000016, file_error::kNoMemory));
    return nullptr;
  }
  LPCITEMIDLIST item = reinterpret_cast<LPCITEMIDLIST>(bytes);
  ULONG attributes = kAttributeMask;
  HRESULT hr = SafeGetAttributesOf(folder_, 1, &item, &attributes);
  if (FAILED(hr)) {
    set_error(MakeHResultError(0x5E11D1E000000017, hr, file_error::kOpen, OpenText()));
    delete it;
    return nullptr;
  }
  it->set_item(bytes);
  // An identifier may be older than the object it names, so the item is checked against the shell
  // before the iterator is handed out.
  if (!it->validate()) {
    set_error(it->TakeError());
    delete it;
    return nullptr;
  }
  clear_error();
  return it;
}

i_dir::iterator* win32_shell_dir::self_entry() {
  IShellFolder* folder = nullptr;
  Bytes item;
  // The desktop has no parent, so its entry is the empty list seen from the desktop itself. Other
  // directories appear as the last item of their list, seen from the parent folder.
  if (list_.size() <= 2) {
    folder_->AddRef();
    folder = folder_;
    item = list_;
  } else {
    Bytes parent_list;
    HRESULT hr = bind_parent(&folder, &parent_list);
    if (FAILED(hr)) {
      set_error(MakeHResultError(0x5E11D1E000000018, hr, file_error::kOpen, OpenText()));
      return nullptr;
    }
    item = ListBytes(id_list_last(list_.data()));
  }
  auto* it = new (std::nothrow) iterator(folder, item.data());
  if (it == nullptr) {
    SafeRelease(folder);
    set_error(MakeFileError(0x5E11D1E000000019, file_error::kNoMemory));
    return nullptr;
  }
  clear_error();
  return it;
}

// Turns a link into the directory and identifier of its target; items that are not links go to the
// base class. A non-null further asks for the link to be followed to where the target is now,
// otherwise the item list stored in the link is used. On failure both members of out stay null.
dir_pair* win32_shell_dir::resolve(dir_pair* out, const file_identifier* id, void* further) {
  out->dir = nullptr;
  out->id = nullptr;
  const std::uint8_t* bytes = BytesOf(id);
  LPCITEMIDLIST item = reinterpret_cast<LPCITEMIDLIST>(bytes);
  ULONG attributes = SFGAO_LINK;
  if (bytes == nullptr || FAILED(SafeGetAttributesOf(folder_, 1, &item, &attributes)) ||
      !(attributes & SFGAO_LINK)) {
    return i_dir::resolve(out, id, further);
  }
  const bool follow = further != nullptr;
  HWND owner = ui_owner_window();
  LPITEMIDLIST target = nullptr;
  // The item's link, from its folder or loaded from its file.
  auto load = [&](REFIID iid, void** link) {
    HRESULT hr = SafeGetUIObjectOf(folder_, owner, 1, &item, iid, link);
    if (SUCCEEDED(hr) && *link != nullptr) return hr;
    hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, iid, link);
    if (FAILED(hr)) return hr;
    IPersistFile* file = nullptr;
    hr = SafeQueryInterface(static_cast<IUnknown*>(*link), IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (SUCCEEDED(hr)) {
      STRRET name{};
      hr = SafeGetDisplayNameOf(folder_, item, SHGDN_FORPARSING, &name);
      if (SUCCEEDED(hr)) {
        std::u16string path = StrRetText(&name, item);
        hr = GuardedShellCall([&] { return file->Load(path.c_str(), 0); });
      }
      SafeRelease(file);
    }
    if (FAILED(hr)) {
      SafeRelease(static_cast<IUnknown*>(*link));
      *link = nullptr;
    }
    return hr;
  };
  auto from_path = [&](const std::u16string& path) {
    IShellFolder* desktop = TheShellState().desktop;
    if (path.empty() || desktop == nullptr) return;
    // Target stays null when the path cannot be parsed, which is the signal for the callers below
    // to fall back on the link's stored item list.
    if (FAILED(SafeParseDisplayName(desktop, owner, nullptr, path.c_str(), &target))) target = nullptr;
  };
  IShellLinkW* wide_link = nullptr;
  IShellLinkA* narrow_link = nullptr;
  HRESULT hr = load(IID_IShellLinkW, reinterpret_cast<void**>(&wide_link));
  if (SUCCEEDED(hr)) {
    if (follow) {
      GuardedShellCall([&] { return wide_link->Resolve(owner, 0); });
      char16_t buffer[MAX_PATH] = {};
      if (SUCCEEDED(GuardedShellCall([&] { return wide_link->GetPath(buffer, MAX_PATH, nullptr, 0); }))) {
        buffer[MAX_PATH - 1] = 0;
        from_path(buffer);
      }
    }
    // Runs when the link was not to be followed or its path led nowhere. If the path did give a
    // target, hr still holds the success of load.
    if (target == nullptr) hr = GuardedShellCall([&] { return wide_link->GetIDList(&target); });
    SafeRelease(wide_link);
  } else {
    // The ANSI interface is tried only if the wide one could not be had; the steps are the same,
    // with the path converted before it is parsed.
    hr = load(IID_IShellLinkA, reinterpret_cast<void**>(&narrow_link));
    if (SUCCEEDED(hr)) {
      if (follow) {
        GuardedShellCall([&] { return narrow_link->Resolve(owner, 0); });
        char buffer[MAX_PATH] = {};
        if (SUCCEEDED(GuardedShellCall([&] { return narrow_link->GetPath(buffer, MAX_PATH, nullptr, 0); }))) {
          from_path(AnsiShellText(buffer, MAX_PATH));
        }
      }
      if (target == nullptr) hr = GuardedShellCall([&] { return narrow_link->GetIDList(&target); });
      SafeRelease(narrow_link);
    }
  }
  if (FAILED(hr) || target == nullptr) {
    FreeShellList(target);
    set_error(MakeHResultError(0x5E11D1E00000001A, FAILED(hr) ? hr : E_FAIL, file_error::kOpen, OpenText()));
    return out;
  }
  // The target list can be freed straight afterwards, since open_id_list works on its own copy.
  open_id_list(out, target);
  FreeShellList(target);
  return out;
}

// With relative set, gives the identifier's own bytes, or null if it has none. Otherwise gives an
// absolute list: this directory's own, or that list with the item appended. The appended form
// lives in scratch_ and is valid only until the next such call or a call of make_identifier.
const void* win32_shell_dir::id_list(const file_identifier* id, bool relative) {
  const std::uint8_t* bytes = BytesOf(id);
  if (bytes == nullptr) return relative ? nullptr : list_.data();
  if (relative) return bytes;
  scratch_ = Joined(ItemsOnly(list_), bytes);
  return scratch_.data();
}

// Splits an absolute list into its parent, opened as a directory, and its last item, kept as an
// identifier relative to that directory. The list {A, B, C, end} gives a directory on {A, B, end}
// and the identifier {C, end}.
dir_pair* win32_shell_dir::open_id_list(dir_pair* out, const void* list) {
  out->dir = nullptr;
  out->id = nullptr;
  Bytes whole = ListBytes(list);
  Bytes parent_list = ParentListBytes(whole.data());
  IShellFolder* parent = nullptr;
  HRESULT hr = BindFromDesktop(reinterpret_cast<LPCITEMIDLIST>(parent_list.data()), &parent);
  if (FAILED(hr)) {
    set_error(MakeHResultError(0x5E11D1E00000001B, hr, file_error::kOpen, OpenText()));
    return out;
  }
  std::unique_ptr<win32_shell_dir> dir(made(parent, parent_list));
  if (!dir) return out;
  Bytes last = ListBytes(id_list_last(whole.data()));
  auto* id = new (std::nothrow) the_identifier(nullptr, last.data(), last.size());
  if (id == nullptr) {
    set_error(MakeFileError(0x5E11D1E00000001C, file_error::kNoMemory));
    return out;
  }
  // Both results are assigned only once both exist, so the caller never sees a directory without
  // its identifier. Until then the smart pointer owns the directory.
  out->dir = dir.release();
  out->id = id;
  clear_error();
  return out;
}

// Builds an absolute list in steps. With continue_list false it starts from this directory, and
// with true it extends the list left in scratch_. On a directory {A, end}, adding B and then C
// with true gives {A, B, C, end}. Calls to id_list in between can replace scratch_ and with it the
// starting point.
file_identifier* win32_shell_dir::make_identifier(const void* list, bool continue_list) {
  Bytes prefix = continue_list ? (scratch_.size() >= 2 ? ItemsOnly(scratch_) : Bytes()) : ItemsOnly(list_);
  scratch_ = Joined(prefix, list);
  auto* id = new (std::nothrow) the_identifier(nullptr, scratch_.data(), scratch_.size());
  if (id == nullptr) set_error(MakeFileError(0x5E11D1E00000001D, file_error::kNoMemory));
  return id;
}

void win32_shell_dir::control(void* request) {
  switch (RequestCodeOf(request)) {
    case request::kSPWD: {
      const auto* r = static_cast<const spwd_request*>(request);
      // The request is passed to the twin if there is one. Without a twin it can still be served
      // from the root, but only if it carries a path of its own.
      std::unique_ptr<i_dir> twin(*path() != 0 ? clone() : nullptr);
      if (twin) {
        twin->control(request);
        set_error(twin->TakeError());
      } else if (r->path != nullptr) {
        std::unique_ptr<winnt_dir> root(create_root_dir());
        if (!root) return;
        root->control(request);
        set_error(root->TakeError());
      }
      return;
    }
    case request::kGSYP:
      static_cast<gsyp_request*>(request)->path = path();
      clear_error();
      return;
    default:
      i_dir::control(request);
      return;
  }
}

// --- iterators ---------------------------------------------------------------------

win32_shell_dir::iterator::iterator(IShellFolder* folder, const void* item) : folder_(folder) {
  if (item != nullptr) set_item(item);
}

win32_shell_dir::iterator::~iterator() { SafeRelease(folder_); }

// A plain iterator stands on a single entry and has nothing to advance to; only the listing
// iterator below moves.
void win32_shell_dir::iterator::next() { set_not_supported_sticky(); }

// Has to reset each cached value, or the names, kind and sizes of the previous item would be
// reported for the new one. Null leaves the iterator without an item. If the attribute query
// fails, attributes_ stays zero, which kind() reads as a regular file.
void win32_shell_dir::iterator::set_item(const void* item) {
  item_ = item == nullptr ? Bytes() : ListBytes(item);
  attributes_ = 0;
  queried_ = 0;
  kind_ = 0xFFFFFFFFu;
  name_known_ = display_known_ = false;
  name_.clear();
  display_name_.clear();
  find_loaded_ = find_present_ = false;
  size_ = 0;
  if (item_.empty()) return;
  LPCITEMIDLIST one = reinterpret_cast<LPCITEMIDLIST>(item_.data());
  ULONG attributes = kAttributeMask;
  if (SUCCEEDED(SafeGetAttributesOf(folder_, 1, &one, &attributes))) attributes_ = attributes;
}

bool win32_shell_dir::iterator::validate() {
  // Entries of these drive kinds pass without a query. For the rest, SFGAO_VALIDATE makes the
  // shell check that the item still exists instead of answering from what it has cached.
  switch (kind()) {
    case entry_kind::kRemovableDrive:
    case entry_kind::kRemoteDrive:
    case entry_kind::kCdRomDrive:
    case entry_kind::kOtherDrive:
      return true;
    default:
      break;
  }
  LPCITEMIDLIST one = reinterpret_cast<LPCITEMIDLIST>(item_.data());
  ULONG attributes = kValidateMask;
  HRESULT hr = SafeGetAttributesOf(folder_, 1, &one, &attributes);
  if (FAILED(hr)) {
    set_error(MakeHResultError(0x5E11D1E00000001E, hr, file_error::kOpen, OpenText()));
    return false;
  }
  attributes_ = attributes & kAttributeMask;
  return true;
}

file_identifier* win32_shell_dir::iterator::identifier() {
  if (!on_item()) return nullptr;
  return new (std::nothrow) the_identifier(nullptr, item_.data(), item_.size());
}

std::u16string win32_shell_dir::iterator::name_of(DWORD flags) {
  LPCITEMIDLIST one = reinterpret_cast<LPCITEMIDLIST>(item_.data());
  STRRET name{};
  if (FAILED(SafeGetDisplayNameOf(folder_, one, flags, &name))) return {};
  return StrRetText(&name, one);
}

const char16_t* win32_shell_dir::iterator::name() {
  if (!on_item()) return nullptr;
  if (!name_known_) {
    // The parsing form within the folder is the name that can be parsed again; display_name leaves
    // that flag out and gets the form meant for people, which may, for instance, lack the
    // extension.
    name_ = name_of(SHGDN_INFOLDER | SHGDN_FORPARSING);
    name_known_ = true;
  }
  return name_.c_str();
}

const char16_t* win32_shell_dir::iterator::display_name() {
  if (!on_item()) return nullptr;
  if (!display_known_) {
    display_name_ = name_of(SHGDN_INFOLDER);
    display_known_ = true;
  }
  return display_name_.c_str();
}

void win32_shell_dir::iterator::load_find_data() {
  if (find_loaded_ || !on_item()) return;
  // Set before the work starts, so a folder that offers no details is asked only once per item.
  find_loaded_ = true;
  IShellFolder2* details = nullptr;
  if (FAILED(SafeQueryInterface(folder_, IID_IShellFolder2, reinterpret_cast<void**>(&details))) ||
      details == nullptr) {
    return;
  }
  LPCITEMIDLIST one = reinterpret_cast<LPCITEMIDLIST>(item_.data());
  VARIANT value;
  VariantInit(&value);
  const SHCOLUMNID find_column{PSGUID_SHELLDETAILS, PID_FINDDATA};
  if (SUCCEEDED(SafeGetDetailsEx(details, one, &find_column, &value)) && value.vt == (VT_ARRAY | VT_UI1) &&
      value.parray != nullptr) {
    LONG upper = -1;
    SafeArrayGetUBound(value.parray, 1, &upper);
    void* data = nullptr;
    // The upper bound is inclusive, hence the 1 added. 592 is the full size of the record: 44
    // bytes of fixed fields, 520 for the long name and 28 for the short one. A smaller array is
    // not read at all.
    if (upper + 1 >= 592 && SUCCEEDED(SafeArrayAccessData(value.parray, &data))) {
      // WIN32_FIND_DATAW as Windows lays it out.
      const auto* b = static_cast<const std::uint8_t*>(data);
      auto time_at = [b](std::size_t at) {
        FILETIME t;
        t.dwLowDateTime = platform::GetLe32(b + at);
        t.dwHighDateTime = platform::GetLe32(b + at + 4);
        return t;
      };
      find_.dwFileAttributes = platform::GetLe32(b);
      find_.ftCreationTime = time_at(4);
      find_.ftLastAccessTime = time_at(12);
      find_.ftLastWriteTime = time_at(20);
      find_.nFileSizeHigh = platform::GetLe32(b + 28);
      find_.nFileSizeLow = platform::GetLe32(b + 32);
      find_.dwReserved0 = platform::GetLe32(b + 36);
      find_.dwReserved1 = platform::GetLe32(b + 40);
      for (std::size_t i = 0; i < MAX_PATH; ++i) find_.cFileName[i] = platform::GetLe16(b + 44 + 2 * i);
      // Both names are closed by force, so that they end within their arrays even if the data
      // carries no terminator.
      find_.cFileName[MAX_PATH - 1] = 0;
      for (std::size_t i = 0; i < 14; ++i) find_.cAlternateFileName[i] = platform::GetLe16(b + 564 + 2 * i);
      find_.cAlternateFileName[13] = 0;
      SafeArrayUnaccessData(value.parray);
      find_present_ = true;
      // The size comes in two halves: a high part of 1 and a low part of 2 give 4294967298.
      size_ = (static_cast<std::uint64_t>(find_.nFileSizeHigh) << 32) | find_.nFileSizeLow;
    }
  }
  // The variant owns the array just read and must be cleared before it is used again for the next
  // column.
  VariantClear(&value);
  const SHCOLUMNID size_column{FMTID_Storage, PID_STG_SIZE};
  if (SUCCEEDED(SafeGetDetailsEx(details, one, &size_column, &value))) {
    VARIANT text;
    VariantInit(&text);
    // Converting to text accepts whatever number type the folder used for the size. A character
    // that is not a digit rejects the whole text, and a result of zero keeps the size from the
    // find data.
    if (SUCCEEDED(VariantChangeType(&text, &value, 0, VT_BSTR)) && text.bstrVal != nullptr) {
      std::uint64_t n = 0;
      bool digits = text.bstrVal[0] != 0;
      for (const char16_t* p = text.bstrVal; *p != 0 && digits; ++p) {
        digits = *p >= u'0' && *p <= u'9';
        n = n * 10 + static_cast<std::uint64_t>(*p - u'0');
      }
      if (digits && n != 0) size_ = n;
    }
    VariantClear(&text);
  }
  VariantClear(&value);
  SafeRelease(details);
}

std::uint64_t win32_shell_dir::iterator::size() {
  load_find_data();
  // The size counts only together with find data: if the folder gave none, the result is 0 even
  // when the size column had a value. The times and attributes below follow the same rule.
  return find_present_ ? size_ : 0;
}

std::int64_t win32_shell_dir::iterator::modification_time() {
  load_find_data();
  return find_present_ ? FileTimeToMilliseconds(find_.ftLastWriteTime) : 0;
}

std::int64_t win32_shell_dir::iterator::creation_time() {
  load_find_data();
  return find_present_ ? FileTimeToMilliseconds(find_.ftCreationTime) : 0;
}

std::int64_t win32_shell_dir::iterator::access_time() {
  load_find_data();
  return find_present_ ? FileTimeToMilliseconds(find_.ftLastAccessTime) : 0;
}

std::uint32_t win32_shell_dir::iterator::attributes() {
  load_find_data();
  return find_present_ ? find_.dwFileAttributes : 0;
}

bool win32_shell_dir::iterator::is_hidden() { return on_item() && (attributes_ & SFGAO_HIDDEN) != 0; }

std::uint32_t win32_shell_dir::iterator::kind() {
  if (!on_item()) return 0;
  if (kind_ != 0xFFFFFFFFu) return kind_;
  const ULONG a = attributes_;
  // Decides whether the entry is a file or needs a look at its name. A folder that is browsable,
  // but neither a file system ancestor nor a link, is treated as a file: 0x68000000 is plain,
  // while 0x70000000 is not. A link that is also a folder is not plain either and gets its kind
  // from its parsing name.
  const bool plain = !(a & SFGAO_FOLDER) || ((a & SFGAO_BROWSABLE) && !(a & (SFGAO_FILESYSANCESTOR | SFGAO_LINK)));
  if (plain) {
    kind_ = (a & SFGAO_LINK) ? entry_kind::kShellLink : entry_kind::kRegularFile;
  } else {
    kind_ = KindOfParsingName(name_of(SHGDN_FORPARSING));
  }
  return kind_;
}

// Returns 0 when the question does not apply, 2 when the shell reports subfolders and 1 when it
// reports none or the query fails. The shell is asked once per item, as this attribute can be slow
// to find out and is therefore left out of the usual mask.
std::uint32_t win32_shell_dir::iterator::subfolder_hint() {
  if (!on_item() || kind() == entry_kind::kRegularFile) return 0;
  if (!(queried_ & kSubfolderAsked)) {
    queried_ |= kSubfolderAsked;
    LPCITEMIDLIST one = reinterpret_cast<LPCITEMIDLIST>(item_.data());
    ULONG asked = SFGAO_HASSUBFOLDER;
    if (SUCCEEDED(SafeGetAttributesOf(folder_, 1, &one, &asked)) && (asked & SFGAO_HASSUBFOLDER)) {
      attributes_ |= SFGAO_HASSUBFOLDER;
    }
  }
  return (attributes_ & SFGAO_HASSUBFOLDER) ? 2 : 1;
}

// The comma expression adds the reference that the base iterator takes over. The constructor ends
// by moving to the first entry, so a new iterator either stands on an entry or has an error
// pending.
win32_shell_dir::normal_iterator::normal_iterator(win32_shell_dir* dir) : iterator((dir->folder_->AddRef(), dir->folder_), nullptr) {
  HWND owner = ui_owner_window();
  HRESULT hr = SafeEnumObjects(folder(), owner, kListFlags, &items_);
  // The calling thread has not set up COM yet; this is done here and the listing is tried once
  // more.
  if (hr == CO_E_NOTINITIALIZED) {
    CoInitialize(nullptr);
    hr = SafeEnumObjects(folder(), owner, kListFlags, &items_);
  }
  // With an owner window the shell can ask the user for credentials itself. Without one, the hook
  // gets a chance to connect to the server or share, and the listing is repeated only if it
  // reports success.
  if (hr == E_ACCESSDENIED && owner == nullptr && IsServerOrSharePath(dir->path())) {
    network_connect_hook hook = current_network_connect_hook();
    if (hook != nullptr && hook(dir, u"")) hr = SafeEnumObjects(folder(), owner, kListFlags, &items_);
  }
  if (FAILED(hr)) {
    items_ = nullptr;
    set_error(MakeHResultError(0x5E11D1E00000001F, hr, file_error::kOpen, OpenText()));
    return;
  }
  // The shell may report success and still give no enumerator when there is nothing to list, so
  // this counts as the end and not as a failure.
  if (items_ == nullptr) {
    set_error(MakeFileError(0x5E11D1E000000020, file_error::kEnd));
    return;
  }
  next();
}

win32_shell_dir::normal_iterator::~normal_iterator() {
  if (items_ != nullptr) SafeRelease(items_);
}

// Does nothing once an error is pending, so the end and read errors stay in place however often it
// is called. In both cases the item is cleared first, and the old entry can no longer be read.
void win32_shell_dir::normal_iterator::next() {
  if (error_pending() || items_ == nullptr) return;
  for (;;) {
    LPITEMIDLIST item = nullptr;
    ULONG fetched = 0;
    HRESULT hr = SafeEnumNext(items_, 1, &item, &fetched);
    if (FAILED(hr)) {
      FreeShellList(item);
      set_item(nullptr);
      set_error(MakeHResultError(0x5E11D1E000000021, hr, file_error::kRead, FileErrorText(file_error::kRead)));
      return;
    }
    if (hr == S_FALSE || item == nullptr) {
      FreeShellList(item);
      set_item(nullptr);
      set_error(MakeFileError(0x5E11D1E000000022, file_error::kEnd));
      return;
    }
    set_item(item);
    FreeShellList(item);
    // Entries that are neither in the file system nor lead to it are skipped, which is why this is
    // a loop. An item whose attributes could not be read has zero here and is skipped too.
    if (shell_attributes() & (SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR)) return;
  }
}
