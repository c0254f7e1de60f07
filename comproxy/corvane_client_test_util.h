// Corvane.dll as a program of the product uses it: registered, with the
// stand-in managers library installed in the product's folder and named by
// the global components folder, its classes created through
// CoCreateInstance and called through IDispatch.
//
//   class ConsoleInfoTest : public corvane_testing::CorvaneClientTest {};
//   TEST_F(ConsoleInfoTest, ...) {
//     WriteScript("cdp\tProtection\tD:\\CDP\t10\t2\t3\t0\n");
//     corvane_testing::Dispatch console(Corvane::kClsidConsoleInfo);
//     EXPECT_EQ(console.Call(u"FillTasks"), S_OK);
//     EXPECT_EQ(console.Text(u"GetCDPBackupName"), u"Protection");
//   }
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "comproxy/corvane_interfaces.h"
#include "platform/base/utf.h"
#include "platform/com/activation.h"
#include "platform/com/com_runtime.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/files/program_table.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/modules/system_modules.h"
#include "platform/win32/registry/registry.h"
#include "platform/win32/services/service_store.h"
#include "product_stand_ins/mossbridge/mossbridge.h"
#include "product_stand_ins/tallowmere/tallowmere_stand_in.h"

namespace corvane_testing {

inline constexpr char16_t kProduct[] = u"C:\\Program Files (x86)\\Brenmark\\Vaultkeep";
inline constexpr char kProductHost[] = "/drive_c/Program Files (x86)/Brenmark/Vaultkeep";
inline constexpr char16_t kGlobalComponents[] = u"Software\\Quillon\\GlobalComponents";
// Where a test wants no managers library at all.
inline constexpr char kAbsent[] = "absent";

// A process on the test's machine that may load Corvane.dll: in the
// multithreaded apartment, with the keys every machine has, which
// registration fills and never removes.
class CorvaneProcessTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    const char* search = std::getenv("PATH");
    had_path_ = search != nullptr;
    saved_path_ = had_path_ ? search : "";
    corvane_ = platform::HostToWindowsPath(CORVANE_PATH);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    for (const char16_t* key : {u"AppID", u"CLSID", u"Interface", u"TypeLib"}) {
      HKEY k = nullptr;
      ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), ERROR_SUCCESS);
      RegCloseKey(k);
    }
  }
  void TearDown() override {
    CoFreeUnusedLibraries();
    CoUninitialize();
    // Finding a library puts its folder on PATH for the process.
    if (had_path_) {
      ::setenv("PATH", saved_path_.c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
    PlatformTest::TearDown();
  }

  // Calls one of Corvane's entry points with the library loaded for it.
  HRESULT CallEntry(const char* name) {
    HMODULE module = LoadLibraryW(corvane_.c_str());
    if (module == nullptr) return E_FAIL;
    auto entry = platform::ExportAs<HRESULT (*)()>(GetProcAddress(module, name));
    HRESULT hr = entry != nullptr ? entry() : E_NOINTERFACE;
    FreeLibrary(module);
    return hr;
  }

  // A value of the global components folder; null removes it.
  static void SetComponent(const std::u16string& name, const std::optional<std::u16string>& path) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kGlobalComponents, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    if (path) {
      ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(path->c_str()),
                               static_cast<DWORD>((path->size() + 1) * sizeof(char16_t))),
                ERROR_SUCCESS);
    } else {
      RegDeleteValueW(key, name.c_str());
    }
    RegCloseKey(key);
  }

  // Tallowmere.dll in the product's folder, standing for the built library
  // `built` and named by the global components folder; kAbsent: neither
  // the file nor the name; a host path that does not exist: the name of a
  // file that is not there.
  void InstallTallowmere(const std::string& built) {
    const std::u16string path = std::u16string(kProduct) + u"\\Tallowmere.dll";
    const std::string host = root() + kProductHost + "/Tallowmere.dll";
    if (built == kAbsent) {
      SetComponent(u"Tallowmere.dll", std::nullopt);
      std::filesystem::remove(host);
      return;
    }
    SetComponent(u"Tallowmere.dll", path);
    if (!std::filesystem::exists(built)) {
      std::filesystem::remove(host);
      return;
    }
    WriteHostFile(host, "the installed copy");
    ASSERT_EQ(platform::RecordInstalledProgram(path, built), 0u);
  }

  std::u16string corvane_;

 private:
  std::string saved_path_;
  bool had_path_ = false;
};

// Corvane registered, the managers library installed, Larkspan.dll named.
class CorvaneClientTest : public CorvaneProcessTest {
 protected:
  void SetUp() override {
    CorvaneProcessTest::SetUp();
    ASSERT_EQ(CallEntry("DllRegisterServer"), S_OK);
    InstallTallowmere(TALLOWMERE_PATH);
    SetComponent(u"Larkspan.dll", std::u16string(kProduct) + u"\\Larkspan.dll");
  }

  void WriteScript(const std::string& script) {
    WriteHostFile(root() + platform::product::tallowmere::kScriptFile, script);
  }
  // The journal's lines, and the journal emptied.
  std::vector<std::string> TakeJournal() {
    const std::string path = root() + platform::product::tallowmere::kJournalFile;
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    in.close();
    std::filesystem::remove(path);
    return lines;
  }
};

inline constexpr char16_t kCommonComponents[] = u"Software\\Brenmark\\Vaultkeep\\CommonComponents";

// Besides, the stand-in sync library installed in the product's Sync folder
// and named by the common components folder, and the sync agent's service
// running.
class SyncClientTest : public CorvaneClientTest {
 protected:
  void SetUp() override {
    CorvaneClientTest::SetUp();
    InstallMossbridge(MOSSBRIDGE_PATH);
    platform::ServiceRecord service;
    service.name = u"mossbridgesrv";
    service.display_name = u"Sync agent";
    service.state = 4;  // SERVICE_RUNNING
    platform::SetServiceForTesting(service);
  }

  static void SetString(const std::u16string& key_path, const char16_t* name, const std::u16string& value,
                        REGSAM view) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // Mossbridge.dll in the product's Sync folder, named by the common
  // components folder; the file stands for `built`, kAbsent for neither.
  void InstallMossbridge(const std::string& built) {
    const std::u16string path = std::u16string(kProduct) + u"\\Sync\\Mossbridge.dll";
    const std::string host = root() + kProductHost + "/Sync/Mossbridge.dll";
    if (built == kAbsent) {
      std::filesystem::remove(host);
      HKEY key = nullptr;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCommonComponents, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, u"Mossbridge.dll");
        RegCloseKey(key);
      }
      return;
    }
    WriteHostFile(host, "the installed copy");
    ASSERT_EQ(platform::RecordInstalledProgram(path, built), 0u);
    SetString(kCommonComponents, u"Mossbridge.dll", path, 0);
  }

  void WriteMossbridge(const std::string& script) { WriteHostFile(root() + Mossbridge::kScriptFile, script); }

  // The journal's lines, and the journal emptied.
  std::vector<std::string> TakeMossbridgeJournal() {
    const std::string path = root() + Mossbridge::kJournalFile;
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    in.close();
    std::filesystem::remove(path);
    return lines;
  }
};

inline VARIANT Text(const std::u16string& text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return v;
}

// A Corvane object reached through IDispatch, as script clients reach it.
class Dispatch {
 public:
  Dispatch() = default;
  // Another reference to an object a method handed out.
  explicit Dispatch(IDispatch* object) : created_(object != nullptr ? S_OK : E_POINTER) {
    if (object != nullptr) object->AddRef();
    object_ = platform::com::ComPtr<IDispatch>(object);
  }
  explicit Dispatch(const CLSID& clsid) {
    created_ = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, object_.PutVoid());
  }
  HRESULT created() const { return created_; }
  IDispatch* get() const { return object_.Get(); }
  void Reset() { object_.Reset(); }

  // The method's own HRESULT: a failure comes back through the exception
  // record. The arguments are released.
  HRESULT Call(const char16_t* method, std::vector<VARIANT> in = {}, VARIANT* out = nullptr) {
    return Invoke(method, std::move(in), out, nullptr);
  }
  // A method whose last parameter is its return value: that value in `result`.
  HRESULT CallForResult(const char16_t* method, std::vector<VARIANT> in, VARIANT* result) {
    VariantInit(result);
    return Invoke(method, std::move(in), nullptr, result);
  }

  // The number a method returns; a failed call is a test failure.
  LONG Result(const char16_t* method) {
    VARIANT v;
    EXPECT_EQ(CallForResult(method, {}, &v), S_OK) << platform::ToUtf8(method);
    LONG value = v.vt == VT_I4 ? v.lVal : -1;
    VariantClear(&v);
    return value;
  }

 private:
  HRESULT Invoke(const char16_t* method, std::vector<VARIANT> in, VARIANT* out, VARIANT* result) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(method)};
    DISPID id = 0;
    HRESULT hr = object_->GetIDsOfNames(IID_IUnknown, names, 1, 0, &id);
    if (FAILED(hr)) return hr;
    // Arguments are listed last one first.
    std::vector<VARIANT> args(in.rbegin(), in.rend());
    VARIANT reference;
    if (out != nullptr) {
      VariantInit(out);
      VariantInit(&reference);
      reference.vt = VT_BYREF | VT_VARIANT;
      reference.pvarVal = out;
      args.insert(args.begin(), reference);
    }
    DISPPARAMS params{args.empty() ? nullptr : args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    EXCEPINFO exception{};
    hr = object_->Invoke(id, IID_IUnknown, 0, DISPATCH_METHOD, &params, result, &exception, nullptr);
    for (VARIANT& v : in) VariantClear(&v);
    return hr == DISP_E_EXCEPTION ? exception.scode : hr;
  }

 public:
  LONG Long(const char16_t* method) { return Value(method, VT_I4).lVal; }
  ULONG Number(const char16_t* method) { return Value(method, VT_UI4).ulVal; }
  ULONGLONG Number64(const char16_t* method) { return Value(method, VT_UI8).ullVal; }
  // A text getter's value; none for a null BSTR.
  std::optional<std::u16string> MaybeText(const char16_t* method) {
    VARIANT v = Value(method, VT_BSTR);
    if (v.vt != VT_BSTR || v.bstrVal == nullptr) return std::nullopt;
    std::u16string text(v.bstrVal, SysStringLen(v.bstrVal));
    VariantClear(&v);
    return text;
  }
  std::u16string Text(const char16_t* method) { return MaybeText(method).value_or(u"<null>"); }

 private:
  VARIANT Value(const char16_t* method, VARTYPE type) {
    VARIANT out;
    HRESULT hr = Call(method, {}, &out);
    EXPECT_EQ(hr, S_OK) << platform::ToUtf8(method);
    EXPECT_EQ(out.vt, type) << platform::ToUtf8(method);
    return out;
  }

  HRESULT created_ = E_UNEXPECTED;
  platform::com::ComPtr<IDispatch> object_;
};

}  // namespace corvane_testing
