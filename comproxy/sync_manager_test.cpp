// The sync manager and its sync information through CoCreateInstance and
// IDispatch, over the stand-in Mossbridge.dll, in the user's synced folders
// (names with blanks): items inside and outside them, under any spelling of
// their paths, the commands passed on, the layer's caches as the library's
// journal shows them while the agent moves and joins folders, joining,
// browse links and public links made by the real command executor, which
// leaves them on the clipboard.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "comproxy/corvane_client_test_util.h"
#include "platform/base/utf.h"
#include "platform/testing/clipboard_text.h"
#include "platform/win32/kernel/locked_text_file.h"
#include "platform/win32/kernel/memory.h"
#include "platform/win32/processes/process.h"
#include "platform/win32/processes/process_table.h"
#include "platform/win32/services/service_store.h"
#include "platform/win32/window/clipboard.h"
#include "platform/win32/window/window.h"
#include "product_stand_ins/mossbridge/mossbridge.h"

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

// The user's synced folders and an item in one, and a folder outside them.
const std::u16string kSync = u"C:\\Users\\User\\My Sync";
const std::u16string kDocs = kSync + u"\\Docs";
const std::u16string kReports = kDocs + u"\\Q1 Reports";
const std::u16string kQ1 = kReports + u"\\q1 final.txt";
const std::u16string kLocal = kSync + u"\\Local";
const std::u16string kDefault = kSync + u"\\Default";
const std::u16string kStale = kSync + u"\\Stale";
const std::u16string kOutside = u"C:\\Users\\User\\Outside";
const std::u16string kReport = kOutside + u"\\report.txt";
// The item's path in its feed, as the executor and the agent get it.
constexpr char kQ1Key[] = "SYNC:\\Q1 Reports\\q1 final.txt";

std::string U8(const std::u16string& text) { return platform::ToUtf8(text); }

// Documents: online, shared, one subscription. Local: local, two
// subscriptions, the first paused and password protected. Default: the
// default feed, online. Joinable: known to the agent, not joined here.
// `docs_folder` is how the agent writes the Documents folder.
std::string Feeds(const std::u16string& docs_folder = kDocs) {
  return std::string("feed\t") + kFeedA + "\tDocuments\t1\t0\t0\n" +  //
         "feed\t" + kFeedB + "\tLocal\t0\t0\t1\n" +                  //
         "feed\t" + kFeedD + "\tDefault\t1\t1\t0\n" +                //
         "feed\t" + kFeedJ + "\tJoinable\t1\t0\t0\n" +               //
         "subscription\t" + kFeedA + "\t" + kSubA + "\t" + U8(docs_folder) + "\t0\n" +
         "subscription\t" + kFeedB + "\t" + kSubB1 + "\t" + U8(kLocal) + "\t6\n" +
         "subscription\t" + kFeedB + "\t" + kSubB2 + "\tE:\\Elsewhere\t0\n" +
         "subscription\t" + kFeedD + "\t" + kSubD + "\t" + U8(kDefault) + "\t0\n";
}
const std::string kFeeds = Feeds();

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
    for (const std::u16string& folder : {kReports, kLocal, kDefault, kStale, kOutside}) {
      std::filesystem::create_directories(Host(folder));
    }
    WriteHostFile(Host(kQ1), "numbers");
    WriteHostFile(Host(kReport), "the report");
    // As the agent's settings list them: one with a separator after its
    // name, one with forward slashes.
    int n = 0;
    for (const std::u16string& folder : {kDocs + u"\\", std::u16string(u"C:/Users/User/My Sync/Local"), kDefault, kStale}) {
      SetString(kSubscriptions + (u"\\" + platform::ToUtf16(std::to_string(n++))), u"FolderUri", folder, 0);
    }
    WriteMossbridge(kFeeds);
  }

  // The host path of a path on drive C.
  std::string Host(const std::u16string& path) const {
    std::string on_c = U8(path.substr(3));
    std::replace(on_c.begin(), on_c.end(), '\\', '/');
    return root() + "/drive_c/" + on_c;
  }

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
    WriteHostFile(Host(u"C:\\ProgramData\\Brenmark\\Vaultkeep\\OnlineBackup\\config.xml"),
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
    std::u16string path;
    SyncRootRelation relation;
    const char* flags;  // paused, online, default, shared, local, password, double, overlays: 1 S_OK, 0 S_FALSE
    bool asks_agent;
  } rows[] = {
      {kOutside, RELATION_NOT_SYNCED_FOLDER, "00000000", false},
      {kReport, RELATION_NOT_SYNCED_FOLDER_CONTENT, "00000000", false},
      {kOutside + u"\\missing", RELATION_NOT_SYNCED_FOLDER, "00000000", false},
      // Listed in the settings with a separator after its name.
      {kDocs, RELATION_ROOT_SYNCED_FOLDER, "01010001", true},
      {u"c:\\users\\USER\\my sync\\docs\\Q1 Reports\\q1 final.txt", RELATION_ROOT_SYNCED_FOLDER_CONTENT, "01010001",
       true},
      {kLocal, RELATION_ROOT_SYNCED_FOLDER, "10001110", true},
      {u"C:/Users/User/My Sync/Default/x", RELATION_ROOT_SYNCED_FOLDER_CONTENT, "01110001", true},
      // Listed in the registry, unknown to the agent.
      {kStale, RELATION_NOT_SYNCED_FOLDER, "00000000", true},
      {kStale + u"\\gone.txt", RELATION_NOT_SYNCED_FOLDER, "00000000", true},
  };
  const char16_t* flags[] = {u"IsPaused",  u"IsOnlineBackup",      u"IsDefaultFeed",         u"IsSharedFeed",
                             u"IsLocalFeed", u"IsPasswordProtected", u"HasDoubleSubscription", u"HaveOverlays"};
  for (const Row& r : rows) {
    SCOPED_TRACE(U8(r.path));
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

// A path is the same item however it is spelt: with "." and "..", forward
// slashes, other capitals or a separator after the last name. Every answer
// and every question to the agent is that of its plain spelling.
TEST_F(SyncManagerTest, EverySpellingOfAPathGetsTheAnswersOfItsPlainOne) {
  const std::string box = platform::ToUtf8(kBoxA);
  WriteMossbridge(kFeeds + "browse\t" + box + "\t" + kQ1Key + "\thttps://sync.example.com/b/q1\n" + "browse\t" +
                  box + "\tSYNC:\\\thttps://sync.example.com/b/root\n");
  struct Row {
    std::u16string plain;
    std::u16string spelling;
    SyncRootRelation relation;
  } rows[] = {
      // Outside every feed, though its spelling starts with a synced folder.
      {kReport, kDocs + u"\\..\\..\\Outside\\report.txt", RELATION_NOT_SYNCED_FOLDER_CONTENT},
      {kQ1, u"c:/users/user/MY SYNC/docs/./Q1 Reports/../q1 reports/Q1 FINAL.TXT", RELATION_ROOT_SYNCED_FOLDER_CONTENT},
      {kDocs, kDocs + u"\\", RELATION_ROOT_SYNCED_FOLDER},
      {kDocs, kReports + u"\\..\\.", RELATION_ROOT_SYNCED_FOLDER},
      // A name that is not there keeps its spelling.
      {kDocs + u"\\Gone\\x.txt", kReports + u"\\..\\Gone\\x.txt", RELATION_ROOT_SYNCED_FOLDER_CONTENT},
  };
  // What one manager answers for a path, and what it asked the agent.
  auto answers = [&](const std::u16string& path) {
    std::vector<std::string> out;
    Dispatch sync(kClsidSyncManager);
    TakeMossbridgeJournal();
    Dispatch info;
    out.push_back("QuerySyncInfo " + std::to_string(Query(sync, path, &info)));
    if (info.get() != nullptr) {
      out.push_back("relation " + std::to_string(info.Result(u"GetRelation")));
      for (const char16_t* flag : {u"IsOnlineBackup", u"IsDefaultFeed", u"IsPaused", u"HasDoubleSubscription"}) {
        out.push_back(U8(flag) + " " + std::to_string(info.Call(flag)));
      }
    }
    for (const char16_t* command : {u"IsPaused", u"Pause", u"Resume", u"SyncNow", u"Unsync", u"RemoveSync"}) {
      out.push_back(U8(command) + " " + std::to_string(sync.Call(command, {Text(path)})));
    }
    VARIANT link;
    out.push_back("GetBrowseBoxLink " + std::to_string(sync.Call(u"GetBrowseBoxLink", {Text(path)}, &link)));
    if (link.vt == VT_BSTR && link.bstrVal != nullptr) out.push_back(U8(link.bstrVal));
    VariantClear(&link);
    for (const std::string& line : TakeMossbridgeJournal()) out.push_back(line);
    return out;
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(U8(r.spelling));
    const std::vector<std::string> plain = answers(r.plain);
    ASSERT_GE(plain.size(), 2u);
    EXPECT_EQ(plain[1], "relation " + std::to_string(r.relation));
    EXPECT_EQ(answers(r.spelling), plain);
  }
}

TEST_F(SyncManagerTest, QuerySyncInfoFailuresLeaveNoObjectAndALostLookupIsNoRelation) {
  Dispatch sync(kClsidSyncManager);
  Dispatch info;
  // The relative path cannot be read: no relation, as an answer.
  WriteMossbridge(kFeeds + "fail\tGetSyncRelativePath\t" + U8(kDocs) + "\\broken\n");
  ASSERT_EQ(Query(sync, kDocs + u"\\broken", &info), S_OK);
  EXPECT_EQ(info.Result(u"GetRelation"), RELATION_NONE);
  // The feed cannot be read, or the subscription question fails.
  WriteMossbridge(kFeeds + "fail\tGetFeed\t" + kFeedA + "\n" + "fail\tIsFolderSubscribed\tnetwork\n");
  EXPECT_EQ(Query(sync, kDocs + u"\\a.txt", &info), E_FAIL);
  EXPECT_EQ(Query(sync, kStale, &info), E_FAIL);
  // The sync agent's service stopped, then not there at all.
  WriteMossbridge(kFeeds);
  platform::ServiceRecord service;
  service.name = u"mossbridgesrv";
  service.state = 1;
  platform::SetServiceForTesting(service);
  EXPECT_EQ(Query(sync, kOutside, &info), E_FAIL);
  std::filesystem::remove(platform::ServiceStore::FilePath());
  EXPECT_EQ(Query(sync, kOutside, &info), E_FAIL);
  // A null out pointer.
  platform::com::ComPtr<ISyncManager> direct;
  ASSERT_EQ(CoCreateInstance(kClsidSyncManager, nullptr, CLSCTX_INPROC_SERVER, kIidSyncManager, direct.PutVoid()),
            S_OK);
  EXPECT_EQ(direct->QuerySyncInfo(nullptr, nullptr), E_INVALIDARG);
}

TEST_F(SyncManagerTest, PauseAndResumeReachEverySubscriptionAndBothObjectsReadTheSameBit) {
  Dispatch sync(kClsidSyncManager);
  // A path never resolved has no feed to pause.
  EXPECT_EQ(sync.Call(u"Pause", {Text(kDocs)}), S_FALSE);
  EXPECT_EQ(TakeMossbridgeJournal(), (std::vector<std::string>{std::string("GetFeed\t") + kZero + "\tfailed"}));

  EXPECT_EQ(sync.Call(u"IsPaused", {Text(kDocs)}), S_FALSE);
  EXPECT_EQ(sync.Call(u"Pause", {Text(kDocs)}), S_OK);
  EXPECT_EQ(sync.Call(u"IsPaused", {Text(kDocs)}), S_OK);
  Dispatch info;
  ASSERT_EQ(Query(sync, kDocs, &info), S_OK);
  EXPECT_EQ(info.Call(u"IsPaused"), S_OK);
  EXPECT_EQ(sync.Call(u"Resume", {Text(kDocs)}), S_OK);
  EXPECT_EQ(sync.Call(u"IsPaused", {Text(kDocs)}), S_FALSE);
  ASSERT_EQ(Query(sync, kDocs, &info), S_OK);
  EXPECT_EQ(info.Call(u"IsPaused"), S_FALSE);
  const auto journal = TakeMossbridgeJournal();
  EXPECT_EQ(Count(journal, std::string("PauseFeed\t") + kSubA + "\tok"), 1u);
  EXPECT_EQ(Count(journal, std::string("ResumeFeed\t") + kSubA + "\tok"), 1u);

  // The second subscription fails: the first stays paused.
  WriteMossbridge(kFeeds + "fail\tPauseFeed\t" + kSubB2 + "\n");
  EXPECT_EQ(sync.Call(u"IsPaused", {Text(kLocal)}), S_OK);
  EXPECT_EQ(sync.Call(u"Resume", {Text(kLocal)}), S_OK);
  EXPECT_EQ(sync.Call(u"IsPaused", {Text(kLocal)}), S_FALSE);
  TakeMossbridgeJournal();
  EXPECT_EQ(sync.Call(u"Pause", {Text(kLocal)}), S_FALSE);
  EXPECT_EQ(TakeMossbridgeJournal(),
            (std::vector<std::string>{std::string("GetFeed\t") + kFeedB + "\tok", std::string("PauseFeed\t") + kSubB1 + "\tok",
                                      std::string("PauseFeed\t") + kSubB2 + "\tfailed"}));
  EXPECT_EQ(sync.Call(u"IsPaused", {Text(kLocal)}), S_OK);
}

TEST_F(SyncManagerTest, TheLayerKeepsEachPathOnceWhateverItsSpellingAndFeedsUntilAPause) {
  Dispatch sync(kClsidSyncManager);
  EXPECT_EQ(sync.Call(u"IsPaused", {Text(kDocs)}), S_FALSE);
  EXPECT_EQ(sync.Call(u"IsPaused", {Text(kReports)}), S_FALSE);
  auto journal = TakeMossbridgeJournal();
  EXPECT_EQ(Count(journal, "GetSyncRelativePath\t"), 2u);
  EXPECT_EQ(Count(journal, "GetFeed\t"), 1u) << "the second question is answered from the cache";

  // A path never resolved: all-zero ids.
  EXPECT_EQ(sync.Call(u"SyncNow", {Text(kDefault)}), S_FALSE);
  EXPECT_EQ(sync.Call(u"Unsync", {Text(kDefault)}), S_FALSE);
  EXPECT_EQ(sync.Call(u"RemoveSync", {Text(kDefault)}), S_FALSE);
  // Other spellings of a resolved path are that path.
  EXPECT_EQ(sync.Call(u"SyncNow", {Text(u"c:/users/user/MY SYNC/docs")}), S_OK);
  EXPECT_EQ(sync.Call(u"Unsync", {Text(kDocs + u"\\")}), S_OK);
  EXPECT_EQ(sync.Call(u"RemoveSync", {Text(kReports + u"\\..")}), S_OK);
  EXPECT_EQ(TakeMossbridgeJournal(),
            (std::vector<std::string>{std::string("SyncNow\t") + kZero + "\tfailed",
                                      std::string("ForgetFeed\t") + kZero + "\t1\tfailed",
                                      std::string("RemoveFeed\t") + kZero + "\tfailed",
                                      std::string("SyncNow\t") + kSubA + "\tok",
                                      std::string("ForgetFeed\t") + kSubA + "\t1\tok",
                                      std::string("RemoveFeed\t") + kFeedA + "\tok"}));

  // A pause empties the feed cache: the next question reaches the agent.
  EXPECT_EQ(sync.Call(u"Pause", {Text(kDocs)}), S_OK);
  TakeMossbridgeJournal();
  EXPECT_EQ(sync.Call(u"IsPaused", {Text(kDocs)}), S_OK);
  EXPECT_EQ(sync.Call(u"IsPaused", {Text(kDocs)}), S_OK);
  EXPECT_EQ(Count(TakeMossbridgeJournal(), "GetFeed\t"), 1u);

  // Each object keeps its own layer.
  Dispatch other(kClsidSyncManager);
  EXPECT_EQ(other.Call(u"SyncNow", {Text(kDocs)}), S_FALSE);
}

// The agent moves a folder to another feed, and joins another one to a feed
// the manager has read before: each command then reaches the feed and the
// subscription the agent names last.
TEST_F(SyncManagerTest, CommandsReachTheFeedTheAgentNamedLast) {
  Dispatch sync(kClsidSyncManager);
  platform::com::ComPtr<ISyncManager> direct;
  ASSERT_EQ(sync.get()->QueryInterface(kIidSyncManager, direct.PutVoid()), S_OK);
  Dispatch info;
  ASSERT_EQ(Query(sync, kDocs, &info), S_OK);
  EXPECT_EQ(info.Call(u"IsDefaultFeed"), S_FALSE);
  EXPECT_EQ(sync.Call(u"SyncNow", {Text(kDocs)}), S_OK);

  // Docs moves from the Documents feed to the default one.
  constexpr char kSubMoved[] = "71111111-2222-3333-4444-555555555555";
  std::string moved = kFeeds;
  const std::string before = std::string("subscription\t") + kFeedA + "\t" + kSubA;
  moved.replace(moved.find(before), before.size(), std::string("subscription\t") + kFeedD + "\t" + kSubMoved);
  WriteMossbridge(moved);
  ASSERT_EQ(Query(sync, kDocs, &info), S_OK);
  EXPECT_EQ(info.Call(u"IsDefaultFeed"), S_OK);
  EXPECT_EQ(info.Call(u"HasDoubleSubscription"), S_OK);
  TakeMossbridgeJournal();
  EXPECT_EQ(sync.Call(u"SyncNow", {Text(kDocs)}), S_OK);
  EXPECT_EQ(sync.Call(u"Unsync", {Text(kDocs)}), S_OK);
  EXPECT_EQ(sync.Call(u"RemoveSync", {Text(kDocs)}), S_OK);
  EXPECT_EQ(TakeMossbridgeJournal(),
            (std::vector<std::string>{std::string("SyncNow\t") + kSubMoved + "\tok",
                                      std::string("ForgetFeed\t") + kSubMoved + "\t1\tok",
                                      std::string("RemoveFeed\t") + kFeedD + "\tok"}));

  // Stale, listed as a synced folder but in no subscription, is joined to
  // the Joinable feed, read before with no subscription.
  SAFEARRAY* names = nullptr;
  SAFEARRAY* ids = nullptr;
  ASSERT_EQ(direct->GetSyncNamesToJoin(&names, &ids), S_OK);
  SafeArrayDestroy(names);
  SafeArrayDestroy(ids);
  ASSERT_EQ(Query(sync, kStale, &info), S_OK);
  EXPECT_EQ(info.Result(u"GetRelation"), RELATION_NOT_SYNCED_FOLDER);
  EXPECT_EQ(sync.Call(u"SyncNow", {Text(kStale)}), S_FALSE);
  ASSERT_EQ(sync.Call(u"JoinFeed", {Text(platform::ToUtf16(kFeedJ)), Text(kStale)}), S_OK);
  const auto joined = platform::ReadTabSeparatedLines(root() + Mossbridge::kJoinedFile);
  ASSERT_EQ(joined.size(), 1u);
  ASSERT_EQ(joined[0].size(), 3u);
  const std::string subscription = joined[0][1];
  TakeMossbridgeJournal();
  ASSERT_EQ(Query(sync, kStale, &info), S_OK);
  EXPECT_EQ(info.Result(u"GetRelation"), RELATION_ROOT_SYNCED_FOLDER);
  EXPECT_EQ(info.Call(u"IsOnlineBackup"), S_OK);
  EXPECT_EQ(Count(TakeMossbridgeJournal(), std::string("GetFeed\t") + kFeedJ + "\tok"), 1u)
      << "the feed read before the join is read anew";
  EXPECT_EQ(sync.Call(u"SyncNow", {Text(kStale)}), S_OK);
  EXPECT_EQ(sync.Call(u"Pause", {Text(kStale)}), S_OK);
  EXPECT_EQ(sync.Call(u"IsPaused", {Text(kStale)}), S_OK);
  const auto journal = TakeMossbridgeJournal();
  EXPECT_EQ(Count(journal, "SyncNow\t" + subscription + "\tok"), 1u);
  EXPECT_EQ(Count(journal, "PauseFeed\t" + subscription + "\tok"), 1u);
}

TEST_F(SyncManagerTest, AnItemsStatusIsReadOnceAndARootsStatusGathersItsSubscriptions) {
  const std::string kFeedC = "7C7C7C7C-1111-4222-8333-444455556666";
  const std::string kSubC1 = "51111111-2222-3333-4444-555555555555";
  const std::string kSubC2 = "61111111-2222-3333-4444-555555555555";
  const std::u16string two = kSync + u"\\Two";
  SetString(std::u16string(kSubscriptions) + u"\\9", u"FolderUri", two, 0);
  WriteMossbridge(kFeeds + "feed\t" + kFeedC + "\tTwo\t1\t0\t0\n" + "subscription\t" + kFeedC + "\t" + kSubC1 + "\t" +
                  U8(two) + "\t0\n" + "subscription\t" + kFeedC + "\t" + kSubC2 + "\tF:\\Other\t0\n" + "status\t" +
                  kSubC1 + "\t\t3\n" + "status\t" + kSubC2 + "\t\t2\n" + "status\t" + kSubA +
                  "\tQ1 Reports\\q1 final.txt\t3\n" + "status\t" + kSubB1 + "\t\t2\n");
  Dispatch sync(kClsidSyncManager);
  struct Row {
    std::u16string path;
    HRESULT in_progress;
    HRESULT error;
    std::size_t status_calls;  // on the first question
  } rows[] = {
      {kQ1, S_OK, S_FALSE, 1},
      {two, S_FALSE, S_OK, 2},
      // Paused: neither, without asking.
      {kLocal, S_FALSE, S_FALSE, 0},
      // No status known for it: asked again each time.
      {kReports, S_FALSE, S_FALSE, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(U8(r.path));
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

// Only a feed id in the agent's own form and a folder make a join; the
// folder reaches the agent as a full path.
TEST_F(SyncManagerTest, JoinFeedSendsAFilledRequestForAListedFeedOnly) {
  platform::com::ComPtr<ISyncManager> sync;
  ASSERT_EQ(CoCreateInstance(kClsidSyncManager, nullptr, CLSCTX_INPROC_SERVER, kIidSyncManager, sync.PutVoid()), S_OK);
  const std::u16string joinable = platform::ToUtf16(kFeedJ);
  const std::u16string folder = kSync + u"\\Joined";
  struct Row {
    const char* what;
    std::optional<std::u16string> id;
    std::optional<std::u16string> folder;
    HRESULT answer;
    bool asks_agent;
  } rows[] = {
      {"braces", u"{5A5A5A5A-0000-4000-8000-000000000001}", folder, E_INVALIDARG, false},
      {"a character more", u"5A5A5A5A-0000-4000-8000-000000000001x", folder, E_INVALIDARG, false},
      {"a digit short", u"5A5A5A5A-0000-4000-8000-00000000001", folder, E_INVALIDARG, false},
      {"no GUID", u"not a guid", folder, E_INVALIDARG, false},
      {"empty", u"", folder, E_INVALIDARG, false},
      {"no id", std::nullopt, folder, E_INVALIDARG, false},
      // Characters whose low bytes read as the id's own.
      {"U+0131 for 1", u"5A5A5A5A-0000-4000-8000-00000000000\u0131", folder, E_INVALIDARG, false},
      {"U+0535 for 5", u"\u0535A5A5A5A-0000-4000-8000-000000000001", folder, E_INVALIDARG, false},
      {"U+012D for -", u"5A5A5A5A\u012D0000-4000-8000-000000000001", folder, E_INVALIDARG, false},
      {"no folder", joinable, std::nullopt, E_INVALIDARG, false},
      {"an empty folder", joinable, u"", E_INVALIDARG, false},
      // Not in the agent's list: nothing is joined.
      {"a feed the agent does not list", u"99999999-0000-4000-8000-000000000001", folder, E_INVALIDARG, true},
      {"lower case, the folder spelt otherwise", u"5a5a5a5a-0000-4000-8000-000000000001",
       kStale + u"\\..\\Joined\\", S_OK, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    BSTR id = r.id ? SysAllocStringLen(r.id->data(), static_cast<UINT>(r.id->size())) : nullptr;
    BSTR local = r.folder ? SysAllocStringLen(r.folder->data(), static_cast<UINT>(r.folder->size())) : nullptr;
    EXPECT_EQ(sync->JoinFeed(id, local), r.answer);
    SysFreeString(id);
    SysFreeString(local);
    const auto journal = TakeMossbridgeJournal();
    EXPECT_EQ(!journal.empty(), r.asks_agent);
    if (r.answer == S_OK) {
      ASSERT_EQ(Count(journal, "ObtainFeed\t"), 1u);
      EXPECT_EQ(journal.back(), std::string("ObtainFeed\tnew\t") + kFeedJ + "\tJoinable\t\t" + U8(folder) +
                                    "\t100\tWORKSTATION\tok");
    } else {
      EXPECT_EQ(Count(journal, "ObtainFeed\t"), 0u);
    }
  }
  Dispatch by_name(kClsidSyncManager);
  WriteMossbridge(kFeeds + "fail\tObtainFeed\t" + kFeedJ + "\n");
  EXPECT_EQ(by_name.Call(u"JoinFeed", {Text(joinable), Text(folder)}), E_FAIL);
  WriteMossbridge(kFeeds + "fail\tGetAllFeeds\tnetwork\n");
  Dispatch fresh(kClsidSyncManager);
  EXPECT_EQ(fresh.Call(u"JoinFeed", {Text(joinable), Text(folder)}), E_FAIL);
}

TEST_F(SyncManagerTest, TheBrowseLinkNamesTheFeedsBoxAndThePathInsideTheSubscription) {
  const std::string links = "browse\t" + platform::ToUtf8(kBoxA) + "\t" + kQ1Key + "\thttps://sync.example.com/b/1\n" +
                            "browse\t" + platform::ToUtf8(kBoxA) + "\tSYNC:\\\thttps://sync.example.com/b/root\n";
  struct Row {
    std::u16string path;
    HRESULT answer;
    const char16_t* link;
  } rows[] = {
      {kQ1, S_OK, u"https://sync.example.com/b/1"},
      {kDocs, S_OK, u"https://sync.example.com/b/root"},
      {kDocs + u"\\", S_OK, u"https://sync.example.com/b/root"},
      {kReports, E_FAIL, nullptr},  // the agent has no link for it
      {kOutside, E_FAIL, nullptr},  // in no feed
  };
  // The agent may list the folder with a separator after its name.
  for (const std::u16string& listed : {kDocs, kDocs + u"\\"}) {
    SCOPED_TRACE(U8(listed));
    WriteMossbridge(Feeds(listed) + links);
    Dispatch sync(kClsidSyncManager);
    for (const Row& r : rows) {
      SCOPED_TRACE(U8(r.path));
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
    BSTR path = SysAllocString(kDocs.c_str());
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

// The real command executor, started from the product's folder for the
// item, signs in and leaves the link the agent gives for the box, path and
// type it was started with; paths with blanks reach it whole.
TEST_F(SyncManagerTest, APublicLinkOfAnItemInAnOnlineFeedIsMadeByTheExecutor) {
  InstallExecutor();
  const std::string box = platform::ToUtf8(kBoxA);
  WriteMossbridge(kFeeds + kLogin + "link\t" + box + "\tfile\t" + kQ1Key + "\thttps://links.example.com/q1 final\n" +
                  "link\t" + box + "\tfolder\tSYNC:\\\thttps://links.example.com/root\n" + "link\t" + box +
                  "\tfolder\tSYNC:\\Q1 Reports\thttps://links.example.com/reports\n");
  struct Row {
    std::u16string path;
    const char16_t* link;
  } rows[] = {
      {kQ1, u"https://links.example.com/q1 final"},
      {kReports + u"\\.\\..\\Q1 Reports\\Q1 FINAL.TXT", u"https://links.example.com/q1 final"},
      // The root's path in the feed ends in a backslash, which the quoting keeps.
      {kDocs, u"https://links.example.com/root"},
      {u"C:/Users/User/My Sync/Docs/Q1 Reports/", u"https://links.example.com/reports"},
  };
  Dispatch sync(kClsidSyncManager);
  for (const Row& r : rows) {
    SCOPED_TRACE(U8(r.path));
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
                  platform::ToUtf8(kBoxD) + "\tfolder\tSYNC:\\Public\\My Album\thttps://links.example.com/album\n");
  const std::string copy = Host(kDefault + u"\\Public\\report.txt");
  Dispatch sync(kClsidSyncManager);
  // Spelt through a synced folder, the item is still outside every feed.
  EXPECT_EQ(sync.Call(u"GetPublicLink", {Text(kDocs + u"\\..\\..\\Outside\\report.txt")}), S_OK);
  EXPECT_EQ(ClipboardAfterExecutor(), u"https://links.example.com/report");
  EXPECT_EQ(platform::testing::ReadHostFile(copy), "the report");

  // A copy already there is not replaced.
  WriteHostFile(copy, "the user's own");
  platform::testing::PutOnClipboard(u"sentinel");
  EXPECT_EQ(sync.Call(u"GetPublicLink", {Text(kReport)}), E_FAIL);
  EXPECT_EQ(platform::testing::ReadHostFile(copy), "the user's own");

  // A folder is copied with what it holds.
  WriteHostFile(Host(kOutside + u"\\My Album\\a\\b.txt"), "deep");
  Dispatch again(kClsidSyncManager);
  platform::testing::PutOnClipboard(u"sentinel");
  EXPECT_EQ(again.Call(u"GetPublicLink", {Text(kOutside + u"\\My Album")}), S_OK);
  EXPECT_EQ(ClipboardAfterExecutor(), u"https://links.example.com/album");
  EXPECT_EQ(platform::testing::ReadHostFile(Host(kDefault + u"\\Public\\My Album\\a\\b.txt")), "deep");
}

TEST_F(SyncManagerTest, APublicLinkThatCannotBeMadeFails) {
  InstallExecutor();
  const std::string offline_default = std::string("feed\t") + kFeedD + "\tDefault\t0\t1\t0\n" + "subscription\t" +
                                      kFeedD + "\t" + kSubD + "\t" + U8(kDefault) + "\t0\n";
  struct Row {
    const char* what;
    std::string script;
    std::u16string path;
    bool asks_agent;
  } rows[] = {
      {"a path that does not exist", kFeeds, kOutside + u"\\missing.txt", false},
      {"no default feed", std::string("feed\t") + kFeedA + "\tDocuments\t0\t0\t0\n", kReport, true},
      {"the feed list cannot be read", kFeeds + "fail\tGetAllFeeds\tnetwork\n", kReport, true},
      {"the public folder itself", offline_default, kDefault + u"\\Public\\", true},
      {"the public folder, spelt otherwise", offline_default, kDefault + u"\\Public\\..\\PUBLIC", true},
      {"a copy in an offline default feed", offline_default, kReport, true},
  };
  std::filesystem::create_directories(Host(kDefault + u"\\Public"));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::filesystem::remove(Host(kDefault + u"\\Public\\report.txt"));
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
  const std::string script = kFeeds + kLogin + "link\t" + box + "\tfile\t" + kQ1Key + "\thttps://links.example.com/q1\n";
  InstallExecutor(u"C:\\Vaultkeep.exe.d\\VAULTKEEP.EXE");
  InstallExecutorAt(u"C:\\Vaultkeep.exe.d", Host(u"C:\\Vaultkeep.exe.d"));
  WriteMossbridge(script);
  Dispatch sync(kClsidSyncManager);
  // Cut at the last occurrence of the main program's name, whatever its case.
  EXPECT_EQ(sync.Call(u"GetPublicLink", {Text(kQ1)}), S_OK);
  EXPECT_EQ(ClipboardAfterExecutor(), u"https://links.example.com/q1");

  // No executor where the path leads, and no path at all: no start, a failure.
  std::filesystem::remove(Host(u"C:\\Vaultkeep.exe.d\\Ostrel.exe"));
  for (const char16_t* main : {u"C:\\Vaultkeep.exe.d\\Vaultkeep.exe", u"C:\\Program Files (x86)\\Brenmark\\Tool.exe",
                               u""}) {
    SCOPED_TRACE(platform::ToUtf8(main));
    SetString(kSettings, u"MainExePath", main, KEY_WOW64_32KEY);
    platform::testing::PutOnClipboard(u"sentinel");
    EXPECT_EQ(sync.Call(u"GetPublicLink", {Text(kQ1)}), E_FAIL);
    EXPECT_FALSE(ExecutorRunning());
    EXPECT_EQ(platform::testing::ClipboardText(), u"sentinel");
  }
}

}  // namespace
