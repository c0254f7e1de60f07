// Corvane objects called from several threads at once: their reference
// counts stay consistent, the console information's cache and job
// observer stay whole while the managers library tells the observer about
// jobs on a thread of its own, and the sync manager's transfer layer and an
// information object's status stay whole while pauses empty the cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "comproxy/corvane_client_test_util.h"
#include "platform/com/activation.h"

namespace {

using corvane_testing::Dispatch;
using platform::com::ComPtr;
using namespace Corvane;

class CorvaneConcurrencyTest : public corvane_testing::CorvaneClientTest {};

TEST_F(CorvaneConcurrencyTest, EightThreadsShareOneObject) {
  HMODULE module = LoadLibraryW(corvane_.c_str());
  ASSERT_NE(module, nullptr);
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
  FreeLibrary(module);
}

TEST_F(CorvaneConcurrencyTest, ConsoleGettersReadWhileJobsRunAndTheCacheIsRefilled) {
  WriteScript(
      "image\t6B29FC40-CA47-1067-B31D-00DD010662DA\tSystem image\tE:\\Backups\t100\t2\t3\t0\n"
      "cdp\tProtection\tE:\\CDP\t10\t1\t2\t1\n"
      "progress\t2003\t200\t50\t0\tCopying\nprogress\t1002\t0\t100\t1\n");
  Dispatch console(kClsidConsoleInfo);
  ASSERT_EQ(console.created(), S_OK);
  ASSERT_EQ(console.Call(u"FillTasks"), S_OK);
  ComPtr<IConsoleInfo> direct;
  ASSERT_EQ(console.get()->QueryInterface(kIidConsoleInfo, direct.PutVoid()), S_OK);

  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      while (!done.load()) {
        LONG running = -1;
        ULONG percent = 0;
        ULONGLONG seconds = 0;
        BSTR name = nullptr;
        BSTR text = nullptr;
        if (direct->IsImageBackupRunning(&running) != S_OK || (running != 0 && running != 1)) ++bad;
        if (direct->GetImageBackupProgress(&percent) != S_OK) ++bad;
        if (direct->GetImageBackupProgressSeconds(&seconds) != S_OK) ++bad;
        if (direct->GetImageBackupName(&name) != S_OK || std::u16string(name) != u"System image") ++bad;
        if (direct->GetImageBackupProgressText(&text) != S_OK) ++bad;
        // Whatever a reader catches is a whole value of some moment.
        if (percent != 0 && percent != 25 && percent != 50 && percent != 0xFFFFFFFF) ++bad;
        SysFreeString(name);
        SysFreeString(text);
      }
      CoUninitialize();
    });
  }
  for (int i = 0; i < 60; ++i) {
    EXPECT_EQ(direct->StartImageBackup(), S_OK);
    if (i % 3 == 0) {
      EXPECT_EQ(direct->FillTasks(), S_OK);
    }
    if (i % 2 == 0) {
      EXPECT_EQ(direct->StopImageBackup(), S_OK);
    }
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  direct.Reset();
  console.Reset();
  const std::vector<std::string> journal = TakeJournal();
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "ObserveJobs"),
            std::count(journal.begin(), journal.end(), "EndObservation\tjobs"))
      << "every job observer's registration ended";
  EXPECT_EQ(journal.back(), "UninitializeManagers");
}

using SyncConcurrencyTest = corvane_testing::SyncClientTest;

TEST_F(SyncConcurrencyTest, ThreadsShareOneManagerAndOneInformationObject) {
  const std::string feed = "6B29FC40-CA47-1067-B31D-00DD010662DA";
  const std::string subscription = "11111111-2222-3333-4444-555555555555";
  SetString(u"Software\\Brenmark\\SyncService\\Subscriptions\\0", u"FolderUri", u"C:\\Sync\\Docs", 0);
  WriteMossbridge("feed\t" + feed + "\tDocuments\t1\t0\t0\n" + "subscription\t" + feed + "\t" + subscription +
                  "\tC:\\Sync\\Docs\t0\n" + "status\t" + subscription + "\ta.txt\t3\n");
  ComPtr<ISyncManager> sync;
  ASSERT_EQ(CoCreateInstance(kClsidSyncManager, nullptr, CLSCTX_INPROC_SERVER, kIidSyncManager, sync.PutVoid()), S_OK);
  BSTR item = SysAllocString(u"C:\\Sync\\Docs\\a.txt");
  BSTR root = SysAllocString(u"C:\\Sync\\Docs");
  ComPtr<ISyncInfo> info;
  ASSERT_EQ(sync->QuerySyncInfo(item, info.Put()), S_OK);
  // A command takes the ids the layer resolved for the path before.
  ASSERT_EQ(sync->IsPaused(root), S_FALSE);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (int i = 0; i < 20; ++i) {
        if (info->IsInProgress() != S_OK || info->IsErrorExist() != S_FALSE) ++wrong;
        ComPtr<ISyncInfo> mine;
        if (sync->QuerySyncInfo(item, mine.Put()) != S_OK) ++wrong;
        if (t % 4 == 0) {
          if (sync->Resume(root) != S_OK) ++wrong;
        } else {
          sync->IsPaused(root);
        }
      }
      CoUninitialize();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(sync->IsPaused(root), S_FALSE);
  SysFreeString(item);
  SysFreeString(root);
}

}  // namespace
