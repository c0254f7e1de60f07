// Class creation through the registry: the InprocServer32 library loaded by
// its full path, its class object, its unloading, and the failures.
#include "platform/com/activation.h"

#include <gtest/gtest.h>

#include "platform/com/com_runtime.h"
#include "platform/com/marshal.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/modules/system_modules.h"
#include "platform/win32/registry/registry.h"

namespace {

using platform::com::ComPtr;

// The same class id in binary form as kProbeKey spells in braces. The two must change together,
// and the library at SERVER_PROBE_PATH must serve this id, or its creation would fail for the
// wrong reason.
constexpr CLSID kProbeClass = {0x9E2C41B7, 0x5A08, 0x4D63, {0x8F, 0x14, 0x6B, 0x3A, 0xC9, 0x02, 0xE7, 0x5D}};
constexpr const char16_t* kProbeKey = u"CLSID\\{9E2C41B7-5A08-4D63-8F14-6B3AC902E75D}\\InprocServer32";

class ActivationTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  }
  // Runs after the test body's smart pointers have gone, so a probe library whose objects and
  // locks are released can be freed here. The order mirrors SetUp: the libraries and the apartment
  // go while the platform underneath still stands.
  void TearDown() override {
    CoFreeUnusedLibraries();
    CoUninitialize();
    PlatformTest::TearDown();
  }
  // Writes over whatever an earlier call left, so one test can point the same class at several
  // libraries in turn. A failed assertion here ends only this helper, not the calling test.
  void Register(const std::u16string& path, const char16_t* model) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, kProbeKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and counts the terminating null: a path of 22 characters is stored as
    // (22 + 1) * 2 = 46 bytes.
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>((path.size() + 1) * 2));
    std::u16string m(model);
    RegSetValueExW(key, u"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(m.c_str()),
                   static_cast<DWORD>((m.size() + 1) * 2));
    RegCloseKey(key);
  }
};

TEST_F(ActivationTest, CreatesThroughTheRegisteredLibraryAndUnloadsItWhenUnused) {
  // "Both" keeps the object in the caller's own apartment, so the test holds the object itself and
  // not a proxy.
  Register(platform::HostToWindowsPath(SERVER_PROBE_PATH), u"Both");
  ComPtr<IUnknown> object;
  ASSERT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.PutVoid()), S_OK);
  std::u16string model;
  ASSERT_TRUE(platform::com::RegisteredThreadingModel(kProbeClass, &model));
  EXPECT_EQ(model, u"Both");
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(kProbeClass, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.PutVoid()), S_OK);
  EXPECT_EQ(platform::com::LoadedServerCountForTesting(), 1) << "one load serves both requests";
  // A live object keeps its library loaded; so does a server lock.
  CoFreeUnusedLibraries();
  EXPECT_EQ(platform::com::LoadedServerCountForTesting(), 1);
  object.Reset();
  factory->LockServer(TRUE);
  CoFreeUnusedLibraries();
  EXPECT_EQ(platform::com::LoadedServerCountForTesting(), 1);
  // The lock is undone through the factory pointer, so this has to come before the pointer is
  // released; the count can fall to 0 only after both.
  factory->LockServer(FALSE);
  factory.Reset();
  CoFreeUnusedLibraries();
  EXPECT_EQ(platform::com::LoadedServerCountForTesting(), 0);
}

// The steps share one registry key and depend on their order: the first request must run before
// anything is registered, and each later one sees only the latest registration.
TEST_F(ActivationTest, FailuresNameTheirCause) {
  ComPtr<IUnknown> object;
  EXPECT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.PutVoid()),
            REGDB_E_CLASSNOTREG);
  // The loader's own error comes through: ERROR_MOD_NOT_FOUND is 126, which as an HRESULT is
  // 0x8007007E.
  Register(u"C:\\nowhere\\Missing.dll", u"Free");
  EXPECT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.PutVoid()),
            HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  // A library of ours that serves no classes.
  Register(platform::HostToWindowsPath(LIBRARY_PROBE_PATH), u"Free");
  EXPECT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.PutVoid()),
            CO_E_ERRORINDLL);
  // Now the registration is good, but only for in-process use, so a request for a local server
  // alone still finds no class.
  Register(platform::HostToWindowsPath(SERVER_PROBE_PATH), u"Free");
  EXPECT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, object.PutVoid()),
            REGDB_E_CLASSNOTREG);
  // An aggregating caller may ask for the inner unknown only; the class
  // itself decides whether it can be aggregated.
  ComPtr<IUnknown> outer;
  ASSERT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, outer.PutVoid()), S_OK);
  EXPECT_EQ(CoCreateInstance(kProbeClass, outer.Get(), CLSCTX_INPROC_SERVER, IID_IClassFactory, object.PutVoid()),
            CLASS_E_NOAGGREGATION);
  // This request keeps the rule that an aggregating caller asks for IUnknown, so here the refusal
  // is the class's own answer.
  EXPECT_EQ(CoCreateInstance(kProbeClass, outer.Get(), CLSCTX_INPROC_SERVER, IID_IUnknown, object.PutVoid()),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object.Get(), nullptr);
  // Undoes the fixture's CoInitializeEx to show creation refused on an uninitialized thread. It
  // must be entered again below, since `outer` is still held and TearDown calls CoUninitialize
  // once more.
  CoUninitialize();
  EXPECT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.PutVoid()),
            CO_E_NOTINITIALIZED);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
}

// Nothing is registered for this class, and the count of 0 shows that no library was loaded to
// serve it.
TEST_F(ActivationTest, TheClassTableServesTheGlobalInterfaceTable) {
  ComPtr<IGlobalInterfaceTable> git;
  ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                             git.PutVoid()),
            S_OK);
  EXPECT_EQ(platform::com::LoadedServerCountForTesting(), 0);
}

}  // namespace
