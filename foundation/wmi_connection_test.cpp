// The WMI client against the layer's WMI stand-in: connection, queries,
// stepping through results, property texts and every failure's error.
#include "foundation/wmi_connection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/wmi_error.h"
#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/modules/win32.h"

namespace {

using platform::com::Bstr;
using platform::com::ComPtr;

std::uint32_t CauseValue(const Common::Error& e) {
  Common::Error cause = e.GetCause();
  return cause ? cause.Node()->size : 0;
}

std::u16string TextOf(const Common::Error& e) {
  std::u16string text;
  e.GetText(text);
  return text;
}

class WmiConnectionTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    platform::com::ResetComForTesting();
  }
  void TearDown() override {
    // Every CoInitialize made has had its CoUninitialize.
    EXPECT_EQ(platform::com::ThreadInitCountForTesting(), 0);
    // The count above is read before this reset, which could otherwise hide a missing
    // CoUninitialize.
    platform::com::ResetComForTesting();
    PlatformTest::TearDown();
  }
  static std::u16string SelfCondition() {
    // The test's own process is sure to exist, so this condition has a match.
    return u"ProcessId=" + platform::ToUtf16(std::to_string(GetCurrentProcessId()));
  }
};

TEST_F(WmiConnectionTest, ConnectsTwiceAndEndsItsOwnComInitialisation) {
  {
    WmiServices first;
    // An Error converts to true when it holds a failure, so success is the false case.
    ASSERT_FALSE(WmiConnect(nullptr, nullptr, nullptr, u"root\\cimv2", first));
    EXPECT_NE(first.Get(), nullptr);
    EXPECT_EQ(platform::com::ThreadInitCountForTesting(), 1);
    platform::com::SecurityRecord security;
    ASSERT_TRUE(platform::com::SecuritySetForTesting(&security));
    EXPECT_EQ(security.authn_level, RPC_C_AUTHN_LEVEL_DEFAULT);
    EXPECT_EQ(security.imp_level, RPC_C_IMP_LEVEL_IMPERSONATE);
    EXPECT_EQ(security.capabilities, EOAC_DYNAMIC_CLOAKING);
    // The process security is set already; the second connection accepts it.
    WmiServices second;
    // Empty strings count as null ones. COM is up by now, so this call adds no initialisation, and
    // the count falls from 1 to 0 when both holders go.
    EXPECT_FALSE(WmiConnect(u"", u"", u"", u"root\\cimv2", second));
    EXPECT_NE(second.Get(), nullptr);
  }
  EXPECT_EQ(platform::com::ThreadInitCountForTesting(), 0);

  // A caller that initialised COM itself keeps its own initialisation.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  {
    WmiServices services;
    // Finds COM running and leaves the holder's flag false, so ending the holder keeps the count
    // at 1.
    EXPECT_FALSE(WmiConnect(nullptr, nullptr, nullptr, u"root\\cimv2", services));
  }
  EXPECT_EQ(platform::com::ThreadInitCountForTesting(), 1);
  CoUninitialize();
}

TEST_F(WmiConnectionTest, LocalCredentialsAreDroppedForTheCallersIdentity) {
  WmiServices services;
  // A null server with a user name makes ConnectServer refuse with WBEM_E_LOCAL_CREDENTIALS; the
  // retry without credentials succeeds.
  ASSERT_FALSE(WmiConnect(nullptr, u"someone", u"secret", u"root\\cimv2", services));
  auto blankets = platform::com::ProxyBlanketsForTesting();
  ASSERT_EQ(blankets.size(), 1u);
  EXPECT_EQ(blankets[0].proxy, services.Get());
  EXPECT_FALSE(blankets[0].has_identity);
  EXPECT_EQ(blankets[0].authn_level, RPC_C_AUTHN_LEVEL_CALL);
  EXPECT_EQ(blankets[0].imp_level, RPC_C_IMP_LEVEL_IMPERSONATE);
  EXPECT_EQ(blankets[0].capabilities, EOAC_DYNAMIC_CLOAKING);
}

TEST_F(WmiConnectionTest, ConnectionFailuresCarryTheirCodeTextAndHResult) {
  struct Case {
    const char* fault;  // a layer function made to fail, or null
    std::uint32_t fault_code;
    const char16_t* server;
    std::uint32_t code;
    std::u16string text;
    std::uint32_t cause;
  } cases[] = {
      {"CoInitializeSecurity", 0x80070005u, nullptr, 0x1403E9, u"'CoInitializeSecurity' failed.", 0x80070005u},
      {"CoCreateInstance", 0x80040154u, nullptr, 0x1403EA, u"'CoCreateInstance' for 'CLSID_WbemLocator' failed.",
       0x80040154u},
      {nullptr, 0, u"elsewhere", 0x1403EC, u"WMI 'ConnectServer' failed.", 0x800706BAu},
      {"CoSetProxyBlanket", 0x80070005u, nullptr, 0x1403E9, u"WMI 'CoSetProxyBlanket' failed.", 0x80070005u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Clears what the previous case left behind, and the persistent faults go with the next call,
    // so each case meets only its own failure.
    platform::com::ResetComForTesting();
    platform::ClearFaultsForTesting();
    if (c.fault != nullptr) platform::InjectFaultForTesting(c.fault, c.fault_code, {.persistent = true});
    WmiServices services;
    Common::Error e = WmiConnect(c.server, nullptr, nullptr, u"root\\cimv2", services);
    EXPECT_EQ(e.GetCode(), c.code);
    EXPECT_EQ(TextOf(e), c.text);
    EXPECT_EQ(CauseValue(e), c.cause);
    EXPECT_EQ(services.Get(), nullptr);
    // All but the first case fail after WmiConnect has initialised COM, so 0 shows that ComScope
    // ended it.
    EXPECT_EQ(platform::com::ThreadInitCountForTesting(), 0);
  }
  platform::ClearFaultsForTesting();
}

TEST_F(WmiConnectionTest, ReadsTheCommandLineOfAProcessById) {
  std::filesystem::create_directories(root() + "/drive_c/Tools");
  // Gives the probe program a path on the emulated C: drive, so that the command line below can
  // start it.
  std::filesystem::create_symlink(PROCESS_PROBE_PATH, root() + "/drive_c/Tools/Probe.exe");
  std::u16string line = u"\"C:\\Tools\\Probe.exe\" sleep 5000 /quiet \"two words\"";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));

  WmiServices services;
  ASSERT_FALSE(WmiConnect(nullptr, nullptr, nullptr, u"root\\cimv2", services));
  WmiConnection processes(services.Get(), u"Win32_Process");
  auto results = processes.ExecQuery((u"ProcessId=" + platform::ToUtf16(std::to_string(pi.dwProcessId))).c_str());
  ComPtr<IWbemClassObject> object;
  ASSERT_TRUE(results->Next(object));
  Bstr text;
  EXPECT_FALSE(WmiGetPropertyText(object.Get(), u"CommandLine", text));
  EXPECT_EQ(text.text(), line);
  // A process id matches one process, so the second step reaches the end; it also drops the object
  // from the first.
  EXPECT_FALSE(results->Next(object));
  EXPECT_FALSE(object);
  // The enumerator got the connection's proxy security too.
  EXPECT_EQ(platform::com::ProxyBlanketsForTesting().size(), 2u);

  // An empty condition selects every process.
  auto all = processes.ExecQuery(u"");
  int count = 0;
  while (all->Next(object)) ++count;
  EXPECT_GT(count, 1);
  TerminateProcess(pi.hProcess, 0);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

TEST_F(WmiConnectionTest, QueryAndEnumerationFailuresRaise) {
  WmiServices services;
  ASSERT_FALSE(WmiConnect(nullptr, nullptr, nullptr, u"root\\cimv2", services));
  WmiConnection other(services.Get(), u"Win32_Service");
  try {
    other.ExecQuery(nullptr);
    ADD_FAILURE() << "no error raised";
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.GetCode(), 0x1403F4u);
    EXPECT_EQ(TextOf(e), u"WMI 'ExecQuery' failed.");
    EXPECT_EQ(CauseValue(e), static_cast<std::uint32_t>(WBEM_E_INVALID_CLASS));
  }
  WmiConnection processes(services.Get(), u"Win32_Process");
  {
    // Set after WmiConnect, so it strikes the enumerator's blanket and not that of the services.
    // It ends with this block, and the query below works again.
    platform::ScopedFault blanket("CoSetProxyBlanket", 0x80070005u);
    try {
      processes.ExecQuery(SelfCondition().c_str());
      ADD_FAILURE() << "no error raised";
    } catch (const Common::Error& e) {
      EXPECT_EQ(e.GetCode(), 0x1403F4u);
      EXPECT_EQ(TextOf(e), u"Invalid credentials for WMI call are specified.");
    }
  }
  auto results = processes.ExecQuery(SelfCondition().c_str());
  platform::ScopedFault next("IEnumWbemClassObject::Next", static_cast<std::uint32_t>(WBEM_E_FAILED));
  ComPtr<IWbemClassObject> object;
  try {
    results->Next(object);
    ADD_FAILURE() << "no error raised";
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.GetCode(), 0x1403EEu);
    EXPECT_EQ(TextOf(e), u"Failed to enumerate the WMI class object.");
    const Common::ErrorNode* n = e.Node();
    EXPECT_STREQ(n->kind->PropertyNames(n), "Query,$module");
    // The thrown record names the whole query, WHERE part included, from the copy the enumerator
    // keeps.
    EXPECT_EQ(std::u16string(n->kind->GetWideText(n, "Query")), u"SELECT * FROM Win32_Process WHERE " + SelfCondition());
    EXPECT_EQ(CauseValue(e), static_cast<std::uint32_t>(WBEM_E_FAILED));
  }
  WmiEnumerator empty(ComPtr<IEnumWbemClassObject>(), u"");
  EXPECT_FALSE(empty.Next(object));
}

// A result object whose properties a test chooses.
struct FakeObject : platform::com::ComObject<IWbemClassObject> {
  FakeObject() : ComObject(IID_IWbemClassObject) {}
  HRESULT Get(LPCWSTR name, LONG, VARIANT* value, CIMTYPE*, LONG*) override {
    // Leaves VT_EMPTY, which is why the Empty branch has nothing to set.
    VariantInit(value);
    std::u16string n(name);
    if (n == u"Null") {
      value->vt = VT_NULL;
    } else if (n == u"Empty") {
    } else if (n == u"Number") {
      value->vt = VT_I4;
      value->lVal = 7;
    } else if (n == u"Text") {
      value->vt = VT_BSTR;
      // The variant owns this string; WmiGetPropertyText copies it and then frees it through
      // VariantClear.
      value->bstrVal = SysAllocString(u"some text");
    } else {
      return WBEM_E_NOT_FOUND;
    }
    return WBEM_S_NO_ERROR;
  }
};

TEST_F(WmiConnectionTest, PropertyTextsAndTheirFailures) {
  ComPtr<IWbemClassObject> object(new FakeObject);
  struct Case {
    const char16_t* name;
    std::uint32_t code;
    std::u16string text;   // the error's text, or the property's
    std::uint32_t cause;
    bool null_text;
  } cases[] = {
      {u"Text", 0, u"some text", 0, false},
      {u"Null", 0, u"", 0, true},
      {u"Empty", 0, u"", 0, true},
      {u"Number", 0x1403F3, u"Mismatch of parameter type 'Number'.", 0, true},
      {u"Colour", 0x1403F3, u"Failed to obtain property 'Colour'.", static_cast<std::uint32_t>(WBEM_E_NOT_FOUND), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.name));
    // Starts non-null, so the Null and Empty rows prove that the text is cleared and not just left
    // untouched.
    Bstr text(u"earlier");
    Common::Error e = WmiGetPropertyText(object.Get(), c.name, text);
    EXPECT_EQ(e.GetCode(), c.code);
    if (c.code == 0) {
      // A null BSTR and an empty one both read as empty text, so the pointer is checked
      // separately.
      EXPECT_EQ(text.get() == nullptr, c.null_text);
      EXPECT_EQ(text.text(), c.text);
    } else {
      EXPECT_EQ(TextOf(e), c.text);
      // 0 for Number: Get succeeded there, so no cause is attached.
      EXPECT_EQ(CauseValue(e), c.cause);
    }
  }
}

}  // namespace
