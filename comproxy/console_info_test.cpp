// The console information through CoCreateInstance and IDispatch, over the
// stand-in managers library: the cached tasks, continuous protection
// started and stopped, an image backup run followed through its job's
// progress, and the library's call journal.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "comproxy/corvane_client_test_util.h"
#include "platform/base/clock.h"
#include "platform/win32/kernel/timing.h"

namespace {

using corvane_testing::Dispatch;
using namespace Corvane;

// The id is kept in the text form that GetImageBackupID answers and the journal prints, so one
// constant serves the script and both kinds of check.
constexpr char kTaskId[] = "6B29FC40-CA47-1067-B31D-00DD010662DA";
// The getters read these fields back in the order id, name, path, size, versions, last backup time
// and factory image flag. The size needs more than 32 bits, so a getter that cut it short would
// fail.
const std::string kImage =
    std::string("image\t") + kTaskId + "\tSystem image\tE:\\Backups\\System\t123456789012\t4\t1700000000\t1\n";
// Unlike the image line this one carries no id, and its last field is what IsCDPBackupRunning
// answers.
const std::string kCdp = "cdp\tDocuments protection\tE:\\Backups\\CDP\t5000\t12\t1700000500\t1\n";

class ConsoleInfoTest : public corvane_testing::CorvaneClientTest {
 protected:
  // A console-information object with its tasks read.
  static Dispatch Filled() {
    // The checks here are EXPECT and not ASSERT because a fatal gtest assertion returns without a
    // value, which a function returning Dispatch cannot do.
    Dispatch console(kClsidConsoleInfo);
    EXPECT_EQ(console.created(), S_OK);
    EXPECT_EQ(console.Call(u"FillTasks"), S_OK);
    return console;
  }
  // The whole line has to match, result column included: "Stop\tok" does not find "Stop\terror".
  // It serves the tests in which other lines may surround the one that matters.
  static bool Has(const std::vector<std::string>& journal, const std::string& line) {
    return std::find(journal.begin(), journal.end(), line) != journal.end();
  }
};

TEST_F(ConsoleInfoTest, FillTasksCachesBothTasksUntilTheNextFill) {
  WriteScript(kImage + kCdp);
  Dispatch console = Filled();
  EXPECT_EQ(console.Long(u"IsImageBackupExist"), 1);
  EXPECT_EQ(console.Text(u"GetImageBackupID"), platform::ToUtf16(kTaskId));
  EXPECT_EQ(console.Text(u"GetImageBackupName"), u"System image");
  EXPECT_EQ(console.Text(u"GetImageBackupPath"), u"E:\\Backups\\System");
  EXPECT_EQ(console.Number64(u"GetImageBackupSize"), 123456789012u);
  EXPECT_EQ(console.Number(u"GetImageBackupVersions"), 4u);
  EXPECT_EQ(console.Number64(u"GetImageBackupLastBackup"), 1700000000u);
  EXPECT_EQ(console.Long(u"IsFactoryImage"), 1);
  EXPECT_EQ(console.Long(u"IsCDPBackupExist"), 1);
  EXPECT_EQ(console.Text(u"GetCDPBackupName"), u"Documents protection");
  EXPECT_EQ(console.Text(u"GetCDPBackupPath"), u"E:\\Backups\\CDP");
  EXPECT_EQ(console.Number64(u"GetCDPBackupSize"), 5000u);
  EXPECT_EQ(console.Number(u"GetCDPBackupVersions"), 12u);
  EXPECT_EQ(console.Number64(u"GetCDPBackupLastBackup"), 1700000500u);
  EXPECT_EQ(console.Long(u"IsCDPBackupRunning"), 1);

  // The cache changes only with FillTasks.
  WriteScript(kImage);
  EXPECT_EQ(console.Long(u"IsCDPBackupExist"), 1);
  EXPECT_EQ(console.Call(u"FillTasks"), S_OK);
  // The second GetCDPBackupInfo is journaled as ok although the script has no such task any more,
  // so a missing task shows in the cached record and not as a failed call.
  EXPECT_EQ(console.Long(u"IsCDPBackupExist"), 0);
  EXPECT_EQ(console.Long(u"IsImageBackupExist"), 1);
  // The last reference has to go before the journal is taken, or the lines for the ended
  // observations and the managers given back would not be in it yet.
  console.Reset();

  // The managers are initialised once; a new job observer is registered
  // before the old registration ends, and every registration ends before
  // the managers are given back.
  EXPECT_EQ(TakeJournal(), (std::vector<std::string>{
                               "InitializeManagers\tFFEFFFFF\tok", "SetMode\t0", "GetImageBackupInfo\tok",
                               "GetCDPBackupInfo\tok", "ObserveJobs", "GetImageBackupInfo\tok", "GetCDPBackupInfo\tok",
                               "ObserveJobs", "EndObservation\tjobs", "EndObservation\tjobs", "UninitializeManagers"}));
}

TEST_F(ConsoleInfoTest, BeforeAnyFillTheGettersAnswerTheEmptyCacheAndRefuseNullOutPointers) {
  WriteScript(kImage + kCdp);
  Dispatch console(kClsidConsoleInfo);
  ASSERT_EQ(console.created(), S_OK);
  EXPECT_EQ(console.Long(u"IsImageBackupExist"), 0);
  EXPECT_EQ(console.Long(u"IsCDPBackupExist"), 0);
  EXPECT_EQ(console.Text(u"GetImageBackupName"), u"");
  EXPECT_EQ(console.Text(u"GetCDPBackupPath"), u"");
  // An unfilled id reads as the text of a zero GUID, while the unfilled name and path read as
  // empty texts.
  EXPECT_EQ(console.Text(u"GetImageBackupID"), u"00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(console.Long(u"IsImageBackupRunning"), 0);
  EXPECT_EQ(console.Number(u"GetImageBackupProgress"), 0u);
  EXPECT_EQ(console.MaybeText(u"GetImageBackupProgressText"), std::nullopt) << "no observer: a null text";
  EXPECT_EQ(console.Number64(u"GetImageBackupProgressSeconds"), 0u);
  // An empty journal also shows that creating the object does not initialise the managers; the
  // first method that needs the library does.
  EXPECT_TRUE(TakeJournal().empty()) << "getters never call the library";

  // The value helpers of Dispatch pass a real out argument each time, so a null one can only be
  // given through the interface itself.
  platform::com::ComPtr<IConsoleInfo> direct;
  ASSERT_EQ(console.get()->QueryInterface(kIidConsoleInfo, direct.PutVoid()), S_OK);
  using Getter = std::function<HRESULT(IConsoleInfo*)>;
  // The list is kept by hand: a getter added to IConsoleInfo is covered only once it has a line
  // here.
  const Getter getters[] = {
      [](IConsoleInfo* c) { return c->IsImageBackupExist(nullptr); },
      [](IConsoleInfo* c) { return c->GetImageBackupID(nullptr); },
      [](IConsoleInfo* c) { return c->GetImageBackupName(nullptr); },
      [](IConsoleInfo* c) { return c->GetImageBackupPath(nullptr); },
      [](IConsoleInfo* c) { return c->GetImageBackupSize(nullptr); },
      [](IConsoleInfo* c) { return c->GetImageBackupVersions(nullptr); },
      [](IConsoleInfo* c) { return c->GetImageBackupLastBackup(nullptr); },
      [](IConsoleInfo* c) { return c->IsCDPBackupExist(nullptr); },
      [](IConsoleInfo* c) { return c->GetCDPBackupName(nullptr); },
      [](IConsoleInfo* c) { return c->GetCDPBackupPath(nullptr); },
      [](IConsoleInfo* c) { return c->GetCDPBackupSize(nullptr); },
      [](IConsoleInfo* c) { return c->GetCDPBackupVersions(nullptr); },
      [](IConsoleInfo* c) { return c->GetCDPBackupLastBackup(nullptr); },
      [](IConsoleInfo* c) { return c->IsCDPBackupRunning(nullptr); },
      [](IConsoleInfo* c) { return c->IsImageBackupRunning(nullptr); },
      [](IConsoleInfo* c) { return c->GetImageBackupProgress(nullptr); },
      [](IConsoleInfo* c) { return c->GetImageBackupProgressText(nullptr); },
      [](IConsoleInfo* c) { return c->GetImageBackupProgressSeconds(nullptr); },
      [](IConsoleInfo* c) { return c->IsFactoryImage(nullptr); },
  };
  for (std::size_t i = 0; i < std::size(getters); ++i) {
    // The trace holds the position in the list, counted from 0, which is the only thing that tells
    // one failing lambda from another.
    SCOPED_TRACE(i);
    EXPECT_EQ(getters[i](direct.Get()), E_INVALIDARG);
  }
}

TEST_F(ConsoleInfoTest, AFailedRecordCallClearsOnlyItsTaskAndKeepsTheEarlierObserver) {
  WriteScript(kImage + kCdp);
  Dispatch console = Filled();
  // An observer without a running job: an empty text, no estimate.
  EXPECT_EQ(console.MaybeText(u"GetImageBackupProgressText"), u"");
  // With an observer but no job the estimate is the largest 64-bit value, while an object that was
  // never filled answers 0 and a null text.
  EXPECT_EQ(console.Number64(u"GetImageBackupProgressSeconds"), ~0ULL);
  // The first fill's ObserveJobs line is dropped here; left in, it would make the check for a new
  // observer below fail.
  TakeJournal();

  WriteScript(kImage + kCdp + "fail\tGetImageBackupInfo\n");
  // FillTasks still succeeds when one record call fails, so a client has to ask the two exist
  // methods and cannot go by this result.
  EXPECT_EQ(console.Call(u"FillTasks"), S_OK);
  EXPECT_EQ(console.Long(u"IsImageBackupExist"), 0);
  EXPECT_EQ(console.Text(u"GetImageBackupName"), u"System image") << "what the call left stays";
  EXPECT_EQ(console.Long(u"IsCDPBackupExist"), 1);
  EXPECT_EQ(console.MaybeText(u"GetImageBackupProgressText"), u"") << "the earlier observer stays";
  EXPECT_FALSE(Has(TakeJournal(), "ObserveJobs")) << "and no new one is made";

  WriteScript(kImage + kCdp + "fail\tGetCDPBackupInfo\n");
  EXPECT_EQ(console.Call(u"FillTasks"), S_OK);
  // The image call works again in this script, so the flag that the previous fill cleared comes
  // back.
  EXPECT_EQ(console.Long(u"IsImageBackupExist"), 1);
  EXPECT_EQ(console.Long(u"IsCDPBackupExist"), 0);
}

TEST_F(ConsoleInfoTest, ContinuousProtectionStartsAndStopsThroughTheLibrary) {
  // No case calls FillTasks, so the commands are shown to work without a filled cache. That is
  // also why IsCDPBackupExist answers 0 even where the script has a task.
  struct Case {
    const char* what;
    std::string script;
    bool tallowmere_named;
    bool larkspan_named;
    // Start and stop have results of their own because one refused command does not affect the
    // other: with Start failing in the script, StopCDP still succeeds.
    HRESULT start;
    HRESULT stop;
    const char* journaled;  // a line the journal must hold; null: the library is never called
    // Where initialisation fails the count is 2, one attempt by StartCDP and one by StopCDP.
    long failed_initialisations;
  } cases[] = {
      {"a task", kCdp, true, true, S_OK, S_OK, "Start\tok", 0},
      {"no task", "", true, true, E_FAIL, E_FAIL, "Start\terror", 0},
      {"a start the library refuses", kCdp + "fail\tStart\n", true, true, E_FAIL, S_OK, "Stop\tok", 0},
      {"managers that cannot be initialised", kCdp + "fail\tInitializeManagers\n", true, true, E_FAIL, E_FAIL,
       "InitializeManagers\tFFEFFFFF\terror", 2},
      {"no Larkspan.dll named", kCdp, true, false, E_FAIL, E_FAIL, nullptr, 0},
      {"no Tallowmere.dll named", kCdp, false, true, E_FAIL, E_FAIL, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteScript(c.script);
    // Both component names are set again for each case, since they are machine-wide registry
    // values and would otherwise carry over from the case before.
    InstallTallowmere(c.tallowmere_named ? TALLOWMERE_PATH : corvane_testing::kAbsent);
    SetComponent(u"Larkspan.dll", c.larkspan_named ? std::optional<std::u16string>(u"C:\\Larkspan.dll") : std::nullopt);
    Dispatch console(kClsidConsoleInfo);
    ASSERT_EQ(console.created(), S_OK);
    EXPECT_EQ(console.Call(u"StartCDP"), c.start);
    EXPECT_EQ(console.Call(u"StopCDP"), c.stop);
    EXPECT_EQ(console.Long(u"IsCDPBackupExist"), 0) << "the getters still answer";
    console.Reset();
    const std::vector<std::string> journal = TakeJournal();
    if (c.journaled == nullptr) {
      EXPECT_TRUE(journal.empty());
    } else {
      EXPECT_TRUE(Has(journal, c.journaled)) << c.journaled;
    }
    // Initialisation that failed is tried again by the next call, and
    // only a success is given back.
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "InitializeManagers\tFFEFFFFF\terror"),
              c.failed_initialisations);
    // Comparing the two answers checks both directions: a success must be given back, and without
    // one, as when the library is never called, nothing may be.
    EXPECT_EQ(Has(journal, "UninitializeManagers"), Has(journal, "InitializeManagers\tFFEFFFFF\tok"));
  }
}

TEST_F(ConsoleInfoTest, AnImageBackupRunIsFollowedThroughItsJobsProgressUntilStopped) {
  // The estimate below is compared to the exact second, so the object has to see the same time as
  // `now`; on a running clock a second could pass in between.
  platform::SetVirtualTimeForTesting(true);
  const __time64_t now = _time64(nullptr);
  // After the mask come the total, the current value, the start time and the text, here 50 of 200
  // begun 30 seconds ago.
  WriteScript(kImage + "progress\t3003\t200\t50\t" + std::to_string(now - 30) + "\tCopying files\n");
  Dispatch console = Filled();
  EXPECT_EQ(console.Long(u"IsImageBackupRunning"), 0);
  // The lines of the fill go, so that the next check can compare the whole journal of the start.
  TakeJournal();

  EXPECT_EQ(console.Call(u"StartImageBackup"), S_OK);
  // The flag is already set when StartImageBackup returns, so the test needs no waiting.
  EXPECT_EQ(console.Long(u"IsImageBackupRunning"), 1);
  EXPECT_EQ(console.Number(u"GetImageBackupProgress"), 25u);
  EXPECT_EQ(console.Text(u"GetImageBackupProgressText"), u"Copying files");
  EXPECT_EQ(console.Number64(u"GetImageBackupProgressSeconds"), 90u) << "30 s for a quarter, 90 s for the rest";
  // The exact list shows that a start neither initialises the managers again nor reads the task
  // records again.
  EXPECT_EQ(TakeJournal(), (std::vector<std::string>{std::string("RunTask\t") + kTaskId + "\tok",
                                                     std::string("ObserveProgress\t") + kTaskId + "\t0"}));

  EXPECT_EQ(console.Call(u"StopImageBackup"), S_OK);
  EXPECT_EQ(console.Long(u"IsImageBackupRunning"), 0);
  EXPECT_EQ(console.Number(u"GetImageBackupProgress"), 0u) << "the finished job's observation is gone";
  EXPECT_EQ(console.MaybeText(u"GetImageBackupProgressText"), u"");
  EXPECT_EQ(console.Number64(u"GetImageBackupProgressSeconds"), ~0ULL);
  EXPECT_EQ(TakeJournal(),
            (std::vector<std::string>{std::string("StopJob\t") + kTaskId + "\tok", "EndObservation\tprogress"}));

  // Released while a job runs: its observation ends too, before the
  // managers are given back.
  EXPECT_EQ(console.Call(u"StartImageBackup"), S_OK);
  // The lines of this second start are dropped, which leaves only what the release itself causes.
  TakeJournal();
  console.Reset();
  EXPECT_EQ(TakeJournal(),
            (std::vector<std::string>{"EndObservation\tjobs", "EndObservation\tprogress", "UninitializeManagers"}));
}

TEST_F(ConsoleInfoTest, ProgressUpdatesGiveThePercentTheTextAndTheEstimate) {
  platform::SetVirtualTimeForTesting(true);
  const std::string now = std::to_string(_time64(nullptr));
  const std::string minute_ago = std::to_string(_time64(nullptr) - 60);
  const std::string in_a_minute = std::to_string(_time64(nullptr) + 60);
  // The percent is current times 100 over total, so 50 of 200 gives 25. The estimate scales the
  // elapsed time by what is left: 60 seconds for 25 of 100 gives 60 * 75 / 25 = 180. A total of 0,
  // a start time of 0 or in the future, and a current value of 0 or beyond the total must give 0
  // seconds, not a division by zero or a wrapped number.
  struct Case {
    const char* what;
    std::string updates;
    // A total without any current value is told apart from 0 percent by 0xFFFFFFFF. More done than
    // the total is not capped: 150 of 100 reads 150.
    ULONG percent;
    std::u16string text;
    ULONGLONG seconds;
  } cases[] = {
      {"a quarter", "progress\t3\t200\t50\t0\n", 25, u"", 0},
      {"a current value with a total of 0", "progress\t3\t0\t10\t0\n", 0, u"", 0},
      {"values whose product needs 64 bits", "progress\t3\t200000000\t100000000\t0\n", 50, u"", 0},
      {"the total of an earlier update", "progress\t1\t400\t0\t0\nprogress\t2\t0\t100\t0\n", 25, u"", 0},
      {"no current value yet", "progress\t1\t400\t0\t0\n", 0xFFFFFFFF, u"", 0},
      {"an empty text keeps the last one", "progress\t2003\t100\t10\t0\tReading\nprogress\t2003\t100\t20\t0\t\n", 20,
       u"Reading", 0},
      {"a text without its mask bit is not taken", "progress\t3\t100\t10\t0\tIgnored\n", 10, u"", 0},
      {"a quarter done in a minute", "progress\t1003\t100\t25\t" + minute_ago + "\n", 25, u"", 180},
      {"a start time of 0 is none", "progress\t1003\t100\t50\t0\n", 50, u"", 0},
      {"nothing done yet", "progress\t1003\t100\t0\t" + minute_ago + "\n", 0, u"", 0},
      {"a start after now", "progress\t1003\t100\t25\t" + in_a_minute + "\n", 25, u"", 0},
      {"more done than the total", "progress\t1003\t100\t150\t" + minute_ago + "\n", 150, u"", 0},
      {"all done", "progress\t1003\t100\t100\t" + now + "\n", 100, u"", 0},
  };
  WriteScript(kImage);
  // One filled object serves all cases, as the cached task id stays valid while only the progress
  // lines change.
  Dispatch console = Filled();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each run is a new job with a new observation of its progress.
    WriteScript(kImage + c.updates);
    // This is fatal because after a failed start the getters could not answer for this case's
    // updates.
    ASSERT_EQ(console.Call(u"StartImageBackup"), S_OK);
    EXPECT_EQ(console.Number(u"GetImageBackupProgress"), c.percent);
    // Nothing of an earlier job may remain: the case after the one that ends with "Reading"
    // expects an empty text. Text would give "<null>" for a null one, so this also shows that an
    // observer is there.
    EXPECT_EQ(console.Text(u"GetImageBackupProgressText"), c.text);
    EXPECT_EQ(console.Number64(u"GetImageBackupProgressSeconds"), c.seconds);
  }
}

TEST_F(ConsoleInfoTest, OnlyTheWatchedTasksJobRunsAndAStaleTaskIdFails) {
  const std::string other = "0F0E0D0C-0B0A-0908-0706-050403020100";
  // A job of another task leaves the flag clear and is not followed.
  WriteScript(kImage + "job\t" + other + "\n");
  Dispatch console = Filled();
  TakeJournal();
  // The start succeeds because the library accepted RunTask; whether the console counts as running
  // depends on the task id of the job that appears.
  EXPECT_EQ(console.Call(u"StartImageBackup"), S_OK);
  EXPECT_EQ(console.Long(u"IsImageBackupRunning"), 0);
  EXPECT_EQ(console.MaybeText(u"GetImageBackupProgressText"), u"");
  EXPECT_EQ(TakeJournal(), (std::vector<std::string>{std::string("RunTask\t") + kTaskId + "\tok"}));

  // A job that finishes by itself ends its observation.
  WriteScript(kImage + "progress\t3\t10\t5\t0\nfinish\n");
  EXPECT_EQ(console.Call(u"StartImageBackup"), S_OK);
  EXPECT_EQ(console.Long(u"IsImageBackupRunning"), 0);
  // The update said 5 of 10, so 50 here would mean that the finished job's observation was still
  // being read.
  EXPECT_EQ(console.Number(u"GetImageBackupProgress"), 0u);
  EXPECT_TRUE(Has(TakeJournal(), "EndObservation\tprogress"));

  // The library's task has another id now than the one cached.
  WriteScript("image\t" + other + "\tSystem image\tE:\\\t1\t1\t1\t0\n");
  // No fill follows the new script, so both commands still send the cached id, as the journal
  // below shows, and the library refuses it.
  EXPECT_EQ(console.Call(u"StartImageBackup"), E_FAIL);
  EXPECT_EQ(console.Call(u"StopImageBackup"), E_FAIL);
  EXPECT_EQ(TakeJournal(), (std::vector<std::string>{std::string("RunTask\t") + kTaskId + "\terror",
                                                     std::string("StopJob\t") + kTaskId + "\terror"}));
  // A refused start.
  WriteScript(kImage + "fail\tRunTask\n");
  EXPECT_EQ(console.Call(u"StartImageBackup"), E_FAIL);

  // Before any fill the id is all zeros, which no task has.
  WriteScript(kImage);
  // The cache belongs to one object, so a second one starts without an id although the first is
  // filled.
  Dispatch fresh(kClsidConsoleInfo);
  EXPECT_EQ(fresh.Call(u"StartImageBackup"), E_FAIL);
  // Has is used and not a full comparison because the refused start above is still in this
  // journal.
  EXPECT_TRUE(Has(TakeJournal(), "RunTask\t00000000-0000-0000-0000-000000000000\terror"));
}

}  // namespace
