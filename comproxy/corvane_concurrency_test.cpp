// One Corvane object called from eight threads at once: its reference
// count and its cache stay consistent.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "comproxy/corvane_interfaces.h"
#include "platform/com/activation.h"
#include "platform/com/com_runtime.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/paths.h"
#include "platform/win32/system_modules.h"

namespace {

using platform::com::ComPtr;
using namespace Corvane;

class CorvaneConcurrencyTest : public platform::testing::PlatformTest {};

TEST_F(CorvaneConcurrencyTest, EightThreadsShareOneObject) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  const std::u16string path = platform::HostToWindowsPath(CORVANE_PATH);
  HMODULE module = LoadLibraryW(path.c_str());
  ASSERT_NE(module, nullptr);
  auto reg = platform::ExportAs<DllRegisterServerFunction>(GetProcAddress(module, "DllRegisterServer"));
  ASSERT_EQ(reg(), S_OK);
  for (const CLSID* clsid : {&kClsidConsoleInfo, &kClsidVersionsFinder}) {
    ComPtr<IDispatch> object;
    ASSERT_EQ(CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, object.PutVoid()), S_OK);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        for (int i = 0; i < 500; ++i) {
          ComPtr<IUnknown> held;
          ASSERT_EQ(object->QueryInterface(IID_IUnknown, held.PutVoid()), S_OK);
          LPOLESTR names[] = {const_cast<LPOLESTR>(u"IsImageBackupExist")};
          DISPID id = 0;
          object->GetIDsOfNames(IID_IUnknown, names, 1, 0, &id);
          LONG exists = 5;
          VARIANT out;
          VariantInit(&out);
          out.vt = VT_BYREF | VT_I4;
          out.plVal = &exists;
          DISPPARAMS params{&out, nullptr, 1, 0};
          object->Invoke(1, IID_IUnknown, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
        }
        CoUninitialize();
      });
    }
    for (auto& t : threads) t.join();
    // The last reference is the test's: one more Release destroys the object.
    object->AddRef();
    EXPECT_EQ(object->Release(), 1u);
  }
  auto can_unload = platform::ExportAs<DllCanUnloadNowFunction>(GetProcAddress(module, "DllCanUnloadNow"));
  EXPECT_EQ(can_unload(), S_OK) << "every object gave its module lock back";
  auto unreg = platform::ExportAs<DllRegisterServerFunction>(GetProcAddress(module, "DllUnregisterServer"));
  EXPECT_EQ(unreg(), S_OK);
  FreeLibrary(module);
  CoFreeUnusedLibraries();
  CoUninitialize();
}

}  // namespace
