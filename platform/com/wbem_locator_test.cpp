// The WMI stand-in: connections, the WQL subset and Win32_Process objects
// from the layer's process table.
#include "platform/com/wbem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/com/com_runtime.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/system_info.h"
#include "platform/win32/kernel/thread.h"
#include "platform/win32/processes/process.h"

namespace {

using platform::com::Bstr;
using platform::com::ComPtr;

class WbemLocatorTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                               locator_.PutVoid()),
              S_OK);
  }
  void TearDown() override {
    locator_.Reset();
    CoUninitialize();
    PlatformTest::TearDown();
  }

  HRESULT Connect(const char16_t* path, const char16_t* user, ComPtr<IWbemServices>* services) {
    Bstr p(path);
    Bstr u(user == nullptr ? u"" : user);
    return locator_->ConnectServer(p.get(), user == nullptr ? nullptr : u.get(), nullptr, nullptr, 0, nullptr,
                                   nullptr, services->Put());
  }

  // The objects a query gives, or the failure.
  HRESULT Query(const std::u16string& text, std::vector<ComPtr<IWbemClassObject>>* out) {
    ComPtr<IWbemServices> services;
    if (HRESULT hr = Connect(u"root\\cimv2", nullptr, &services); FAILED(hr)) return hr;
    Bstr language(u"WQL");
    Bstr query(text);
    ComPtr<IEnumWbemClassObject> results;
    if (HRESULT hr = services->ExecQuery(language.get(), query.get(), 0x130, nullptr, results.Put()); FAILED(hr)) {
      return hr;
    }
    for (;;) {
      IWbemClassObject* object = nullptr;
      ULONG returned = 0;
      HRESULT hr = results->Next(WBEM_INFINITE, 1, &object, &returned);
      if (FAILED(hr)) return hr;
      if (returned == 0) return S_OK;
      out->emplace_back(object);
    }
  }

  static VARIANT Get(IWbemClassObject* o, const char16_t* name) {
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(o->Get(name, 0, &v, nullptr, nullptr), WBEM_S_NO_ERROR) << platform::ToUtf8(name);
    return v;
  }
  static std::u16string Text(IWbemClassObject* o, const char16_t* name) {
    VARIANT v = Get(o, name);
    std::u16string out = v.vt == VT_BSTR ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : u"(not text)";
    VariantClear(&v);
    return out;
  }

  ComPtr<IWbemLocator> locator_;
};

TEST_F(WbemLocatorTest, ConnectsOnlyToThisMachinesCimv2) {
  struct Case {
    const char16_t* path;
    const char16_t* user;
    HRESULT hr;
  } cases[] = {
      {u"root\\cimv2", nullptr, WBEM_S_NO_ERROR},
      {u"ROOT\\CIMV2", u"", WBEM_S_NO_ERROR},
      {u"\\\\.\\root\\cimv2", nullptr, WBEM_S_NO_ERROR},
      {u"\\\\elsewhere\\root\\cimv2", nullptr, static_cast<HRESULT>(0x800706BAu)},
      {u"root\\default", nullptr, WBEM_E_INVALID_NAMESPACE},
      {u"root\\cimv2", u"someone", WBEM_E_LOCAL_CREDENTIALS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.path));
    ComPtr<IWbemServices> services;
    EXPECT_EQ(Connect(c.path, c.user, &services), c.hr);
    EXPECT_EQ(static_cast<bool>(services), SUCCEEDED(c.hr));
  }
}

TEST_F(WbemLocatorTest, QueriesOfTheProcessClassAnswerFromTheProcessTable) {
  const std::u16string self = platform::ToUtf16(std::to_string(GetCurrentProcessId()));
  std::vector<ComPtr<IWbemClassObject>> objects;
  ASSERT_EQ(Query(u"SELECT * FROM Win32_Process WHERE ProcessId=" + self, &objects), S_OK);
  ASSERT_EQ(objects.size(), 1u);
  IWbemClassObject* me = objects[0].Get();
  VARIANT id = Get(me, u"ProcessId");
  EXPECT_EQ(id.vt, VT_I4);
  EXPECT_EQ(static_cast<DWORD>(id.lVal), GetCurrentProcessId());
  CIMTYPE type = 0;
  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(me->Get(u"CommandLine", 0, &v, &type, nullptr), WBEM_S_NO_ERROR);
  EXPECT_EQ(type, CIM_STRING);
  EXPECT_EQ(v.vt, VT_BSTR);
  VariantClear(&v);
  EXPECT_EQ(me->Get(u"NoSuchProperty", 0, &v, nullptr, nullptr), WBEM_E_NOT_FOUND);
  std::u16string name = Text(me, u"Name");

  struct Case {
    std::u16string query;
    HRESULT hr;
    std::size_t count;  // results; SIZE_MAX for "at least one"
  } cases[] = {
      {u"select ProcessId, Name from win32_process where processid = " + self, S_OK, 1},
      {u"SELECT * FROM Win32_Process WHERE Name = '" + platform::UpcaseWide(name) + u"' AND ProcessId=" + self, S_OK, 1},
      {u"SELECT * FROM Win32_Process WHERE ProcessId=0", S_OK, 0},
      {u"SELECT * FROM Win32_Process", S_OK, SIZE_MAX},
      {u"SELECT * FROM Win32_Service", WBEM_E_INVALID_CLASS, 0},
      {u"SELECT * FROM Win32_Process WHERE Colour='red'", WBEM_E_INVALID_QUERY, 0},
      {u"SELECT * FROM Win32_Process WHERE Name='unterminated", WBEM_E_INVALID_QUERY, 0},
      {u"SELECT FROM Win32_Process", WBEM_E_INVALID_QUERY, 0},
      {u"DELETE Win32_Process", WBEM_E_INVALID_QUERY, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.query));
    std::vector<ComPtr<IWbemClassObject>> got;
    EXPECT_EQ(Query(c.query, &got), c.hr);
    if (c.count == SIZE_MAX) {
      EXPECT_GE(got.size(), 1u);
    } else {
      EXPECT_EQ(got.size(), c.count);
    }
  }
}

TEST_F(WbemLocatorTest, AStartedProcessReportsExactlyItsCommandLine) {
  std::filesystem::create_directories(root() + "/drive_c/Tools");
  std::filesystem::create_symlink(PROCESS_PROBE_PATH, root() + "/drive_c/Tools/Probe.exe");
  std::u16string line = u"\"C:\\Tools\\Probe.exe\"   sleep 5000 \"odd \\\"quoted\\\" arg\"";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  std::vector<ComPtr<IWbemClassObject>> objects;
  EXPECT_EQ(Query(u"SELECT * FROM Win32_Process WHERE ProcessId=" + platform::ToUtf16(std::to_string(pi.dwProcessId)),
                  &objects),
            S_OK);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(Text(objects[0].Get(), u"CommandLine"), line);
  EXPECT_EQ(Text(objects[0].Get(), u"Name"), u"Probe.exe");
  EXPECT_EQ(Text(objects[0].Get(), u"ExecutablePath"), u"C:\\Tools\\Probe.exe");
  VARIANT parent = Get(objects[0].Get(), u"ParentProcessId");
  EXPECT_EQ(static_cast<DWORD>(parent.lVal), GetCurrentProcessId());
  TerminateProcess(pi.hProcess, 0);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

TEST_F(WbemLocatorTest, EnumeratorsCountWhatTheyReturn) {
  ComPtr<IWbemServices> services;
  ASSERT_EQ(Connect(u"root\\cimv2", nullptr, &services), S_OK);
  Bstr language(u"WQL");
  Bstr query(u"SELECT * FROM Win32_Process WHERE ProcessId=" + platform::ToUtf16(std::to_string(GetCurrentProcessId())));
  Bstr other(u"SQL");
  ComPtr<IEnumWbemClassObject> results;
  EXPECT_EQ(services->ExecQuery(other.get(), query.get(), 0, nullptr, results.Put()), WBEM_E_INVALID_QUERY_TYPE);
  ASSERT_EQ(services->ExecQuery(language.get(), query.get(), 0, nullptr, results.Put()), S_OK);
  IWbemClassObject* batch[2] = {};
  ULONG returned = 9;
  EXPECT_EQ(results->Next(WBEM_INFINITE, 0, batch, &returned), WBEM_E_INVALID_PARAMETER);
  EXPECT_EQ(results->Next(WBEM_INFINITE, 2, batch, &returned), WBEM_S_FALSE);
  EXPECT_EQ(returned, 1u);
  batch[0]->Release();
  EXPECT_EQ(results->Next(WBEM_INFINITE, 1, batch, &returned), WBEM_S_FALSE);
  EXPECT_EQ(returned, 0u);
  // An enumerator dropped before the end releases what it still holds.
  ASSERT_EQ(services->ExecQuery(language.get(), query.get(), 0, nullptr, results.Put()), S_OK);
  results.Reset();
}

}  // namespace
