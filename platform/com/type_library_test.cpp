// Type libraries written by widl, read back and called through: names,
// ids, texts and flags; calls through Invoke; registration; a library
// file's TYPELIB and other resources.
#include "platform/com/oleauto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/utf.h"
#include "platform/com/safearray.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/modules/resource.h"
#include "platform/win32/modules/system_modules.h"
#include "platform/win32/registry/registry.h"

namespace {

using platform::com::ComPtr;

// The registration test spells this id and the library's out again as registry text, so a change
// here needs one there too.
constexpr IID kIidTlbThing = {0x7E3F1A92, 0x6C4B, 0x4D85, {0xB0, 0xA1, 0x93, 0xC2, 0xE5, 0xD7, 0xF6, 0x04}};
constexpr GUID kLibid = {0x2B8D4F61, 0x0A3E, 0x4C97, {0x8D, 0x52, 0xE6, 0xF1, 0xA9, 0x03, 0x7B, 0x4C}};
constexpr CLSID kClsidTlbThing = {0xC4E9A2D7, 0x3F18, 0x4B60, {0xA5, 0xC3, 0x7D, 0x0E, 0x91, 0xB2, 0xF8, 0x45}};
// The library's enumeration has a third value, MOOD_FAR, which CoclassAndEnumeration checks.
enum Mood { MOOD_CALM = 0, MOOD_BUSY = 3 };

// The interface as the IDL declares it, slot for slot.
struct IThing : IDispatch {
  // Takes slot 7, after IDispatch's 0 to 6. A call reaches its method through the vtable offset in
  // the library, so moving a declaration would send an id into the wrong method.
  virtual HRESULT Add(LONG a, LONG b, LONG* sum) = 0;
  virtual HRESULT Echo(BSTR text, BSTR* copy) = 0;
  virtual HRESULT Big(ULONGLONG* value) = 0;
  virtual HRESULT Answer(LONG yes) = 0;
  virtual HRESULT Names(SAFEARRAY** names, SAFEARRAY** ids) = 0;
  virtual HRESULT GetMood(Mood* mood) = 0;
  virtual HRESULT Self(IThing** self) = 0;
  virtual HRESULT Last() = 0;
};

// An object that answers IDispatch from the library's description: Call goes to Invoke, Invoke to
// DispInvoke, and that comes back through the vtable into the methods below.
class TlbThing final : public platform::com::ComObject<IThing> {
 public:
  explicit TlbThing(ITypeInfo* info) : ComObject(kIidTlbThing), info_(info) {}
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 1;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    // The caller receives a reference of its own and releases it.
    info_->AddRef();
    *info = info_;
    return S_OK;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    return DispGetIDsOfNames(info_, names, count, ids);
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                 UINT* argument_error) override {
    // The instance is passed on as an untyped pointer, so the cast picks the IThing part, whose
    // vtable has the slots the library describes.
    return DispInvoke(static_cast<IThing*>(this), info_, id, flags, params, result, exception, argument_error);
  }
  HRESULT Add(LONG a, LONG b, LONG* sum) override {
    *sum = a + b;
    return S_OK;
  }
  // The brackets show that the text really went through this method: "hi" comes back as "<hi>". A
  // null BSTR stands for an empty text and gives "<>".
  HRESULT Echo(BSTR text, BSTR* copy) override {
    *copy = SysAllocString((std::u16string(u"<") + (text ? text : u"") + u">").c_str());
    return S_OK;
  }
  // The two halves differ, so a value cut to 32 bits would not compare equal.
  HRESULT Big(ULONGLONG* value) override {
    *value = 0xFEDCBA9876543210ull;
    return S_OK;
  }
  // One method for three outcomes: 1 gives S_OK, 0 the other success code S_FALSE, and -1 a
  // failure.
  HRESULT Answer(LONG yes) override { return yes > 0 ? S_OK : yes == 0 ? S_FALSE : E_INVALIDARG; }
  // One array is filled and the other set to null, so that a test can see both kinds of out value
  // reach the caller.
  HRESULT Names(SAFEARRAY** names, SAFEARRAY** ids) override {
    *names = SafeArrayCreateVector(VT_BSTR, 0, 2);
    *ids = nullptr;
    BSTR a = SysAllocString(u"first");
    BSTR b = SysAllocString(u"second");
    LONG i = 0;
    // SafeArrayPutElement stores a copy of the string, so both originals are freed below.
    SafeArrayPutElement(*names, &i, a);
    i = 1;
    SafeArrayPutElement(*names, &i, b);
    SysFreeString(a);
    SysFreeString(b);
    return S_OK;
  }
  HRESULT GetMood(Mood* mood) override {
    *mood = MOOD_BUSY;
    return S_OK;
  }
  // The reference added here belongs to whoever receives the pointer; in the test VariantClear
  // gives it back.
  HRESULT Self(IThing** self) override {
    AddRef();
    *self = this;
    return S_OK;
  }
  // Takes no parameters, so the counter is the evidence that the call arrived.
  HRESULT Last() override {
    ++last_calls;
    return S_OK;
  }
  int last_calls = 0;

 private:
  // Borrowed without AddRef: the fixture's `info_` has to outlive the object. It does, as the
  // tests hold the object in a local pointer that is gone before TearDown.
  ITypeInfo* info_;
};

// Goes by the stored length and turns a null BSTR, which is a valid empty text, into an empty
// string.
std::u16string Text(BSTR b) { return b == nullptr ? std::u16string() : std::u16string(b, SysStringLen(b)); }

class TypeLibraryTest : public platform::testing::PlatformTest {
 protected:
  // Each test starts from a freshly loaded library and the dispatch view of IThing. The assertions
  // stop the setup at the first step that fails, since the next needs its result.
  void SetUp() override {
    PlatformTest::SetUp();
    path_ = platform::HostToWindowsPath(THING_TLB_PATH);
    ASSERT_EQ(LoadTypeLib(path_.c_str(), lib_.Put()), S_OK);
    ASSERT_EQ(lib_->GetTypeInfoOfGuid(kIidTlbThing, info_.Put()), S_OK);
  }
  // The type library objects are released while the platform is still up, before the base class
  // takes it down.
  void TearDown() override {
    info_.Reset();
    lib_.Reset();
    PlatformTest::TearDown();
  }
  // Takes the arguments in declaration order. The VARIANTs are copied bit by bit, so a string in
  // them still belongs to the caller, who clears it after the call.
  HRESULT Call(IDispatch* object, DISPID id, std::vector<VARIANT> args, VARIANT* result, EXCEPINFO* exception = nullptr,
               UINT* argument_error = nullptr) {
    // DISPPARAMS lists the arguments last one first.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    // Every argument is positional: there are no named ones, and an empty list passes a null
    // pointer with count 0.
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    return object->Invoke(id, IID_IUnknown, 0, DISPATCH_METHOD, &params, result, exception, argument_error);
  }
  std::u16string path_;
  ComPtr<ITypeLib> lib_;
  ComPtr<ITypeInfo> info_;
};

VARIANT Long(LONG v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}
// The VARIANT only points at the caller's variable, which must live through the call. Ref(VT_I4,
// &sum) gives VT_BYREF | VT_I4.
VARIANT Ref(VARTYPE vt, void* p) {
  VARIANT x;
  VariantInit(&x);
  x.vt = static_cast<VARTYPE>(VT_BYREF | vt);
  x.byref = p;
  return x;
}

TEST_F(TypeLibraryTest, LibraryAttributesAndTexts) {
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib_->GetLibAttr(&attr), S_OK);
  EXPECT_TRUE(attr->guid == kLibid);
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 2);
  EXPECT_EQ(attr->lcid, 0x0409u);
  EXPECT_EQ(attr->syskind, SYS_WIN32);
  lib_->ReleaseTLibAttr(attr);
  BSTR name = nullptr;
  BSTR doc = nullptr;
  // Index -1 asks for the texts of the library itself; other indexes stand for its types.
  ASSERT_EQ(lib_->GetDocumentation(-1, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(name), u"ThingLib");
  EXPECT_EQ(Text(doc), u"Thing 1.2 Type Library");
  SysFreeString(name);
  SysFreeString(doc);
  // Must hold before the loop below, as `kinds` has room for three.
  ASSERT_EQ(lib_->GetTypeInfoCount(), 3u);
  TYPEKIND kinds[3];
  for (UINT i = 0; i < 3; ++i) ASSERT_EQ(lib_->GetTypeInfoType(i, &kinds[i]), S_OK);
  EXPECT_EQ(kinds[0], TKIND_COCLASS);
  EXPECT_EQ(kinds[1], TKIND_DISPATCH);
  EXPECT_EQ(kinds[2], TKIND_ENUM);
}

TEST_F(TypeLibraryTest, DualInterfaceMembersByIdNameAndText) {
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info_->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
  // Masked first, so that further flags in the library would not fail the comparison.
  EXPECT_EQ(attr->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE),
            TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE);
  // Counts IThing's own methods, without those inherited from IDispatch.
  EXPECT_EQ(attr->cFuncs, 8);
  info_->ReleaseTypeAttr(attr);
  struct Row {
    DISPID id;
    const char16_t* name;
    const char16_t* doc;
    int slot;  // in the vtable, after IDispatch's seven
  };
  // The ids jump from 2 to 5 and from 9 to 25, so a lookup that confused a member's id with its
  // index would fail here.
  const Row rows[] = {{1, u"Add", u"method Add", 7},     {2, u"Echo", u"method Echo", 8},
                      {5, u"Big", u"method Big", 9},     {6, u"Answer", u"method Answer", 10},
                      {7, u"Names", u"method Names", 11}, {8, u"GetMood", u"method GetMood", 12},
                      {9, u"Self", u"method Self", 13},  {25, u"Last", u"method Last", 14}};
  HREFTYPE vtable_ref = 0;
  // Index -1 asks a dual interface's dispatch description for its vtable counterpart, where
  // functions have offsets and return HRESULT.
  ASSERT_EQ(info_->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtable_ref), S_OK);
  ComPtr<ITypeInfo> vtable;
  ASSERT_EQ(info_->GetRefTypeInfo(vtable_ref, vtable.Put()), S_OK);
  for (UINT i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(platform::ToUtf8(r.name));
    FUNCDESC* fd = nullptr;
    ASSERT_EQ(vtable->GetFuncDesc(i, &fd), S_OK);
    EXPECT_EQ(fd->memid, r.id);
    EXPECT_EQ(fd->funckind, FUNC_PUREVIRTUAL);
    // The offset is in bytes: slot 7 lies at 56 with 8-byte pointers.
    EXPECT_EQ(fd->oVft, static_cast<SHORT>(r.slot * sizeof(void*)));
    EXPECT_EQ(fd->elemdescFunc.tdesc.vt, VT_HRESULT);
    vtable->ReleaseFuncDesc(fd);
    BSTR name = nullptr;
    BSTR doc = nullptr;
    ASSERT_EQ(info_->GetDocumentation(r.id, &name, &doc, nullptr, nullptr), S_OK);
    EXPECT_EQ(Text(name), r.name);
    EXPECT_EQ(Text(doc), r.doc);
    SysFreeString(name);
    SysFreeString(doc);
    // Converting there and back yields a buffer that may be changed, which is then lowercased to
    // check that names are found regardless of case.
    std::u16string lower = platform::ToUtf16(platform::ToUtf8(r.name));
    for (auto& c : lower) c = platform::DowncaseChar(c);
    LPOLESTR names[] = {lower.data()};
    DISPID id = 0;
    EXPECT_EQ(info_->GetIDsOfNames(names, 1, &id), S_OK);
    EXPECT_EQ(id, r.id);
  }
  // The dispatch view returns a [retval] value instead of taking its pointer.
  FUNCDESC* echo = nullptr;
  // Found by index. Echo has two parameters in the vtable, `text` and `copy`; here `copy` has
  // become the BSTR return value and one parameter is left.
  ASSERT_EQ(info_->GetFuncDesc(1, &echo), S_OK);
  EXPECT_EQ(echo->funckind, FUNC_DISPATCH);
  EXPECT_EQ(echo->cParams, 1);
  EXPECT_EQ(echo->elemdescFunc.tdesc.vt, VT_BSTR);
  info_->ReleaseFuncDesc(echo);
  LPOLESTR unknown[] = {const_cast<LPOLESTR>(u"Nothing")};
  DISPID id = 0;
  EXPECT_EQ(info_->GetIDsOfNames(unknown, 1, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
  // The first name is the method and the following ones its parameters, which are numbered from 0:
  // "B" matches `b`, the second, and gives 1.
  LPOLESTR with_param[] = {const_cast<LPOLESTR>(u"Add"), const_cast<LPOLESTR>(u"B")};
  DISPID ids[2] = {};
  EXPECT_EQ(info_->GetIDsOfNames(with_param, 2, ids), S_OK);
  EXPECT_EQ(ids[1], 1);
}

TEST_F(TypeLibraryTest, CoclassAndEnumeration) {
  ComPtr<ITypeInfo> coclass;
  ASSERT_EQ(lib_->GetTypeInfoOfGuid(kClsidTlbThing, coclass.Put()), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->wTypeFlags & TYPEFLAG_FCANCREATE, TYPEFLAG_FCANCREATE);
  EXPECT_EQ(attr->cImplTypes, 1);
  coclass->ReleaseTypeAttr(attr);
  INT flags = 0;
  EXPECT_EQ(coclass->GetImplTypeFlags(0, &flags), S_OK);
  EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT);
  // A coclass refers to its interfaces by handle, so reaching one takes two steps: the handle for
  // the index, then the description for the handle.
  HREFTYPE ref = 0;
  ASSERT_EQ(coclass->GetRefTypeOfImplType(0, &ref), S_OK);
  ComPtr<ITypeInfo> named;
  ASSERT_EQ(coclass->GetRefTypeInfo(ref, named.Put()), S_OK);
  BSTR name = nullptr;
  BSTR doc = nullptr;
  named->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr);
  EXPECT_EQ(Text(name), u"IThing");
  EXPECT_EQ(Text(doc), u"IThing Interface");
  SysFreeString(name);
  SysFreeString(doc);
  ComPtr<ITypeInfo> mood;
  ASSERT_EQ(lib_->GetTypeInfo(2, mood.Put()), S_OK);
  // Small values stand in the record itself, larger ones in the custom data.
  const std::pair<const char16_t*, LONG> values[] = {{u"MOOD_CALM", 0}, {u"MOOD_BUSY", 3}, {u"MOOD_FAR", 70000000}};
  for (UINT i = 0; i < 3; ++i) {
    VARDESC* vd = nullptr;
    ASSERT_EQ(mood->GetVarDesc(i, &vd), S_OK);
    EXPECT_EQ(vd->varkind, VAR_CONST);
    VARIANT v;
    VariantInit(&v);
    // Converted into a separate VARIANT, so the check doesn't depend on the integer type the
    // constant is stored in and leaves the description as it was.
    ASSERT_EQ(VariantChangeType(&v, vd->lpvarValue, 0, VT_I4), S_OK);
    EXPECT_EQ(v.lVal, values[i].second);
    BSTR n = nullptr;
    mood->GetDocumentation(vd->memid, &n, nullptr, nullptr, nullptr);
    EXPECT_EQ(Text(n), values[i].first);
    SysFreeString(n);
    mood->ReleaseVarDesc(vd);
  }
}

TEST_F(TypeLibraryTest, InvokeConvertsArgumentsAndResults) {
  ComPtr<TlbThing> thing(new TlbThing(info_.Get()));
  VARIANT result;
  VariantInit(&result);
  LONG sum = 0;
  // A text where a number goes is converted; the sum comes back by reference.
  VARIANT two;
  VariantInit(&two);
  two.vt = VT_BSTR;
  two.bstrVal = SysAllocString(u"2");
  // Passes "2", 40 and a reference to `sum`; the text is converted to 2, and 2 + 40 puts 42 into
  // the variable.
  EXPECT_EQ(Call(thing.Get(), 1, {two, Long(40), Ref(VT_I4, &sum)}, &result), S_OK);
  EXPECT_EQ(sum, 42);
  VariantClear(&two);

  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(u"hi");
  // One argument is enough: `copy` is the return value and arrives in `result`, which then owns
  // the string until it is cleared.
  EXPECT_EQ(Call(thing.Get(), 2, {text}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(Text(result.bstrVal), u"<hi>");
  VariantClear(&result);
  VariantClear(&text);

  // An out value into a VARIANT reference takes the parameter's type.
  VARIANT slot;
  VariantInit(&slot);
  EXPECT_EQ(Call(thing.Get(), 5, {Ref(VT_VARIANT, &slot)}, nullptr), S_OK);
  EXPECT_EQ(slot.vt, VT_UI8);
  EXPECT_EQ(slot.ullVal, 0xFEDCBA9876543210ull);

  SAFEARRAY* names = nullptr;
  // A marker that is neither null nor a real array, so the check below proves that the null from
  // Names was written back.
  SAFEARRAY* ids = reinterpret_cast<SAFEARRAY*>(1);
  EXPECT_EQ(Call(thing.Get(), 7, {Ref(VT_ARRAY | VT_BSTR, &names), Ref(VT_ARRAY | VT_BSTR, &ids)}, nullptr), S_OK);
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(ids, nullptr);
  LONG upper = 0;
  // Two elements counted from 0 make the upper bound 1.
  EXPECT_EQ(SafeArrayGetUBound(names, 1, &upper), S_OK);
  EXPECT_EQ(upper, 1);
  BSTR second = nullptr;
  LONG index = 1;
  // Hands out a copy of the element, so it is freed separately from the array.
  EXPECT_EQ(SafeArrayGetElement(names, &index, &second), S_OK);
  EXPECT_EQ(Text(second), u"second");
  SysFreeString(second);
  SafeArrayDestroy(names);

  EXPECT_EQ(Call(thing.Get(), 8, {}, &result), S_OK);
  // An enumeration travels as VT_I4, as FlattenType describes it.
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, MOOD_BUSY);

  EXPECT_EQ(Call(thing.Get(), 9, {}, &result), S_OK);
  // A pointer to an interface derived from IDispatch arrives as VT_DISPATCH, and clearing `result`
  // releases the reference that Self added.
  EXPECT_EQ(result.vt, VT_DISPATCH);
  EXPECT_EQ(result.pdispVal, static_cast<IDispatch*>(thing.Get()));
  VariantClear(&result);

  EXPECT_EQ(Call(thing.Get(), 25, {}, nullptr), S_OK);
  EXPECT_EQ(thing->last_calls, 1);
}

TEST_F(TypeLibraryTest, InvokeAnswersAndFailures) {
  ComPtr<TlbThing> thing(new TlbThing(info_.Get()));
  VARIANT result;
  VariantInit(&result);
  // A success code is an answer and comes back as it is.
  EXPECT_EQ(Call(thing.Get(), 6, {Long(1)}, &result), S_OK);
  EXPECT_EQ(Call(thing.Get(), 6, {Long(0)}, &result), S_FALSE);
  EXCEPINFO exception{};
  // A failure code from the method itself is reported as DISP_E_EXCEPTION, with the original code
  // in `scode`. That keeps it apart from errors in the call, such as the wrong counts below.
  EXPECT_EQ(Call(thing.Get(), 6, {Long(-1)}, &result, &exception), DISP_E_EXCEPTION);
  EXPECT_EQ(exception.scode, E_INVALIDARG);
  EXPECT_EQ(Call(thing.Get(), 6, {}, &result), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call(thing.Get(), 6, {Long(1), Long(2)}, &result), DISP_E_BADPARAMCOUNT);
  VARIANT word;
  VariantInit(&word);
  word.vt = VT_BSTR;
  word.bstrVal = SysAllocString(u"yes");
  UINT bad = 99;
  // "yes" is no number, so `b` can't be converted. The error index counts in DISPPARAMS order,
  // last argument first: Long(0) is 0, the text 1 and Long(1) 2. Starting `bad` at 99 shows that
  // it was written.
  EXPECT_EQ(Call(thing.Get(), 1, {Long(1), word, Long(0)}, &result, nullptr, &bad), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(bad, 1u);
  VariantClear(&word);
  // Id 3 falls into the gap between Echo, 2, and Big, 5.
  EXPECT_EQ(Call(thing.Get(), 3, {}, &result), DISP_E_MEMBERNOTFOUND);
  // An out parameter needs a reference of its type.
  EXPECT_EQ(Call(thing.Get(), 5, {Long(0)}, &result, nullptr, &bad), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(bad, 0u);
}

TEST_F(TypeLibraryTest, RegistrationWritesAndUnregistrationRemovesItsKeys) {
  ASSERT_EQ(RegisterTypeLib(lib_.Get(), path_.c_str(), nullptr), S_OK);
  // Answers "-" when the key is missing and "?" when the key is there but the value can't be read,
  // so the checks after unregistering can tell the two apart.
  auto text = [](const std::u16string& key, const char16_t* value) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return std::u16string(u"-");
    char16_t buffer[512] = {};
    DWORD size = sizeof buffer;
    DWORD type = 0;
    LSTATUS s = RegQueryValueExW(k, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(k);
    return s == ERROR_SUCCESS ? std::u16string(buffer) : std::u16string(u"?");
  };
  const std::u16string lib = u"TypeLib\\{2B8D4F61-0A3E-4C97-8D52-E6F1A9037B4C}\\1.2";
  EXPECT_EQ(text(lib, nullptr), u"Thing 1.2 Type Library");
  EXPECT_EQ(text(lib + u"\\409\\win32", nullptr), path_);
  EXPECT_EQ(text(lib + u"\\FLAGS", nullptr), u"0");
  const std::u16string itf = u"Interface\\{7E3F1A92-6C4B-4D85-B0A1-93C2E5D7F604}";
  EXPECT_EQ(text(itf, nullptr), u"IThing");
  EXPECT_EQ(text(itf + u"\\TypeLib", nullptr), u"{2B8D4F61-0A3E-4C97-8D52-E6F1A9037B4C}");
  EXPECT_EQ(text(itf + u"\\TypeLib", u"Version"), u"1.2");

  ComPtr<ITypeLib> registered;
  // A request for 1.0 is met by 1.2: a higher minor version will do, while a minor of 3 or another
  // major version finds nothing.
  EXPECT_EQ(LoadRegTypeLib(kLibid, 1, 0, 0x409, registered.Put()), S_OK);
  EXPECT_EQ(LoadRegTypeLib(kLibid, 1, 3, 0x409, registered.Put()), TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(LoadRegTypeLib(kLibid, 2, 0, 0x409, registered.Put()), TYPE_E_LIBNOTREGISTERED);

  // Nothing is registered for locale 0x407, so this fails before deleting a key, and the next call
  // still finds everything in place.
  EXPECT_EQ(UnRegisterTypeLib(kLibid, 1, 2, 0x407, SYS_WIN32), TYPE_E_REGISTRYACCESS);
  ASSERT_EQ(UnRegisterTypeLib(kLibid, 1, 2, 0x409, SYS_WIN32), S_OK);
  // The only locale of the only version is gone, so the library's key went with it.
  EXPECT_EQ(text(u"TypeLib\\{2B8D4F61-0A3E-4C97-8D52-E6F1A9037B4C}", nullptr), u"-");
  EXPECT_EQ(text(itf, nullptr), u"-");
  EXPECT_EQ(text(u"TypeLib", nullptr), u"?");  // the parent keys stay
  EXPECT_EQ(LoadRegTypeLib(kLibid, 1, 0, 0x409, registered.Put()), TYPE_E_LIBNOTREGISTERED);
}

TEST_F(TypeLibraryTest, LibraryFilesCarryTypeLibrariesAndResources) {
  const std::u16string probe = platform::HostToWindowsPath(TYPELIB_PROBE_PATH);
  ComPtr<ITypeLib> from_resource;
  ASSERT_EQ(LoadTypeLib(probe.c_str(), from_resource.Put()), S_OK);
  EXPECT_EQ(from_resource->GetTypeInfoCount(), 3u);
  // A number after the file name picks the type library resource with that id; without one the
  // first is taken. The file has no number 2.
  EXPECT_EQ(LoadTypeLib((probe + u"\\1").c_str(), from_resource.Put()), S_OK);
  EXPECT_EQ(LoadTypeLib((probe + u"\\2").c_str(), from_resource.Put()), TYPE_E_CANTLOADLIBRARY);
  EXPECT_EQ(LoadTypeLib(u"C:\\missing.tlb", from_resource.Put()), TYPE_E_CANTLOADLIBRARY);

  HMODULE module = LoadLibraryW(probe.c_str());
  ASSERT_NE(module, nullptr);
  // The type is given in lowercase here and in capitals below, and both find the resource.
  HRSRC script = FindResourceW(module, MAKEINTRESOURCEW(101), u"registry");
  ASSERT_NE(script, nullptr);
  const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, script)));
  // The length comes from SizeofResource, as resource data has no terminator to stop at.
  EXPECT_EQ(std::string(bytes, SizeofResource(module, script)), "HKCR\n{\n  NoRemove Probe = s 'x'\n}\n");
  // "#101" is the text form of the numeric id 101.
  EXPECT_NE(FindResourceW(module, u"#101", u"REGISTRY"), nullptr);
  EXPECT_EQ(FindResourceW(module, MAKEINTRESOURCEW(102), u"REGISTRY"), nullptr);
  // The last error tells which level failed: here the type exists but not the name, while for ICON
  // the type itself is missing.
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(FindResourceW(module, MAKEINTRESOURCEW(1), u"ICON"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  // Strings come in blocks of sixteen: 100 and 117 lie in different blocks.
  WCHAR buffer[32];
  EXPECT_EQ(LoadStringW(module, 100, buffer, 32), 5);
  EXPECT_EQ(std::u16string(buffer), u"Probe");
  // Room for five characters means four and the terminator, so "Seventeen" is cut to "Seve" and
  // the count is that of the characters copied.
  EXPECT_EQ(LoadStringW(module, 117, buffer, 5), 4);
  EXPECT_EQ(std::u16string(buffer), u"Seve");
  // Id 101 shares its block with 100 (both give 6 when divided by 16), but its entry is empty,
  // which yields 0.
  EXPECT_EQ(LoadStringW(module, 101, buffer, 32), 0);
  const WCHAR* direct = nullptr;
  // With size 0 the call stores a pointer to the text inside the module instead of copying it.
  // That text need not end in a terminator, so the returned length 9 limits the string built from
  // it.
  EXPECT_EQ(LoadStringW(module, 117, reinterpret_cast<LPWSTR>(&direct), 0), 9);
  EXPECT_EQ(std::u16string(direct, 9), u"Seventeen");
  // Comes last because `direct` and `bytes` point into the loaded module.
  FreeLibrary(module);
}

}  // namespace
