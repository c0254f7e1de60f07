// Corvane.dll in a client process: loading and unloading, registration and
// its removal (also through regsvr32), the classes' creation, interfaces,
// aggregation and dispatch, and its type library read back.
#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <string>
#include <vector>

#include "comproxy/corvane_client_test_util.h"
#include "comproxy/corvane_interfaces.h"
#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/com/activation.h"
#include "platform/com/com_runtime.h"
#include "platform/com/marshal.h"
#include "platform/com/server_module.h"
#include "platform/crt/invalid_parameter.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/kernel/waitable.h"
#include "platform/win32/modules/system_modules.h"
#include "platform/win32/processes/process.h"
#include "platform/win32/registry/registry.h"

namespace {

using platform::com::ComPtr;
using namespace Corvane;

// Every key and value under HKEY_CLASSES_ROOT, as "key" and "key|name=value" lines.
void Collect(HKEY root, const std::u16string& path, std::map<std::u16string, std::u16string>* out) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.empty() ? nullptr : path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  (*out)[path] = u"";
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    DWORD name_size = 256;
    BYTE data[1024];
    DWORD data_size = sizeof data;
    DWORD type = 0;
    if (RegEnumValueW(key, i, name, &name_size, nullptr, &type, data, &data_size) != ERROR_SUCCESS) break;
    std::u16string value = type == REG_DWORD ? platform::ToUtf16(std::to_string(*reinterpret_cast<DWORD*>(data)))
                                             : std::u16string(reinterpret_cast<char16_t*>(data), data_size / 2);
    while (!value.empty() && value.back() == 0) value.pop_back();
    (*out)[path + u"|" + std::u16string(name, name_size)] = value;
  }
  std::vector<std::u16string> children;
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    DWORD size = 256;
    if (RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    children.emplace_back(name, size);
  }
  RegCloseKey(key);
  for (const auto& c : children) Collect(root, path.empty() ? c : path + u"\\" + c, out);
}

// A value read through the registry's view, as the classes' clients read
// it: "-" for no key, "?" for no value.
std::u16string Value(const std::u16string& key, const char16_t* name = nullptr) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return u"-";
  BYTE data[1024] = {};
  DWORD size = sizeof data - 2;
  DWORD type = 0;
  LSTATUS s = RegQueryValueExW(k, name, nullptr, &type, data, &size);
  RegCloseKey(k);
  if (s != ERROR_SUCCESS) return u"?";
  if (type == REG_DWORD) return platform::ToUtf16(std::to_string(*reinterpret_cast<DWORD*>(data)));
  return std::u16string(reinterpret_cast<char16_t*>(data));
}

std::map<std::u16string, std::u16string> ClassesRoot() {
  std::map<std::u16string, std::u16string> all;
  Collect(HKEY_CLASSES_ROOT, u"", &all);
  return all;
}

using CorvaneTest = corvane_testing::CorvaneProcessTest;

TEST_F(CorvaneTest, LoadingSetsTheInvalidParameterHandlerAndUnloadingRemovesIt) {
  ASSERT_EQ(_get_invalid_parameter_handler(), nullptr);
  HMODULE module = LoadLibraryW(corvane_.c_str());
  ASSERT_NE(module, nullptr) << GetLastError();
  EXPECT_NE(_get_invalid_parameter_handler(), nullptr);
  FreeLibrary(module);
  EXPECT_EQ(_get_invalid_parameter_handler(), nullptr);
}

TEST_F(CorvaneTest, RegistrationWritesTheScriptsAndTypeLibraryAndRemovalTakesThemAway) {
  // Another server's entries beside Corvane's, which neither touches.
  for (const char16_t* key : {u"AppID\\{0E4C1F6A-2D3B-4A5C-9E8F-7A6B5C4D3E2F}",
                              u"CLSID\\{1F5D2A7B-3E4C-4B6D-8F9A-0B1C2D3E4F5A}\\InprocServer32",
                              u"Interface\\{2A6E3B8C-4F5D-4C7E-9A0B-1C2D3E4F5A6B}", u"Other.Server.1"}) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), ERROR_SUCCESS);
    RegCloseKey(k);
  }
  const auto before = ClassesRoot();
  ASSERT_EQ(CallEntry("DllRegisterServer"), S_OK);
  auto after = ClassesRoot();
  // Nothing but the scripts' keys and the type library's registration.
  const std::u16string roots[] = {u"AppID\\{F26B8D04-3A9E-47C1-B5D8-91E40C3A7F62}", u"AppID\\Corvane.DLL",
                                  u"Corvane.VersionsFinder", u"Corvane.ConsoleInfo", u"Corvane.SyncManager",
                                  u"Corvane.FeatureManager", u"CLSID\\{6A1F03B2-95C4-4E7D-8B21-0F4C7D93E5A8}",
                                  u"CLSID\\{B7E24C90-13AD-4F62-9D05-6C8E1A47F3B2}",
                                  u"CLSID\\{4D90A6E3-C72B-41f8-B317-E05A2C96D84F}",
                                  u"CLSID\\{E3C85A17-6B0D-4A29-8F64-B19D2E7C05A3}",
                                  u"TypeLib\\{9B4E61D0-2F7A-4C35-A8E2-7D13F05B6C94}",
                                  u"Interface\\{A58D3F26-0C71-4E9B-B243-6F9A1D2E8C05}",
                                  u"Interface\\{19F6E7B3-D428-4C5A-9E07-3B5C8A1F62D4}",
                                  u"Interface\\{D40A92C7-7E15-4F83-A6B9-52E0D3C71F98}",
                                  u"Interface\\{6E2B05F9-B3C8-4D71-8A46-C91F7E0D25B3}",
                                  u"Interface\\{2F7A90E5-C61B-4D38-B09E-84D2A5C7F136}"};
  for (const auto& [entry, value] : after) {
    if (before.count(entry) != 0) continue;
    std::u16string key = entry.substr(0, entry.find(u'|'));
    // The 32-bit view keeps its classes and interfaces apart.
    if (key.rfind(u"Wow6432Node\\", 0) == 0) key.erase(0, 12);
    bool known = false;
    for (const std::u16string& root : roots) {
      known = known || key == root || key.rfind(root + u"\\", 0) == 0 || key.rfind(root + u".1", 0) == 0;
    }
    EXPECT_TRUE(known) << platform::ToUtf8(entry);
  }
  const std::u16string appid = u"AppID\\{F26B8D04-3A9E-47C1-B5D8-91E40C3A7F62}";
  EXPECT_EQ(Value(appid), u"ZevraManagersProxy Class Application");
  EXPECT_EQ(Value(appid, u"DllSurrogate"), u"");
  EXPECT_EQ(Value(u"AppID\\Corvane.DLL", u"AppID"), u"{F26B8D04-3A9E-47C1-B5D8-91E40C3A7F62}");
  struct Row {
    const char16_t* clsid;
    const char16_t* progid;
    const char16_t* display;
    const char16_t* model;
    const char16_t* typelib;
  };
  const Row rows[] = {
      {u"{6A1F03B2-95C4-4E7D-8B21-0F4C7D93E5A8}", u"Corvane.VersionsFinder", u"VersionsFinder Class", u"Free",
       u"{30D7C2A9-8E41-4B6F-95C3-A2F18E67D40B}"},
      {u"{B7E24C90-13AD-4F62-9D05-6C8E1A47F3B2}", u"Corvane.ConsoleInfo", u"ConsoleInfo Class", u"Apartment",
       u"{30D7C2A9-8E41-4B6F-95C3-A2F18E67D40B}"},
      {u"{4D90A6E3-C72B-41f8-B317-E05A2C96D84F}", u"Corvane.SyncManager", u"SyncManager Class", u"Free",
       u"{9B4E61D0-2F7A-4c35-A8E2-7D13F05B6C94}"},
      {u"{E3C85A17-6B0D-4A29-8F64-B19D2E7C05A3}", u"Corvane.FeatureManager", u"FeatureManager Class", u"Free",
       u"{9B4E61D0-2F7A-4c35-A8E2-7D13F05B6C94}"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(platform::ToUtf8(r.progid));
    const std::u16string key = u"CLSID\\" + std::u16string(r.clsid);
    const std::u16string versioned = std::u16string(r.progid) + u".1";
    EXPECT_EQ(Value(key), r.display);
    EXPECT_EQ(Value(key + u"\\ProgID"), versioned);
    EXPECT_EQ(Value(key + u"\\VersionIndependentProgID"), r.progid);
    EXPECT_EQ(Value(key + u"\\Programmable"), u"?");
    EXPECT_EQ(Value(key + u"\\InprocServer32"), corvane_);
    EXPECT_EQ(Value(key + u"\\InprocServer32", u"ThreadingModel"), r.model);
    EXPECT_EQ(Value(key, u"AppID"), u"{F26B8D04-3A9E-47C1-B5D8-91E40C3A7F62}");
    EXPECT_EQ(Value(key + u"\\TypeLib"), r.typelib);
    EXPECT_EQ(Value(versioned), r.display);
    EXPECT_EQ(Value(versioned + u"\\CLSID"), r.clsid);
    EXPECT_EQ(Value(std::u16string(r.progid) + u"\\CurVer"), versioned);
  }
  const std::u16string finder = u"CLSID\\{6A1F03B2-95C4-4E7D-8B21-0F4C7D93E5A8}";
  EXPECT_EQ(Value(finder + u"\\Elevation", u"Enabled"), u"1");
  EXPECT_EQ(Value(finder, u"LocalizedString"), u"@" + corvane_ + u",-105");
  const std::u16string lib = u"TypeLib\\{9B4E61D0-2F7A-4C35-A8E2-7D13F05B6C94}\\1.0";
  EXPECT_EQ(Value(lib), u"Corvane 1.0 Type Library");
  EXPECT_EQ(Value(lib + u"\\409\\win32"), corvane_);
  EXPECT_EQ(Value(u"Interface\\{19F6E7B3-D428-4C5A-9E07-3B5C8A1F62D4}"), u"IConsoleInfo");
  // Registering again changes nothing.
  ASSERT_EQ(CallEntry("DllRegisterServer"), S_OK);
  EXPECT_EQ(ClassesRoot(), after);

  ASSERT_EQ(CallEntry("DllUnregisterServer"), S_OK);
  EXPECT_EQ(ClassesRoot(), before);
}

TEST_F(CorvaneTest, RegistrationFailuresAreReported) {
  {
    platform::ScopedFault refused("RegCreateKeyExW", ERROR_ACCESS_DENIED, {.nth = 1, .persistent = true});
    EXPECT_EQ(CallEntry("DllRegisterServer"), SELFREG_E_CLASS);
  }
  {
    platform::ScopedFault refused("RegisterTypeLib", static_cast<std::uint32_t>(TYPE_E_REGISTRYACCESS));
    EXPECT_EQ(CallEntry("DllRegisterServer"), SELFREG_E_TYPELIB);
  }
  // Unregistering what is not registered fails at the type library.
  ASSERT_EQ(CallEntry("DllRegisterServer"), S_OK);
  EXPECT_EQ(CallEntry("DllUnregisterServer"), S_OK);
  EXPECT_EQ(CallEntry("DllUnregisterServer"), SELFREG_E_TYPELIB);
}

TEST_F(CorvaneTest, Regsvr32RegistersAndUnregisters) {
  const auto before = ClassesRoot();
  auto run = [&](const std::u16string& arguments) -> DWORD {
    std::u16string command = u"\"" + platform::HostToWindowsPath(REGSVR32_PATH) + u"\" " + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 99;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 98;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return code;
  };
  EXPECT_EQ(run(u"/s \"" + corvane_ + u"\""), 0u);
  EXPECT_EQ(Value(u"AppID\\Corvane.DLL", u"AppID"), u"{F26B8D04-3A9E-47C1-B5D8-91E40C3A7F62}");
  EXPECT_EQ(run(u"/u /s \"" + corvane_ + u"\""), 0u);
  EXPECT_EQ(ClassesRoot(), before);
  EXPECT_EQ(run(u"/u /s \"" + corvane_ + u"\""), 5u) << "nothing left to remove";
  EXPECT_EQ(run(u"/s C:\\missing.dll"), 3u);
  EXPECT_EQ(run(u"/s"), 1u);
}

using CorvaneClassesTest = corvane_testing::CorvaneClientTest;

TEST_F(CorvaneClassesTest, EachClassAnswersItsInterfacesAndAggregation) {
  struct Row {
    const CLSID* clsid;
    const IID* iid;
    bool aggregatable;
    bool marshaler;
  };
  const Row rows[] = {{&kClsidVersionsFinder, &kIidVersionsFinder, true, false},
                      {&kClsidConsoleInfo, &kIidConsoleInfo, true, true},
                      {&kClsidSyncManager, &kIidSyncManager, true, false},
                      {&kClsidFeatureManager, &kIidFeatureManager, false, false}};
  for (const Row& r : rows) {
    ComPtr<IUnknown> object;
    ASSERT_EQ(CoCreateInstance(*r.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.PutVoid()), S_OK);
    ComPtr<IUnknown> own;
    EXPECT_EQ(object->QueryInterface(*r.iid, own.PutVoid()), S_OK);
    ComPtr<IUnknown> dispatch;
    EXPECT_EQ(object->QueryInterface(IID_IDispatch, dispatch.PutVoid()), S_OK);
    ComPtr<IUnknown> marshal;
    EXPECT_EQ(object->QueryInterface(IID_IMarshal, marshal.PutVoid()), r.marshaler ? S_OK : E_NOINTERFACE);
    ComPtr<IUnknown> other;
    EXPECT_EQ(object->QueryInterface(kIidSyncInfo, other.PutVoid()), E_NOINTERFACE);
    // Identity: every interface gives the same IUnknown.
    ComPtr<IUnknown> back;
    ASSERT_EQ(own->QueryInterface(IID_IUnknown, back.PutVoid()), S_OK);
    EXPECT_EQ(back.Get(), object.Get());

    // An object of another apartment cannot be part of this one's aggregate:
    // the Apartment-model console information is aggregated from an STA.
    ComPtr<IUnknown> inner;
    HRESULT hr = CoCreateInstance(*r.clsid, object.Get(), CLSCTX_INPROC_SERVER, IID_IUnknown, inner.PutVoid());
    EXPECT_EQ(hr, r.aggregatable && !r.marshaler ? S_OK : CLASS_E_NOAGGREGATION);
    if (SUCCEEDED(hr)) {
      // The aggregated object's interfaces answer for the outer object.
      ComPtr<IUnknown> aggregated;
      ASSERT_EQ(inner->QueryInterface(*r.iid, aggregated.PutVoid()), S_OK);
      ComPtr<IUnknown> identity;
      ASSERT_EQ(aggregated->QueryInterface(IID_IUnknown, identity.PutVoid()), S_OK);
      EXPECT_EQ(identity.Get(), object.Get());
    }
    ComPtr<IUnknown> refused;
    EXPECT_EQ(CoCreateInstance(*r.clsid, object.Get(), CLSCTX_INPROC_SERVER, *r.iid, refused.PutVoid()),
              CLASS_E_NOAGGREGATION);
  }
  std::thread([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    {
      ComPtr<IUnknown> outer;
      ASSERT_EQ(CoCreateInstance(kClsidFeatureManager, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, outer.PutVoid()),
                S_OK);
      ComPtr<IUnknown> inner;
      EXPECT_EQ(CoCreateInstance(kClsidConsoleInfo, outer.Get(), CLSCTX_INPROC_SERVER, IID_IUnknown, inner.PutVoid()),
                S_OK);
    }
    CoUninitialize();
  }).join();
  HMODULE module = LoadLibraryW(corvane_.c_str());
  auto get = platform::ExportAs<DllGetClassObjectFunction>(GetProcAddress(module, "DllGetClassObject"));
  auto can_unload = platform::ExportAs<DllCanUnloadNowFunction>(GetProcAddress(module, "DllCanUnloadNow"));
  ComPtr<IUnknown> factory;
  EXPECT_EQ(get(kIidSyncInfo, IID_IClassFactory, factory.PutVoid()), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(can_unload(), S_OK);
  ComPtr<IUnknown> live;
  ASSERT_EQ(CoCreateInstance(kClsidFeatureManager, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, live.PutVoid()), S_OK);
  EXPECT_EQ(can_unload(), S_FALSE);
  live.Reset();
  EXPECT_EQ(can_unload(), S_OK);
  FreeLibrary(module);
}

TEST_F(CorvaneClassesTest, DispatchFindsEveryMethodByNameAndInvokesIt) {
  struct Row {
    const CLSID* clsid;
    std::vector<std::pair<const char16_t*, DISPID>> methods;
  };
  const Row rows[] = {
      {&kClsidVersionsFinder,
       {{u"FindVersions", 1}, {u"NextArchive", 2}, {u"NextRevisionForCurrentArchive", 3},
        {u"GetCurrentArchiveType", 4}, {u"GetCurrentArchivePath", 5}, {u"GetCurrentRevision", 6},
        {u"GetCurrentArchiveName", 7}}},
      {&kClsidConsoleInfo,
       {{u"IsImageBackupExist", 1}, {u"GetImageBackupID", 2}, {u"GetImageBackupName", 3},
        {u"GetImageBackupPath", 4}, {u"GetImageBackupSize", 5}, {u"GetImageBackupVersions", 6},
        {u"GetImageBackupLastBackup", 7}, {u"IsCDPBackupExist", 8}, {u"GetCDPBackupName", 9},
        {u"GetCDPBackupPath", 10}, {u"GetCDPBackupSize", 11}, {u"GetCDPBackupVersions", 12},
        {u"GetCDPBackupLastBackup", 13}, {u"IsCDPBackupRunning", 14}, {u"StartCDP", 15}, {u"StopCDP", 16},
        {u"StartImageBackup", 17}, {u"StopImageBackup", 18}, {u"IsImageBackupRunning", 19},
        {u"GetImageBackupProgress", 20}, {u"GetImageBackupProgressText", 21},
        {u"GetImageBackupProgressSeconds", 22}, {u"FillTasks", 23}, {u"IsFactoryImage", 25}}},
      {&kClsidSyncManager,
       {{u"QuerySyncInfo", 2}, {u"IsPaused", 4}, {u"Pause", 5}, {u"Resume", 6}, {u"SyncNow", 7}, {u"Unsync", 8},
        {u"RemoveSync", 9}, {u"GetPublicLink", 10}, {u"GetBrowseBoxLink", 11}, {u"GetSyncNamesToJoin", 12},
        {u"JoinFeed", 13}}},
      {&kClsidFeatureManager, {{u"IsFeatureEnabled", 1}}},
  };
  for (const Row& r : rows) {
    ComPtr<IDispatch> object;
    ASSERT_EQ(CoCreateInstance(*r.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, object.PutVoid()), S_OK);
    UINT count = 0;
    EXPECT_EQ(object->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    for (const auto& [name, id] : r.methods) {
      SCOPED_TRACE(platform::ToUtf8(name));
      LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
      DISPID got = 0;
      ASSERT_EQ(object->GetIDsOfNames(IID_IUnknown, names, 1, 0, &got), S_OK);
      EXPECT_EQ(got, id);
      // Each method is reached: with wrong arguments the call is refused
      // before it, and a method without parameters runs.
      VARIANT result;
      VariantInit(&result);
      DISPPARAMS none{nullptr, nullptr, 0, 0};
      EXCEPINFO exception{};
      HRESULT hr = object->Invoke(id, IID_IUnknown, 0, DISPATCH_METHOD, &none, &result, &exception, nullptr);
      EXPECT_TRUE(hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_EXCEPTION || SUCCEEDED(hr)) << std::hex << hr;
      VariantClear(&result);
    }
  }
  // Dispatch ids reach the methods they name: 25 of the console information
  // and 2 of the sync manager.
  ComPtr<IDispatch> console;
  ASSERT_EQ(CoCreateInstance(kClsidConsoleInfo, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, console.PutVoid()), S_OK);
  LONG flag = 7;
  VARIANT out;
  VariantInit(&out);
  out.vt = VT_BYREF | VT_I4;
  out.plVal = &flag;
  DISPPARAMS one{&out, nullptr, 1, 0};
  EXPECT_EQ(console->Invoke(25, IID_IUnknown, 0, DISPATCH_METHOD, &one, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(flag, 0);
  BSTR id_text = nullptr;
  out.vt = VT_BYREF | VT_BSTR;
  out.pbstrVal = &id_text;
  EXPECT_EQ(console->Invoke(2, IID_IUnknown, 0, DISPATCH_METHOD, &one, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(id_text), u"00000000-0000-0000-0000-000000000000");
  SysFreeString(id_text);
  ComPtr<IDispatch> sync;
  ASSERT_EQ(CoCreateInstance(kClsidSyncManager, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, sync.PutVoid()), S_OK);
  VARIANT name;
  VariantInit(&name);
  name.vt = VT_BSTR;
  name.bstrVal = SysAllocString(u"C:\\x");
  DISPPARAMS file{&name, nullptr, 1, 0};
  EXCEPINFO exception{};
  VARIANT result;
  VariantInit(&result);
  // Without the sync agent's service the question fails, with no object.
  EXPECT_EQ(sync->Invoke(2, IID_IUnknown, 0, DISPATCH_METHOD, &file, &result, &exception, nullptr), DISP_E_EXCEPTION);
  EXPECT_EQ(exception.scode, E_FAIL);
  EXPECT_EQ(result.vt, VT_EMPTY);
  VariantClear(&name);
}

TEST_F(CorvaneTest, TypeLibraryMatchesTheInterfaces) {
  ComPtr<ITypeLib> lib;
  ASSERT_EQ(LoadTypeLib(corvane_.c_str(), lib.Put()), S_OK);
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
  EXPECT_TRUE(attr->guid == kLibId);
  EXPECT_EQ(attr->lcid, 1033u);
  EXPECT_EQ(attr->syskind, SYS_WIN32);
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 0);
  lib->ReleaseTLibAttr(attr);
  BSTR name = nullptr;
  BSTR doc = nullptr;
  lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr);
  EXPECT_EQ(std::u16string(name), u"CorvaneLib");
  EXPECT_EQ(std::u16string(doc), u"Corvane 1.0 Type Library");
  SysFreeString(name);
  SysFreeString(doc);
  struct Type {
    const char16_t* name;
    TYPEKIND kind;
    const char16_t* doc;
  };
  const Type types[] = {{u"VersionsFinder", TKIND_COCLASS, u"VersionsFinder Class"},
                        {u"IVersionsFinder", TKIND_DISPATCH, u"IVersionsFinder Interface"},
                        {u"ConsoleInfo", TKIND_COCLASS, u"ConsoleInfo Class"},
                        {u"IConsoleInfo", TKIND_DISPATCH, u"IConsoleInfo Interface"},
                        {u"SyncManager", TKIND_COCLASS, u"SyncManager Class"},
                        {u"ISyncManager", TKIND_DISPATCH, u"ISyncManager Interface"},
                        {u"ISyncInfo", TKIND_DISPATCH, u"ISyncInfo Interface. The file/folder sync info"},
                        {u"SyncRootRelation", TKIND_ENUM, u"The file/folder relation to sync root folders"},
                        {u"FeatureManager", TKIND_COCLASS, u"FeatureManager Class"},
                        {u"IFeatureManager", TKIND_DISPATCH, nullptr}};
  ASSERT_EQ(lib->GetTypeInfoCount(), std::size(types));
  for (UINT i = 0; i < std::size(types); ++i) {
    SCOPED_TRACE(platform::ToUtf8(types[i].name));
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(lib->GetTypeInfo(i, info.Put()), S_OK);
    TYPEATTR* ta = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&ta), S_OK);
    EXPECT_EQ(ta->typekind, types[i].kind);
    const WORD flags = ta->wTypeFlags;
    info->ReleaseTypeAttr(ta);
    if (types[i].kind == TKIND_DISPATCH) {
      EXPECT_EQ(flags & (TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION),
                TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION);
    }
    if (types[i].kind == TKIND_COCLASS) {
      EXPECT_EQ(flags & TYPEFLAG_FCANCREATE, TYPEFLAG_FCANCREATE);
    }
    BSTR n = nullptr;
    BSTR d = nullptr;
    info->GetDocumentation(MEMBERID_NIL, &n, &d, nullptr, nullptr);
    EXPECT_EQ(std::u16string(n), types[i].name);
    if (types[i].doc == nullptr) {
      EXPECT_EQ(d, nullptr);
    } else {
      EXPECT_EQ(std::u16string(d), types[i].doc);
    }
    SysFreeString(n);
    SysFreeString(d);
  }
  // Method texts: "method" and the name, with the two exceptions.
  const std::pair<const IID*, std::vector<std::pair<DISPID, const char16_t*>>> texts[] = {
      {&kIidSyncInfo, {{1, u"method Relation"}, {2, u"method IsPaused"}, {11, u"method HaveOverlays"}}},
      {&kIidFeatureManager,
       {{1, u"method IsFeatureEnabled. Return value: S_OK - if feature enabled, S_FALSE - if not enabled, ERROR - "
            u"otherwise."}}},
      {&kIidConsoleInfo, {{25, u"method IsFactoryImage"}, {23, u"method FillTasks"}}},
  };
  for (const auto& [iid, rows] : texts) {
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(*iid, info.Put()), S_OK);
    for (const auto& [id, text] : rows) {
      BSTR d = nullptr;
      ASSERT_EQ(info->GetDocumentation(id, nullptr, &d, nullptr, nullptr), S_OK);
      EXPECT_EQ(std::u16string(d), text);
      SysFreeString(d);
    }
  }
  // The enumeration's values.
  ComPtr<ITypeInfo> relation;
  ASSERT_EQ(lib->GetTypeInfo(7, relation.Put()), S_OK);
  for (UINT i = 0; i < 7; ++i) {
    VARDESC* vd = nullptr;
    ASSERT_EQ(relation->GetVarDesc(i, &vd), S_OK);
    EXPECT_EQ(vd->lpvarValue->lVal, static_cast<LONG>(i));
    relation->ReleaseVarDesc(vd);
  }
}

}  // namespace
