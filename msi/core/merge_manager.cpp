// The merge-module automation object's late-bound calls, its registration
// from the system folder, and its errors read back as records.
#include "msi/core/merge_manager.h"

#include <cstdio>
#include <string>
#include <utility>

#include "foundation/unicode_layer.h"
#include "platform/base/utf.h"
#include "platform/com/activation.h"
#include "platform/com/bstr.h"
#include "platform/com/oleauto.h"
#include "platform/com/prog_id.h"
#include "platform/com/variant.h"
#include "platform/win32/modules/shell_folders.h"
#include "platform/win32/modules/system_modules.h"

namespace Msi {

namespace {

// Drives the merge-module automation object by member name through IDispatch and copies its error
// collection into MergeError values. The MergeManagerImpl constructor looks the class up,
// registers mergemod.dll if it has to, and sets initialized_ once the object exists. Each
// operation packs its arguments as VARIANTs for Objects::Invoke, which picks the object to call
// and frees the arguments. When a call fails, CollectErrors refills errors_, from which
// MergeManager::Error serves single entries. Failures are printed to standard output and returned
// as false.
constexpr char16_t kProgId[] = u"Msm.Merge2.1";
constexpr char16_t kLibrary[] = u"mergemod.dll";
constexpr DWORD kLocaleSystemDefault = 0x0800;
// In-process, local or remote server.
constexpr DWORD kServerContexts = 0x15;
constexpr HRESULT kRegistryWriteFailed = static_cast<HRESULT>(0x80040151u);
// The lookup result for a ProgID that has no registered class; it is the one failure the
// constructor tries to repair.
constexpr HRESULT kClassNotRegistered = static_cast<HRESULT>(0x800401F3u);
// The interface id IDispatch's calls take and ignore.
constexpr IID kIidNull = {};

// The members, by number; the number also says which object is called.
enum Member {
  // The order matters twice: the number is the index into kMemberNames, and Target compares it
  // with kErrors and kErrorsItem. A new member belongs in its object's group, with its name at the
  // same place in the table.
  kOpenDatabase,
  kCloseDatabase,
  kOpenModule,
  kCloseModule,
  kMerge,
  kErrors,
  kErrorsCount,
  kErrorsItem,
  kDatabaseTable,
  kDatabaseKeys,
  kLanguage,
  kModuleTable,
  kModuleKeys,
  kType,
  kPath,
  kErrorItem,
  kStringsCount,
  kStringsItem,
};
// Count and Item recur because the same name is asked of different objects, each under its own
// number.
const char16_t* const kMemberNames[] = {
    u"OpenDatabase", u"CloseDatabase", u"OpenModule", u"CloseModule", u"Merge",      u"Errors",
    u"Count",        u"Item",          u"DatabaseTable", u"DatabaseKeys", u"Language", u"ModuleTable",
    u"ModuleKeys",   u"Type",          u"Path",       u"Item",        u"Count",      u"Item",
};
// Catches a missing or extra name, but not two names in the wrong order.
static_assert(std::size(kMemberNames) == kStringsItem + 1);

// Entry n - 1 names error type n: type 1 is the first entry, type 14 the last.
const char16_t* const kErrorTypeNames[] = {
    u"LANGUAGE_USUPPORTED",   u"LANGUAGE_FAILED",     u"EXCLUSION",         u"TABLE_MERGE",
    u"RESEQUENCE_MERGE",      u"FILE_CREATE",         u"DIR_CREATE",        u"FEATURE_REQUIRED",
    u"BAD_NULL_SUBSTITUTION", u"BAD_SUBSTITUTION_TYPE", u"MISSING_CONFIG_ITEM", u"BAD_NULL_RESPONCE",
    u"DATA_REQUEST_FAILED",   u"PLATFORM_MISMATHCED",
};

using platform::com::ComPtr;

// A VARIANT that clears itself.
struct Value {
  VARIANT v;
  Value() { VariantInit(&v); }
  ~Value() { VariantClear(&v); }
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  // Overwrites out without clearing it, so out must not own anything yet. The new string belongs
  // to the caller, which here hands it on to Invoke to be freed.
  static void Text(VARIANT* out, const std::u16string& text) {
    VariantInit(out);
    out->vt = VT_BSTR;
    out->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  }
};

// A value that is not a string, or a null string, reads as empty text. The stored length is used,
// so embedded zeros survive.
std::u16string TextOf(const VARIANT& v) {
  if (v.vt != VT_BSTR || v.bstrVal == nullptr) return {};
  return std::u16string(v.bstrVal, SysStringLen(v.bstrVal));
}

std::u16string Decimal(long value) { return platform::ToUtf16(std::to_string(value)); }

// A value as a 32-bit number; false when it is none.
bool AsLong(const VARIANT& value, long* number) {
  // Converting into a separate value leaves the source as it was; on failure *number is not
  // touched.
  Value converted;
  if (FAILED(VariantChangeType(&converted.v, &value, 0, VT_I4))) return false;
  *number = converted.v.lVal;
  return true;
}

}  // namespace

void PrintMergeMessage(const std::u16string& text) {
  const std::string line = platform::ToUtf8(text);
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

// The text is built on the first call and kept in text_, so fields changed after that no longer
// show in it.
const std::u16string& MergeError::Text() {
  if (text_) return *text_;
  std::u16string text;
  // Type 0 gives no Type line, type 3 prints EXCLUSION, and a number past the table, such as 20,
  // prints as digits.
  if (type >= 1) {
    const std::u16string name = type <= std::size(kErrorTypeNames) ? kErrorTypeNames[type - 1] : Decimal(static_cast<long>(type));
    text += u" Type = " + name + u"\n";
  }
  if (!database_table.empty()) text += u" DatabaseTable = " + database_table + u"\n";
  if (!module_table.empty()) text += u" ModuleTable = " + module_table + u"\n";
  text += u" Language = " + Decimal(language) + u"\n";
  if (!path.empty()) text += u" Path = " + path + u"\n";
  text_ = std::move(text);
  return *text_;
}

// Holds the objects the calls go to. merge is set once by the constructor; errors, error and
// strings are the ones CollectErrors is reading at the moment and are replaced as it moves on.
struct MergeManagerImpl::Objects {
  ComPtr<IDispatch> merge;
  ComPtr<IDispatch> errors;
  ComPtr<IDispatch> error;
  ComPtr<IDispatch> strings;

  // For example, kErrorsCount goes to the error collection, kPath to the current error and
  // kStringsItem to the current key list. The result is null until that object has been fetched.
  IDispatch* Target(int member) const {
    if (member <= kErrors) return merge.Get();
    if (member <= kErrorsItem) return errors.Get();
    if (member == kStringsCount || member == kStringsItem) return strings.Get();
    return error.Get();
  }

  // One call; `flags` DISPATCH_METHOD, DISPATCH_PROPERTYGET or both. The
  // arguments are given first to last.
  bool Invoke(int member, WORD flags, std::vector<VARIANT> args, VARIANT* result, bool initialized) {
    // True only for a pure property read; a call with both flags gets the method wording in its
    // messages.
    const bool property = flags == DISPATCH_PROPERTYGET;
    if (!initialized) {
      PrintMergeMessage(property ? u"MSI Merge Module error: Unable to InvokeProperty. MergeManager has not initialized\n"
                                 : u"MSI Merge Module error: Unable to Invoke. MergeManager has not initialized\n");
      // Invoke owns the arguments on every path, so callers never clear them, not even after a
      // false result.
      for (VARIANT& a : args) VariantClear(&a);
      return false;
    }
    IDispatch* target = Target(member);
    LPOLESTR name = const_cast<LPOLESTR>(kMemberNames[member]);
    DISPID id = DISPID_UNKNOWN;
    // The name is looked up on every call, because the same name may have a different id on each
    // object.
    if (target == nullptr || FAILED(target->GetIDsOfNames(kIidNull, &name, 1, kLocaleSystemDefault, &id))) {
      PrintMergeMessage(property ? u"MSI Merge Module error: Unable to GetIDsOfNames with parameter " +
                                       std::u16string(kMemberNames[member]) + u"\n"
                                 : u"MSI Merge Module : unable to GetIDsOfNames. Disp method : " +
                                       std::u16string(kMemberNames[member]) + u"\n");
      for (VARIANT& a : args) VariantClear(&a);
      return false;
    }
    // IDispatch takes the arguments last one first.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params = {reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    // No exception details are requested: only the HRESULT decides, and the operations fetch the
    // details through CollectErrors.
    const HRESULT hr = target->Invoke(id, kIidNull, kLocaleSystemDefault, flags, &params, result, nullptr, nullptr);
    // The copies in args and reversed share the same string pointers, so only one of the two
    // vectors may be cleared.
    for (VARIANT& a : reversed) VariantClear(&a);
    return SUCCEEDED(hr);
  }
};

namespace {

// Registers the merge object from the system folder's mergemod.dll.
bool RegisterMergeLibrary() {
  WCHAR folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_SYSTEM, nullptr, 0, folder))) {
    PrintMergeMessage(u"MSI Merge Module error: unable to locate WindowsSystem folder\n");
    return false;
  }
  // Only the system's own copy: a library of that name elsewhere (the
  // current folder) is never taken.
  const std::u16string path = std::u16string(folder) + u"\\" + kLibrary;
  HMODULE library = Windows::GetLayer()->LoadLibraryW(path.c_str());
  if (library == nullptr) return false;
  // Null when the library does not export the function, which then counts as not registered.
  auto registration = reinterpret_cast<DllRegisterServerFunction>(GetProcAddress(library, "DllRegisterServer"));
  const bool registered = registration != nullptr && registration() == S_OK;
  // The library is needed only while it registers itself; COM loads it again when the object is
  // created.
  FreeLibrary(library);
  return registered;
}

}  // namespace

// A failure at any step prints a message and leaves initialized_ false, so the manager still
// exists but its operations return false.
MergeManagerImpl::MergeManagerImpl() : objects_(std::make_unique<Objects>()) {
  CLSID clsid = {};
  HRESULT hr = CLSIDFromProgID(kProgId, &clsid);
  if (hr == kRegistryWriteFailed) {
    PrintMergeMessage(u"MSI Merge Module error: Unable to write the registry\n");
    return;
  }
  if (hr == kClassNotRegistered) {
    if (!RegisterMergeLibrary()) {
      PrintMergeMessage(u"MSI Merge Module error: Unable to register mergemod.dll\n");
      return;
    }
    // The first lookup gave no class id, so it has to be repeated once the library is registered.
    hr = CLSIDFromProgID(kProgId, &clsid);
    if (FAILED(hr)) {
      PrintMergeMessage(u"MSI Merge Module error: Unable to CLSIDFromProgID with parameter " + std::u16string(kProgId) +
                        u"\n");
      return;
    }
  }
  if (FAILED(CoCreateInstance(clsid, nullptr, kServerContexts, IID_IDispatch, objects_->merge.PutVoid()))) {
    PrintMergeMessage(u"MSI Merge Module error: Unable to create instance of the MsmMerge COM object\n");
    return;
  }
  initialized_ = true;
}

// Defined here, where Objects is a complete type, as the unique_ptr needs that to delete it.
MergeManagerImpl::~MergeManagerImpl() = default;

bool MergeManagerImpl::OpenDatabase(const std::u16string& path) {
  if (!initialized_) {
    PrintMergeMessage(u"MSI Merge Module error: Unable to OpenDatabase. MergeManager has not initialized.\n");
    return false;
  }
  std::vector<VARIANT> args(1);
  Value::Text(&args[0], path);
  // The errors are collected straight after the failed call, while the automation object still
  // holds the ones that belong to it.
  if (objects_->Invoke(kOpenDatabase, DISPATCH_METHOD, std::move(args), nullptr, initialized_)) return true;
  CollectErrors();
  return false;
}

bool MergeManagerImpl::OpenModule(const std::u16string& path, std::uint16_t language) {
  if (!initialized_) {
    PrintMergeMessage(u"MSI Merge Module error: Unable to OpenModule. MergeManager has not initialized.\n");
    return false;
  }
  std::vector<VARIANT> args(2);
  Value::Text(&args[0], path);
  VariantInit(&args[1]);
  args[1].vt = VT_I2;
  // The automation type is signed, so the cast keeps the 16 bits rather than the value: 0x0409
  // stays 1033, while 0x8000 travels as -32768.
  args[1].iVal = static_cast<SHORT>(language);
  if (objects_->Invoke(kOpenModule, DISPATCH_METHOD, std::move(args), nullptr, initialized_)) return true;
  CollectErrors();
  return false;
}

bool MergeManagerImpl::Merge(const std::u16string& feature, const std::u16string& redirect_directory) {
  if (!initialized_) PrintMergeMessage(u"MSI Merge Module error: Unable to Merge. MergeManager has not initialized.\n");
  std::vector<VARIANT> args(2);
  Value::Text(&args[0], feature);
  Value::Text(&args[1], redirect_directory);
  if (objects_->Invoke(kMerge, DISPATCH_METHOD, std::move(args), nullptr, initialized_)) return true;
  CollectErrors();
  return false;
}

bool MergeManagerImpl::CloseDatabase() {
  if (!initialized_) {
    PrintMergeMessage(u"MSI Merge Module error: Unable to CloseDatabase. MergeManager has not initialized.\n");
  }
  std::vector<VARIANT> args(1);
  VariantInit(&args[0]);
  args[0].vt = VT_BOOL;
  // This is the commit flag, so closing saves the merged changes. VARIANT_TRUE is -1, not 1.
  args[0].boolVal = VARIANT_TRUE;
  if (objects_->Invoke(kCloseDatabase, DISPATCH_METHOD, std::move(args), nullptr, initialized_)) return true;
  CollectErrors();
  return false;
}

bool MergeManagerImpl::CloseModule() {
  if (!initialized_) {
    PrintMergeMessage(u"MSI Merge Module error: Unable to CloseModule. MergeManager has not initialized.\n");
  }
  // With no arguments Invoke passes a null argument array and a count of zero.
  if (objects_->Invoke(kCloseModule, DISPATCH_METHOD, {}, nullptr, initialized_)) return true;
  CollectErrors();
  return false;
}

// Returns a copy, so a list the caller holds does not change when a later failure refills errors_.
std::vector<MergeError> MergeManagerImpl::Errors() { return errors_; }

// Walks from the collection to each error and from there to its two key lists. Each object must be
// stored in Objects before its members are read, since Target looks there. The walk stops at the
// first read that fails; errors completed before that stay in errors_.
void MergeManagerImpl::CollectErrors() {
  Objects& o = *objects_;
  auto fail = [](const char16_t* what) {
    PrintMergeMessage(std::u16string(u"MSI Merge Module error: Unable to ") + what + u".\n");
  };
  // A property read into a value; the texts and numbers of an error item.
  auto read = [&](int member, VARIANT* out, std::vector<VARIANT> args = {}, WORD flags = DISPATCH_PROPERTYGET) {
    return o.Invoke(member, flags, std::move(args), out, initialized_);
  };
  auto index = [](long i) {
    std::vector<VARIANT> args(1);
    VariantInit(&args[0]);
    args[0].vt = VT_I4;
    args[0].lVal = i;
    return args;
  };
  Value errors;
  if (!read(kErrors, &errors.v) || errors.v.vt != VT_DISPATCH) return fail(u"GetErrors");
  o.errors = ComPtr<IDispatch>(errors.v.pdispVal);
  // Marked empty so that the Value's destructor does not release the pointer o.errors now holds.
  // The key lists and error items below do the same.
  errors.v.vt = VT_EMPTY;
  // The old list goes only once the new collection is in hand; if reading Errors itself fails, the
  // previous entries remain.
  errors_.clear();
  Value count_value;
  long count = 0;
  if (!read(kErrorsCount, &count_value.v) || !AsLong(count_value.v, &count)) return fail(u"GetErrorCount");
  // The keys of a string collection, Item 0 to Count - 1.
  auto keys = [&](int member, const char16_t* get, const char16_t* get_item, std::vector<std::u16string>* out) {
    Value strings;
    if (!read(member, &strings.v) || strings.v.vt != VT_DISPATCH) {
      fail(get);
      return false;
    }
    // Replaces the list read before, which is why the database keys are copied out in full before
    // the module keys are fetched.
    o.strings = ComPtr<IDispatch>(strings.v.pdispVal);
    strings.v.vt = VT_EMPTY;
    Value n_value;
    long n = 0;
    if (!read(kStringsCount, &n_value.v) || !AsLong(n_value.v, &n)) {
      fail(get_item);
      return false;
    }
    for (long i = 0; i < n; ++i) {
      Value item;
      if (!read(kStringsItem, &item.v, index(i))) {
        fail(u"ErrorStrings::GetItem");
        return false;
      }
      out->push_back(TextOf(item.v));
    }
    return true;
  };
  // Errors are numbered from 1 to count, unlike the key strings, which start at 0.
  for (long i = 1; i <= count; ++i) {
    Value item;
    // Passing both flags lets the object offer Item either as a method or as a property.
    if (!read(kErrorsItem, &item.v, index(i), DISPATCH_METHOD | DISPATCH_PROPERTYGET) || item.v.vt != VT_DISPATCH) {
      return fail(u"GetError");
    }
    o.error = ComPtr<IDispatch>(item.v.pdispVal);
    item.v.vt = VT_EMPTY;
    MergeError record;
    Value text;
    if (!read(kDatabaseTable, &text.v)) return fail(u"GetDatabaseTable");
    record.database_table = TextOf(text.v);
    // A plain return is enough because keys has already printed its own message.
    if (!keys(kDatabaseKeys, u"GetDatabaseKeys", u"DatabaseKeys::GetItem", &record.database_keys)) return;
    Value module_table;
    if (!read(kModuleTable, &module_table.v)) return fail(u"GetModuleTable");
    record.module_table = TextOf(module_table.v);
    if (!keys(kModuleKeys, u"GetModuleKeys", u"ModuleKeys::GetItem", &record.module_keys)) return;
    Value language;
    long number = 0;
    if (!read(kLanguage, &language.v) || !AsLong(language.v, &number)) return fail(u"Errors::GetLanguage");
    // Keeps the low 16 bits: a language of -1 is stored as 65535.
    record.language = static_cast<std::uint16_t>(number);
    Value type;
    if (!read(kType, &type.v) || !AsLong(type.v, &number)) return fail(u"Error::GetType");
    record.type = static_cast<std::uint32_t>(number);
    Value path;
    if (!read(kPath, &path.v)) return fail(u"Error::GetPath");
    record.path = TextOf(path.v);
    errors_.push_back(std::move(record));
  }
}

MergeManager::MergeManager() {
  // COM must be running on this thread before the implementation looks up and creates the object.
  CoInitialize(nullptr);
  impl_ = std::make_unique<MergeManagerImpl>();
}

MergeManager::~MergeManager() {
  // Releases the COM objects while COM is still up; left to the member's own destruction, they
  // would go after CoUninitialize.
  impl_.reset();
  CoUninitialize();
}

// The index counts from 0, so Error(0) is the automation object's Item 1. An index out of range
// prints the error count and gives a default MergeError.
MergeError MergeManager::Error(int index) {
  std::vector<MergeError> errors = impl_->Errors();
  if (index < 0 || static_cast<std::size_t>(index) >= errors.size()) {
    PrintMergeMessage(u"MSI Merge Module error:\n Unable GetError due to invalid index " + Decimal(index) +
                      u" passed.\n Error count = " + Decimal(static_cast<long>(errors.size())) + u"\n");
    return {};
  }
  return errors[static_cast<std::size_t>(index)];
}

}  // namespace Msi
