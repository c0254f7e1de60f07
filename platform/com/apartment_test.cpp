// Apartments: a call from another apartment runs on the object's STA
// thread through its message queue, with arguments and results converted by
// the interface's type library; classes are made where their threading
// model says.
#include "platform/com/apartment.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "platform/base/utf.h"
#include "platform/com/activation.h"
#include "platform/com/com_runtime.h"
#include "platform/com/marshal.h"
#include "platform/com/oleauto.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/kernel/thread.h"
#include "platform/win32/modules/system_modules.h"
#include "platform/win32/registry/registry.h"
#include "platform/win32/window/window.h"

namespace {

using platform::com::ComPtr;

// Must be the id under which the type library at THING_TLB_PATH describes the interface, because
// the proxy is built from that description.
constexpr IID kIidApartmentThing = {0x7E3F1A92, 0x6C4B, 0x4D85, {0xB0, 0xA1, 0x93, 0xC2, 0xE5, 0xD7, 0xF6, 0x04}};

// IThing of dispatch_test.idl: Big answers the thread the call runs on.
struct IApartmentThing : IDispatch {
  // The order and signatures of these methods are part of the contract with the type library.
  // IUnknown has 3 methods and IDispatch adds 4, so Add sits in slot 7 counting from 0 and Last in
  // slot 14; moving one would send proxy calls to the wrong method.
  virtual HRESULT Add(LONG a, LONG b, LONG* sum) = 0;
  virtual HRESULT Echo(BSTR text, BSTR* copy) = 0;
  virtual HRESULT Big(ULONGLONG* value) = 0;
  virtual HRESULT Answer(LONG yes) = 0;
  virtual HRESULT Names(SAFEARRAY** names, SAFEARRAY** ids) = 0;
  virtual HRESULT GetMood(LONG* mood) = 0;
  virtual HRESULT Self(IApartmentThing** self) = 0;
  virtual HRESULT Last() = 0;
};

class ApartmentThing final : public platform::com::ComObject<IApartmentThing> {
 public:
  ApartmentThing() : ComObject(kIidApartmentThing) {}
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  // The IDispatch methods are stubs. Calls through the proxy must therefore reach the methods
  // below directly, as one routed through Invoke would come back as E_NOTIMPL.
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  HRESULT Add(LONG a, LONG b, LONG* sum) override {
    *sum = a + b;
    return S_OK;
  }
  // A null BSTR stands for an empty string and gives "[]". The brackets prove that the text was
  // really handled by the object, and the caller frees the copy.
  HRESULT Echo(BSTR text, BSTR* copy) override {
    *copy = SysAllocString((std::u16string(u"[") + (text ? text : u"") + u"]").c_str());
    return S_OK;
  }
  HRESULT Big(ULONGLONG* value) override {
    *value = GetCurrentThreadId();
    return S_OK;
  }
  HRESULT Answer(LONG yes) override { return yes != 0 ? S_OK : E_INVALIDARG; }
  HRESULT Names(SAFEARRAY**, SAFEARRAY**) override { return E_NOTIMPL; }
  HRESULT GetMood(LONG* mood) override {
    *mood = 3;
    return S_OK;
  }
  // The added reference belongs to the caller. Across apartments the raw pointer must not reach
  // the caller as it is, which makes this the method that tests converting a returned interface.
  HRESULT Self(IApartmentThing** self) override {
    AddRef();
    *self = this;
    return S_OK;
  }
  HRESULT Last() override { return S_OK; }
};

class ApartmentTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    // The interface's proxies come from its registered type library.
    ComPtr<ITypeLib> lib;
    const std::u16string path = platform::HostToWindowsPath(THING_TLB_PATH);
    ASSERT_EQ(LoadTypeLib(path.c_str(), lib.Put()), S_OK);
    ASSERT_EQ(RegisterTypeLib(lib.Get(), path.c_str(), nullptr), S_OK);
  }
  // COM is left before the platform beneath it is taken down, the reverse of SetUp.
  void TearDown() override {
    CoUninitialize();
    PlatformTest::TearDown();
  }
};

// A single-threaded apartment on a thread of its own, retrieving its
// messages until it is told to stop.
class StaThread {
 public:
  // Returns only after `in_apartment` has run on the new thread, so whatever the callback stores
  // in the test's locals can be read as soon as the object is constructed.
  explicit StaThread(std::function<void()> in_apartment) {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([&, in_apartment] {
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      // Stored before `ready` is set, so id() and the destructor read the final value without a
      // lock.
      id_ = GetCurrentThreadId();
      in_apartment();
      // Signalled before the message loop starts; a call posted in between simply waits in the
      // thread's queue until the loop retrieves it.
      ready.set_value();
      MSG m;
      while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
      CoUninitialize();
    });
    started.wait();
  }
  // Ends the message loop, after which calls into the apartment can no longer run. The tests
  // declare their proxies after the StaThread, so these are destroyed first, while the thread
  // still answers.
  ~StaThread() {
    PostThreadMessageW(id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  DWORD id() const { return id_; }

 private:
  std::thread thread_;
  DWORD id_ = 0;
};

TEST_F(ApartmentTest, CallsFromAnotherApartmentRunOnTheObjectsThread) {
  // Declared before the thread because the callback fills it in; the stream then carries the
  // interface from the STA to this thread.
  IStream* stream = nullptr;
  StaThread sta([&] {
    auto* thing = new ApartmentThing;
    EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(kIidApartmentThing, thing, &stream), S_OK);
    // Drops the creator's reference. From here the marshaled reference in the stream keeps the
    // object alive until it is unmarshaled below.
    thing->Release();
  });
  ComPtr<IApartmentThing> proxy;
  // Also releases the stream, whether or not it succeeds, so the test does not release it again.
  ASSERT_EQ(CoGetInterfaceAndReleaseStream(stream, kIidApartmentThing, proxy.PutVoid()), S_OK);
  ULONGLONG where = 0;
  ASSERT_EQ(proxy->Big(&where), S_OK);
  EXPECT_EQ(where, sta.id()) << "the call ran on the apartment's thread";
  // Without this check the test would also pass if both ids were the same thread, which would
  // prove nothing about crossing apartments.
  EXPECT_NE(where, GetCurrentThreadId());
  LONG sum = 0;
  EXPECT_EQ(proxy->Add(40, 2, &sum), S_OK);
  EXPECT_EQ(sum, 42);
  BSTR copy = nullptr;
  BSTR text = SysAllocString(u"hi");
  EXPECT_EQ(proxy->Echo(text, &copy), S_OK);
  EXPECT_EQ(std::u16string(copy), u"[hi]");
  SysFreeString(text);
  SysFreeString(copy);
  EXPECT_EQ(proxy->Answer(0), E_INVALIDARG) << "a failure comes back as it is";
  // An interface that comes back is usable here too: another proxy.
  ComPtr<IApartmentThing> self;
  ASSERT_EQ(proxy->Self(self.Put()), S_OK);
  ASSERT_EQ(self->Big(&where), S_OK);
  EXPECT_EQ(where, sta.id());
  ComPtr<IUnknown> unknown;
  EXPECT_EQ(proxy->QueryInterface(IID_IUnknown, unknown.PutVoid()), S_OK);
  // The proxy does not claim interfaces the object lacks: asking for one gives E_NOINTERFACE, as a
  // direct query would.
  EXPECT_EQ(proxy->QueryInterface(IID_IClassFactory, unknown.PutVoid()), E_NOINTERFACE);
}

TEST_F(ApartmentTest, TheGlobalInterfaceTableGivesEachApartmentItsOwnPointer) {
  ComPtr<IGlobalInterfaceTable> git;
  ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                             git.PutVoid()),
            S_OK);
  DWORD cookie = 0;
  // Kept only to compare addresses. After the Release in the callback, the table's registration is
  // what keeps the object alive.
  ApartmentThing* raw = nullptr;
  StaThread sta([&] {
    raw = new ApartmentThing;
    EXPECT_EQ(git->RegisterInterfaceInGlobal(raw, kIidApartmentThing, &cookie), S_OK);
    // In its own apartment the table hands out the object itself.
    ComPtr<IApartmentThing> same;
    EXPECT_EQ(git->GetInterfaceFromGlobal(cookie, kIidApartmentThing, same.PutVoid()), S_OK);
    EXPECT_EQ(same.Get(), static_cast<IApartmentThing*>(raw));
    raw->Release();
  });
  ComPtr<IApartmentThing> here;
  ASSERT_EQ(git->GetInterfaceFromGlobal(cookie, kIidApartmentThing, here.PutVoid()), S_OK);
  // A different address shows that this apartment was given a proxy, and the call to Big below
  // shows that the proxy leads back to the STA's thread.
  EXPECT_NE(here.Get(), static_cast<IApartmentThing*>(raw));
  ULONGLONG where = 0;
  ASSERT_EQ(here->Big(&where), S_OK);
  EXPECT_EQ(where, sta.id());
  here.Reset();
  // The registration holds its reference until it is revoked, so this is done while the STA thread
  // is still running and the object can be released there.
  EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
}

TEST_F(ApartmentTest, ClassesAreMadeInTheApartmentTheirModelAsks) {
  const std::u16string probe = platform::HostToWindowsPath(SERVER_PROBE_PATH);
  // Rewrites the same key for each row, so only the model differs between the requests; the
  // library stays the same.
  auto register_model = [&](const char16_t* model) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{9E2C41B7-5A08-4D63-8F14-6B3AC902E75D}\\InprocServer32", 0, nullptr, 0,
                    KEY_WRITE, nullptr, &key, nullptr);
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(probe.c_str()),
                   static_cast<DWORD>((probe.size() + 1) * 2));
    std::u16string m(model);
    RegSetValueExW(key, u"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(m.c_str()),
                   static_cast<DWORD>((m.size() + 1) * 2));
    RegCloseKey(key);
  };
  constexpr CLSID kProbeClass = {0x9E2C41B7, 0x5A08, 0x4D63, {0x8F, 0x14, 0x6B, 0x3A, 0xC9, 0x02, 0xE7, 0x5D}};
  // Class creation loads the library by the same path and so shares this module. That is why the
  // export below can report on objects made through CoCreateInstance.
  HMODULE module = LoadLibraryW(probe.c_str());
  ASSERT_NE(module, nullptr);
  auto creator = platform::ExportAs<std::size_t (*)()>(GetProcAddress(module, "ProbeCreatorThread"));
  // The probe reports its thread as a std::size_t, so this thread's id is reduced to a hash for
  // the comparison.
  const std::size_t me = std::hash<std::thread::id>()(std::this_thread::get_id());
  struct Row {
    const char16_t* model;
    bool here;  // made on the calling (multithreaded) thread
  };
  // The caller is in the MTA, so "Free" and "Both" both mean its own apartment and the object is
  // made directly on this thread. "Apartment" and an empty model need an STA, which the caller is
  // not, so the object is made on the host STA's thread.
  const Row rows[] = {{u"Free", true}, {u"Both", true}, {u"Apartment", false}, {u"", false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(platform::ToUtf8(r.model));
    register_model(r.model);
    ComPtr<IUnknown> object;
    ASSERT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.PutVoid()), S_OK);
    // Read right after the creation in the same row, before the next row makes another object.
    EXPECT_EQ(creator() == me, r.here);
  }
  // Balances the LoadLibraryW above, and comes last because `creator` points into the module.
  FreeLibrary(module);
}

}  // namespace
