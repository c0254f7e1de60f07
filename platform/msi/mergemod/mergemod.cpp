// mergemod.dll, the merge-module automation object "Msm.Merge2.1": an
// in-process COM server whose one class merges merge modules into packages
// (module_merge.h) and answers late-bound calls through IDispatch, with its
// errors as a collection of error objects.
//
//   merge.OpenDatabase(package) / OpenModule(module, language) / Merge(feature, directory)
//   merge.Errors.Count, merge.Errors.Item(i).Type ... .DatabaseKeys.Item(0)
//   merge.CloseModule() / CloseDatabase(commit)
//
// The members are named and numbered here, without a type library; names
// compare without regard to case, as Automation's do. DllRegisterServer
// enters the ProgID and the class, served by this library's file, under
// HKEY_CLASSES_ROOT.
#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/activation.h"
#include "platform/com/bstr.h"
#include "platform/com/oleauto.h"
#include "platform/com/variant.h"
#include "platform/msi/mergemod/module_merge.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/guid.h"
#include "platform/win32/modules/module.h"
#include "platform/win32/modules/system_modules.h"
#include "platform/win32/registry/registry.h"

namespace {

// The class of "Msm.Merge2.1" on this machine.
constexpr CLSID kMergeClass = {0x3C1A6F42, 0x8E7B, 0x4D19, {0xA5, 0x2E, 0x61, 0xB0, 0x7D, 0x94, 0xC3, 0x58}};
constexpr char16_t kProgId[] = u"Msm.Merge2.1";

// What DllRegisterServer answers when a class cannot be entered.
constexpr HRESULT kSelfRegClassFailed = MakeHResult(0x80040201);

// Set by DllMain when the library is attached and read by DllRegisterServer, which needs it to
// find this library's own file rather than that of the process.
HINSTANCE g_module = nullptr;
// Counts the live Automation objects, raised and lowered in that base class, so that a collection
// or an error object a client still holds keeps the library loaded just as the merge object does.
std::atomic<int> g_objects{0};
// The balance of LockServer calls. Together with g_objects it decides DllCanUnloadNow: both must
// be zero.
std::atomic<int> g_locks{0};

// One row of an object's dispatch table. The name is kept as a pointer, so it must outlive the
// object; the tables here use string literals.
struct Member {
  const char16_t* name;
  DISPID id;
};

// IDispatch over a member table: the object's Call does the work.
class Automation : public platform::com::ComObject<IDispatch> {
 public:
  // The base constructor does the counting, so a new derived class is counted without code of its
  // own.
  explicit Automation(std::vector<Member> members) : ComObject(IID_IDispatch), members_(std::move(members)) {
    ++g_objects;
  }
  ~Automation() override { --g_objects; }
  // A copy would not pass through the constructor above, yet its destructor would lower g_objects,
  // and the library could unload under a live object.
  Automation(const Automation&) = delete;
  Automation& operator=(const Automation&) = delete;

  // Zero says that there is no type information, so a client has to go through GetIDsOfNames and
  // Invoke.
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    return E_NOTIMPL;
  }
  // Every slot of `ids` is filled even when a name fails. For the merge object, {"merge",
  // "feature"} gives {5, DISPID_UNKNOWN} and DISP_E_UNKNOWNNAME: the member is found, the argument
  // name is not.
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (names == nullptr || ids == nullptr) return E_POINTER;
    HRESULT result = S_OK;
    for (UINT i = 0; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      // Only the member itself is named: its arguments have no names.
      if (i != 0) {
        result = DISP_E_UNKNOWNNAME;
        continue;
      }
      auto hit = std::find_if(members_.begin(), members_.end(), [&](const Member& m) { return SameName(m.name, names[i]); });
      if (hit == members_.end()) {
        result = DISP_E_UNKNOWNNAME;
      } else {
        ids[i] = hit->id;
      }
    }
    return result;
  }
  // Checks what all the objects have in common and leaves the rest to Call. The overrides of Call
  // do not look at `flags`, so a property read and a method call of the same id do the same thing.
  // A property assignment carries its value as a named argument and so ends at the check for
  // those.
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT* argument_error) override {
    if (params == nullptr) return E_POINTER;
    if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
    // Initialised, not cleared: the caller's VARIANT may hold no valid value yet. A call that
    // fails before setting a result leaves it empty.
    if (result != nullptr) VariantInit(result);
    return Call(id, flags, *params, result, argument_error);
  }

 protected:
  virtual HRESULT Call(DISPID id, WORD flags, const DISPPARAMS& params, VARIANT* result, UINT* argument_error) = 0;

  // Argument `index` (0 first) converted to `type`; in *value, which the
  // caller clears.
  static HRESULT Argument(const DISPPARAMS& params, UINT index, VARTYPE type, VARIANT* value, UINT* argument_error) {
    // Before the count check, so that the caller may clear the value whatever this answers.
    VariantInit(value);
    if (index >= params.cArgs) return DISP_E_BADPARAMCOUNT;
    // The arguments come last one first.
    const UINT at = params.cArgs - 1 - index;
    // With two arguments, index 0 is rgvarg[1] and index 1 is rgvarg[0]. The conversion lets a
    // script pass, say, a 32-bit 1033 where a 16-bit language is wanted.
    HRESULT hr = VariantChangeType(value, &params.rgvarg[at], 0, type);
    // The position reported is the one in rgvarg, counted from its start, not the order in which
    // the caller wrote the arguments.
    if (FAILED(hr) && argument_error != nullptr) *argument_error = at;
    return hr;
  }
  static HRESULT Count(const DISPPARAMS& params, UINT count) {
    return params.cArgs == count ? S_OK : DISP_E_BADPARAMCOUNT;
  }
  // The caller of Invoke owns the string put into the result. A null result means that the value
  // is not wanted, which is no error. The length is passed on its own, so a zero character inside
  // the text does not cut it.
  static HRESULT Text(VARIANT* result, const std::u16string& text) {
    if (result == nullptr) return S_OK;
    result->vt = VT_BSTR;
    result->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return result->bstrVal != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT Number(VARIANT* result, LONG value) {
    if (result != nullptr) {
      result->vt = VT_I4;
      result->lVal = value;
    }
    return S_OK;
  }
  // Takes over the reference of a newly made object: it passes to the result, or is released here
  // when nobody takes the result, since the object would otherwise stay alive and keep g_objects
  // above zero.
  static HRESULT Object(VARIANT* result, IDispatch* object) {
    if (result == nullptr) {
      object->Release();
      return S_OK;
    }
    result->vt = VT_DISPATCH;
    result->pdispVal = object;
    return S_OK;
  }

 private:
  static bool SameName(const char16_t* a, const char16_t* b) {
    if (b == nullptr) return false;
    // Folds A to Z only, which is enough for the member names of these tables.
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    for (; *a != 0 && *b != 0; ++a, ++b) {
      if (lower(*a) != lower(*b)) return false;
    }
    // The loop ends with the shorter name, so both must end here: "Item" against "Items" compares
    // a zero with 's' and is no match.
    return *a == *b;
  }

  std::vector<Member> members_;
};

constexpr DISPID kCount = 1;
constexpr DISPID kItem = 0;  // DISPID_VALUE: a collection's default member

// A list of texts: Count, and Item(0 ... Count - 1).
class Strings final : public Automation {
 public:
  explicit Strings(std::vector<std::u16string> texts)
      : Automation({{u"Count", kCount}, {u"Item", kItem}}), texts_(std::move(texts)) {}

 protected:
  // Item reads its first argument only. An index converted to VT_I4 owns no memory, so it needs no
  // VariantClear.
  HRESULT Call(DISPID id, WORD, const DISPPARAMS& params, VARIANT* result, UINT* argument_error) override {
    if (id == kCount) return FAILED(Count(params, 0)) ? DISP_E_BADPARAMCOUNT : Number(result, static_cast<LONG>(texts_.size()));
    if (id != kItem) return DISP_E_MEMBERNOTFOUND;
    VARIANT index;
    HRESULT hr = Argument(params, 0, VT_I4, &index, argument_error);
    if (FAILED(hr)) return hr;
    // The sign is tested first, because a negative index turned into a size would become a huge
    // number. Two texts accept 0 and 1; the Errors collection counts from 1 instead.
    if (index.lVal < 0 || static_cast<std::size_t>(index.lVal) >= texts_.size()) return E_INVALIDARG;
    return Text(result, texts_[static_cast<std::size_t>(index.lVal)]);
  }

 private:
  std::vector<std::u16string> texts_;
};

// These numbers mean something only to ErrorItem. Other objects reuse the same values for other
// members, so an id holds just for the kind of object that GetIDsOfNames was asked on.
enum ErrorMember : DISPID { kType = 1, kPath, kLanguage, kDatabaseTable, kDatabaseKeys, kModuleTable, kModuleKeys };

// One merge error and its properties.
class ErrorItem final : public Automation {
 public:
  explicit ErrorItem(platform::msi::MergeError error)
      : Automation({{u"Type", kType},
                    {u"Path", kPath},
                    {u"Language", kLanguage},
                    {u"DatabaseTable", kDatabaseTable},
                    {u"DatabaseKeys", kDatabaseKeys},
                    {u"ModuleTable", kModuleTable},
                    {u"ModuleKeys", kModuleKeys}}),
        error_(std::move(error)) {}

 protected:
  // The members are plain reads, so arguments are not looked at.
  HRESULT Call(DISPID id, WORD, const DISPPARAMS&, VARIANT* result, UINT*) override {
    switch (id) {
      case kType:
        return Number(result, error_.type);
      case kPath:
        return Text(result, error_.path);
      case kLanguage:
        // The language goes out as a 16-bit VT_I2, the type OpenModule takes it in, and therefore
        // not through Number, which makes a VT_I4.
        if (result != nullptr) {
          result->vt = VT_I2;
          result->iVal = error_.language;
        }
        return S_OK;
      case kDatabaseTable:
        return Text(result, error_.database_table);
      case kDatabaseKeys:
        // Each read makes a new collection with its own copy of the keys, which stays usable after
        // this error object is released.
        return Object(result, new Strings(error_.database_keys));
      case kModuleTable:
        return Text(result, error_.module_table);
      case kModuleKeys:
        return Object(result, new Strings(error_.module_keys));
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  platform::msi::MergeError error_;
};

// The errors of the last operation: Count, and Item(1 ... Count).
class Errors final : public Automation {
 public:
  // Holds its own copy of the errors. A collection a client keeps does not change when a later
  // OpenModule or Merge empties the list of the merge object.
  explicit Errors(std::vector<platform::msi::MergeError> errors)
      : Automation({{u"Count", kCount}, {u"Item", kItem}}), errors_(std::move(errors)) {}

 protected:
  HRESULT Call(DISPID id, WORD, const DISPPARAMS& params, VARIANT* result, UINT* argument_error) override {
    if (id == kCount) return Number(result, static_cast<LONG>(errors_.size()));
    if (id != kItem) return DISP_E_MEMBERNOTFOUND;
    VARIANT index;
    HRESULT hr = Argument(params, 0, VT_I4, &index, argument_error);
    if (FAILED(hr)) return hr;
    // Item(1) is errors_[0], and with three errors Item(3) is the last. Index 0 is refused, so the
    // subtraction below cannot go under zero.
    if (index.lVal < 1 || static_cast<std::size_t>(index.lVal) > errors_.size()) return E_INVALIDARG;
    return Object(result, new ErrorItem(errors_[static_cast<std::size_t>(index.lVal - 1)]));
  }

 private:
  std::vector<platform::msi::MergeError> errors_;
};

enum MergeMember : DISPID { kOpenDatabase = 1, kCloseDatabase, kOpenModule, kCloseModule, kMerge, kErrors };

class Merge final : public Automation {
 public:
  Merge()
      : Automation({{u"OpenDatabase", kOpenDatabase},
                    {u"CloseDatabase", kCloseDatabase},
                    {u"OpenModule", kOpenModule},
                    {u"CloseModule", kCloseModule},
                    {u"Merge", kMerge},
                    {u"Errors", kErrors}}) {}

 protected:
  // Each case converts its arguments, then calls merge_ only if that succeeded, and falls through
  // to the common clean-up. A new case must leave by `break`: a `return` would skip the clearing
  // of the converted strings.
  HRESULT Call(DISPID id, WORD, const DISPPARAMS& params, VARIANT* result, UINT* argument_error) override {
    VARIANT first;
    VARIANT second;
    // Both are initialised here because both are cleared at the end, also for members that use one
    // argument or none.
    VariantInit(&first);
    VariantInit(&second);
    HRESULT hr = S_OK;
    switch (id) {
      case kOpenDatabase:
        hr = Arguments(params, {VT_BSTR}, {&first}, argument_error);
        if (SUCCEEDED(hr)) hr = merge_.OpenDatabase(TextOf(first));
        break;
      case kOpenModule:
        hr = Arguments(params, {VT_BSTR, VT_I2}, {&first, &second}, argument_error);
        if (SUCCEEDED(hr)) hr = merge_.OpenModule(TextOf(first), second.iVal);
        break;
      case kMerge:
        hr = Arguments(params, {VT_BSTR, VT_BSTR}, {&first, &second}, argument_error);
        if (SUCCEEDED(hr)) hr = merge_.Merge(TextOf(first), TextOf(second));
        break;
      case kCloseDatabase:
        hr = Arguments(params, {VT_BOOL}, {&first}, argument_error);
        // Any value but VARIANT_FALSE commits, not just VARIANT_TRUE, which is -1.
        if (SUCCEEDED(hr)) hr = merge_.CloseDatabase(first.boolVal != VARIANT_FALSE);
        break;
      case kCloseModule:
        hr = Count(params, 0);
        if (SUCCEEDED(hr)) hr = merge_.CloseModule();
        break;
      case kErrors:
        hr = Count(params, 0);
        if (SUCCEEDED(hr)) hr = Object(result, new Errors(merge_.Errors()));
        break;
      default:
        hr = DISP_E_MEMBERNOTFOUND;
    }
    VariantClear(&first);
    VariantClear(&second);
    return hr;
  }

 private:
  // Demands exactly as many arguments as there are types, then converts them in call order and
  // stops at the first that fails. The two lists run in step, so they must have the same length.
  static HRESULT Arguments(const DISPPARAMS& params, std::initializer_list<VARTYPE> types,
                           std::initializer_list<VARIANT*> values, UINT* argument_error) {
    HRESULT hr = Count(params, static_cast<UINT>(types.size()));
    UINT index = 0;
    auto value = values.begin();
    for (VARTYPE type : types) {
      if (FAILED(hr)) break;
      hr = Argument(params, index++, type, *value++, argument_error);
    }
    return hr;
  }
  static std::u16string TextOf(const VARIANT& value) {
    // A null BSTR is a valid empty string in Automation, and the length comes from the BSTR
    // itself, not from a search for its end.
    return value.bstrVal != nullptr ? std::u16string(value.bstrVal, SysStringLen(value.bstrVal)) : std::u16string();
  }

  platform::msi::ModuleMerge merge_;
};

// One static object serves every client. It is not counted in g_objects; a client that wants the
// library to stay between two creations uses LockServer.
class Factory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The factory lives as long as the library.
  ULONG AddRef() override { return 2; }
  // The counts are fixed: nothing is ever freed here, which is why QueryInterface hands out the
  // pointer without an AddRef.
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* merge = new Merge;
    HRESULT hr = merge->QueryInterface(iid, object);
    // Drops the creation's reference. After a successful QueryInterface the client's remains;
    // after a failed one this was the last, and the object goes.
    merge->Release();
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    g_locks += lock ? 1 : -1;
    return S_OK;
  }
};

Factory g_factory;

std::u16string ClassKey() {
  char text[platform::kGuidTextLength];
  platform::WriteGuidText(kMergeClass, text, platform::HexCase::kUpper);
  // DllRegisterServer cuts the first six characters, "CLSID" and the backslash, off this key to
  // get the braced class id. A change of the prefix must change that too.
  std::u16string key = u"CLSID\\{";
  for (char c : text) key += static_cast<char16_t>(c);
  return key + u"}";
}

// Writes a text value under HKEY_CLASSES_ROOT; false when it cannot.
bool SetText(const std::u16string& key_path, const char16_t* name, const std::u16string& value) {
  // Creating a key that exists opens it, so registering again overwrites the old values. A null
  // `name` writes the key's default value.
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key_path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  // The size is in bytes and counts the closing zero: "Both" takes (4 + 1) * 2 = 10.
  const DWORD size = static_cast<DWORD>((value.size() + 1) * sizeof(char16_t));
  const bool ok = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), size) ==
                  ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

}  // namespace

#define MERGEMOD_EXPORT __attribute__((visibility("default")))

extern "C" {

MERGEMOD_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_module = instance;
  return TRUE;
}

MERGEMOD_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!(clsid == kMergeClass)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, object);
}

MERGEMOD_EXPORT HRESULT DllCanUnloadNow() { return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE; }

MERGEMOD_EXPORT HRESULT DllRegisterServer() {
  WCHAR path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(g_module, path, MAX_PATH);
  // A length of MAX_PATH or more means that the path did not fit, and a cut path must not be
  // registered as the server.
  if (length == 0 || length >= MAX_PATH) return kSelfRegClassFailed;
  const std::u16string clsid = ClassKey();
  const std::u16string braced = clsid.substr(6);  // "{...}"
  // The chain stops at the first value that cannot be written. Those written before it stay in the
  // registry.
  const bool ok = SetText(kProgId, nullptr, u"Merge module merge object") &&
                  SetText(std::u16string(kProgId) + u"\\CLSID", nullptr, braced) &&
                  SetText(clsid, nullptr, u"Merge module merge object") && SetText(clsid + u"\\ProgID", nullptr, kProgId) &&
                  SetText(clsid + u"\\InprocServer32", nullptr, std::u16string(path, length)) &&
                  SetText(clsid + u"\\InprocServer32", u"ThreadingModel", u"Both");
  return ok ? S_OK : kSelfRegClassFailed;
}

MERGEMOD_EXPORT HRESULT DllUnregisterServer() {
  const std::u16string clsid = ClassKey();
  // Leaves first: a key with subkeys cannot be deleted.
  for (const std::u16string& key : {clsid + u"\\InprocServer32", clsid + u"\\ProgID", clsid,
                                    std::u16string(kProgId) + u"\\CLSID", std::u16string(kProgId)}) {
    // The answer is not looked at, so keys that were never entered do not stop the rest.
    RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
  }
  return S_OK;
}

}
