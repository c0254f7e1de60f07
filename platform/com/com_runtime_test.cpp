// Per-thread initialisation, the recorded security calls and the class table.
#include "platform/com/com_runtime.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/com/wbem.h"
#include "platform/testing/platform_test.h"

namespace {

using platform::com::ComPtr;

class ComRuntimeTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    platform::com::ResetComForTesting();
  }
  void TearDown() override {
    while (platform::com::ThreadInitCountForTesting() > 0) CoUninitialize();
    platform::com::ResetComForTesting();
    PlatformTest::TearDown();
  }
};

TEST_F(ComRuntimeTest, InitialisationCountsPerThread) {
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
  EXPECT_EQ(platform::com::ThreadInitCountForTesting(), 2);
  std::thread([] {
    EXPECT_EQ(platform::com::ThreadInitCountForTesting(), 0);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
  }).join();
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(platform::com::ThreadInitCountForTesting(), 0);
}

TEST_F(ComRuntimeTest, SecurityIsSetOnceAndBlanketsAreRecordedWithoutPasswords) {
  EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                 RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_DYNAMIC_CLOAKING, nullptr),
            CO_E_NOTINITIALIZED);
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                 RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_DYNAMIC_CLOAKING, nullptr),
            S_OK);
  EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 0, 0, nullptr, 0, nullptr), RPC_E_TOO_LATE);
  platform::com::SecurityRecord record;
  ASSERT_TRUE(platform::com::SecuritySetForTesting(&record));
  EXPECT_EQ(record.imp_level, RPC_C_IMP_LEVEL_IMPERSONATE);
  EXPECT_EQ(record.capabilities, EOAC_DYNAMIC_CLOAKING);

  ComPtr<IWbemLocator> locator;
  ASSERT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, locator.PutVoid()),
            S_OK);
  std::u16string user = u"someone";
  std::u16string password = u"hunter2";
  SEC_WINNT_AUTH_IDENTITY_W identity = {user.data(), 7, nullptr, 0, password.data(), 7,
                                        SEC_WINNT_AUTH_IDENTITY_UNICODE};
  EXPECT_EQ(CoSetProxyBlanket(locator.Get(), RPC_C_AUTHN_DEFAULT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                              RPC_C_IMP_LEVEL_IMPERSONATE, &identity, EOAC_DYNAMIC_CLOAKING),
            S_OK);
  EXPECT_EQ(CoSetProxyBlanket(nullptr, 0, 0, nullptr, 0, 0, nullptr, 0), E_INVALIDARG);
  auto blankets = platform::com::ProxyBlanketsForTesting();
  ASSERT_EQ(blankets.size(), 1u);
  EXPECT_EQ(blankets[0].proxy, locator.Get());
  EXPECT_EQ(blankets[0].authn_level, RPC_C_AUTHN_LEVEL_CALL);
  EXPECT_EQ(blankets[0].user, u"someone");
  EXPECT_TRUE(blankets[0].had_password);
  CoUninitialize();
}

IID const kIidThing = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
CLSID const kClsidThing = {0x87654321, 0x4321, 0x4321, {8, 7, 6, 5, 4, 3, 2, 1}};
struct Thing : platform::com::ComObject<IUnknown> {
  Thing() : ComObject(kIidThing) {}
};
HRESULT MakeThing(REFIID iid, void** object) {
  auto* t = new Thing;
  HRESULT hr = t->QueryInterface(iid, object);
  t->Release();
  return hr;
}

TEST_F(ComRuntimeTest, CreationGoesThroughTheInProcessClassTable) {
  ComPtr<IUnknown> thing;
  EXPECT_EQ(CoCreateInstance(kClsidThing, nullptr, CLSCTX_INPROC_SERVER, kIidThing, thing.PutVoid()),
            CO_E_NOTINITIALIZED);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(CoCreateInstance(kClsidThing, nullptr, CLSCTX_INPROC_SERVER, kIidThing, thing.PutVoid()),
            REGDB_E_CLASSNOTREG);
  platform::com::RegisterInProcessClass(kClsidThing, &MakeThing);
  struct Case {
    IUnknown* outer;
    DWORD context;
    IID iid;
    HRESULT hr;
  } cases[] = {
      {nullptr, CLSCTX_INPROC_SERVER, kIidThing, S_OK},
      {nullptr, CLSCTX_ALL, IID_IUnknown, S_OK},
      {nullptr, CLSCTX_LOCAL_SERVER, kIidThing, REGDB_E_CLASSNOTREG},
      {nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, E_NOINTERFACE},
      {reinterpret_cast<IUnknown*>(&thing), CLSCTX_INPROC_SERVER, kIidThing, CLASS_E_NOAGGREGATION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hr);
    EXPECT_EQ(CoCreateInstance(kClsidThing, c.outer, c.context, c.iid, thing.PutVoid()), c.hr);
    EXPECT_EQ(static_cast<bool>(thing), SUCCEEDED(c.hr));
  }
  thing.Reset();
  CoUninitialize();
}

}  // namespace
