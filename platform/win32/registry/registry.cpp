// Registry functions: key handles, WOW64 views and value access over the
// stored registry tree.
#include "platform/win32/registry/registry.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/fault.h"
#include "platform/base/le.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/handle_table.h"
#include "platform/win32/kernel/security_descriptor.h"
#include "platform/win32/registry/registry_store.h"

namespace platform {

namespace {

using Path = std::vector<std::u16string>;

// These bits choose a view and grant nothing, so they are taken out before a request is checked
// against a key's DACL or turned into rights.
constexpr REGSAM kViewBits = KEY_WOW64_64KEY | KEY_WOW64_32KEY;
constexpr REGSAM kMaximumAllowed = 0x02000000;
constexpr std::u16string_view kWow = u"Wow6432Node";

// Keys below HKLM\SOFTWARE that Windows 7 shares between the 32-bit and the
// 64-bit view (everything else below SOFTWARE is redirected).
constexpr std::u16string_view kSharedSoftwareKeys[] = {
    u"Clients",
    u"Microsoft\\COM3",
    u"Microsoft\\Cryptography\\Calais\\Current",
    u"Microsoft\\Cryptography\\Calais\\Readers",
    u"Microsoft\\Cryptography\\Services",
    u"Microsoft\\CTF\\SystemShared",
    u"Microsoft\\CTF\\TIP",
    u"Microsoft\\DFS",
    u"Microsoft\\Driver Signing",
    u"Microsoft\\EnterpriseCertificates",
    u"Microsoft\\EventSystem",
    u"Microsoft\\MSMQ",
    u"Microsoft\\Non-Driver Signing",
    u"Microsoft\\Notepad\\DefaultFonts",
    u"Microsoft\\OLE",
    u"Microsoft\\RAS",
    u"Microsoft\\RPC",
    u"Microsoft\\Shared Tools\\MSInfo",
    u"Microsoft\\SystemCertificates",
    u"Microsoft\\TermServLicensing",
    u"Microsoft\\Transaction Server",
    u"Microsoft\\Windows\\CurrentVersion\\App Paths",
    u"Microsoft\\Windows\\CurrentVersion\\Control Panel\\Cursors\\Schemes",
    u"Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers",
    u"Microsoft\\Windows\\CurrentVersion\\Explorer\\DriveIcons",
    u"Microsoft\\Windows\\CurrentVersion\\Explorer\\KindMap",
    u"Microsoft\\Windows\\CurrentVersion\\Group Policy",
    u"Microsoft\\Windows\\CurrentVersion\\Policies",
    u"Microsoft\\Windows\\CurrentVersion\\PreviewHandlers",
    u"Microsoft\\Windows\\CurrentVersion\\Setup",
    u"Microsoft\\Windows\\CurrentVersion\\Telephony\\Locations",
    u"Microsoft\\Windows NT\\CurrentVersion\\Console",
    u"Microsoft\\Windows NT\\CurrentVersion\\FontDpi",
    u"Microsoft\\Windows NT\\CurrentVersion\\FontLink",
    u"Microsoft\\Windows NT\\CurrentVersion\\FontMapper",
    u"Microsoft\\Windows NT\\CurrentVersion\\Fonts",
    u"Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes",
    u"Microsoft\\Windows NT\\CurrentVersion\\Gre_Initialize",
    u"Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options",
    u"Microsoft\\Windows NT\\CurrentVersion\\LanguagePack",
    u"Microsoft\\Windows NT\\CurrentVersion\\NetworkCards",
    u"Microsoft\\Windows NT\\CurrentVersion\\Perflib",
    u"Microsoft\\Windows NT\\CurrentVersion\\Ports",
    u"Microsoft\\Windows NT\\CurrentVersion\\Print",
    u"Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
    u"Microsoft\\Windows NT\\CurrentVersion\\Time Zones",
    u"Policies",
    u"RegisteredApplications",
};

// Subkeys of the Classes keys that have a 32-bit branch of their own.
constexpr std::u16string_view kRedirectedClassesKeys[] = {
    u"CLSID", u"DirectShow", u"Interface", u"Media Type", u"MediaFoundation",
};

// Empty parts are dropped, so "A\\\\B\\" as well as "A\\B" gives {A, B}. The loop ends when start
// passes the end of the text by one; an empty text gives no parts.
Path SplitPath(std::u16string_view text) {
  Path parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(u'\\', start);
    if (end == std::u16string_view::npos) end = text.size();
    if (end > start) parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Compares whole key names without regard to case, so "Microsoft\\RPC" does not match a key named
// "RPCX". The min keeps the unsigned subtraction from wrapping when `at` lies past the end of the
// path.
bool StartsWith(const Path& path, std::size_t at, const Path& prefix) {
  if (path.size() - std::min(at, path.size()) < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (!EqualsNoCase(path[at + i], prefix[i])) return false;
  }
  return true;
}

// Matches the listed key and everything below it, but not its parents: "Microsoft\\RPC\\X" is
// shared, while "Microsoft" alone is redirected.
bool IsSharedSoftwareKey(const Path& path, std::size_t at) {
  for (auto shared : kSharedSoftwareKeys) {
    if (StartsWith(path, at, SplitPath(shared))) return true;
  }
  return false;
}

// The 32-bit branch of a Classes key: `at` is the index just below Classes.
void RedirectClasses(Path* path, std::size_t at) {
  // A path that ends at Classes itself stays as it is, for only certain subkeys are split. One
  // that already goes through Wow6432Node is left alone too, so mapping a stored path again does
  // not insert the name twice.
  if (path->size() <= at || EqualsNoCase((*path)[at], kWow)) return;
  for (auto name : kRedirectedClassesKeys) {
    if (EqualsNoCase((*path)[at], name)) {
      // {HKLM, SOFTWARE, Classes, CLSID, X} becomes {HKLM, SOFTWARE, Classes, Wow6432Node, CLSID,
      // X}.
      path->insert(path->begin() + static_cast<std::ptrdiff_t>(at), std::u16string(kWow));
      return;
    }
  }
}

// False when the path is too short, so callers can test deep positions without checking the length
// first.
bool Is(const Path& path, std::size_t i, std::u16string_view name) {
  return path.size() > i && EqualsNoCase(path[i], name);
}

// Maps a logical path (hive first) to the stored one for a view.
void Redirect(Path* path, bool view64) {
  // HKLM\SOFTWARE\Wow6432Node\Classes is the 32-bit face of the Classes key.
  if (Is(*path, 0, kHiveLocalMachine) && Is(*path, 1, u"SOFTWARE") && Is(*path, 2, kWow) && Is(*path, 3, u"Classes")) {
    // Comes before the view test because this spelling names the 32-bit branch in both views.
    // {HKLM, SOFTWARE, Wow6432Node, Classes, CLSID} loses index 2 and becomes {HKLM, SOFTWARE,
    // Classes, Wow6432Node, CLSID}; a Classes subkey that is not split ends up at the common key.
    path->erase(path->begin() + 2);
    RedirectClasses(path, 3);
    return;
  }
  if (view64) return;
  if (Is(*path, 0, kHiveLocalMachine) && Is(*path, 1, u"SOFTWARE")) {
    // Already in the 32-bit branch, either named so by the caller or reached through a handle
    // whose stored path was redirected earlier.
    if (Is(*path, 2, kWow)) return;
    // Classes has to be handled before the general rule, which would put Wow6432Node above Classes
    // instead of below it.
    if (Is(*path, 2, u"Classes")) {
      RedirectClasses(path, 3);
      return;
    }
    if (path->size() > 2 && IsSharedSoftwareKey(*path, 2)) return;
    // {HKLM, SOFTWARE, Vendor} becomes {HKLM, SOFTWARE, Wow6432Node, Vendor}. SOFTWARE alone is
    // redirected too, so a 32-bit handle to it already points at the 32-bit branch.
    path->insert(path->begin() + 2, std::u16string(kWow));
    return;
  }
  // In the user's hive only the Classes subkeys are split; the rest of Software is the same for
  // both views.
  if (Is(*path, 0, kHiveCurrentUser) && Is(*path, 1, u"Software") && Is(*path, 2, u"Classes")) {
    RedirectClasses(path, 3);
  }
}

// Where a key handle points, and what it may do.
struct Base {
  // The stored path, with redirection already applied, not the one the program spelled.
  Path path;
  // The rights granted when the handle was opened. Operations test these and not the key's present
  // DACL, so a later change of the descriptor does not affect open handles.
  REGSAM access = 0;
  // Set for the root constants, which have no entry in the handle table; they cannot be deleted as
  // keys of their own.
  bool predefined = false;
};

// Fills `base` without touching the store, so success does not mean that the key still exists;
// BaseNode finds that out later. The root constants must be compared first, since the handle table
// does not know them.
DWORD ResolveBase(HKEY key, Base* base) {
  if (key == HKEY_LOCAL_MACHINE) {
    base->path = {std::u16string(kHiveLocalMachine)};
  } else if (key == HKEY_CURRENT_USER) {
    base->path = {std::u16string(kHiveCurrentUser)};
  } else if (key == HKEY_USERS) {
    base->path = {std::u16string(kHiveUsers)};
  } else if (key == HKEY_CLASSES_ROOT) {
    // HKEY_CLASSES_ROOT stands for the machine's Classes key alone; the user's Classes key is not
    // merged in.
    base->path = {std::u16string(kHiveLocalMachine), u"SOFTWARE", u"Classes"};
  } else {
    // A handle of another kind fails here just like an unknown one.
    auto object = HandleTable::Instance().LookupAs<RegistryKeyObject>(key);
    if (!object) return ERROR_INVALID_HANDLE;
    base->path = object->path();
    base->access = object->access();
    return 0;
  }
  base->predefined = true;
  base->access = KEY_ALL_ACCESS;
  return 0;
}

bool HasLineBreak(std::u16string_view text) {
  return text.find(u'\r') != std::u16string_view::npos || text.find(u'\n') != std::u16string_view::npos;
}

// The stored path of (key, sub_key) in the view the access bits select.
// Without a view bit a program of this machine, a 32-bit one, sees the
// 32-bit view. Names with line breaks cannot be stored in the text form and
// are refused.
DWORD TargetPath(const Base& base, LPCWSTR sub_key, REGSAM desired, Path* out) {
  *out = base.path;
  // Without a subkey the base path is returned unmapped: it is a stored path already, and the view
  // bits have no influence on it.
  if (sub_key == nullptr) return 0;
  std::u16string_view sub(sub_key, WideLength(sub_key));
  // Must be refused here, because SplitPath would drop the leading backslash without notice.
  if (!sub.empty() && sub.front() == u'\\') return ERROR_BAD_PATHNAME;
  if (HasLineBreak(sub)) return ERROR_INVALID_PARAMETER;
  if (sub.empty()) return 0;
  for (auto& part : SplitPath(sub)) out->push_back(std::move(part));
  // The mapping runs over the whole path and not just the new parts, since whether a subkey is
  // redirected depends on where the base lies. Only the 64-bit bit is looked at, so a request with
  // both view bits gets the 64-bit view.
  Redirect(out, (desired & KEY_WOW64_64KEY) != 0);
  return 0;
}

// Used for keys being created, which have no DACL to check yet. Generic bits and the
// maximum-allowed bit are replaced by key rights and view bits vanish: GENERIC_READ |
// KEY_WOW64_64KEY gives plain KEY_READ. Specific rights pass through unchanged.
REGSAM MapAccess(REGSAM desired) {
  REGSAM access = desired & ~(kViewBits | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL |
                              kMaximumAllowed);
  if (desired & (GENERIC_READ | GENERIC_EXECUTE)) access |= KEY_READ;
  if (desired & GENERIC_WRITE) access |= KEY_WRITE;
  if (desired & (GENERIC_ALL | kMaximumAllowed)) access |= KEY_ALL_ACCESS;
  return access;
}

// What CheckAccess is given to translate generic rights for keys, in the order read, write,
// execute, all.
constexpr GenericMapping kKeyMapping = {KEY_READ, KEY_WRITE, KEY_EXECUTE, KEY_ALL_ACCESS};

// Builds S-1-5-a or S-1-5-a-b; for example 32 and 544 give S-1-5-32-544, the Administrators group.
// A `b` of 0 means no second number.
std::vector<BYTE> WellKnownSid(DWORD a, DWORD b = 0) {
  return b == 0 ? MakeSid(5, {a}) : MakeSid(5, {a, b});
}

// A key nobody gave a descriptor of its own is owned by Administrators and
// has a null DACL: everyone may do everything with it.
SecurityParts DefaultKeySecurity() {
  SecurityParts parts;
  parts.owner = WellKnownSid(SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS);
  parts.group = WellKnownSid(18);  // SYSTEM
  parts.dacl_present = true;
  return parts;
}

// A stored descriptor that cannot be read is a damaged registry.
DWORD KeySecurity(const RegNode& node, SecurityParts* parts) {
  // An empty block is the ordinary state of a key without a descriptor and not an error.
  if (node.security().empty()) {
    *parts = DefaultKeySecurity();
    return 0;
  }
  return ReadSelfRelative(node.security(), parts) ? 0 : ERROR_BADDB;
}

// The rights a handle to an existing key gets, by the key's DACL and the
// calling thread's token. REG_OPTION_BACKUP_RESTORE passes the DACL by the
// backup privilege (read rights) and the restore privilege (write rights).
DWORD OpenAccess(const RegNode& node, DWORD options, REGSAM desired, REGSAM* granted) {
  // On this path `desired` is ignored: the privileges alone decide the rights. One of the two is
  // enough, and each adds only its own share, so a caller with just the backup privilege gets a
  // handle that can read but not set values.
  if (options & REG_OPTION_BACKUP_RESTORE) {
    *granted = 0;
    if (CurrentTokenHasPrivilegeEnabled(u"SeBackupPrivilege")) *granted |= KEY_READ | ACCESS_SYSTEM_SECURITY;
    if (CurrentTokenHasPrivilegeEnabled(u"SeRestorePrivilege")) {
      *granted |= KEY_WRITE | DELETE | ACCESS_SYSTEM_SECURITY;
    }
    return *granted != 0 ? 0 : ERROR_ACCESS_DENIED;
  }
  // The ordinary path: the DACL decides, and an unreadable descriptor stops the opening instead of
  // counting as the open default.
  SecurityParts parts;
  if (DWORD error = KeySecurity(node, &parts)) return error;
  return CheckAccess(parts, desired & ~kViewBits, kKeyMapping, granted);
}

// The owner a new object gets from the creator's token: the group marked as
// the default owner (Administrators for an elevated administrator), else
// the user.
std::vector<BYTE> DefaultOwner() {
  // A group must carry both attributes: one marked as owner but not enabled in the token is passed
  // over. The first match wins.
  TokenIdentity identity = CurrentTokenIdentity();
  for (const auto& g : identity.groups) {
    if ((g.attributes & SE_GROUP_OWNER) && (g.attributes & SE_GROUP_ENABLED)) return g.sid;
  }
  return identity.user;
}

// The descriptor of a key created below `parent`: the creator's descriptor
// when one is given, else the entries of the parent that subkeys inherit;
// nothing (the default) when neither says anything.
DWORD NewKeySecurity(const RegNode& parent, const SecurityParts* given, std::vector<BYTE>* out) {
  // An empty `out` with result 0 means "store no descriptor", and such a key is later treated by
  // KeySecurity as having the default one.
  out->clear();
  SecurityParts made;
  if (given != nullptr) {
    made = *given;
  } else {
    if (parent.security().empty()) return 0;
    SecurityParts above;
    if (DWORD error = KeySecurity(parent, &above)) return error;
    // A missing or null DACL has no entries to hand down, so the new key gets the default.
    if (!above.dacl_present || above.dacl.empty()) return 0;
    std::vector<AceSpec> inherited;
    const std::vector<BYTE>& acl = above.dacl;
    // The entries follow the 8-byte ACL header, whose count sits at offset 4. In an entry byte 0
    // is the type, byte 1 the flags, bytes 2 and 3 the size, bytes 4 to 7 the access mask, and the
    // SID starts at 8. Each step moves on by the entry's own size.
    std::size_t pos = 8;
    for (std::size_t i = 0, count = GetLe16(&acl[4]); i < count; ++i) {
      std::size_t size = GetLe16(&acl[pos + 2]);
      BYTE flags = acl[pos + 1];
      if ((acl[pos] == ACCESS_ALLOWED_ACE_TYPE || acl[pos] == ACCESS_DENIED_ACE_TYPE) &&
          (flags & CONTAINER_INHERIT_ACE)) {
        // Decides whether the entry reaches grandchildren. Flags 0x03 (object and container
        // inherit) give 0x13 with the inherited mark added; with no-propagate, 0x07 gives only
        // 0x10, so the entry stops at this key. The inherit-only flag is not carried over, so the
        // entry takes effect on the new key itself.
        BYTE kept = (flags & NO_PROPAGATE_INHERIT_ACE)
                        ? 0
                        : static_cast<BYTE>(flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE));
        inherited.push_back({acl[pos], static_cast<BYTE>(kept | INHERITED_ACE), GetLe32(&acl[pos + 4]),
                             std::vector<BYTE>(&acl[pos + 8], &acl[pos] + size)});
      }
      pos += size;
    }
    // When no entry of the parent is meant for subkeys, the new key stays without a descriptor of
    // its own.
    if (inherited.empty()) return 0;
    made.dacl_present = true;
    made.dacl = MakeAcl(inherited);
  }
  // Inherited entries bring no owner, and a given descriptor may lack one; both get the creator's
  // default owner. An owner named explicitly must be one the token may assign.
  if (made.owner.empty()) {
    made.owner = DefaultOwner();
  } else if (!CurrentTokenMayOwn(made.owner)) {
    return ERROR_INVALID_OWNER;
  }
  *out = MakeSelfRelative(made);
  return 0;
}

// The node behind a handle's own key; a key deleted since it was opened
// answers ERROR_KEY_DELETED.
DWORD BaseNode(const RegNode& top, const Base& base, RegNode** node) {
  *node = FindRegNode(top, base.path);
  return *node != nullptr ? 0 : ERROR_KEY_DELETED;
}

// Runs `read` on the node of a handle's own key once the handle resolves
// and grants `access`.
template <typename Reader>
LSTATUS ReadKey(HKEY key, REGSAM access, Reader&& read) {
  // The handle is resolved and its rights are tested before the store is entered. The test passes
  // when any bit matches, so `access` must be a single right; with two bits, either one alone
  // would be enough.
  Base base;
  if (DWORD error = ResolveBase(key, &base)) return static_cast<LSTATUS>(error);
  if (!(base.access & access)) return ERROR_ACCESS_DENIED;
  return static_cast<LSTATUS>(RegistryStore::Read([&](const RegNode& top) -> DWORD {
    RegNode* node;
    // The node is looked up by path inside the callback each time. A handle holds no pointer into
    // the tree, which is how it notices that its key was deleted.
    if (DWORD error = BaseNode(top, base, &node)) return error;
    return read(node);
  }));
}

// The same for a change: `update` sets *changed when the tree is to be
// written back.
template <typename Updater>
LSTATUS UpdateKey(HKEY key, REGSAM access, Updater&& update) {
  Base base;
  if (DWORD error = ResolveBase(key, &base)) return static_cast<LSTATUS>(error);
  if (!(base.access & access)) return ERROR_ACCESS_DENIED;
  return static_cast<LSTATUS>(RegistryStore::Update([&](RegNode& top, bool* changed) -> DWORD {
    RegNode* node;
    // An updater that fails must leave *changed alone, as those in this document do by returning
    // the error before they set it.
    if (DWORD error = BaseNode(top, base, &node)) return error;
    return update(node, changed);
  }));
}

// The handle table takes the object; RegCloseKey removes it. The path must be a stored one and the
// access what was granted, since neither is checked again.
HKEY NewHandle(Path path, REGSAM access) {
  HANDLE h = HandleTable::Instance().Insert(std::make_shared<RegistryKeyObject>(std::move(path), access));
  return static_cast<HKEY>(h);
}

// A null name and an empty one both mean the key's default value. The view points into the
// caller's string and is good only as long as that is.
std::u16string_view ValueName(LPCWSTR name) {
  return name == nullptr ? std::u16string_view() : std::u16string_view(name, WideLength(name));
}

// On entry *size is the room in characters with the terminator, on success the length without it:
// "Run" needs 4 and returns 3. When the room is too small, neither the buffer nor *size is
// changed.
template <typename Char>
DWORD CopyName(std::u16string_view name, Char* out, LPDWORD size) {
  if (name.size() + 1 > *size) return ERROR_MORE_DATA;
  if constexpr (sizeof(Char) == 1) {
    std::string narrow = ToUtf8(name);
    // Checked again because UTF-8 can be longer than UTF-16: one accented letter is one unit but
    // two bytes.
    if (narrow.size() + 1 > *size) return ERROR_MORE_DATA;
    std::memcpy(out, narrow.data(), narrow.size());
    out[narrow.size()] = 0;
    *size = static_cast<DWORD>(narrow.size());
  } else {
    std::copy(name.begin(), name.end(), out);
    out[name.size()] = 0;
    *size = static_cast<DWORD>(name.size());
  }
  return 0;
}

// Copies value data by the rules of RegQueryValueExW and RegEnumValueW.
DWORD CopyData(const RegValueRecord& v, LPDWORD type, LPBYTE data, LPDWORD data_size) {
  // The type is reported even when the data does not fit.
  if (type != nullptr) *type = v.type;
  if (data_size == nullptr) return 0;
  DWORD need = static_cast<DWORD>(v.data.size());
  // Without a buffer the call succeeds and only reports the size. With one that is too small it
  // reports the size and fails, copying nothing. So a caller can ask for the size first and then
  // call again.
  if (data != nullptr) {
    if (*data_size < need) {
      *data_size = need;
      return ERROR_MORE_DATA;
    }
    std::copy(v.data.begin(), v.data.end(), data);
  }
  *data_size = need;
  return 0;
}

// Serves both character widths, as the class name is the only text it returns. Every output is
// optional, except that a class buffer needs its size.
template <typename Char>
LSTATUS QueryInfoKey(FaultName function, HKEY key, Char* class_name, LPDWORD class_size, LPDWORD reserved,
                     LPDWORD sub_keys, LPDWORD max_sub_key_length, LPDWORD max_class_length, LPDWORD values,
                     LPDWORD max_value_name_length, LPDWORD max_value_length, LPDWORD security_descriptor_size,
                     LPFILETIME last_write_time) {
  if (auto fault = CheckFault(function)) return static_cast<LSTATUS>(*fault);
  if (reserved != nullptr || (class_name != nullptr && class_size == nullptr)) return ERROR_INVALID_PARAMETER;
  return ReadKey(key, KEY_QUERY_VALUE, [&](RegNode* node) -> DWORD {
    // Keys have no class names here.
    if (class_name != nullptr) {
      if (*class_size < 1) return ERROR_MORE_DATA;
      class_name[0] = 0;
    }
    // Cleared only after the room test above has read it.
    if (class_size != nullptr) *class_size = 0;
    // Name lengths are counted in UTF-16 units without the terminator, so a buffer for
    // RegEnumKeyExW or RegEnumValueW needs one more. The largest value is in bytes. All three stay
    // 0 for an empty key.
    DWORD longest_key = 0, longest_name = 0, largest = 0;
    for (const auto& child : node->children()) longest_key = std::max<DWORD>(longest_key, child->name().size());
    for (const auto& v : node->values()) {
      longest_name = std::max<DWORD>(longest_name, v.name.size());
      largest = std::max<DWORD>(largest, v.data.size());
    }
    if (sub_keys != nullptr) *sub_keys = static_cast<DWORD>(node->children().size());
    if (max_sub_key_length != nullptr) *max_sub_key_length = longest_key;
    if (max_class_length != nullptr) *max_class_length = 0;
    if (values != nullptr) *values = static_cast<DWORD>(node->values().size());
    if (max_value_name_length != nullptr) *max_value_name_length = longest_name;
    if (max_value_length != nullptr) *max_value_length = largest;
    if (security_descriptor_size != nullptr) {
      // The block is built just to measure it. A key without a stored descriptor reports the size
      // of the default one, which is also what RegGetKeySecurity would return for it.
      SecurityParts parts;
      if (DWORD e = KeySecurity(*node, &parts)) return e;
      *security_descriptor_size = static_cast<DWORD>(MakeSelfRelative(parts).size());
    }
    // Write times are not kept.
    if (last_write_time != nullptr) *last_write_time = FILETIME{0, 0};
    return 0;
  });
}

}  // namespace

// Takes a path that is already redirected. Later opens through the handle extend it, so the view
// has to be chosen again by the access bits of each call.
RegistryKeyObject::RegistryKeyObject(std::vector<std::u16string> path, DWORD access)
    : path_(std::move(path)), access_(access) {}

}  // namespace platform

using namespace platform;

// Opens an existing key only. The path is mapped first, then one pass over the store checks that
// the base key still exists, finds the target and works out the rights; the handle is made last,
// so a failure leaves *result null and no handle behind.
LSTATUS WINAPI RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM desired, PHKEY result) {
  if (auto fault = CheckFault("RegOpenKeyExW")) return static_cast<LSTATUS>(*fault);
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Base base;
  if (DWORD error = ResolveBase(key, &base)) return static_cast<LSTATUS>(error);
  // A root opened without a subkey is returned as itself, with no new handle and no look at the
  // store.
  if (base.predefined && (sub_key == nullptr || *sub_key == 0)) {
    *result = key;
    return ERROR_SUCCESS;
  }
  Path path;
  if (DWORD error = TargetPath(base, sub_key, desired, &path)) return static_cast<LSTATUS>(error);
  REGSAM granted = 0;
  DWORD error = RegistryStore::Read([&](const RegNode& top) -> DWORD {
    RegNode* node;
    // Tested even though the target is found from the top of the tree, so that a handle to a
    // deleted key reports that and not a missing file.
    if (DWORD e = BaseNode(top, base, &node)) return e;
    RegNode* target = FindRegNode(top, path);
    if (target == nullptr) return ERROR_FILE_NOT_FOUND;
    return OpenAccess(*target, options, desired, &granted);
  });
  if (error != 0) return static_cast<LSTATUS>(error);
  *result = NewHandle(std::move(path), granted);
  return ERROR_SUCCESS;
}

// Opens the key when it exists, else creates it with all missing keys above it. Options other than
// backup/restore have no effect, so a key asked for as volatile is stored like the rest.
LSTATUS WINAPI RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD reserved, LPWSTR class_name, DWORD options,
                               REGSAM desired, LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition) {
  (void)reserved;
  (void)class_name;
  if (auto fault = CheckFault("RegCreateKeyExW")) return static_cast<LSTATUS>(*fault);
  if (result == nullptr || sub_key == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  SecurityParts given;
  bool has_given = security != nullptr && security->lpSecurityDescriptor != nullptr;
  // Read before the store is entered, so a malformed descriptor fails even when the key exists and
  // the descriptor would not be used.
  if (has_given && !ReadSecurityDescriptor(security->lpSecurityDescriptor, &given)) {
    return ERROR_INVALID_SECURITY_DESCR;
  }
  Base base;
  if (DWORD error = ResolveBase(key, &base)) return static_cast<LSTATUS>(error);
  Path path;
  if (DWORD error = TargetPath(base, sub_key, desired, &path)) return static_cast<LSTATUS>(error);
  bool created = false;
  REGSAM granted = 0;
  DWORD error = RegistryStore::Update([&](RegNode& top, bool* changed) -> DWORD {
    RegNode* node;
    if (DWORD e = BaseNode(top, base, &node)) return e;
    // An existing key is treated as in RegOpenKeyExW, and the given descriptor is ignored.
    // *changed stays as it was, so nothing needs to be written back.
    if (RegNode* existing = FindRegNode(top, path)) return OpenAccess(*existing, options, desired, &granted);
    if (!(base.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    // Work out every new key's descriptor before the tree changes, so a
    // refused owner leaves nothing half made.
    std::vector<std::unique_ptr<RegNode>> made;
    // Walks down as far as keys exist. For {HKLM, SOFTWARE, Wow6432Node, A, B} with A missing, the
    // walk stops at Wow6432Node with depth 3, leaving A and B to be made.
    RegNode* at = &top;
    std::size_t depth = 0;
    while (depth < path.size() && at->FindChild(path[depth]) != nullptr) at = at->FindChild(path[depth++]);
    RegNode* attach = at;
    std::size_t first_new = depth;
    // The new key has no descriptor to check yet, so the privilege check is run with the deepest
    // existing key; in this mode only the privileges count.
    if (options & REG_OPTION_BACKUP_RESTORE) {
      if (DWORD e = OpenAccess(*attach, options, 0, &granted)) return e;
    } else {
      granted = MapAccess(desired);
    }
    // Moves on to each fresh node in turn, so that B inherits from the new A, including what A has
    // just inherited itself.
    const RegNode* parent = at;
    for (; depth < path.size(); ++depth) {
      auto fresh = std::make_unique<RegNode>(path[depth]);
      std::vector<BYTE> descriptor;
      bool last = depth + 1 == path.size();
      // The caller's descriptor is for the last key only; the keys made on the way inherit from
      // their parents.
      if (DWORD e = NewKeySecurity(*parent, last && has_given ? &given : nullptr, &descriptor)) return e;
      fresh->set_security(std::move(descriptor));
      parent = fresh.get();
      made.push_back(std::move(fresh));
    }
    // Second pass, back from the key the walk stopped at. No step in it returns an error, so the
    // missing keys are added together or not at all.
    at = attach;
    for (std::size_t i = 0; i < made.size(); ++i) {
      at = at->AddChild(path[first_new + i]);
      at->set_security(made[i]->security());
    }
    created = true;
    *changed = true;
    return 0;
  });
  if (error != 0) return static_cast<LSTATUS>(error);
  if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = NewHandle(std::move(path), granted);
  return ERROR_SUCCESS;
}

// Roots are not in the handle table; closing one succeeds and it stays usable.
LSTATUS WINAPI RegCloseKey(HKEY key) {
  if (auto fault = CheckFault("RegCloseKey")) return static_cast<LSTATUS>(*fault);
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_USERS || key == HKEY_CLASSES_ROOT) {
    return ERROR_SUCCESS;
  }
  // The kind is checked before the removal, so a file or process handle passed here by mistake is
  // not closed.
  if (!HandleTable::Instance().LookupAs<RegistryKeyObject>(key)) return ERROR_INVALID_HANDLE;
  return HandleTable::Instance().Remove(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// A missing value gives ERROR_FILE_NOT_FOUND and leaves type, data and size untouched.
LSTATUS WINAPI RegQueryValueExW(HKEY key, LPCWSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD data_size) {
  if (auto fault = CheckFault("RegQueryValueExW")) return static_cast<LSTATUS>(*fault);
  if (reserved != nullptr || (data != nullptr && data_size == nullptr)) return ERROR_INVALID_PARAMETER;
  return ReadKey(key, KEY_QUERY_VALUE, [&](RegNode* node) -> DWORD {
    const RegValueRecord* v = node->FindValue(ValueName(value_name));
    if (v == nullptr) return ERROR_FILE_NOT_FOUND;
    return CopyData(*v, type, data, data_size);
  });
}

LSTATUS WINAPI RegSetValueExW(HKEY key, LPCWSTR value_name, DWORD reserved, DWORD type, const BYTE* data,
                              DWORD data_size) {
  (void)reserved;
  if (auto fault = CheckFault("RegSetValueExW")) return static_cast<LSTATUS>(*fault);
  // A null pointer with size 0 is allowed and stores an empty value.
  if (data == nullptr && data_size > 0) return ERROR_NOACCESS;
  std::u16string_view name = ValueName(value_name);
  if (HasLineBreak(name)) return ERROR_INVALID_PARAMETER;
  // Copied before the store is entered. The updater gives the copy away, so it can run only once.
  std::vector<std::uint8_t> bytes(data, data + data_size);
  return UpdateKey(key, KEY_SET_VALUE, [&](RegNode* node, bool* changed) -> DWORD {
    node->SetValue(name, type, std::move(bytes));
    *changed = true;
    return 0;
  });
}

namespace platform {

// Reads and writes the value within one update instead of a query followed by a set. A value that
// is absent or of another type is replaced by a new list. Appending "b" to a stored "a" (6 bytes:
// the letter, its terminator, the list's) drops 2 bytes, adds 4 for "b" and 2 for the list, 10 in
// all.
LSTATUS AppendToMultiStringValue(HKEY key, LPCWSTR value_name, const std::vector<std::u16string>& strings) {
  std::u16string_view name = ValueName(value_name);
  if (HasLineBreak(name)) return ERROR_INVALID_PARAMETER;
  Base base;
  if (DWORD error = ResolveBase(key, &base)) return static_cast<LSTATUS>(error);
  // UpdateKey tests only the right to set values, but the old strings are read as well, so that
  // right is required separately.
  if (!(base.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  return UpdateKey(key, KEY_SET_VALUE, [&](RegNode* node, bool* changed) -> DWORD {
    std::vector<std::uint8_t> data;
    if (const RegValueRecord* v = node->FindValue(name); v != nullptr && v->type == REG_MULTI_SZ) {
      data = v->data;
      // An odd last byte is half a character; dropping it keeps the rest aligned to 2 bytes.
      if (data.size() % 2 != 0) data.pop_back();
      auto zero_at_end = [&](std::size_t back) {
        return data.size() >= 2 * back && data[data.size() - 2 * back] == 0 && data[data.size() - 2 * back + 1] == 0;
      };
      // Drop the list's closing terminator and keep the strings' own; a
      // last string written without one gets it.
      if (data.size() == 2 && zero_at_end(1)) {
        data.clear();
      } else if (zero_at_end(2)) {
        data.resize(data.size() - 2);
      } else if (!data.empty() && !zero_at_end(1)) {
        data.insert(data.end(), {0, 0});
      }
    }
    // Each character goes in low byte first, so 'A' is 41 00. An empty string among `strings`
    // would add a bare terminator, which readers take for the end of the list.
    for (const std::u16string& s : strings) {
      for (char16_t c : s) {
        data.push_back(static_cast<std::uint8_t>(c));
        data.push_back(static_cast<std::uint8_t>(c >> 8));
      }
      data.insert(data.end(), {0, 0});
    }
    data.insert(data.end(), {0, 0});
    node->SetValue(name, REG_MULTI_SZ, std::move(data));
    *changed = true;
    return 0;
  });
}

}  // namespace platform

// A missing value is an error and leaves *changed unset.
LSTATUS WINAPI RegDeleteValueW(HKEY key, LPCWSTR value_name) {
  if (auto fault = CheckFault("RegDeleteValueW")) return static_cast<LSTATUS>(*fault);
  return UpdateKey(key, KEY_SET_VALUE, [&](RegNode* node, bool* changed) -> DWORD {
    if (!node->RemoveValue(ValueName(value_name))) return ERROR_FILE_NOT_FOUND;
    *changed = true;
    return 0;
  });
}

namespace {

// Deletes a subkey, or the handle's own key when sub_key is empty. `desired` only selects the
// view; its other bits are not checked.
LSTATUS DeleteKey(HKEY key, LPCWSTR sub_key, REGSAM desired) {
  if (sub_key == nullptr) return ERROR_INVALID_PARAMETER;
  Base base;
  if (DWORD error = ResolveBase(key, &base)) return static_cast<LSTATUS>(error);
  Path path;
  if (DWORD error = TargetPath(base, sub_key, desired, &path)) return static_cast<LSTATUS>(error);
  // True for an empty sub_key. The length test below catches hives, whose path has one part.
  // HKEY_CLASSES_ROOT has three parts, so it needs the test for a root.
  bool own_key = path == base.path;
  // A hive, and the Classes root behind HKEY_CLASSES_ROOT, cannot go.
  if (path.size() < 2 || (own_key && base.predefined)) return ERROR_ACCESS_DENIED;
  // For its own key the handle must already hold DELETE; for a subkey the right is worked out from
  // the subkey's DACL further down.
  if (own_key && !(base.access & DELETE)) return ERROR_ACCESS_DENIED;
  return static_cast<LSTATUS>(RegistryStore::Update([&](RegNode& top, bool* changed) -> DWORD {
    RegNode* node;
    if (DWORD e = BaseNode(top, base, &node)) return e;
    // Removal goes through the parent node, which holds the key in its list of children.
    Path parent_path(path.begin(), path.end() - 1);
    RegNode* parent = FindRegNode(top, parent_path);
    RegNode* target = parent != nullptr ? parent->FindChild(path.back()) : nullptr;
    if (target == nullptr) return ERROR_FILE_NOT_FOUND;
    if (!own_key) {
      // Deleting through the parent opens the key for DELETE first.
      REGSAM granted = 0;
      if (DWORD e = OpenAccess(*target, 0, DELETE, &granted)) return e;
    }
    // Only a key without subkeys can go; its values go with it. Callers that want a whole branch
    // removed must delete from the bottom up.
    if (!target->children().empty()) return ERROR_ACCESS_DENIED;
    parent->RemoveChild(path.back());
    *changed = true;
    return 0;
  }));
}

}  // namespace

// No view bits are passed, so this deletes from the 32-bit view; a key of the 64-bit view needs
// RegDeleteKeyExW.
LSTATUS WINAPI RegDeleteKeyW(HKEY key, LPCWSTR sub_key) {
  if (auto fault = CheckFault("RegDeleteKeyW")) return static_cast<LSTATUS>(*fault);
  return DeleteKey(key, sub_key, 0);
}

LSTATUS WINAPI RegDeleteKeyExW(HKEY key, LPCWSTR sub_key, REGSAM desired, DWORD reserved) {
  if (auto fault = CheckFault("RegDeleteKeyExW")) return static_cast<LSTATUS>(*fault);
  if (reserved != 0) return ERROR_INVALID_PARAMETER;
  return DeleteKey(key, sub_key, desired);
}

// The index is a plain position in the list of children at the time of the call. A program that
// deletes or adds keys while it counts up can therefore miss some or see them twice.
LSTATUS WINAPI RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved,
                             LPWSTR class_name, LPDWORD class_size, LPFILETIME last_write_time) {
  if (auto fault = CheckFault("RegEnumKeyExW")) return static_cast<LSTATUS>(*fault);
  if (name == nullptr || name_size == nullptr || reserved != nullptr) return ERROR_INVALID_PARAMETER;
  return ReadKey(key, KEY_ENUMERATE_SUB_KEYS, [&](RegNode* node) -> DWORD {
    if (index >= node->children().size()) return ERROR_NO_MORE_ITEMS;
    // A name that does not fit ends the call here, before the class and time outputs are touched.
    if (DWORD e = CopyName(node->children()[index]->name(), name, name_size)) return e;
    if (class_name != nullptr && class_size != nullptr && *class_size > 0) class_name[0] = 0;
    if (class_size != nullptr) *class_size = 0;
    if (last_write_time != nullptr) *last_write_time = FILETIME{0, 0};
    return 0;
  });
}

// Positions work as in RegEnumKeyExW. The name is copied before the data, so with ERROR_MORE_DATA
// for the data the name and its length are already written; name_size must be set again before a
// retry.
LSTATUS WINAPI RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved, LPDWORD type,
                             LPBYTE data, LPDWORD data_size) {
  if (auto fault = CheckFault("RegEnumValueW")) return static_cast<LSTATUS>(*fault);
  if (name == nullptr || name_size == nullptr || reserved != nullptr || (data != nullptr && data_size == nullptr)) {
    return ERROR_INVALID_PARAMETER;
  }
  return ReadKey(key, KEY_QUERY_VALUE, [&](RegNode* node) -> DWORD {
    if (index >= node->values().size()) return ERROR_NO_MORE_ITEMS;
    const RegValueRecord& v = node->values()[index];
    if (DWORD e = CopyName(v.name, name, name_size)) return e;
    return CopyData(v, type, data, data_size);
  });
}

LSTATUS WINAPI RegQueryInfoKeyW(HKEY key, LPWSTR class_name, LPDWORD class_size, LPDWORD reserved,
                                LPDWORD sub_keys, LPDWORD max_sub_key_length, LPDWORD max_class_length,
                                LPDWORD values, LPDWORD max_value_name_length, LPDWORD max_value_length,
                                LPDWORD security_descriptor_size, LPFILETIME last_write_time) {
  return QueryInfoKey("RegQueryInfoKeyW", key, class_name, class_size, reserved, sub_keys, max_sub_key_length,
                      max_class_length, values, max_value_name_length, max_value_length, security_descriptor_size,
                      last_write_time);
}

LSTATUS WINAPI RegQueryInfoKeyA(HKEY key, LPSTR class_name, LPDWORD class_size, LPDWORD reserved, LPDWORD sub_keys,
                                LPDWORD max_sub_key_length, LPDWORD max_class_length, LPDWORD values,
                                LPDWORD max_value_name_length, LPDWORD max_value_length,
                                LPDWORD security_descriptor_size, LPFILETIME last_write_time) {
  return QueryInfoKey("RegQueryInfoKeyA", key, class_name, class_size, reserved, sub_keys, max_sub_key_length,
                      max_class_length, values, max_value_name_length, max_value_length, security_descriptor_size,
                      last_write_time);
}

namespace {

// Replaces the parts `what` names in a key's descriptor. The handle must hold
// WRITE_OWNER for the owner and group and WRITE_DAC for the DACL; the owner
// must be one the caller's token may assign.
DWORD SetKeySecurity(HKEY key, SECURITY_INFORMATION what, const SecurityParts& wanted) {
  Base base;
  // Rights and owner are judged before the store is entered, so a refused request never reaches
  // the tree.
  if (DWORD error = ResolveBase(key, &base)) return error;
  if (what & SACL_SECURITY_INFORMATION) return ERROR_CALL_NOT_IMPLEMENTED;  // no SACLs are kept
  if ((what & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION)) && !(base.access & WRITE_OWNER)) {
    return ERROR_ACCESS_DENIED;
  }
  if ((what & DACL_SECURITY_INFORMATION) && !(base.access & WRITE_DAC)) return ERROR_ACCESS_DENIED;
  if (what & OWNER_SECURITY_INFORMATION) {
    if (wanted.owner.empty() || !CurrentTokenMayOwn(wanted.owner)) return ERROR_INVALID_OWNER;
  }
  if ((what & GROUP_SECURITY_INFORMATION) && wanted.group.empty()) return ERROR_INVALID_PRIMARY_GROUP;
  return RegistryStore::Update([&](RegNode& top, bool* changed) -> DWORD {
    RegNode* node;
    if (DWORD e = BaseNode(top, base, &node)) return e;
    // Starts from the present descriptor so that parts not named survive. If the key had none, the
    // default owner and group are written out with the change and the key has its own descriptor
    // from then on.
    SecurityParts parts;
    if (DWORD e = KeySecurity(*node, &parts)) return e;
    if (what & OWNER_SECURITY_INFORMATION) parts.owner = wanted.owner;
    if (what & GROUP_SECURITY_INFORMATION) parts.group = wanted.group;
    if (what & DACL_SECURITY_INFORMATION) {
      // Presence is copied along with the entries because an absent DACL and a present one without
      // entries are kept as different states.
      parts.dacl_present = wanted.dacl_present;
      parts.dacl = wanted.dacl_present ? wanted.dacl : std::vector<BYTE>();
    }
    node->set_security(MakeSelfRelative(parts));
    *changed = true;
    return 0;
  });
}

}  // namespace

// Returns a self-relative block with just the parts asked for. Rights are taken from the handle:
// READ_CONTROL for owner, group and DACL, ACCESS_SYSTEM_SECURITY for the SACL, of which no entries
// are returned.
LSTATUS WINAPI RegGetKeySecurity(HKEY key, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor,
                                 LPDWORD size) {
  if (auto fault = CheckFault("RegGetKeySecurity")) return static_cast<LSTATUS>(*fault);
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  Base base;
  if (DWORD error = ResolveBase(key, &base)) return static_cast<LSTATUS>(error);
  if ((what & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION)) &&
      !(base.access & READ_CONTROL)) {
    return ERROR_ACCESS_DENIED;
  }
  if ((what & SACL_SECURITY_INFORMATION) && !(base.access & ACCESS_SYSTEM_SECURITY)) return ERROR_ACCESS_DENIED;
  return static_cast<LSTATUS>(RegistryStore::Read([&](const RegNode& top) -> DWORD {
    RegNode* node;
    if (DWORD e = BaseNode(top, base, &node)) return e;
    SecurityParts stored;
    if (DWORD e = KeySecurity(*node, &stored)) return e;
    SecurityParts parts;
    parts.control = stored.control;
    if (what & OWNER_SECURITY_INFORMATION) parts.owner = stored.owner;
    if (what & GROUP_SECURITY_INFORMATION) parts.group = stored.group;
    if (what & DACL_SECURITY_INFORMATION) {
      parts.dacl_present = stored.dacl_present;
      parts.dacl = stored.dacl;
    }
    std::vector<BYTE> block = MakeSelfRelative(parts);
    // The room is saved before *size is overwritten with the needed size, which happens on success
    // too. If the block takes 64 bytes and the caller has 20, it gets 64 and
    // ERROR_INSUFFICIENT_BUFFER; a null buffer gets the same answer whatever its size says.
    DWORD room = *size;
    *size = static_cast<DWORD>(block.size());
    if (descriptor == nullptr || room < block.size()) return ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(descriptor, block.data(), block.size());
    return 0;
  }));
}

// The descriptor is unpacked first, so a malformed one fails before the handle is looked at.
LSTATUS WINAPI RegSetKeySecurity(HKEY key, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor) {
  if (auto fault = CheckFault("RegSetKeySecurity")) return static_cast<LSTATUS>(*fault);
  SecurityParts wanted;
  if (!ReadSecurityDescriptor(descriptor, &wanted)) return ERROR_INVALID_PARAMETER;
  return static_cast<LSTATUS>(SetKeySecurity(key, what, wanted));
}

DWORD WINAPI SetSecurityInfo(HANDLE object, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID owner, PSID group,
                             PACL dacl, PACL sacl) {
  (void)sacl;
  if (auto fault = CheckFault("SetSecurityInfo")) return *fault;
  // Only keys, and only their owner and group: a DACL set here would have to
  // be carried down to the subkeys that inherit from it.
  if (type != SE_REGISTRY_KEY || (what & (DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION))) {
    return ERROR_CALL_NOT_IMPLEMENTED;
  }
  (void)dacl;
  // A part that is named but passed as a null pointer stays empty here, and SetKeySecurity then
  // refuses it as an invalid owner or primary group.
  SecurityParts wanted;
  if ((what & OWNER_SECURITY_INFORMATION) && owner != nullptr) {
    auto* sid = static_cast<const BYTE*>(owner);
    // Must come before GetLengthSid, whose result means nothing for an invalid SID.
    if (!IsValidSid(owner)) return ERROR_INVALID_SID;
    wanted.owner.assign(sid, sid + GetLengthSid(owner));
  }
  if ((what & GROUP_SECURITY_INFORMATION) && group != nullptr) {
    auto* sid = static_cast<const BYTE*>(group);
    if (!IsValidSid(group)) return ERROR_INVALID_SID;
    wanted.group.assign(sid, sid + GetLengthSid(group));
  }
  // The error is the return value; this function does not set the last error itself.
  return SetKeySecurity(static_cast<HKEY>(object), what, wanted);
}
