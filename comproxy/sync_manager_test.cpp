// The sync manager and its sync information through CoCreateInstance and
// IDispatch, over the stand-in Mossbridge.dll: items inside and outside the
// synced folders, the commands passed on, the layer's caches as the
// library's journal shows them, joining, browse links and public links
// made by the real command executor, which leaves them on the clipboard.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "comproxy/corvane_client_test_util.h"
#include "platform/base/utf.h"
#include "platform/product/mossbridge/mossbridge.h"
#include "platform/testing/clipboard_text.h"
#include "platform/win32/clipboard.h"
#include "platform/win32/memory.h"
#include "platform/win32/process.h"
#include "platform/win32/process_table.h"
#include "platform/win32/service_store.h"
#include "platform/win32/window.h"

namespace {

using corvane_testing::Dispatch;
using corvane_testing::Text;
using namespace Corvane;

constexpr char16_t kSubscriptions[] = u"Software\\Brenmark\\SyncService\\Subscriptions";
constexpr char16_t kSettings[] = u"Software\\Brenmark\\Vaultkeep\\Settings";

constexpr char kFeedA[] = "6B29FC40-CA47-1067-B31D-00DD010662DA";
constexpr char16_t kBoxA[] = u"40FC296B47CA6710B31D00DD010662DA";  // memory order of kFeedA
constexpr char kFeedB[] = "0E4C1F6A-2D3B-4A5C-9E8F-7A6B5C4D3E2F";
constexpr char kFeedD[] = "A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF";
constexpr char16_t kBoxD[] = u"D4C3B2A1F6E511478899AABBCCDDEEFF";
constexpr char kFeedJ[] = "5A5A5A5A-0000-4000-8000-000000000001";
constexpr char kSubA[] = "11111111-2222-3333-4444-555555555555";
constexpr char kSubB1[] = "21111111-2222-3333-4444-555555555555";
constexpr char kSubB2[] = "31111111-2222-3333-4444-555555555555";
constexpr char kSubD[] = "41111111-2222-3333-4444-555555555555";
constexpr char kZero[] = "00000000-0000-0000-0000-000000000000";

// Documents: online, shared, one subscription. Local: local, two
// subscriptions, the first paused and password protected. Default: the
// default feed, online. Joinable: known to the agent, not joined here.
const std::string kFeeds = std::string("feed\t") + kFeedA + "\tDocuments\t1\t0\t0\n" +  //
                           "feed\t" + kFeedB + "\tLocal\t0\t0\t1\n" +                  //
                           "feed\t" + kFeedD + "\tDefault\t1\t1\t0\n" +                //
                           "feed\t" + kFeedJ + "\tJoinable\t1\t0\t0\n" +               //
                           "subscription\t" + kFeedA + "\t" + kSubA + "\tC:\\Sync\\Docs\t0\n" +
                           "subscription\t" + kFeedB + "\t" + kSubB1 + "\tC:\\Sync\\Local\t6\n" +
                           "subscription\t" + kFeedB + "\t" + kSubB2 + "\tE:\\Elsewhere\t0\n" +
                           "subscription\t" + kFeedD + "\t" + kSubD + "\tC:\\Sync\\Default\t0\n";

// The session the command executor signs in with, its password in the
// client's stored form.
constexpr char kUser[] = "alice@example.com";
constexpr char kPassword[] = "S3cret-pw";
constexpr char kStoredPassword[] = "uxEuJXEsZFURrzpNgOOnIr2FLzbudF";
const std::string kLogin = std::string("login\t") + kUser + "\t" + kPassword + "\n";

class SyncManagerTest : public corvane_testing::SyncClientTest {
 protected:
  void SetUp() override {
    SyncClientTest::SetUp();
    for (const char* folder : {"Sync/Docs/Reports", "Sync/Local", "Sync/Default", "Sync/Stale", "Outside"}) {
      std::filesystem::create_directories(Host(folder));
    }
    WriteHostFile(Host("Sync/Docs/Reports/q1.txt"), "numbers");
    WriteHostFile(Host("Outside/report.txt"), "the report");
    int n = 0;
    for (const char16_t* folder : {u"C:\\Sync\\Docs", u"C:/Sync/Local", u"C:\\Sync\\Default", u"C:\\Sync\\Stale"}) {
      SetString(kSubscriptions + (u"\\" + platform::ToUtf16(std::to_string(n++))), u"FolderUri", folder, 0);
    }
    WriteMossbridge(kFeeds);
  }

  std::string Host(const std::string& on_c) const { return root() + "/drive_c/" + on_c; }

  static std::size_t Count(const std::vector<std::string>& journal, const std::string& start) {
    return std::count_if(journal.begin(), journal.end(),
                         [&](const std::string& line) { return line.rfind(start, 0) == 0; });
  }

  // The command executor as the product installs it, signed in to the
  // online storage, the main program's path recorded.
  void InstallExecutor(const std::u16string& main_exe = std::u16string(corvane_testing::kProduct) +
                                                        u"\\Vaultkeep.exe") {
    const std::string settings = platform::testing::ReadHostFile(std::string(TESTDATA_DIR) + "/settings/session_password");
    ASSERT_FALSE(settings.empty());
    const std::string setting = WriteHostFile(root() + "/settings/session_password", settings);
    ASSERT_EQ(::chmod(setting.c_str(), 0600), 0);
    InstallExecutorAt(std::u16string(corvane_testing::kProduct), root() + corvane_testing::kProductHost);
    WriteHostFile(Host("ProgramData/Brenmark/Vaultkeep/OnlineBackup/config.xml"),
                  "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ArchivingStorageSystemConfiguration>"
                  "<OBSessionUsername>" + std::string(kUser) + "</OBSessionUsername><OBSessionPassword>" +
                      kStoredPassword + "</OBSessionPassword></ArchivingStorageSystemConfiguration>\r\n");
    SetString(kSettings, u"MainExePath", main_exe, KEY_WOW64_32KEY);
    platform::testing::PutOnClipboard(u"sentinel");
  }
  void InstallExecutorAt(const std::u16string& folder, const std::string& host) {
    WriteHostFile(host + "/Ostrel.exe", "the installed copy");
    ASSERT_EQ(platform::RecordInstalledProgram(folder + u"\\Ostrel.exe", OSTREL_PATH), 0u);
    std::filesystem::copy_file(std::filesystem::path(OSTREL_PATH).parent_path() / "Ostrel.dat", host + "/Ostrel.dat",
                               std::filesystem::copy_options::overwrite_existing);
  }

  // An executor this machine's layer started; another test's machine may be
  // ending one of its own, which a host listing could show for a moment.
  static bool ExecutorRunning() {
    for (const platform::ProcessRecord& process : platform::ListProcesses()) {
      if (process.started_by_layer && platform::EqualsNoCase(process.image_name, u"Ostrel.exe")) return true;
    }
    return false;
  }
  // The clipboard once the executor the call started has ended. The call
  // returns with the executor started, and the clipboard is not read while
  // it runs: a read holds the clipboard open, and the executor's own open
  // would fail meanwhile.
  static std::u16string ClipboardAfterExecutor() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until && ExecutorRunning()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return platform::testing::ClipboardText();
  }

  // The information object of a path through QuerySyncInfo.
  static HRESULT Query(Dispatch& sync, const std::u16string& path, Dispatch* info) {
    VARIANT out;
    HRESULT hr = sync.CallForResult(u"QuerySyncInfo", {Text(path)}, &out);
    if (out.vt == VT_DISPATCH && info != nullptr && out.pdispVal != nullptr) {
      *info = Dispatch(out.pdispVal);
    } else if (info != nullptr) {
      EXPECT_TRUE(out.vt == VT_EMPTY || out.pdispVal == nullptr) << "an object came with " << std::hex << hr;
    }
    VariantClear(&out);
    return hr;
  }
};

TEST_F(SyncManagerTest, QuerySyncInfoGivesEachItemItsRelationAndFlags) {
  struct Row {
    const char16_t* path;
    SyncRootRelation relation;
    const char* flags;  // paused, online, default, shared, local, password, double, overlays: 1 S_OK, 0 S_FALSE
    bool asks_agent;
  } rows[] = {
      {u"C:\\Outside", RELATION_NOT_SYNCED_FOLDER, "00000000", false},
      {u"C:\\Outside\\report.txt", RELATION_NOT_SYNCED_FOLDER_CONTENT, "00000000", false},
      {u"C:\\Outside\\missing", RELATION_NOT_SYNCED_FOLDER, "00000000", false},
      {u"C:\\Sync\\Docs", RELATION_ROOT_SYNCED_FOLDER, "01010001", true},
      {u"c:\\SYNC\\docs\\Reports\\q1.txt", RELATION_ROOT_SYNCED_FOLDER_CONTENT, "01010001", true},
      {u"C:\\Sync\\Local", RELATION_ROOT_SYNCED_FOLDER, "10001110", true},
      {u"C:/Sync/Default/x", RELATION_ROOT_SYNCED_FOLDER_CONTENT, "01110001", true},
      // Listed in the registry, unknown to the agent.
      {u"C:\\Sync\\Stale", RELATION_NOT_SYNCED_FOLDER, "00000000", true},
      {u"C:\\Sync\\Stale\\gone.txt", RELATION_NOT_SYNCED_FOLDER, "00000000", true},
  };
  const char16_t* flags[] = {u"IsPaused",  u"IsOnlineBackup",      u"IsDefaultFeed",         u"IsSharedFeed",
                             u"IsLocalFeed", u"IsPasswordProtected", u"HasDoubleSubscription", u"HaveOverlays"};
  for (const Row& r : rows) {
    SCOPED_TRACE(platform::ToUtf8(r.path));
    Dispatch sync(kClsidSyncManager);
    ASSERT_EQ(sync.created(), S_OK);
    TakeMossbridgeJournal();
    Dispatch info;
    ASSERT_EQ(Query(sync, r.path, &info), S_OK);
    EXPECT_EQ(info.Result(u"GetRelation"), r.relation);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(info.Call(flags[i]), r.flags[i] == '1' ? S_OK : S_FALSE) << platform::ToUtf8(flags[i]);
    }
    EXPECT_EQ(!TakeMossbridgeJournal().empty(), r.asks_agent);
  }
}

TEST_F(SyncManagerTest, QuerySyncInfoFailuresLeaveNoObjectAndALostLookupIsNoRelation) {
  Dispatch sync(kClsidSyncManager);
  Dispatch info;
  // The relative path cannot be read: no relation, as an answer.
  WriteMossbridge(kFeeds + "fail\tGetSyncRelativePath\tC:\\Sync\\Docs\\broken\n");
  ASSERT_EQ(Query(sync, u"C:\\Sync\\Docs\\broken", &info), S_OK);
  EXPECT_EQ(info.Result(u"GetRelation"), RELATION_NONE);
  // The feed cannot be read, or the subscription question fails.
  WriteMossbridge(kFeeds + "fail\tGetFeed\t" + kFeedA + "\n" + "fail\tIsFolderSubscribed\tnetwork\n");
  EXPECT_EQ(Query(sync, u"C:\\Sync\\Docs\\a.txt", &info), E_FAIL);
  EXPECT_EQ(Query(sync, u"C:\\Sync\\Stale", &info), E_FAIL);
  // The sync agent's service stopped, then not there at all.
  WriteMossbridge(kFeeds);
  platform::ServiceRecord service;
  service.name = u"mossbridgesrv";
  service.state = 1;
  platform::SetServiceForTesting(service);
  EXPECT_EQ(Query(sync, u"C:\\Outside", &info), E_FAIL);
  std::filesystem::remove(platform::ServiceStore::FilePath());
  EXPECT_EQ(Query(sync, u"C:\\Outside", &info), E_FAIL);
  // A null out pointer.
  platform::com::ComPtr<ISyncManager> direct;
  ASSERT_EQ(CoCreateInstance(kClsidSyncManager, nullptr, CLSCTX_INPROC_SERVER, kIidSyncManager, direct.PutVoid()),
            S_OK);
  EXPECT_EQ(direct->QuerySyncInfo(nullptr, nullptr), E_INVALIDARG);
}

TEST_F(SyncManagerTest, PauseAndResumeReachEverySubscriptionAndBothObjectsReadTheSameBit) {
  Dispatch sync(kClsidSyncManager);
  // A path never resolved has no feed to pause.
  EXPECT_EQ(sync.Call(u"Pause", {Text(u"C:\\Sync\\Docs")}), S_FALSE);
  EXPECT_EQ(TakeMossbridgeJournal(), (std::vector<std::string>{std::string("GetFeed\t") + kZero + "\tfailed"}));

  EXPECT_EQ(sync.Call(u"IsPaused", {Text(u"C:\\Sync\\Docs")}), S_FALSE);
  EXPECT_EQ(sync.Call(u"Pause", {Text(u"C:\\Sync\\Docs")}), S_OK);
  EXPECT_EQ(sync.Call(u"IsPaused", {Text(u"C:\\Sync\\Docs")}), S_OK);
  Dispatch info;
  ASSERT_EQ(Query(sync, u"C:\\Sync\\Docs", &info), S_OK);
  EXPECT_EQ(info.Call(u"IsPaused"), S_OK);
  EXPECT_EQ(sync.Call(u"Resume", {Text(u"C:\\Sync\\Docs")}), S_OK);
  EXPECT_EQ(sync.Call(u"IsPaused", {Text(u"C:\\Sync\\Docs")}), S_FALSE);
  ASSERT_EQ(Query(sync, u"C:\\Sync\\Docs", &info), S_OK);
  EXPECT_EQ(info.Call(u"IsPaused"), S_FALSE);
  const auto journal = TakeMossbridgeJournal();
  EXPECT_EQ(Count(journal, std::string("PauseFeed\t") + kSubA + "\tok"), 1u);
  EXPECT_EQ(Count(journal, std::string("ResumeFeed\t") + kSubA + "\tok"), 1u);

  // The second subscription fails: the first stays paused.
  WriteMossbridge(kFeeds + "fail\tPauseFeed\t" + kSubB2 + "\n");
  EXPECT_EQ(sync.Call(u"IsPaused", {Text(u"C:\\Sync\\Local")}), S_OK);
  EXPECT_EQ(sync.Call(u"Resume", {Text(u"C:\\Sync\\Local")}), S_OK);
  EXPECT_EQ(sync.Call(u"IsPaused", {Text(u"C:\\Sync\\Local")}), S_FALSE);
  TakeMossbridgeJournal();
  EXPECT_EQ(sync.Call(u"Pause", {Text(u"C:\\Sync\\Local")}), S_FALSE);
  EXPECT_EQ(TakeMossbridgeJournal(),
            (std::vector<std::string>{std::string("GetFeed\t") + kFeedB + "\tok", std::string("PauseFeed\t") + kSubB1 + "\tok",
                                      std::string("PauseFeed\t") + kSubB2 + "\tfailed"}));
  EXPECT_EQ(sync.Call(u"IsPaused", {Text(u"C:\\Sync\\Local")}), S_OK);
}

TEST_F(SyncManagerTest, TheLayerKeepsPathsByTheirTextAndFeedsUntilAPause) {
  Dispatch sync(kClsidSyncManager);
  EXPECT_EQ(sync.Call(u"IsPaused", {Text(u"C:\\Sync\\Docs")}), S_FALSE);
  EXPECT_EQ(sync.Call(u"IsPaused", {Text(u"C:\\Sync\\Docs\\Reports")}), S_FALSE);
  auto journal = TakeMossbridgeJournal();
  EXPECT_EQ(Count(journal, "GetSyncRelativePath\t"), 2u);
  EXPECT_EQ(Count(journal, "GetFeed\t"), 1u) << "the second question is answered from the cache";

  // The same folder written with '/' was never resolved: all-zero ids.
  EXPECT_EQ(sync.Call(u"SyncNow", {Text(u"C:/Sync/Docs")}), S_FALSE);
  EXPECT_EQ(sync.Call(u"Unsync", {Text(u"C:/Sync/Docs")}), S_FALSE);
  EXPECT_EQ(sync.Call(u"RemoveSync", {Text(u"C:/Sync/Docs")}), S_FALSE);
  // Another case is the same path.
  EXPECT_EQ(sync.Call(u"SyncNow", {Text(u"c:\\sync\\DOCS")}), S_OK);
  EXPECT_EQ(sync.Call(u"Unsync", {Text(u"C:\\Sync\\Docs")}), S_OK);
  EXPECT_EQ(sync.Call(u"RemoveSync", {Text(u"C:\\Sync\\Docs")}), S_OK);
  EXPECT_EQ(TakeMossbridgeJournal(),
            (std::vector<std::string>{std::string("SyncNow\t") + kZero + "\tfailed",
                                      std::string("ForgetFeed\t") + kZero + "\t1\tfailed",
                                      std::string("RemoveFeed\t") + kZero + "\tfailed",
                                      std::string("SyncNow\t") + kSubA + "\tok",
                                      std::string("ForgetFeed\t") + kSubA + "\t1\tok",
                                      std::string("RemoveFeed\t") + kFeedA + "\tok"}));

  // A pause empties the feed cache: the next question reaches the agent.
  EXPECT_EQ(sync.Call(u"Pause", {Text(u"C:\\Sync\\Docs")}), S_OK);
  TakeMossbridgeJournal();
  EXPECT_EQ(sync.Call(u"IsPaused", {Text(u"C:\\Sync\\Docs")}), S_OK);
  EXPECT_EQ(sync.Call(u"IsPaused", {Text(u"C:\\Sync\\Docs")}), S_OK);
  EXPECT_EQ(Count(TakeMossbridgeJournal(), "GetFeed\t"), 1u);

  // Each object keeps its own layer.
  Dispatch other(kClsidSyncManager);
  EXPECT_EQ(other.Call(u"SyncNow", {Text(u"C:\\Sync\\Docs")}), S_FALSE);
}

TEST_F(SyncManagerTest, AnItemsStatusIsReadOnceAndARootsStatusGathersItsSubscriptions) {
  const std::string kFeedC = "7C7C7C7C-1111-4222-8333-444455556666";
  const std::string kSubC1 = "51111111-2222-3333-4444-555555555555";
  const std::string kSubC2 = "61111111-2222-3333-4444-555555555555";
  SetString(std::u16string(kSubscriptions) + u"\\9", u"FolderUri", u"C:\\Sync\\Two", 0);
  WriteMossbridge(kFeeds + "feed\t" + kFeedC + "\tTwo\t1\t0\t0\n" + "subscription\t" + kFeedC + "\t" + kSubC1 +
                  "\tC:\\Sync\\Two\t0\n" + "subscription\t" + kFeedC + "\t" + kSubC2 + "\tF:\\Other\t0\n" +
                  "status\t" + kSubC1 + "\t\t3\n" + "status\t" + kSubC2 + "\t\t2\n" + "status\t" + kSubA +
                  "\tReports\\q1.txt\t3\n" + "status\t" + kSubB1 + "\t\t2\n");
  Dispatch sync(kClsidSyncManager);
  struct Row {
    const char16_t* path;
    HRESULT in_progress;
    HRESULT error;
    std::size_t status_calls;  // on the first question
  } rows[] = {
      {u"C:\\Sync\\Docs\\Reports\\q1.txt", S_OK, S_FALSE, 1},
      {u"C:\\Sync\\Two", S_FALSE, S_OK, 2},
      // Paused: neither, without asking.
      {u"C:\\Sync\\Local", S_FALSE, S_FALSE, 0},
      // No status known for it: asked again each time.
      {u"C:\\Sync\\Docs\\Reports", S_FALSE, S_FALSE, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(platform::ToUtf8(r.path));
    Dispatch info;
    ASSERT_EQ(Query(sync, r.path, &info), S_OK);
    TakeMossbridgeJournal();
    EXPECT_EQ(info.Call(u"IsInProgress"), r.in_progress);
    EXPECT_EQ(Count(TakeMossbridgeJournal(), "GetFeedItemStatus\t"), r.status_calls);
    EXPECT_EQ(info.Call(u"IsErrorExist"), r.error);
    const bool known = r.status_calls == 0 || r.in_progress == S_OK || r.error == S_OK;
    EXPECT_EQ(Count(TakeMossbridgeJournal(), "GetFeedItemStatus\t"), known ? 0u : r.status_calls);
  }
}

TEST_F(SyncManagerTest, FeedsToJoinAreThoseWithFewerThanTwoSubscriptions) {
  platform::com::ComPtr<ISyncManager> sync;
  ASSERT_EQ(CoCreateInstance(kClsidSyncManager, nullptr, CLSCTX_INPROC_SERVER, kIidSyncManager, sync.PutVoid()), S_OK);
  auto texts = [](SAFEARRAY* array) {
    std::vector<std::u16string> out;
    if (array == nullptr) return out;
    LONG low = 0, high = -1;
    SafeArrayGetLBound(array, 1, &low);
    SafeArrayGetUBound(array, 1, &high);
    EXPECT_EQ(low, 0);
    for (LONG i = low; i <= high; ++i) {
      BSTR text = nullptr;
      SafeArrayGetElement(array, &i, &text);
      out.emplace_back(text, SysStringLen(text));
      SysFreeString(text);
    }
    SafeArrayDestroy(array);
    return out;
  };
  SAFEARRAY* names = nullptr;
  SAFEARRAY* ids = nullptr;
  ASSERT_EQ(sync->GetSyncNamesToJoin(&names, &ids), S_OK);
  EXPECT_EQ(texts(names), (std::vector<std::u16string>{u"Documents", u"Default", u"Joinable"}));
  EXPECT_EQ(texts(ids), (std::vector<std::u16string>{platform::ToUtf16(kFeedA), platform::ToUtf16(kFeedD),
                                                     platform::ToUtf16(kFeedJ)}));
  EXPECT_EQ(sync->GetSyncNamesToJoin(nullptr, &ids), E_POINTER);
  EXPECT_EQ(sync->GetSyncNamesToJoin(&names, nullptr), E_POINTER);

  // No feed at all: two null arrays, and the empty list is asked for again.
  platform::com::ComPtr<ISyncManager> empty;
  ASSERT_EQ(CoCreateInstance(kClsidSyncManager, nullptr, CLSCTX_INPROC_SERVER, kIidSyncManager, empty.PutVoid()),
            S_OK);
  WriteMossbridge("");
  TakeMossbridgeJournal();
  for (int i = 0; i < 2; ++i) {
    names = ids = reinterpret_cast<SAFEARRAY*>(1);
    EXPECT_EQ(empty->GetSyncNamesToJoin(&names, &ids), S_OK);
    EXPECT_EQ(names, nullptr);
    EXPECT_EQ(ids, nullptr);
  }
  EXPECT_EQ(Count(TakeMossbridgeJournal(), "GetAllFeeds\tok"), 2u);
  WriteMossbridge("fail\tGetAllFeeds\tnetwork\n");
  EXPECT_EQ(empty->GetSyncNamesToJoin(&names, &ids), E_FAIL);
  EXPECT_EQ(names, nullptr);
}

TEST_F(SyncManagerTest, JoinFeedSendsAFilledRequestForAListedFeedOnly) {
  Dispatch sync(kClsidSyncManager);
  struct Row {
    const char* id;
    HRESULT answer;
  } rows[] = {
      {"{5A5A5A5A-0000-4000-8000-000000000001}", E_INVALIDARG},
      {"5A5A5A5A-0000-4000-8000-000000000001x", E_INVALIDARG},
      {"5A5A5A5A-0000-4000-8000-00000000001", E_INVALIDARG},
      {"not a guid", E_INVALIDARG},
      {"", E_INVALIDARG},
      // Not in the agent's list: nothing is sent.
      {"99999999-0000-4000-8000-000000000001", E_INVALIDARG},
      {"5a5a5a5a-0000-4000-8000-000000000001", S_OK},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    EXPECT_EQ(sync.Call(u"JoinFeed", {Text(platform::ToUtf16(r.id)), Text(u"C:\\Sync\\Joined")}), r.answer);
  }
  auto journal = TakeMossbridgeJournal();
  ASSERT_EQ(Count(journal, "ObtainFeed\t"), 1u);
  EXPECT_EQ(journal.back(), std::string("ObtainFeed\tnew\t") + kFeedJ + "\tJoinable\t\tC:\\Sync\\Joined\t100\tWORKSTATION\tok");
  platform::com::ComPtr<ISyncManager> direct;
  ASSERT_EQ(CoCreateInstance(kClsidSyncManager, nullptr, CLSCTX_INPROC_SERVER, kIidSyncManager, direct.PutVoid()),
            S_OK);
  EXPECT_EQ(direct->JoinFeed(nullptr, nullptr), E_INVALIDARG);
  WriteMossbridge(kFeeds + "fail\tObtainFeed\t" + kFeedJ + "\n");
  EXPECT_EQ(sync.Call(u"JoinFeed", {Text(platform::ToUtf16(kFeedJ)), Text(u"C:\\Sync\\Joined")}), E_FAIL);
  WriteMossbridge(kFeeds + "fail\tGetAllFeeds\tnetwork\n");
  Dispatch fresh(kClsidSyncManager);
  EXPECT_EQ(fresh.Call(u"JoinFeed", {Text(platform::ToUtf16(kFeedJ)), Text(u"C:\\Sync\\Joined")}), E_FAIL);
}

TEST_F(SyncManagerTest, TheBrowseLinkNamesTheFeedsBoxAndThePathInsideTheSubscription) {
  WriteMossbridge(kFeeds + "browse\t" + platform::ToUtf8(kBoxA) + "\tSYNC:\\Reports\\q1.txt\thttps://sync.example.com/b/1\n" +
                  "browse\t" + platform::ToUtf8(kBoxA) + "\tSYNC:\\\thttps://sync.example.com/b/root\n");
  Dispatch sync(kClsidSyncManager);
  struct Row {
    const char16_t* path;
    HRESULT answer;
    const char16_t* link;
  } rows[] = {
      {u"C:\\Sync\\Docs\\Reports\\q1.txt", S_OK, u"https://sync.example.com/b/1"},
      {u"C:\\Sync\\Docs", S_OK, u"https://sync.example.com/b/root"},
      {u"C:\\Sync\\Docs\\Reports", E_FAIL, nullptr},  // the agent has no link for it
      {u"C:\\Outside", E_FAIL, nullptr},              // in no feed
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(platform::ToUtf8(r.path));
    VARIANT out;
    EXPECT_EQ(sync.Call(u"GetBrowseBoxLink", {Text(r.path)}, &out), r.answer);
    if (r.link != nullptr) {
      ASSERT_EQ(out.vt, VT_BSTR);
      EXPECT_EQ(std::u16string(out.bstrVal), r.link);
    } else {
      EXPECT_TRUE(out.vt != VT_BSTR || out.bstrVal == nullptr);
    }
    VariantClear(&out);
  }
  platform::com::ComPtr<ISyncManager> direct;
  ASSERT_EQ(CoCreateInstance(kClsidSyncManager, nullptr, CLSCTX_INPROC_SERVER, kIidSyncManager, direct.PutVoid()),
            S_OK);
  EXPECT_EQ(direct->GetBrowseBoxLink(nullptr, nullptr), E_POINTER);
}

// Without the library, or with one that lacks the entry points, every
// method gives its failure answer; nothing is thrown through COM.
TEST_F(SyncManagerTest, AMissingLibraryOrEntryPointIsEachMethodsFailure) {
  for (const std::string& library : {std::string(corvane_testing::kAbsent), std::string(STAND_IN_LIBRARY_PATH)}) {
    SCOPED_TRACE(library);
    InstallMossbridge(library);
    platform::com::ComPtr<ISyncManager> sync;
    ASSERT_EQ(CoCreateInstance(kClsidSyncManager, nullptr, CLSCTX_INPROC_SERVER, kIidSyncManager, sync.PutVoid()),
              S_OK);
    BSTR path = SysAllocString(u"C:\\Sync\\Docs");
    platform::com::ComPtr<ISyncInfo> info;
    EXPECT_EQ(sync->QuerySyncInfo(path, info.Put()), S_OK);
    ASSERT_TRUE(info);
    SyncRootRelation relation = RELATION_ROOT_SYNCED_FOLDER;
    EXPECT_EQ(info->GetRelation(&relation), S_OK);
    EXPECT_EQ(relation, RELATION_NONE);
    EXPECT_EQ(info->IsInProgress(), S_FALSE);
    EXPECT_EQ(sync->IsPaused(path), S_FALSE);
    EXPECT_EQ(sync->Pause(path), S_FALSE);
    EXPECT_EQ(sync->Resume(path), S_FALSE);
    EXPECT_EQ(sync->SyncNow(path), S_FALSE);
    EXPECT_EQ(sync->Unsync(path), S_FALSE);
    EXPECT_EQ(sync->RemoveSync(path), S_FALSE);
    EXPECT_EQ(sync->GetPublicLink(path), E_FAIL);
    BSTR link = nullptr;
    EXPECT_EQ(sync->GetBrowseBoxLink(path, &link), E_FAIL);
    EXPECT_EQ(link, nullptr);
    SAFEARRAY* names = nullptr;
    SAFEARRAY* ids = nullptr;
    EXPECT_EQ(sync->GetSyncNamesToJoin(&names, &ids), E_FAIL);
    BSTR feed = SysAllocString(u"5A5A5A5A-0000-4000-8000-000000000001");
    EXPECT_EQ(sync->JoinFeed(feed, path), E_FAIL);
    SysFreeString(feed);
    SysFreeString(path);
    EXPECT_TRUE(TakeMossbridgeJournal().empty());
  }
}

// The real command executor, started for the item, signs in and leaves the
// link the agent gives for the box, path and type it was started with.
TEST_F(SyncManagerTest, APublicLinkOfAnItemInAnOnlineFeedIsMadeByTheExecutor) {
  InstallExecutor();
  const std::string box = platform::ToUtf8(kBoxA);
  WriteMossbridge(kFeeds + kLogin + "link\t" + box + "\tfile\tSYNC:\\Reports\\q1.txt\thttps://links.example.com/q1\n" +
                  "link\t" + box + "\tfolder\tSYNC:\\\thttps://links.example.com/root\n" + "link\t" + box +
                  "\tfolder\tSYNC:\\Reports\thttps://links.example.com/reports\n");
  struct Row {
    const char16_t* path;
    const char16_t* link;
  } rows[] = {
      {u"C:\\Sync\\Docs\\Reports\\q1.txt", u"https://links.example.com/q1"},
      // The root's path in the feed ends in a backslash, which the quoting keeps.
      {u"C:\\Sync\\Docs", u"https://links.example.com/root"},
      {u"C:/Sync/Docs/Reports", u"https://links.example.com/reports"},
  };
  Dispatch sync(kClsidSyncManager);
  for (const Row& r : rows) {
    SCOPED_TRACE(platform::ToUtf8(r.path));
    platform::testing::PutOnClipboard(u"sentinel");
    EXPECT_EQ(sync.Call(u"GetPublicLink", {Text(r.path)}), S_OK);
    EXPECT_EQ(ClipboardAfterExecutor(), r.link);
  }
  EXPECT_EQ(Count(TakeMossbridgeJournal(), "GetPublicLink"), 0u) << "only the executor asks for links";
}

TEST_F(SyncManagerTest, AnItemOutsideAnOnlineFeedIsSharedFromTheDefaultFeedsPublicFolder) {
  InstallExecutor();
  WriteMossbridge(kFeeds + kLogin + "link\t" + platform::ToUtf8(kBoxD) +
                  "\tfile\tSYNC:\\Public\\report.txt\thttps://links.example.com/report\n" + "link\t" +
                  platform::ToUtf8(kBoxD) + "\tfolder\tSYNC:\\Public\\Album\thttps://links.example.com/album\n");
  Dispatch sync(kClsidSyncManager);
  EXPECT_EQ(sync.Call(u"GetPublicLink", {Text(u"C:\\Outside\\report.txt")}), S_OK);
  EXPECT_EQ(ClipboardAfterExecutor(), u"https://links.example.com/report");
  EXPECT_EQ(platform::testing::ReadHostFile(Host("Sync/Default/Public/report.txt")), "the report");

  // A copy already there is not replaced.
  WriteHostFile(Host("Sync/Default/Public/report.txt"), "the user's own");
  platform::testing::PutOnClipboard(u"sentinel");
  EXPECT_EQ(sync.Call(u"GetPublicLink", {Text(u"C:\\Outside\\report.txt")}), E_FAIL);
  EXPECT_EQ(platform::testing::ReadHostFile(Host("Sync/Default/Public/report.txt")), "the user's own");

  // A folder is copied with what it holds.
  WriteHostFile(Host("Outside/Album/a/b.txt"), "deep");
  Dispatch again(kClsidSyncManager);
  platform::testing::PutOnClipboard(u"sentinel");
  EXPECT_EQ(again.Call(u"GetPublicLink", {Text(u"C:\\Outside\\Album")}), S_OK);
  EXPECT_EQ(ClipboardAfterExecutor(), u"https://links.example.com/album");
  EXPECT_EQ(platform::testing::ReadHostFile(Host("Sync/Default/Public/Album/a/b.txt")), "deep");
}

TEST_F(SyncManagerTest, APublicLinkThatCannotBeMadeFails) {
  InstallExecutor();
  const std::string offline_default = std::string("feed\t") + kFeedD + "\tDefault\t0\t1\t0\n" + "subscription\t" +
                                      kFeedD + "\t" + kSubD + "\tC:\\Sync\\Default\t0\n";
  struct Row {
    const char* what;
    std::string script;
    const char16_t* path;
    bool asks_agent;
  } rows[] = {
      {"a path that does not exist", kFeeds, u"C:\\Outside\\missing.txt", false},
      {"no default feed", std::string("feed\t") + kFeedA + "\tDocuments\t0\t0\t0\n", u"C:\\Outside\\report.txt", true},
      {"the feed list cannot be read", kFeeds + "fail\tGetAllFeeds\tnetwork\n", u"C:\\Outside\\report.txt", true},
      {"the public folder itself", offline_default, u"C:\\Sync\\Default\\Public\\", true},
      {"a copy in an offline default feed", offline_default, u"C:\\Outside\\report.txt", true},
  };
  std::filesystem::create_directories(Host("Sync/Default/Public"));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::filesystem::remove(Host("Sync/Default/Public/report.txt"));
    WriteMossbridge(r.script);
    TakeMossbridgeJournal();
    Dispatch sync(kClsidSyncManager);
    EXPECT_EQ(sync.Call(u"GetPublicLink", {Text(r.path)}), E_FAIL);
    EXPECT_EQ(!TakeMossbridgeJournal().empty(), r.asks_agent);
  }
  EXPECT_FALSE(ExecutorRunning());
}

TEST_F(SyncManagerTest, TheExecutorIsFoundBesideTheMainProgramOrNotStartedAtAll) {
  const std::string box = platform::ToUtf8(kBoxA);
  const std::string script = kFeeds + kLogin + "link\t" + box + "\tfile\tSYNC:\\Reports\\q1.txt\thttps://links.example.com/q1\n";
  InstallExecutor(u"C:\\Vaultkeep.exe.d\\VAULTKEEP.EXE");
  InstallExecutorAt(u"C:\\Vaultkeep.exe.d", Host("Vaultkeep.exe.d"));
  WriteMossbridge(script);
  Dispatch sync(kClsidSyncManager);
  // Cut at the last occurrence of the main program's name, whatever its case.
  EXPECT_EQ(sync.Call(u"GetPublicLink", {Text(u"C:\\Sync\\Docs\\Reports\\q1.txt")}), S_OK);
  EXPECT_EQ(ClipboardAfterExecutor(), u"https://links.example.com/q1");

  // No executor where the path leads, and no path at all: no start, a failure.
  std::filesystem::remove(Host("Vaultkeep.exe.d/Ostrel.exe"));
  for (const char16_t* main : {u"C:\\Vaultkeep.exe.d\\Vaultkeep.exe", u"C:\\Program Files (x86)\\Brenmark\\Tool.exe",
                               u""}) {
    SCOPED_TRACE(platform::ToUtf8(main));
    SetString(kSettings, u"MainExePath", main, KEY_WOW64_32KEY);
    platform::testing::PutOnClipboard(u"sentinel");
    EXPECT_EQ(sync.Call(u"GetPublicLink", {Text(u"C:\\Sync\\Docs\\Reports\\q1.txt")}), E_FAIL);
    EXPECT_FALSE(ExecutorRunning());
    EXPECT_EQ(platform::testing::ClipboardText(), u"sentinel");
  }
}

}  // namespace
