// The surrogate and calls between processes: classes whose AppID enables the
// surrogate made in dllhost.exe for CLSCTX_LOCAL_SERVER, the values a call
// carries, identity, dispatch, calls back into the caller, the surrogate's
// lifetime and the failures.
#include "platform/com/surrogate.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/utf.h"
#include "platform/com/activation.h"
#include "platform/com/com_runtime.h"
#include "platform/com/marshal.h"
#include "platform/com/surrogate_probe.h"
#include "platform/testing/platform_test.h"
#include "platform/testing/probe_process.h"
#include "platform/win32/modules/win32.h"
#include "platform/win32/window/window.h"

namespace {

using platform::com::ComPtr;
using namespace platform::com::probe;

constexpr HRESULT kServerUnavailable = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
constexpr HRESULT kCallFailed = HRESULT_FROM_WIN32(RPC_S_CALL_FAILED);
// The same ids as kAppId and kClsidRemoteThing, spelled as registry keys; a change to either id
// must be made in both places.
constexpr char16_t kAppIdKey[] = u"AppID\\{AEBA2C75-F4A0-4791-8310-C68FF99E6D8E}";
constexpr char16_t kClassKey[] = u"CLSID\\{103A5EFE-CEDB-49B3-A187-43FABF667B54}";

// Creates the key when it is absent, which the LocalServer32 case needs. A null name writes the
// key's default value.
void SetText(const std::u16string& key, const char16_t* name, const std::u16string& value) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  // REG_SZ data is sized in bytes and includes the closing zero: "Thing" takes (5 + 1) * 2 = 12.
  RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(k);
}

void DeleteValue(const std::u16string& key, const char16_t* name) {
  HKEY k = nullptr;
  // Opens without creating, so a key that registration did not write fails the test here instead
  // of passing as a deleted value.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_SET_VALUE, &k), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(k, name), ERROR_SUCCESS);
  RegCloseKey(k);
}

// An IRemoteThing of the test's own process, for calls made back into it.
class LocalThing final : public platform::com::ComObject<IRemoteThing> {
 public:
  LocalThing() : ComObject(kIidRemoteThing) {}
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  // Adds 1000 more than the server's Add does, so the sum alone tells which object ran: 21 and 21
  // give 1042 here and 42 there.
  HRESULT Add(LONG a, LONG b, LONG* sum) override {
    added_on = GetCurrentThreadId();
    *sum = a + b + 1000;
    return S_OK;
  }
  HRESULT Echo(BSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT Where(ULONG*, ULONGLONG*) override { return E_NOTIMPL; }
  HRESULT Answer(LONG) override { return E_NOTIMPL; }
  HRESULT Names(LONG, SAFEARRAY**, SAFEARRAY**) override { return E_NOTIMPL; }
  HRESULT Sum(SAFEARRAY*, LONG*) override { return E_NOTIMPL; }
  HRESULT GetLevel(LONG*) override { return E_NOTIMPL; }
  HRESULT Child(IRemoteThing**) override { return E_NOTIMPL; }
  HRESULT Twice(IRemoteThing*, LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT Swap(VARIANT*) override { return E_NOTIMPL; }
  HRESULT Objects(LONG*) override { return E_NOTIMPL; }
  HRESULT Vanish() override { return E_NOTIMPL; }
  // Stays zero until Add has run; then it holds the id of the thread that ran it.
  DWORD added_on = 0;
};

// Shared setup and helpers. The handles in surrogates_ belong to the fixture: Watch adds them and
// TearDown closes them, so a test must not close one itself.
class SurrogateTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // S_OK, and not S_FALSE, also shows that no earlier test left COM initialized on this thread.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(platform::com::InstallSurrogateForTesting(DLLHOST_PATH), 0u);
    // LoadLibraryW takes a Windows path, while the build supplies a host path.
    probe_ = platform::HostToWindowsPath(SURROGATE_PROBE_PATH);
    Register();
  }
  void TearDown() override {
    // Whatever a test left running ends before its machine goes.
    for (HANDLE h : surrogates_) {
      // Up to 20 seconds for each process. One that outlasts this is reported as a failure and
      // then terminated, so that it does not run on into later tests.
      if (WaitForSingleObject(h, 20000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the surrogate did not end";
        TerminateProcess(h, 1);
      }
      CloseHandle(h);
    }
    // Lets COM unload in-process servers that are no longer in use, such as the probe DLL after an
    // in-process creation; it has to come before CoUninitialize.
    CoFreeUnusedLibraries();
    CoUninitialize();
    PlatformTest::TearDown();
  }

  // Returns a null pointer when creation fails. The check here is an EXPECT, as a function with a
  // result cannot use ASSERT, so callers test the pointer before they use it.
  ComPtr<IRemoteThing> Make(const CLSID& clsid = kClsidRemoteThing, DWORD context = CLSCTX_LOCAL_SERVER) {
    ComPtr<IRemoteThing> thing;
    HRESULT hr = CoCreateInstance(clsid, nullptr, context, kIidRemoteThing, thing.PutVoid());
    EXPECT_EQ(hr, S_OK) << std::hex << hr;
    return thing;
  }
  // Asks the object itself, so the answer is the process its code runs in, whether the pointer is
  // a proxy or direct.
  static ULONG ProcessOf(IRemoteThing* thing) {
    ULONG process = 0;
    ULONGLONG thread = 0;
    EXPECT_EQ(thing->Where(&process, &thread), S_OK);
    return process;
  }
  // A handle of the surrogate that the test waits on at its end.
  void Register() {
    // The DLL writes its own registry entries and is loaded in the test's process just for that.
    // Tests call this again to undo their registry changes.
    HMODULE module = LoadLibraryW(probe_.c_str());
    ASSERT_NE(module, nullptr);
    auto reg = platform::ExportAs<DllRegisterServerFunction>(GetProcAddress(module, "DllRegisterServer"));
    ASSERT_EQ(reg(), S_OK);
    FreeLibrary(module);
  }
  // Must be called while the process still runs. The open handle then keeps its exit code readable
  // after it has ended. The terminate right is for TearDown, the query right for
  // GetExitCodeProcess.
  HANDLE Watch(ULONG pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE, pid);
    EXPECT_NE(h, nullptr);
    if (h != nullptr) surrogates_.push_back(h);
    return h;
  }
  static bool Ends(HANDLE process) { return WaitForSingleObject(process, 20000) == WAIT_OBJECT_0; }
  // Waits a short while on purpose: a surrogate that wrongly ends on a release needs some time to
  // do so, and an immediate check would miss it.
  static bool StillRuns(HANDLE process) { return WaitForSingleObject(process, 300) == WAIT_TIMEOUT; }

  std::u16string probe_;
  std::vector<HANDLE> surrogates_;
};

TEST_F(SurrogateTest, ALocalServerIsMadeInTheSurrogateAndInProcessComesFirst) {
  ComPtr<IRemoteThing> remote = Make(kClsidRemoteThing, CLSCTX_LOCAL_SERVER);
  ASSERT_TRUE(remote);
  const ULONG surrogate = ProcessOf(remote.Get());
  // A process id other than the test's own proves that the pointer is a proxy.
  EXPECT_NE(surrogate, GetCurrentProcessId());
  Watch(surrogate);
  auto record = platform::FindProcess(surrogate);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->image_name, u"dllhost.exe");
  EXPECT_EQ(record->image_path, platform::com::SurrogatePath());
  EXPECT_NE(record->command_line.value_or(u"").find(u"/Processid:{AEBA2C75-F4A0-4791-8310-C68FF99E6D8E}"),
            std::u16string::npos);

  // The AppID's other class goes to the same surrogate; an Apartment class
  // runs its calls on one thread there.
  ComPtr<IRemoteThing> apartment = Make(kClsidApartmentThing, CLSCTX_LOCAL_SERVER);
  ULONG process = 0;
  ULONGLONG first = 0;
  ULONGLONG second = 0;
  ASSERT_EQ(apartment->Where(&process, &first), S_OK);
  ASSERT_EQ(apartment->Where(&process, &second), S_OK);
  EXPECT_EQ(process, surrogate);
  // Compared for the Apartment class alone; calls on the Free class may run on different threads
  // of the multithreaded apartment.
  EXPECT_EQ(first, second);

  // A context that allows in process is served in process.
  for (DWORD context : {DWORD{CLSCTX_ALL}, DWORD{CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER}, DWORD{CLSCTX_INPROC_SERVER}}) {
    SCOPED_TRACE(context);
    ComPtr<IRemoteThing> here = Make(kClsidRemoteThing, context);
    ASSERT_TRUE(here);
    // The surrogate is still running here, since remote and apartment are held, and it is passed
    // over all the same.
    EXPECT_EQ(ProcessOf(here.Get()), GetCurrentProcessId());
  }
}

TEST_F(SurrogateTest, OnlyAClassThatMeetsEveryConditionGoesToTheSurrogate) {
  // One broken condition: a label for the trace, the registry change that breaks it, and the
  // result expected from a creation that asks for a local server.
  struct Row {
    const char* change;
    std::function<void()> apply;
    HRESULT local;
  };
  const std::u16string key = kClassKey;
  const Row rows[] = {
      {"no AppID value", [&] { DeleteValue(key, u"AppID"); }, REGDB_E_CLASSNOTREG},
      {"no DllSurrogate value", [&] { DeleteValue(kAppIdKey, u"DllSurrogate"); }, REGDB_E_CLASSNOTREG},
      {"a surrogate of its own", [&] { SetText(kAppIdKey, u"DllSurrogate", u"C:\\Tools\\host.exe"); },
       CO_E_SERVER_EXEC_FAILURE},
      {"a program of its own", [&] { SetText(key + u"\\LocalServer32", nullptr, u"C:\\Tools\\thing.exe"); },
       REGDB_E_CLASSNOTREG},
      {"a service of its own", [&] { SetText(kAppIdKey, u"LocalService", u"Thing"); }, REGDB_E_CLASSNOTREG},
      {"no library file", [&] { SetText(key + u"\\InprocServer32", nullptr, u"C:\\missing.dll"); },
       REGDB_E_CLASSNOTREG},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.change);
    // Restores the registration first, so that a row tests its own change and not what the row
    // before it left. The creation after the loop also needs the added LocalServer32 and
    // LocalService entries to be gone.
    Register();
    r.apply();
    ComPtr<IUnknown> object;
    // None of these creations yields an object, so there is no surrogate to watch inside the loop.
    EXPECT_EQ(CoCreateInstance(kClsidRemoteThing, nullptr, CLSCTX_LOCAL_SERVER, kIidRemoteThing, object.PutVoid()),
              r.local);
  }
  // Registered again, it is served there.
  Register();
  ComPtr<IRemoteThing> thing = Make();
  ASSERT_TRUE(thing);
  Watch(ProcessOf(thing.Get()));
}

TEST_F(SurrogateTest, CallsCarryTheirArgumentsAndResults) {
  ComPtr<IRemoteThing> thing = Make();
  ASSERT_TRUE(thing);
  Watch(ProcessOf(thing.Get()));
  LONG sum = 0;
  EXPECT_EQ(thing->Add(40, 2, &sum), S_OK);
  EXPECT_EQ(sum, 42);

  const char16_t with_zero[] = u"a\0b";
  // The explicit length of 3 keeps the zero in the middle; a call that measured the text itself
  // would stop after "a".
  BSTR text = SysAllocStringLen(with_zero, 3);
  BSTR copy = nullptr;
  ASSERT_EQ(thing->Echo(text, &copy), S_OK);
  // Both sides are built with a length, because comparing up to the first zero would pass even if
  // "b" were lost.
  EXPECT_EQ(std::u16string(copy, SysStringLen(copy)), std::u16string(u"[a\0b]", 5));
  SysFreeString(copy);
  SysFreeString(text);
  ASSERT_EQ(thing->Echo(nullptr, &copy), S_OK) << "a null text goes as null";
  EXPECT_EQ(std::u16string(copy), u"[]");
  SysFreeString(copy);

  ULONG process = 0;
  ULONGLONG thread = 0;
  ASSERT_EQ(thing->Where(&process, &thread), S_OK);
  EXPECT_NE(thread, 0u);

  SAFEARRAY* names = nullptr;
  SAFEARRAY* lengths = nullptr;
  ASSERT_EQ(thing->Names(3, &names, &lengths), S_OK);
  ASSERT_NE(names, nullptr);
  LONG upper = -1;
  SafeArrayGetUBound(names, 1, &upper);
  EXPECT_EQ(upper, 2);
  // The last of three elements: index 2 holds "n2", whose length is also 2.
  LONG index = 2;
  BSTR name = nullptr;
  // Gives a copy of the text, which is freed here, apart from the array's own.
  SafeArrayGetElement(names, &index, &name);
  EXPECT_EQ(std::u16string(name), u"n2");
  SysFreeString(name);
  LONG length = 0;
  SafeArrayGetElement(lengths, &index, &length);
  EXPECT_EQ(length, 2);
  SafeArrayDestroy(names);
  SafeArrayDestroy(lengths);

  // Three elements starting at index 5. They hold 50, 60 and 70, so Sum gives 5 * 1000 + 180 =
  // 5180; had the lower bound been lost and become 0, the result would be 180.
  SAFEARRAYBOUND bound{3, 5};
  SAFEARRAY* values = SafeArrayCreate(VT_I4, 1, &bound);
  for (LONG i = 5; i < 8; ++i) {
    LONG v = i * 10;
    SafeArrayPutElement(values, &i, &v);
  }
  LONG total = 0;
  EXPECT_EQ(thing->Sum(values, &total), S_OK);
  EXPECT_EQ(total, 5180) << "the bounds travel with the array";
  SafeArrayDestroy(values);
  // E_POINTER is the answer of Thing::Sum to a null array.
  EXPECT_EQ(thing->Sum(nullptr, &total), E_POINTER);

  LONG level = 0;
  EXPECT_EQ(thing->GetLevel(&level), S_OK);
  EXPECT_EQ(level, kLevelHigh);

  // Success codes and failures come back as the method gave them; out
  // values of a failure are left empty.
  EXPECT_EQ(thing->Answer(S_FALSE), S_FALSE);
  EXPECT_EQ(thing->Answer(E_ACCESSDENIED), E_ACCESSDENIED);
  // Deliberately invalid, non-null pointers. Thing::Names returns for a negative count before it
  // touches its out parameters, so the nulls checked below must come from the layer that carries
  // the call.
  names = reinterpret_cast<SAFEARRAY*>(0x1);
  lengths = reinterpret_cast<SAFEARRAY*>(0x1);
  EXPECT_EQ(thing->Names(-1, &names, &lengths), E_INVALIDARG);
  EXPECT_EQ(names, nullptr);
  EXPECT_EQ(lengths, nullptr);

  // An in-out VARIANT: the caller's old value is freed, the new one is its.
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"four");
  ASSERT_EQ(thing->Swap(&v), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 4);
  // The second call goes the other way: the number 4 becomes the text "4", which the caller then
  // owns and clears.
  ASSERT_EQ(thing->Swap(&v), S_OK);
  EXPECT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(v.bstrVal), u"4");
  VariantClear(&v);
  // The variant was just cleared, so setting a new type loses nothing. Swap knows texts and 32-bit
  // numbers and refuses a double.
  v.vt = VT_R8;
  v.dblVal = 1.5;
  EXPECT_EQ(thing->Swap(&v), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(v.vt, VT_R8) << "an in-out value stays the caller's when the call fails";
}

TEST_F(SurrogateTest, EveryInterfaceOfAnObjectAnswersOneIdentity) {
  ComPtr<IRemoteThing> thing = Make();
  ASSERT_TRUE(thing);
  Watch(ProcessOf(thing.Get()));
  ComPtr<IUnknown> a;
  ComPtr<IUnknown> b;
  ASSERT_EQ(thing->QueryInterface(IID_IUnknown, a.PutVoid()), S_OK);
  ComPtr<IDispatch> dispatch;
  ASSERT_EQ(thing->QueryInterface(IID_IDispatch, dispatch.PutVoid()), S_OK);
  ASSERT_EQ(dispatch->QueryInterface(IID_IUnknown, b.PutVoid()), S_OK);
  // By COM's identity rule, asking for IUnknown through different interfaces of one object must
  // give the same pointer; proxies have to keep it too.
  EXPECT_EQ(a.Get(), b.Get());
  ComPtr<IRemoteThing> again;
  ASSERT_EQ(a->QueryInterface(kIidRemoteThing, again.PutVoid()), S_OK);
  // Going through IUnknown and back also leads to the same interface pointer, not to a second
  // proxy.
  EXPECT_EQ(again.Get(), thing.Get());
  ComPtr<IUnknown> none;
  EXPECT_EQ(thing->QueryInterface(IID_IClassFactory, none.PutVoid()), E_NOINTERFACE);

  // A second object is another identity; both are counted by the server.
  ComPtr<IRemoteThing> child;
  ASSERT_EQ(thing->Child(child.Put()), S_OK);
  ComPtr<IUnknown> c;
  ASSERT_EQ(child->QueryInterface(IID_IUnknown, c.PutVoid()), S_OK);
  EXPECT_NE(c.Get(), a.Get());
  LONG objects = 0;
  ASSERT_EQ(thing->Objects(&objects), S_OK);
  // The count is taken in the server's process and covers thing and child.
  EXPECT_EQ(objects, 2);
  // Local references do not reach the server; the last one gives its back.
  child->AddRef();
  child->Release();
  // c is the child's IUnknown and holds it as well, so both pointers must go before the count can
  // fall. It is read straight afterwards, so the release must have reached the server by then.
  c.Reset();
  child.Reset();
  ASSERT_EQ(thing->Objects(&objects), S_OK);
  EXPECT_EQ(objects, 1);
}

TEST_F(SurrogateTest, DispatchFindsNamesAndInvokesWithVariants) {
  ComPtr<IDispatch> thing;
  ASSERT_EQ(CoCreateInstance(kClsidRemoteThing, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, thing.PutVoid()), S_OK);
  ComPtr<IRemoteThing> typed;
  ASSERT_EQ(thing->QueryInterface(kIidRemoteThing, typed.PutVoid()), S_OK);
  Watch(ProcessOf(typed.Get()));
  // The first name is the member; those after it are names of its parameters. "Swap" is found and
  // "Missing" is not, so the call fails but still fills in the id it knows.
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"Swap"), const_cast<LPOLESTR>(u"Missing")};
  DISPID ids[2] = {};
  EXPECT_EQ(thing->GetIDsOfNames(IID_IUnknown, names, 2, 0, ids), DISP_E_UNKNOWNNAME);
  // The ids used in this test follow the order of methods in IRemoteThing: Add is 1, Answer 4,
  // Child 8 and Swap 10.
  EXPECT_EQ(ids[0], 10);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);

  // Arguments by value, last first; the result as a VARIANT.
  VARIANT args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  // The array runs from the last argument to the first: args[1] is Add's a, the text "40", and
  // args[0] is b, the number 2.
  args[0].vt = VT_I4;
  args[0].lVal = 2;
  args[1].vt = VT_BSTR;
  args[1].bstrVal = SysAllocString(u"40");
  DISPPARAMS two{args, nullptr, 2, 0};
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(thing->Invoke(1, IID_IUnknown, 0, DISPATCH_METHOD, &two, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 42) << "the text became a number on the way in";
  // The caller still owns its arguments after Invoke; of the two, just the text has memory to
  // free.
  VariantClear(&args[1]);

  // A reference to a VARIANT comes back changed.
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocString(u"abc");
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_VARIANT;
  // ref borrows value and does not own it. Swap turns "abc" into its length, 3, and the change
  // must arrive in value itself.
  ref.pvarVal = &value;
  DISPPARAMS one{&ref, nullptr, 1, 0};
  ASSERT_EQ(thing->Invoke(10, IID_IUnknown, 0, DISPATCH_METHOD, &one, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(value.vt, VT_I4);
  EXPECT_EQ(value.lVal, 3);

  // A failing method: DISP_E_EXCEPTION with its code in the EXCEPINFO.
  VARIANT code;
  VariantInit(&code);
  code.vt = VT_I4;
  code.lVal = E_ACCESSDENIED;
  DISPPARAMS answer{&code, nullptr, 1, 0};
  EXCEPINFO exception{};
  // Answer returns its argument as its own result. A direct call would give E_ACCESSDENIED, while
  // Invoke reports an exception and puts the code in scode.
  EXPECT_EQ(thing->Invoke(4, IID_IUnknown, 0, DISPATCH_METHOD, &answer, nullptr, &exception, nullptr),
            DISP_E_EXCEPTION);
  EXPECT_EQ(exception.scode, E_ACCESSDENIED);
  // two still counts two arguments, though one was cleared above, and Answer takes one; the count
  // alone is enough for the refusal.
  EXPECT_EQ(thing->Invoke(4, IID_IUnknown, 0, DISPATCH_METHOD, &two, nullptr, nullptr, nullptr), DISP_E_BADPARAMCOUNT);

  // An interface comes back in the result: a proxy of the new object.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // Child has no ordinary arguments: its out parameter becomes the result.
  ASSERT_EQ(thing->Invoke(8, IID_IUnknown, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), S_OK);
  ASSERT_EQ(result.vt, VT_DISPATCH);
  ComPtr<IRemoteThing> child;
  ASSERT_EQ(result.pdispVal->QueryInterface(kIidRemoteThing, child.PutVoid()), S_OK);
  EXPECT_EQ(ProcessOf(child.Get()), ProcessOf(typed.Get()));
  // Releases the reference held by the result; child keeps its own.
  VariantClear(&result);

  // The type description is read here, from the registered library.
  UINT count = 0;
  ASSERT_EQ(thing->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(thing->GetTypeInfo(0, 0, info.Put()), S_OK);
  BSTR name = nullptr;
  // MEMBERID_NIL asks for the name of the type itself and not of one of its members.
  ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(name), u"IRemoteThing");
  SysFreeString(name);
}

TEST_F(SurrogateTest, TheServerCallsBackIntoTheCallersObject) {
  ComPtr<IRemoteThing> remote = Make();
  ASSERT_TRUE(remote);
  Watch(ProcessOf(remote.Get()));
  auto* mine = new LocalThing;
  LONG result = 0;
  ASSERT_EQ(remote->Twice(mine, 21, &result), S_OK);
  // 21 + 21 + 1000. The server's own Add would have given 42.
  EXPECT_EQ(result, 1042) << "the caller's own Add ran";
  // In the multithreaded apartment the call back may arrive on another thread, so the test checks
  // just that one was recorded; the single-threaded case below demands the exact thread.
  EXPECT_NE(mine->added_on, 0u);
  // The test's own reference has kept the object alive until added_on was read.
  mine->Release();

  // From a single-threaded apartment, the call back runs on its thread while
  // it waits for its own call.
  std::thread([&] {
    // Needs a new thread, because the test's thread already belongs to the multithreaded apartment
    // and cannot change.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    {
      // Lives in an inner block so that the proxy is released before CoUninitialize. Its surrogate
      // is the one that remote keeps and Watch already holds.
      ComPtr<IRemoteThing> from_sta = Make();
      auto* local = new LocalThing;
      LONG r = 0;
      EXPECT_EQ(from_sta->Twice(local, 1, &r), S_OK);
      EXPECT_EQ(r, 1002);
      EXPECT_EQ(local->added_on, GetCurrentThreadId());
      local->Release();
    }
    CoUninitialize();
  }).join();

  // A proxy handed back to the process it came from is that process's
  // object again.
  ComPtr<IRemoteThing> child;
  ASSERT_EQ(remote->Child(child.Put()), S_OK);
  ASSERT_EQ(remote->Twice(child.Get(), 5, &result), S_OK);
  // 5 + 5 without the extra 1000: the server's Add ran on the child.
  EXPECT_EQ(result, 10);
}

TEST_F(SurrogateTest, EightThreadsShareOneRemoteObject) {
  ComPtr<IRemoteThing> thing = Make();
  ASSERT_TRUE(thing);
  HANDLE process = Watch(ProcessOf(thing.Get()));
  std::vector<std::thread> threads;
  for (LONG t = 0; t < 8; ++t) {
    threads.emplace_back([&thing, t] {
      // Each thread joins the multithreaded apartment that thing was made in, so they may use the
      // pointer directly, without marshalling it.
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (LONG i = 0; i < 40; ++i) {
        ComPtr<IDispatch> dispatch;
        // Takes and drops proxy references in 8 * 40 = 320 rounds, so that threads race on the
        // same proxy's counts and interfaces.
        EXPECT_EQ(thing->QueryInterface(IID_IDispatch, dispatch.PutVoid()), S_OK);
        ComPtr<IRemoteThing> again;
        EXPECT_EQ(dispatch->QueryInterface(kIidRemoteThing, again.PutVoid()), S_OK);
        LONG sum = 0;
        EXPECT_EQ(again->Add(i, t, &sum), S_OK);
        EXPECT_EQ(sum, i + t);
      }
      CoUninitialize();
    });
  }
  for (auto& t : threads) t.join();
  LONG objects = 0;
  ASSERT_EQ(thing->Objects(&objects), S_OK);
  // The queries made more references but no more objects.
  EXPECT_EQ(objects, 1);
  // Every local reference came back: one more release ends the object.
  thing->AddRef();
  // The pair leaves thing's own reference, so 1 is right; a reference leaked in the rounds above
  // would give a higher number.
  EXPECT_EQ(thing->Release(), 1u);
  thing.Reset();
  EXPECT_TRUE(Ends(process));
}

TEST_F(SurrogateTest, TheSurrogateEndsWithItsLastObject) {
  ComPtr<IRemoteThing> a = Make();
  ComPtr<IRemoteThing> b = Make(kClsidApartmentThing);
  ASSERT_TRUE(a && b);
  const ULONG first = ProcessOf(a.Get());
  HANDLE process = Watch(first);
  a.Reset();
  // b, of the other class but the same AppID, still holds the process.
  EXPECT_TRUE(StillRuns(process));
  b.Reset();
  EXPECT_TRUE(Ends(process));
  // Starts at a value the surrogate does not return, so a failed query cannot pass for exit code
  // 0, which RunSurrogate gives after serving.
  DWORD code = 99;
  GetExitCodeProcess(process, &code);
  EXPECT_EQ(code, 0u);

  // A server lock keeps it too; the next request starts another surrogate.
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(kClsidRemoteThing, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, factory.PutVoid()),
            S_OK);
  ComPtr<IRemoteThing> made;
  ASSERT_EQ(factory->CreateInstance(nullptr, kIidRemoteThing, made.PutVoid()), S_OK);
  const ULONG second = ProcessOf(made.Get());
  // The first surrogate has ended, so this request had to start a new process.
  EXPECT_NE(second, first);
  HANDLE next = Watch(second);
  ComPtr<IUnknown> outer_refused;
  // made serves merely as a non-null outer object; a factory in another process refuses to
  // aggregate.
  EXPECT_EQ(factory->CreateInstance(made.Get(), IID_IUnknown, outer_refused.PutVoid()), CLASS_E_NOAGGREGATION);
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  made.Reset();
  // With the object and the factory gone, the lock alone keeps the surrogate.
  factory.Reset();
  EXPECT_TRUE(StillRuns(next));
  // A new factory pointer reaches the same surrogate, where the lock is taken back; the process
  // then ends with the release of the factory.
  ASSERT_EQ(CoGetClassObject(kClsidRemoteThing, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, factory.PutVoid()),
            S_OK);
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  factory.Reset();
  EXPECT_TRUE(Ends(next));
}

TEST_F(SurrogateTest, AClientThatEndsGivesItsReferencesBack) {
  platform::testing::ProbeProcess client(SURROGATE_CLIENT_PROBE_PATH);
  const std::string answer = client.Ask("create");
  // Searching backwards from position 0 tests for a prefix. The number after "ok " is the
  // surrogate's process id.
  ASSERT_EQ(answer.rfind("ok ", 0), 0u) << answer;
  HANDLE process = Watch(static_cast<ULONG>(std::stoul(answer.substr(3))));
  EXPECT_TRUE(StillRuns(process));
  // The client is cut off before it reaches its own clean-up, so it never releases its object; the
  // surrogate has to give the reference back for it.
  client.Kill();
  EXPECT_TRUE(Ends(process));
}

TEST_F(SurrogateTest, InterfacesMarshalledForAnotherProcessTravelAsReferences) {
  // Here and read here: the object itself.
  auto* mine = new LocalThing;
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()), S_OK);
  // MSHCTX_LOCAL prepares the reference for another process on this machine, and MSHLFLAGS_NORMAL
  // makes it good for one reading.
  ASSERT_EQ(CoMarshalInterface(stream.Get(), kIidRemoteThing, mine, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL), S_OK);
  LARGE_INTEGER zero{};
  // Marshalling leaves the stream's position behind the data, so it has to go back to the start
  // before the data is read.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ComPtr<IRemoteThing> back;
  ASSERT_EQ(CoUnmarshalInterface(stream.Get(), kIidRemoteThing, back.PutVoid()), S_OK);
  // Read in the process that owns the object, the reference leads to the object and not to a
  // proxy.
  EXPECT_EQ(back.Get(), static_cast<IRemoteThing*>(mine));
  back.Reset();
  mine->Release();
  // Read a second time, the reference names an object no longer exported.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  EXPECT_EQ(CoUnmarshalInterface(stream.Get(), kIidRemoteThing, back.PutVoid()), RPC_E_DISCONNECTED);

  // A proxy marshalled again names the surrogate's object: its reader gets
  // the same identity, and a reference never read is given back.
  ComPtr<IRemoteThing> remote = Make();
  ASSERT_TRUE(remote);
  HANDLE process = Watch(ProcessOf(remote.Get()));
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()), S_OK);
  ASSERT_EQ(CoMarshalInterface(stream.Get(), kIidRemoteThing, remote.Get(), MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL),
            S_OK);
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ComPtr<IUnknown> read;
  ASSERT_EQ(CoUnmarshalInterface(stream.Get(), IID_IUnknown, read.PutVoid()), S_OK);
  ComPtr<IUnknown> identity;
  ASSERT_EQ(remote->QueryInterface(IID_IUnknown, identity.PutVoid()), S_OK);
  EXPECT_EQ(read.Get(), identity.Get());
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()), S_OK);
  ASSERT_EQ(CoMarshalInterface(stream.Get(), kIidRemoteThing, remote.Get(), MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL),
            S_OK);
  // Every proxy pointer goes here, so that the reference in the unread stream is the last one
  // left.
  read.Reset();
  identity.Reset();
  remote.Reset();
  EXPECT_TRUE(StillRuns(process)) << "the unread reference holds the object";
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  // Gives the reference back without making a proxy. Without this call the surrogate would go on
  // running.
  EXPECT_EQ(CoReleaseMarshalData(stream.Get()), S_OK);
  EXPECT_TRUE(Ends(process));
}

TEST_F(SurrogateTest, FailuresCarryWindowsCodes) {
  ComPtr<IUnknown> object;
  // Aggregating an object of another process.
  auto* outer = new LocalThing;
  // Passes IID_IUnknown, the interface COM requires when aggregating, so the refusal is due to the
  // process boundary and not to the requested interface.
  EXPECT_EQ(CoCreateInstance(kClsidRemoteThing, outer, CLSCTX_LOCAL_SERVER, IID_IUnknown, object.PutVoid()),
            CLASS_E_NOAGGREGATION);
  outer->Release();
  // An interface the class does not have: the class's own answer.
  EXPECT_EQ(CoCreateInstance(kClsidRemoteThing, nullptr, CLSCTX_LOCAL_SERVER, IID_IClassFactory, object.PutVoid()),
            E_NOINTERFACE);

  // The host dies during a call, and is gone for the next.
  ComPtr<IRemoteThing> thing = Make();
  ASSERT_TRUE(thing);
  HANDLE process = Watch(ProcessOf(thing.Get()));
  // Vanish ends the process while the call is under way, hence the code for a call that failed.
  // The calls after it find no process to reach and get the other code.
  EXPECT_EQ(thing->Vanish(), kCallFailed);
  EXPECT_TRUE(Ends(process));
  LONG sum = 0;
  EXPECT_EQ(thing->Add(1, 2, &sum), kServerUnavailable);
  ComPtr<IDispatch> dispatch;
  // IDispatch was not asked for before, so the proxy must put the question to the server.
  EXPECT_EQ(thing->QueryInterface(IID_IDispatch, dispatch.PutVoid()), kServerUnavailable);
  thing.Reset();

  // A surrogate that cannot start, or ends before it answers.
  ASSERT_EQ(platform::com::InstallSurrogateForTesting(PROCESS_PROBE_PATH), 0u);
  EXPECT_EQ(CoCreateInstance(kClsidRemoteThing, nullptr, CLSCTX_LOCAL_SERVER, kIidRemoteThing, object.PutVoid()),
            CO_E_SERVER_EXEC_FAILURE);
  // The program file is now missing, so starting the surrogate fails at once; the client sees the
  // same code as for one that started but never answered.
  ASSERT_TRUE(DeleteFileW(platform::com::SurrogatePath().c_str()));
  EXPECT_EQ(CoCreateInstance(kClsidRemoteThing, nullptr, CLSCTX_LOCAL_SERVER, kIidRemoteThing, object.PutVoid()),
            CO_E_SERVER_EXEC_FAILURE);

}

}  // namespace
