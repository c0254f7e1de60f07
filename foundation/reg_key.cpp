// The registry model over Windows::Registry, the free functions and the
// forced deletion of key trees.
#include "foundation/reg_key.h"

#include <vector>

#include "foundation/message_catalogue.h"
#include "foundation/registry_error.h"
#include "foundation/token_security.h"
#include "foundation/unicode_layer.h"

namespace Common {

namespace {

// Registry keys and values are addressed by path: an operation passes the full path to a shared
// Windows::Registry, which carries the root and the view bits. Results come back as an Error that
// tests true on failure. The ByPath functions open a key from the root and then use the same key
// and value methods, and the free delete functions turn a "not found" code into success.
// ForceDeleteRegKey works on raw Win32 handles instead: it takes ownership, rewrites the DACL,
// removes the children and puts the old security back if the key still stays.
const char16_t* Text(TextId id) { return CatalogueText(id); }

// The calls here each pass a tag of their own, which tells apart places that share a code:
// kRegValueNotFound comes from Read, OpenValue and DeleteValue. A new failure path needs a new
// tag.
Error RegistryError(LineTag tag, std::uint32_t code, TextId text, const std::u16string& path,
                    const std::u16string& name) {
  return Error(CreateRegistryErrorNode(tag, code, Text(text), path.c_str(), name.c_str()));
}

std::u16string JoinPath(const std::u16string& parent, const std::u16string& name) {
  if (parent.empty()) return name;
  if (parent.back() == u'\\') return parent + name;
  return parent + u"\\" + name;
}

// This is a real answer only once InitRegistryViewFlags has run; RegistryViewBits makes sure of
// that through g_view_flags_read.
bool g_xp_or_later = true;
bool g_view_flags_read = false;

}  // namespace

// --------------------------------------------------------------- views

void InitRegistryViewFlags() {
  DWORD version = GetVersion();
  // GetVersion packs the major version in the lowest byte and the minor in the next. A low word of
  // 0x0105 gives 5 and 1, which passes the test below; 0x0005 gives 5 and 0, which does not.
  DWORD major = version & 0xFF, minor = (version >> 8) & 0xFF;
  g_xp_or_later = major > 5 || (major == 5 && minor >= 1);
  g_view_flags_read = true;
}

DWORD RegistryViewBits(int view) {
  if (!g_view_flags_read) InitRegistryViewFlags();
  // Systems before 5.1 do not support the WOW64 access flags, so they get no bits whatever view is
  // asked for.
  if (!g_xp_or_later) return 0;
  switch (view) {
    case 1: return 0;
    case 3: return KEY_WOW64_32KEY;
    // The 64-bit view is also the result for a number that has no case of its own.
    default: return KEY_WOW64_64KEY;
  }
}

// --------------------------------------------------------------- values

Error WinRegValue::GetName(std::u16string& name) {
  name = name_;
  return Error();
}

// Asks for size and type first, then reads by the stored type, so the registry and not the caller
// decides which alternative of Data comes back. On an error return data keeps its former content.
Error WinRegValue::Read(Data& data, bool expand) {
  DWORD size = 0, type = REG_SZ;
  bool not_found = false;
  // Without a registry object the query is skipped and not_found stays false, so the caller sees
  // the size error and not "value not found".
  if (!registry_ || !registry_->QueryValueInfo(key_path_, name_.c_str(), &size, &type, &not_found)) {
    if (not_found) return RegistryError(0xBE12A001'00000001, kRegValueNotFound, TextId::RegistryValueNotFound, key_path_, name_);
    return RegistryError(0xBE12A001'00000002, kRegValueSizeFailed, TextId::RegistryValueSizeFailed, key_path_, name_);
  }
  switch (type) {
    case REG_SZ: {
      std::u16string text = registry_->QueryString(key_path_, name_.c_str(), u"");
      // One trailing null is dropped, because as part of the string it would make comparisons with
      // ordinary text fail.
      if (!text.empty() && text.back() == u'\0') text.pop_back();
      data = std::move(text);
      break;
    }
    case REG_EXPAND_SZ:
      // Unexpanded text keeps its %NAME% references, which a caller needs if it wants to write the
      // value back as it was.
      data = expand ? registry_->QueryExpandedString(key_path_, name_.c_str(), u"")
                    : registry_->QueryString(key_path_, name_.c_str(), u"");
      break;
    case REG_DWORD:
      data = static_cast<std::uint32_t>(registry_->QueryDword(key_path_, name_.c_str(), 0));
      break;
    case REG_MULTI_SZ: {
      std::vector<std::u16string> list;
      ListFromMultiString(registry_->QueryString(key_path_, name_.c_str(), u""), list);
      data = std::move(list);
      break;
    }
    case REG_QWORD: {
      std::uint64_t value = 0;
      DWORD read = 8, t = REG_BINARY;
      if (!registry_->QueryValue(key_path_, name_.c_str(), &value, &read, &t)) {
        return RegistryError(0xBE12A001'00000003, kRegReadQwordFailed, TextId::RegistryReadQwordFailed, key_path_, name_);
      }
      data = value;
      break;
    }
    // Types without a case above, REG_BINARY among them, come back as raw bytes. An empty value
    // skips the read and gives an empty vector.
    default: {
      std::vector<std::uint8_t> bytes(size, 0);
      if (size != 0) {
        DWORD got = registry_->QueryBinary(key_path_, name_.c_str(), bytes.data(), size);
        // The size comes from an earlier call, so a value changed in between can deliver another
        // length. That counts as a failed read, and no partly filled buffer reaches the caller.
        if (got != size) {
          return RegistryError(0xBE12A001'00000004, kRegReadBinaryFailed, TextId::RegistryReadBinaryFailed, key_path_, name_);
        }
      }
      data = std::move(bytes);
      break;
    }
  }
  return Error();
}

Error WinRegValue::Write(const Data& data, bool expand) {
  if (!registry_) {
    return RegistryError(0xBE12A001'00000005, kRegNotInitialized, TextId::RegistryNotInitialized, key_path_, name_);
  }
  const char16_t* name = name_.c_str();
  // The case numbers are positions in the Data variant: string, list, 32-bit number, 64-bit
  // number, bytes. Reordering the variant means reordering these cases, and a sixth alternative
  // would land in default, where std::get<4> throws.
  switch (data.index()) {
    case 0:
      // expand changes only the stored type; the text is passed on as given, with any %NAME%
      // references still in it.
      if (!registry_->SetString(key_path_, name, std::get<0>(data), expand ? REG_EXPAND_SZ : REG_SZ)) {
        return RegistryError(0xBE12A001'00000006, kRegWriteStringFailed, TextId::RegistryWriteStringFailed, key_path_, name_);
      }
      break;
    case 1: {
      std::u16string text;
      MultiStringFromList(std::get<1>(data), text);
      if (!registry_->SetString(key_path_, name, text, REG_MULTI_SZ)) {
        return RegistryError(0xBE12A001'00000007, kRegWriteMultiStringFailed, TextId::RegistryWriteMultiStringFailed,
                             key_path_, name_);
      }
      break;
    }
    case 2:
      if (!registry_->SetDword(key_path_, name, std::get<2>(data))) {
        return RegistryError(0xBE12A001'00000008, kRegWriteDwordFailed, TextId::RegistryWriteDwordFailed, key_path_, name_);
      }
      break;
    case 3: {
      std::uint64_t value = std::get<3>(data);
      if (!registry_->SetValue(key_path_, name, &value, 8, REG_QWORD)) {
        return RegistryError(0xBE12A001'00000009, kRegWriteQwordFailed, TextId::RegistryWriteQwordFailed, key_path_, name_);
      }
      break;
    }
    default: {
      const auto& bytes = std::get<4>(data);
      // An empty vector is written as a value of length zero, with a null pointer in place of
      // data().
      if (!registry_->SetValue(key_path_, name, bytes.empty() ? nullptr : bytes.data(),
                               static_cast<DWORD>(bytes.size()), REG_BINARY)) {
        return RegistryError(0xBE12A001'0000000A, kRegWriteBinaryFailed, TextId::RegistryWriteBinaryFailed, key_path_, name_);
      }
      break;
    }
  }
  return Error();
}

// --------------------------------------------------------------- keys

Error WinRegKey::GetName(std::u16string& name) {
  // The last backslash that is not the final character starts the name.
  std::size_t slash = path_.size() >= 2 ? path_.rfind(u'\\', path_.size() - 2) : std::u16string::npos;
  // A path without a separator, the empty root path included, is its own name. Otherwise the text
  // after the separator is taken, so A\B gives B.
  name = slash == std::u16string::npos ? path_ : path_.substr(slash + 1);
  return Error();
}

// Tests whether the key can be opened with the wanted access and, if so, makes an object for its
// path. A missing key is created only when create is set and read_only is not. key is assigned
// only on success.
Error WinRegKey::Open(const std::shared_ptr<Windows::Registry>& registry, const std::u16string& parent,
                      const std::u16string& name, bool read_only, bool create, DWORD view_bits,
                      std::unique_ptr<WinRegKey>& key) {
  std::u16string full = JoinPath(parent, name);
  // The empty path is the root itself, which is taken as present and gets no trial open.
  if (full.empty()) {
    key = std::make_unique<WinRegKey>(registry, full, read_only, view_bits);
    return Error();
  }
  LONG open_error = 0;
  if (registry->CanOpenKey(full, 0, read_only, &open_error)) {
    key = std::make_unique<WinRegKey>(registry, full, read_only, view_bits);
    return Error();
  }
  // Any failed open leads here, not only a missing key. If creation fails too, the cause reported
  // is the one from the creation, and open_error is dropped.
  if (!read_only && create) {
    LONG create_error = 0;
    if (registry->CreateKey(full, 0, nullptr, &create_error)) {
      key = std::make_unique<WinRegKey>(registry, full, false, view_bits);
      return Error();
    }
    Error e(0xBE12A001'0000000B, kRegCreateSubKeyFailed, Text(TextId::RegistryCreateSubkeyFailed));
    e.AddWin32Cause(create_error);
    return e;
  }
  // A missing key needs this code of its own: RegValueExists and DeleteRegValueByPath treat it as
  // a normal outcome and pass every other failure on.
  if (open_error == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) {
    return Error(0xBE12A001'0000000C, kRegSubKeyNotFound, Text(TextId::RegistrySubkeyNotFound));
  }
  Error e(0xBE12A001'0000000D, kRegCreateSubKeyFailed, Text(TextId::RegistryCreateSubkeyFailed));
  e.AddWin32Cause(open_error);
  return e;
}

Error WinRegKey::GetValueIterator(std::unique_ptr<RegKey::ValueIterator>& iterator) {
  iterator = std::make_unique<ValueIterator>(registry_, path_);
  return Error();
}

Error WinRegKey::GetSubKeyIterator(std::unique_ptr<RegKey::KeyIterator>& iterator) {
  // The access mode and view go along, so subkeys reached by iteration are opened the same way as
  // this key.
  iterator = std::make_unique<KeyIterator>(registry_, path_, read_only_, view_bits_);
  return Error();
}

// Makes the object without asking the registry, so it also works for a value that is yet to be
// written. OpenValue is the one that requires the value to exist.
Error WinRegKey::GetValue(const std::u16string& name, std::unique_ptr<RegValue>& value) {
  value = std::make_unique<WinRegValue>(registry_, path_, name);
  return Error();
}

Error WinRegKey::OpenValue(const std::u16string& name, std::unique_ptr<RegValue>& value) {
  DWORD size = 0, type = REG_SZ;
  bool not_found = false;
  // Only the outcome of this query matters; size and type are thrown away, and Read asks for them
  // again.
  if (!registry_->QueryValueInfo(path_, name.c_str(), &size, &type, &not_found)) {
    if (not_found) return RegistryError(0xBE12A001'0000000E, kRegValueNotFound, TextId::RegistryValueNotFound, path_, name);
    return RegistryError(0xBE12A001'0000000F, kRegValueSizeFailed, TextId::RegistryValueSizeFailed, path_, name);
  }
  value = std::make_unique<WinRegValue>(registry_, path_, name);
  return Error();
}

Error WinRegKey::DeleteValue(const std::u16string& name) {
  bool not_found = false;
  if (registry_->DeleteValue(path_, name.c_str(), &not_found)) return Error();
  if (not_found) return RegistryError(0xBE12A001'00000010, kRegValueNotFound, TextId::RegistryValueNotFound, path_, name);
  return RegistryError(0xBE12A001'00000011, kRegDeleteValueFailed, TextId::RegistryDeleteValueFailed, path_, name);
}

// Open never creates for a read-only key, so under one this call can only open an existing subkey
// and reports a missing one as not found.
Error WinRegKey::CreateSubKey(const std::u16string& name, std::unique_ptr<RegKey>& key) {
  std::unique_ptr<WinRegKey> sub;
  Error e = Open(registry_, path_, name, read_only_, true, view_bits_, sub);
  // An Error tests true when it holds a failure, so the caller's key is replaced only on success.
  if (!e) key = std::move(sub);
  return e;
}

Error WinRegKey::OpenSubKey(const std::u16string& name, std::unique_ptr<RegKey>& key) {
  std::unique_ptr<WinRegKey> sub;
  Error e = Open(registry_, path_, name, read_only_, false, view_bits_, sub);
  if (!e) key = std::move(sub);
  return e;
}

Error WinRegKey::DeleteSubKey(const std::u16string& name) {
  bool not_found = false;
  if (registry_->DeleteKeyTree(JoinPath(path_, name), &not_found)) return Error();
  if (not_found) return RegistryError(0xBE12A001'00000012, kRegSubKeyNotFound, TextId::RegistrySubkeyNotFound, path_, name);
  return RegistryError(0xBE12A001'00000013, kRegDeleteSubKeyFailed, TextId::RegistryDeleteSubkeyFailed, path_, name);
}

// access reaches ForceDeleteRegKey just as the caller gives it. view_bits_ is not added, so a
// caller that needs a certain view must put its WOW64 flag into access.
Error WinRegKey::ForceDeleteSubKey(const std::u16string& name, DWORD access) {
  LONG rc = ForceDeleteRegKey(registry_->root(), JoinPath(path_, name).c_str(), access);
  if (rc == 0) return Error();
  Error e = RegistryError(0xBE12A001'00000014, kRegForceDeleteFailed, TextId::RegistryDeleteSubkeyFailed, path_, name);
  e.AddWin32Cause(rc);
  return e;
}

// --------------------------------------------------------------- iterators

WinRegKey::ValueIterator::ValueIterator(std::shared_ptr<Windows::Registry> registry, std::u16string path)
    : registry_(std::move(registry)), path_(std::move(path)) {
  // The handle stays open for the life of the iterator. If the open fails, the null handle makes
  // HasMore false, so an unreadable key looks like one without values.
  if (Windows::GetLayer()->RegOpenKeyExW(registry_->root(), path_.c_str(), 0,
                                         registry_->view_bits() | KEY_QUERY_VALUE, &key_) != ERROR_SUCCESS) {
    key_ = nullptr;
  }
}

WinRegKey::ValueIterator::~ValueIterator() {
  if (key_ != nullptr) RegCloseKey(key_);
}

bool WinRegKey::ValueIterator::HasMore() {
  DWORD count = 0;
  // The count is read afresh on each call, so values added or deleted during the walk move its
  // end. The ANSI function will do, since no text is asked for.
  if (key_ == nullptr || RegQueryInfoKeyA(key_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                                          nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  return index_ < count;
}

std::unique_ptr<WinRegValue> WinRegKey::ValueIterator::CurrentWin() {
  if (key_ == nullptr) return nullptr;
  std::vector<WCHAR> name(4096);
  // size goes in as the room in the buffer and comes back as the length of the name without its
  // null, which is why the string below is built from both.
  DWORD size = static_cast<DWORD>(name.size());
  if (Windows::GetLayer()->RegEnumValueW(key_, index_, name.data(), &size, nullptr, nullptr, nullptr, nullptr) !=
      ERROR_SUCCESS) {
    return nullptr;
  }
  return std::make_unique<WinRegValue>(registry_, path_, std::u16string(name.data(), size));
}

std::unique_ptr<RegValue> WinRegKey::ValueIterator::Current() { return CurrentWin(); }

// Unlike ValueIterator, this one opens the key for each call and closes it before returning, so no
// handle is held between steps.
bool WinRegKey::KeyIterator::HasMore() {
  HKEY key = nullptr;
  if (Windows::GetLayer()->RegOpenKeyExW(registry_->root(), path_.c_str(), 0, registry_->view_bits() | KEY_READ,
                                         &key) != ERROR_SUCCESS) {
    return false;
  }
  DWORD count = 0;
  LONG rc = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && index_ < count;
}

std::unique_ptr<WinRegKey> WinRegKey::KeyIterator::CurrentWin() {
  HKEY key = nullptr;
  if (Windows::GetLayer()->RegOpenKeyExW(registry_->root(), path_.c_str(), 0, registry_->view_bits() | KEY_READ,
                                         &key) != ERROR_SUCCESS) {
    return nullptr;
  }
  std::vector<WCHAR> name(4096);
  DWORD size = static_cast<DWORD>(name.size());
  LONG rc = Windows::GetLayer()->RegEnumKeyExW(key, index_, name.data(), &size, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return nullptr;
  std::unique_ptr<WinRegKey> sub;
  // The result can be null even after HasMore returned true, for instance when the child has gone
  // or refuses the access asked for. Callers must test the pointer.
  if (WinRegKey::Open(registry_, path_, std::u16string(name.data(), size), read_only_, false, view_bits_, sub)) {
    return nullptr;
  }
  return sub;
}

std::unique_ptr<RegKey> WinRegKey::KeyIterator::Current() { return CurrentWin(); }

// --------------------------------------------------------------- free functions

Error OpenRegKey(std::unique_ptr<RegKey>& key, HKEY root, const char16_t* path, bool read_only, int view) {
  DWORD bits = RegistryViewBits(view);
  auto registry = std::make_shared<Windows::Registry>(root, bits);
  std::unique_ptr<WinRegKey> opened;
  // A null path is treated like an empty one, which makes Open return the root key.
  Error e = WinRegKey::Open(registry, u"", path == nullptr ? u"" : path, read_only, false, bits, opened);
  if (!e) key = std::move(opened);
  return e;
}

Error OpenRegRootKey(std::unique_ptr<RegKey>& key, HKEY root, bool read_only, int view) {
  DWORD bits = RegistryViewBits(view);
  key = std::make_unique<WinRegKey>(std::make_shared<Windows::Registry>(root, bits), u"", read_only, bits);
  return Error();
}

Error OpenRegKeyByPath(HKEY root, const std::u16string& path, std::unique_ptr<RegKey>& key, bool read_only,
                       int view) {
  std::unique_ptr<RegKey> top;
  // The result needs no check: OpenRegRootKey does no trial open, sets top and returns an empty
  // Error.
  OpenRegRootKey(top, root, read_only, view);
  return top->OpenSubKey(path, key);
}

Error CreateRegKeyByPath(HKEY root, const std::u16string& path, std::unique_ptr<RegKey>& key, int view) {
  std::unique_ptr<RegKey> top;
  OpenRegRootKey(top, root, false, view);
  return top->CreateSubKey(path, key);
}

Error DeleteRegKeyByPath(HKEY root, const std::u16string& path, int view) {
  std::unique_ptr<RegKey> top;
  OpenRegRootKey(top, root, false, view);
  Error e = top->DeleteSubKey(path);
  // The goal is that the key is gone, so a key that was never there counts as success. Other
  // failures are passed on.
  if (e.GetCode() == kRegSubKeyNotFound) return Error();
  return e;
}

Error DeleteRegValue(RegKey& key, const std::u16string& name) {
  Error e = key.DeleteValue(name);
  if (e.GetCode() == kRegValueNotFound) return Error();
  return e;
}

Error DeleteRegValueByPath(HKEY root, const std::u16string& path, const std::u16string& name, int view) {
  std::unique_ptr<RegKey> key;
  Error e = OpenRegKeyByPath(root, path, key, false, view);
  // Without the key there can be no value in it, so there is nothing left to delete.
  if (e.GetCode() == kRegSubKeyNotFound) return Error();
  if (e) return e;
  return DeleteRegValue(*key, name);
}

Error RegValueExists(HKEY root, const std::u16string& path, const std::u16string& name, bool& exists, int view) {
  // Set first, so that each early return below leaves false behind. A missing key or value gives
  // false with no error; a failure of another kind gives false with an error.
  exists = false;
  std::unique_ptr<RegKey> key;
  Error e = OpenRegKeyByPath(root, path, key, true, view);
  if (e.GetCode() == kRegSubKeyNotFound) return Error();
  if (e) return e;
  std::unique_ptr<RegValue> value;
  e = key->OpenValue(name, value);
  if (e.GetCode() == kRegValueNotFound) return Error();
  if (e) return e;
  exists = true;
  return Error();
}

Error ReadRegValue(RegKey& key, const std::u16string& name, RegValue::Data& data) {
  std::unique_ptr<RegValue> value;
  Error e = key.OpenValue(name, value);
  if (e) return e;
  // Reads without expansion, so a REG_EXPAND_SZ value comes back with its references as stored.
  return value->Read(data, false);
}

Error ReadRegValueByPath(HKEY root, const std::u16string& path, const std::u16string& name, RegValue::Data& data,
                         int view) {
  std::unique_ptr<RegKey> key;
  Error e = OpenRegKeyByPath(root, path, key, true, view);
  if (e) return e;
  return ReadRegValue(*key, name, data);
}

Error WriteRegValue(RegKey& key, const std::u16string& name, const RegValue::Data& data) {
  std::unique_ptr<RegValue> value;
  // GetValue and not OpenValue, because the value may not exist before its first write.
  Error e = key.GetValue(name, value);
  if (e) return e;
  return value->Write(data, false);
}

Error WriteRegValueByPath(HKEY root, const std::u16string& path, const std::u16string& name,
                          const RegValue::Data& data, int view) {
  std::unique_ptr<RegKey> key;
  // Creates the key if it is missing, so a write to a new path succeeds where the matching read
  // would report that the key was not found.
  Error e = CreateRegKeyByPath(root, path, key, view);
  if (e) return e;
  return WriteRegValue(*key, name, data);
}

// Ends each string with a null of its own: the list a, bc becomes a\0bc\0. No further null for the
// end of the list is appended here.
void MultiStringFromList(const std::vector<std::u16string>& list, std::u16string& text) {
  text.clear();
  for (const auto& s : list) {
    text += s;
    text.push_back(u'\0');
  }
}

// Splits at nulls and stops at the first empty string, which marks the end of a multi-string:
// a\0bc\0\0 gives a and bc, and anything after the double null is ignored.
void ListFromMultiString(const std::u16string& text, std::vector<std::u16string>& list) {
  list.clear();
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find(u'\0', pos);
    // The last string may lack its null; it then runs to the end of the text.
    if (end == std::u16string::npos) end = text.size();
    if (end == pos) break;
    list.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
}

// --------------------------------------------------------------- deletion

namespace {

using DeleteKeyEx = LONG(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD);

// RegDeleteKeyExW is looked up at run time because older systems do not export it, and a direct
// import would keep the program from loading there. The lookup runs once, and a null result is
// remembered too.
DeleteKeyEx BoundDeleteKeyEx() {
  static DeleteKeyEx bound = [] {
    HMODULE advapi = GetModuleHandleA("advapi32.dll");
    return advapi == nullptr ? nullptr
                             : platform::ExportAs<DeleteKeyEx>(GetProcAddress(advapi, "RegDeleteKeyExW"));
  }();
  return bound;
}

// Enables a privilege for a scope and puts the token's privilege state back
// exactly as it was when the scope ends.
class PrivilegeScope {
 public:
  explicit PrivilegeScope(const char16_t* name) {
    // A thread that impersonates has its own token, and that is the one that counts for its access
    // checks. The process token is used only when the thread token cannot be opened.
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, TRUE, &token_) &&
        !OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token_)) {
      token_ = nullptr;
      return;
    }
    TOKEN_PRIVILEGES wanted{};
    wanted.PrivilegeCount = 1;
    wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // On this return token_ is already open; the destructor still closes it, and adjusted_ being
    // false keeps it from restoring anything.
    if (!LookupPrivilegeValueW(nullptr, name, &wanted.Privileges[0].Luid)) return;
    DWORD size = sizeof previous_;
    // AdjustTokenPrivileges returns nonzero even when the token lacks the privilege, so only
    // GetLastError tells whether it was really enabled.
    adjusted_ = AdjustTokenPrivileges(token_, FALSE, &wanted, sizeof previous_, &previous_, &size) != 0 &&
                GetLastError() == ERROR_SUCCESS;
  }
  ~PrivilegeScope() {
    // The previous state names the privilege only when the call changed it.
    if (adjusted_ && previous_.PrivilegeCount > 0) {
      AdjustTokenPrivileges(token_, FALSE, &previous_, 0, nullptr, nullptr);
    }
    if (token_ != nullptr) CloseHandle(token_);
  }
  // A copy would restore the privilege and close the same token handle a second time.
  PrivilegeScope(const PrivilegeScope&) = delete;
  PrivilegeScope& operator=(const PrivilegeScope&) = delete;

 private:
  HANDLE token_ = nullptr;
  // Has room for one privilege, which is enough because the constructor changes just one.
  TOKEN_PRIVILEGES previous_{};
  bool adjusted_ = false;
};

// The user SID of the effective token, in a buffer of its own.
std::vector<BYTE> CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) &&
      !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return {};
  }
  DWORD needed = 0;
  // This first call is meant to fail; it only fills in the size needed.
  GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  std::vector<BYTE> sid;
  if (needed > 0 && GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed)) {
    // User.Sid points into buffer, which ends with this function, so the bytes of the SID are
    // copied out. An empty result means that the user could not be found.
    PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    auto* bytes = static_cast<BYTE*>(user);
    sid.assign(bytes, bytes + GetLengthSid(user));
  }
  CloseHandle(token);
  return sid;
}

// The key's owner and DACL as they were before the forced deletion, put back
// when the deletion fails in the end. A DACL that denies the user reading it
// is read by the backup privilege.
class SecuritySnapshot {
 public:
  SecuritySnapshot(HKEY root, const char16_t* path, DWORD access) {
    HKEY key = nullptr;
    if (Windows::GetLayer()->RegOpenKeyExW(root, path, 0, access | READ_CONTROL, &key) != ERROR_SUCCESS) {
      PrivilegeScope backup(u"SeBackupPrivilege");
      if (Windows::GetLayer()->RegOpenKeyExW(root, path, REG_OPTION_BACKUP_RESTORE, access | READ_CONTROL, &key) !=
          ERROR_SUCCESS) {
        return;
      }
    }
    DWORD size = 0;
    // The call without a buffer asks for the size, so "insufficient buffer" is the expected
    // answer. If either step fails, descriptor_ stays empty and Restore does nothing.
    if (RegGetKeySecurity(key, kWhat, nullptr, &size) == static_cast<LONG>(ERROR_INSUFFICIENT_BUFFER) && size > 0) {
      descriptor_.resize(size);
      if (RegGetKeySecurity(key, kWhat, descriptor_.data(), &size) != ERROR_SUCCESS) descriptor_.clear();
    }
    RegCloseKey(key);
  }
  // Giving the key back to an owner other than the user needs the restore
  // privilege; when ownership was never taken, the DACL alone goes back.
  void Restore(HKEY root, const char16_t* path, DWORD access) {
    if (descriptor_.empty()) return;
    // Both privileges must be on before the key is opened: the first lets the open with
    // WRITE_OWNER through where the DACL refuses it, the second allows an owner other than the
    // user to be set.
    PrivilegeScope take_ownership(u"SeTakeOwnershipPrivilege");
    PrivilegeScope restore(u"SeRestorePrivilege");
    HKEY key = nullptr;
    if (Windows::GetLayer()->RegOpenKeyExW(root, path, 0, access | WRITE_OWNER | WRITE_DAC, &key) == ERROR_SUCCESS) {
      RegSetKeySecurity(key, kWhat, descriptor_.data());
    } else if (Windows::GetLayer()->RegOpenKeyExW(root, path, 0, access | WRITE_DAC, &key) == ERROR_SUCCESS) {
      RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor_.data());
    } else {
      return;
    }
    RegCloseKey(key);
  }

 private:
  // The same mask serves for reading and for writing back. The SACL is left out, as it needs a
  // further privilege and the forced deletion does not change it.
  static constexpr SECURITY_INFORMATION kWhat = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  std::vector<BYTE> descriptor_;
};

}  // namespace

LONG RegDeleteKeyView(HKEY root, const char16_t* path, DWORD view_bits) {
  if (DeleteKeyEx f = BoundDeleteKeyEx()) return f(root, path, view_bits, 0);
  // The older function takes no view, so view_bits has no effect on this path.
  return Windows::GetLayer()->RegDeleteKeyW(root, path);
}

// Tries the mildest means first: a plain delete, then a delete after taking ownership and granting
// the user access, then the same once the children are gone. Returns 0 or a Win32 error code.
// access carries the view flag and is combined with the rights needed at each open.
LONG ForceDeleteRegKey(HKEY root, const char16_t* path, DWORD access) {
  // The high bit marks the Windows 9x family, which has no key security to change.
  if (GetVersion() & 0x80000000u) return Windows::GetLayer()->RegDeleteKeyW(root, path);
  if (RegDeleteKeyView(root, path, access) == ERROR_SUCCESS) return 0;

  // Must come before the owner is changed, or the snapshot would record the new owner as the old
  // one.
  SecuritySnapshot before(root, path, access);
  {
    // The privilege is needed only to open the key for WRITE_OWNER and set the owner. Afterwards
    // the user, as owner, may rewrite the DACL without it, so the scope ends here.
    PrivilegeScope privilege(u"SeTakeOwnershipPrivilege");
    HKEY key = nullptr;
    if (Windows::GetLayer()->RegOpenKeyExW(root, path, 0, access | WRITE_OWNER, &key) == ERROR_SUCCESS) {
      std::vector<BYTE> user = CurrentUserSid();
      if (!user.empty()) {
        SetSecurityInfo(key, SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION, user.data(), nullptr, nullptr, nullptr);
      }
      RegCloseKey(key);
    }
  }
  HKEY key = nullptr;
  LONG rc = Windows::GetLayer()->RegOpenKeyExW(root, path, 0, access | WRITE_DAC, &key);
  if (rc != ERROR_SUCCESS) {
    // The owner may have changed already although the DACL could not be opened, so the old state
    // is put back here too.
    before.Restore(root, path, access);
    return rc;
  }
  SecurityDescriptorHolder holder;
  const SecurityEntry entries[] = {{u"!CurUser", KEY_ALL_ACCESS, CONTAINER_INHERIT_ACE}, {nullptr, 0, 0}};
  // A failure here is not final; the next delete shows whether the rights are sufficient.
  if (BuildSecurityDescriptor(holder, entries) == 0 && holder.attributes.lpSecurityDescriptor != nullptr) {
    RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, holder.attributes.lpSecurityDescriptor);
  }
  RegCloseKey(key);
  // A key without children goes now. One with subkeys still fails, because RegDeleteKeyExW removes
  // only keys that have none.
  if (RegDeleteKeyView(root, path, access) == ERROR_SUCCESS) return 0;

  rc = Windows::GetLayer()->RegOpenKeyExW(root, path, 0, access | DELETE | KEY_ENUMERATE_SUB_KEYS, &key);
  if (rc != ERROR_SUCCESS) {
    before.Restore(root, path, access);
    return rc;
  }
  // After a child goes the indexes shift, so the walk starts again at 0; a
  // child that stays is passed over, so each is tried once.
  DWORD index = 0;
  while (true) {
    // Key names have at most 255 characters, so 256 leaves room for the null.
    WCHAR name[256];
    DWORD size = 256;
    LONG e = Windows::GetLayer()->RegEnumKeyExW(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (e == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) break;
    if (e != ERROR_SUCCESS) {
      ++index;
      continue;
    }
    // The child's name is relative to the open key, so that handle serves as the root one level
    // down. Each level takes its own snapshot and restores its own key on failure.
    if (ForceDeleteRegKey(key, std::u16string(name, size).c_str(), access) == 0) {
      index = 0;
    } else {
      ++index;
    }
  }
  // A deleted key disappears only when its last handle is closed, so this one is closed before the
  // final delete.
  RegCloseKey(key);
  rc = RegDeleteKeyView(root, path, access);
  // This puts back the owner and DACL of this key alone; children deleted by then stay deleted.
  if (rc != ERROR_SUCCESS) before.Restore(root, path, access);
  return rc;
}

}  // namespace Common
