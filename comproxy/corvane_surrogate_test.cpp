// Corvane's classes in the surrogate, through the AppID its registration
// enables: each class made in dllhost.exe for CLSCTX_LOCAL_SERVER answers its
// interfaces, finds each method's dispatch id by name, and every method
// invoked there answers as it does in process; one object called from
// eight threads keeps its count; the surrogate ends with the last object.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "comproxy/corvane_client_test_util.h"
#include "comproxy/corvane_interfaces.h"
#include "platform/base/utf.h"
#include "platform/com/activation.h"
#include "platform/com/com_runtime.h"
#include "platform/com/surrogate.h"
#include "platform/win32/modules/win32.h"

namespace {

using platform::com::ComPtr;
using namespace Corvane;

// A method's parameters, in order: b an [in] text, l u q s [out] long,
// unsigned long, unsigned 64-bit and text, a an [out] array of texts, r the
// [out, retval] result.
struct Method {
  const char16_t* name;
  DISPID id;
  const char* params;
};

struct Class {
  const CLSID* clsid;
  const IID* iid;
  std::vector<Method> methods;
};

const std::vector<Class>& Classes() {
  static const std::vector<Class> classes = {
      {&kClsidVersionsFinder, &kIidVersionsFinder,
       {{u"FindVersions", 1, "b"}, {u"NextArchive", 2, ""}, {u"NextRevisionForCurrentArchive", 3, ""},
        {u"GetCurrentArchiveType", 4, "u"}, {u"GetCurrentArchivePath", 5, "s"}, {u"GetCurrentRevision", 6, "q"},
        {u"GetCurrentArchiveName", 7, "s"}}},
      {&kClsidConsoleInfo, &kIidConsoleInfo,
       {{u"IsImageBackupExist", 1, "l"}, {u"GetImageBackupID", 2, "s"}, {u"GetImageBackupName", 3, "s"},
        {u"GetImageBackupPath", 4, "s"}, {u"GetImageBackupSize", 5, "q"}, {u"GetImageBackupVersions", 6, "u"},
        {u"GetImageBackupLastBackup", 7, "q"}, {u"IsCDPBackupExist", 8, "l"}, {u"GetCDPBackupName", 9, "s"},
        {u"GetCDPBackupPath", 10, "s"}, {u"GetCDPBackupSize", 11, "q"}, {u"GetCDPBackupVersions", 12, "u"},
        {u"GetCDPBackupLastBackup", 13, "q"}, {u"IsCDPBackupRunning", 14, "l"}, {u"StartCDP", 15, ""},
        {u"StopCDP", 16, ""}, {u"StartImageBackup", 17, ""}, {u"StopImageBackup", 18, ""},
        {u"IsImageBackupRunning", 19, "l"}, {u"GetImageBackupProgress", 20, "u"},
        {u"GetImageBackupProgressText", 21, "s"}, {u"GetImageBackupProgressSeconds", 22, "q"}, {u"FillTasks", 23, ""},
        {u"IsFactoryImage", 25, "l"}}},
      {&kClsidSyncManager, &kIidSyncManager,
       {{u"QuerySyncInfo", 2, "br"}, {u"IsPaused", 4, "b"}, {u"Pause", 5, "b"}, {u"Resume", 6, "b"},
        {u"SyncNow", 7, "b"}, {u"Unsync", 8, "b"}, {u"RemoveSync", 9, "b"}, {u"GetPublicLink", 10, "b"},
        {u"GetBrowseBoxLink", 11, "bs"}, {u"GetSyncNamesToJoin", 12, "aa"}, {u"JoinFeed", 13, "bb"}}},
      {&kClsidFeatureManager, &kIidFeatureManager, {{u"IsFeatureEnabled", 1, "b"}}},
  };
  return classes;
}

// What a call through IDispatch::Invoke answered, as text: its result, the
// exception's code and each out value.
std::string Invoke(IDispatch* object, const Method& m) {
  const std::string kinds = m.params;
  std::vector<VARIANT> args;
  std::vector<LONGLONG> numbers(kinds.size(), 0);
  std::vector<BSTR> texts(kinds.size(), nullptr);
  std::vector<SAFEARRAY*> arrays(kinds.size(), nullptr);
  bool retval = false;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    VARIANT v;
    VariantInit(&v);
    switch (kinds[i]) {
      case 'b': v.vt = VT_BSTR; v.bstrVal = SysAllocString(u"C:\\Users\\Public\\x"); break;
      case 'l': v.vt = VT_BYREF | VT_I4; v.byref = &numbers[i]; break;
      case 'u': v.vt = VT_BYREF | VT_UI4; v.byref = &numbers[i]; break;
      case 'q': v.vt = VT_BYREF | VT_UI8; v.byref = &numbers[i]; break;
      case 's': v.vt = VT_BYREF | VT_BSTR; v.pbstrVal = &texts[i]; break;
      case 'a': v.vt = VT_BYREF | VT_ARRAY | VT_BSTR; v.pparray = &arrays[i]; break;
      case 'r': retval = true; continue;
    }
    args.insert(args.begin(), v);  // the last argument first
  }
  DISPPARAMS params{args.empty() ? nullptr : args.data(), nullptr, static_cast<UINT>(args.size()), 0};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO exception{};
  HRESULT hr = object->Invoke(m.id, IID_IUnknown, 0, DISPATCH_METHOD, &params, retval ? &result : nullptr, &exception,
                              nullptr);
  char head[64];
  std::snprintf(head, sizeof head, "%08X/%08X", static_cast<unsigned>(hr), static_cast<unsigned>(exception.scode));
  std::string text = head;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    switch (kinds[i]) {
      case 'l': case 'u': case 'q': text += " " + std::to_string(numbers[i]); break;
      case 's': text += texts[i] == nullptr ? " (null)" : " '" + platform::ToUtf8(texts[i]) + "'"; break;
      case 'a': {
        LONG upper = -1;
        if (arrays[i] != nullptr) SafeArrayGetUBound(arrays[i], 1, &upper);
        text += arrays[i] == nullptr ? " (no array)" : " [" + std::to_string(upper + 1) + "]";
        break;
      }
      case 'r': text += " vt" + std::to_string(result.vt); break;
    }
    SysFreeString(texts[i]);
    SafeArrayDestroy(arrays[i]);
  }
  for (VARIANT& v : args) {
    if ((v.vt & VT_BYREF) == 0) VariantClear(&v);
  }
  VariantClear(&result);
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  return text;
}

// Corvane registered with its managers library, and the surrogate on the
// machine.
class CorvaneSurrogateTest : public corvane_testing::CorvaneClientTest {
 protected:
  void SetUp() override {
    CorvaneClientTest::SetUp();
    ASSERT_EQ(platform::com::InstallSurrogateForTesting(DLLHOST_PATH), 0u);
  }
  void TearDown() override {
    if (HANDLE surrogate = Surrogate()) {
      EXPECT_EQ(WaitForSingleObject(surrogate, 20000), WAIT_OBJECT_0) << "the surrogate ends with its objects";
      TerminateProcess(surrogate, 1);
      CloseHandle(surrogate);
    }
    CorvaneClientTest::TearDown();
  }
  // The running surrogate of Corvane's AppID, or null.
  static HANDLE Surrogate() {
    for (const platform::ProcessRecord& p : platform::ListProcesses()) {
      if (p.started_by_layer && p.image_name == u"dllhost.exe" &&
          p.command_line.value_or(u"").find(u"/Processid:{F26B8D04-3A9E-47C1-B5D8-91E40C3A7F62}") !=
              std::u16string::npos) {
        return OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, p.pid);
      }
    }
    return nullptr;
  }
};

TEST_F(CorvaneSurrogateTest, EachClassAnswersInTheSurrogateAsInProcess) {
  std::vector<ComPtr<IDispatch>> remote;
  for (const Class& c : Classes()) {
    ComPtr<IDispatch> object;
    ASSERT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, object.PutVoid()), S_OK);
    remote.push_back(object);
  }
  EXPECT_EQ(platform::com::LoadedServerCountForTesting(), 0) << "Corvane.dll is not loaded here";
  HANDLE surrogate = Surrogate();
  ASSERT_NE(surrogate, nullptr);
  for (std::size_t k = 0; k < Classes().size(); ++k) {
    const Class& c = Classes()[k];
    IDispatch* there = remote[k].Get();
    ComPtr<IUnknown> own;
    EXPECT_EQ(there->QueryInterface(*c.iid, own.PutVoid()), S_OK);
    ComPtr<IUnknown> other;
    EXPECT_EQ(there->QueryInterface(kIidSyncInfo, other.PutVoid()), E_NOINTERFACE);
    ComPtr<IUnknown> a;
    ComPtr<IUnknown> b;
    ASSERT_EQ(own->QueryInterface(IID_IUnknown, a.PutVoid()), S_OK);
    ASSERT_EQ(there->QueryInterface(IID_IUnknown, b.PutVoid()), S_OK);
    EXPECT_EQ(a.Get(), b.Get());
    ComPtr<IUnknown> refused;
    EXPECT_EQ(CoCreateInstance(*c.clsid, a.Get(), CLSCTX_LOCAL_SERVER, IID_IUnknown, refused.PutVoid()),
              CLASS_E_NOAGGREGATION);

    ComPtr<IDispatch> here;
    ASSERT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, here.PutVoid()), S_OK);
    for (const Method& m : c.methods) {
      SCOPED_TRACE(platform::ToUtf8(m.name));
      LPOLESTR names[] = {const_cast<LPOLESTR>(m.name)};
      DISPID id = 0;
      ASSERT_EQ(there->GetIDsOfNames(IID_IUnknown, names, 1, 0, &id), S_OK);
      EXPECT_EQ(id, m.id);
      EXPECT_EQ(Invoke(there, m), Invoke(here.Get(), m));
    }
  }

  // The dual interfaces' own methods cross too.
  ComPtr<IConsoleInfo> console;
  ASSERT_EQ(remote[1]->QueryInterface(kIidConsoleInfo, console.PutVoid()), S_OK);
  BSTR id = nullptr;
  EXPECT_EQ(console->GetImageBackupID(&id), S_OK);
  EXPECT_EQ(std::u16string(id), u"00000000-0000-0000-0000-000000000000");
  SysFreeString(id);
  ULONGLONG size = 7;
  EXPECT_EQ(console->GetImageBackupSize(&size), S_OK);
  EXPECT_EQ(size, 0u);
  ComPtr<ISyncManager> sync;
  ASSERT_EQ(remote[2]->QueryInterface(kIidSyncManager, sync.PutVoid()), S_OK);
  ComPtr<ISyncManager> sync_here;
  ASSERT_EQ(CoCreateInstance(kClsidSyncManager, nullptr, CLSCTX_INPROC_SERVER, kIidSyncManager, sync_here.PutVoid()),
            S_OK);
  BSTR file = SysAllocString(u"C:\\Users\\Public\\x");
  ComPtr<ISyncInfo> info;
  ComPtr<ISyncInfo> info_here;
  EXPECT_EQ(sync->QuerySyncInfo(file, info.Put()), sync_here->QuerySyncInfo(file, info_here.Put()));
  EXPECT_EQ(static_cast<bool>(info), static_cast<bool>(info_here));
  SysFreeString(file);

  remote.clear();
  console.Reset();
  sync.Reset();
  info.Reset();
  EXPECT_EQ(WaitForSingleObject(surrogate, 20000), WAIT_OBJECT_0);
  CloseHandle(surrogate);
}

TEST_F(CorvaneSurrogateTest, EightThreadsShareOneObjectInTheSurrogate) {
  ComPtr<IDispatch> object;
  ASSERT_EQ(CoCreateInstance(kClsidConsoleInfo, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, object.PutVoid()), S_OK);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (int i = 0; i < 30; ++i) {
        ComPtr<IConsoleInfo> console;
        ASSERT_EQ(object->QueryInterface(kIidConsoleInfo, console.PutVoid()), S_OK);
        LONG exists = 5;
        EXPECT_EQ(console->IsImageBackupExist(&exists), S_OK);
        EXPECT_EQ(exists, 0);
      }
      CoUninitialize();
    });
  }
  for (auto& t : threads) t.join();
  object->AddRef();
  EXPECT_EQ(object->Release(), 1u) << "every reference the threads took came back";
}

}  // namespace
