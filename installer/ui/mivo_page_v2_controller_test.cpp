// The run controller over a dialog of the test's own: how the end of a run
// becomes the exit code and the result page, what the engine's questions
// show, the automatic answers to repeated warnings, failed starts, and the
// progress broadcasts reaching the pages on the dialog's thread. Also the
// error page's text.
#include "installer/ui/mivo_page_v2_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/message_catalogue.h"
#include "foundation/trace.h"
#include "installer/engine/operation_composite.h"
#include "installer/ui/mivo_page_v2_pages.h"
#include "platform/base/clock.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/thread.h"
#include "platform/win32/registry/registry.h"

namespace NorvaleInstaller {
namespace {

// Drives the controller with a fake dialog and scripted operations instead of a real installation.
// Start launches the script on a worker, the script calls the run's observer as the engine would,
// and the controller queues its changes in the fake dialog. RunUntilEnd then plays the dialog's
// thread on the test's own thread and runs the changes until an exit code arrives, after which the
// test compares what was recorded. A controller has to be started before RunUntilEnd, and a dialog
// used for a second run needs its exit code set back first.
struct Question {
  int kind;
  std::u16string message;
  std::u16string details;
  bool operator==(const Question&) const = default;
};

// Changes handed to the dialog's thread wait until the test runs them.
class FakeDialog : public MivoPageV2ControllerDialog {
 public:
  void RunOnDialogThread(std::function<void()> change) override {
    // The change is queued even when the caller is the test's thread, so nothing handed over takes
    // effect until RunUntilEnd.
    std::lock_guard lock(mutex_);
    changes_.push_back(std::move(change));
    ready_.notify_all();
  }
  void ShowQuestion(int kind, const std::u16string& message, const std::u16string& details) override {
    questions.push_back({kind, message, details});
  }
  void Finish(int code, bool report) override {
    exit_code = code;
    reported = report;
    // Noted so that a test can tell that the end was handled on its own thread and not on the
    // worker.
    threads.push_back(GetCurrentThreadId());
  }
  void ShowPage(int index) override { pages.push_back(index); }
  bool IsUpdateOfInstalled() override { return update_of_installed; }
  void CaptureMeasurementData() override { ++captures; }

  // Runs the handed-over changes until the run has ended (a result page).
  bool RunUntilEnd() {
    // One deadline for the whole run, not for each change: a run that hangs fails the test after
    // 20 seconds.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (true) {
      std::function<void()> change;
      {
        std::unique_lock lock(mutex_);
        // The condition is checked before waiting too, so a change queued earlier is not missed.
        if (!ready_.wait_until(lock, until, [this] { return !changes_.empty(); })) return false;
        change = std::move(changes_.front());
        changes_.pop_front();
      }
      // Run without the lock, so that the worker can go on queueing and the change itself may hand
      // over another.
      change();
      // EndRun sets the code and shows the page within one change, so both are in place here.
      // Changes queued behind it stay in the queue.
      if (exit_code != -1) return true;
    }
  }

  std::vector<Question> questions;
  std::vector<int> pages;
  std::vector<DWORD> threads;
  // -1 stands for a run that has not ended. If it is not set back before a second run, RunUntilEnd
  // returns after the first change it runs.
  int exit_code = -1;
  bool reported = false;
  // When true, an install or update that kept errors counts as failed even if a product is
  // detected.
  bool update_of_installed = false;
  int captures = 0;

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> changes_;
};

// One operation whose run is the test's script over the run's observer.
class Scripted : public Mivo::Interface<Scripted, Operation> {
 public:
  using Script = std::function<void(OperationObserver&)>;
  Scripted(OperationObserverPtr observer, Script script) : observer_(std::move(observer)), script_(std::move(script)) {}
  // The stop flag is not used here; a script that wants to cancel goes through the controller.
  void Run(const StopedStatePtr&) override { script_(*observer_); }
  OperationPtr GetRollback() override { return nullptr; }

 private:
  OperationObserverPtr observer_;
  Script script_;
};

CompositeBuilder ScriptedRun(Scripted::Script script) {
  // The script is held by value and copied into each new operation, so one builder serves several
  // calls of Start.
  return [script](OperationEventsListenerPtr listener, std::shared_ptr<CompositeProgressCalculator> calculator) {
    auto composite = std::make_shared<OperationComposite>(listener, true);
    // The one operation takes the calculator's whole weight, so its own range is mapped onto the
    // full progress. It has to be registered before the weights are normalized.
    auto run = std::make_shared<Scripted>(calculator->CreateMemberListener(1.0), script);
    calculator->NormalizeWeights();
    composite->Add(Detail::MakeRequireSuccess(run));
    return composite;
  };
}

constexpr Common::LineTag kTestTag = 0x0A6D2CFA2E000001;

class ControllerTest : public platform::testing::PlatformTest {
 protected:
  // The controller keeps a pointer to the dialog and a reference to the manager. As members of the
  // fixture, both outlive the controllers made in the test bodies.
  FakeDialog dialog_;
  InstallationManager manager_;
};

TEST_F(ControllerTest, TheEndOfARunGivesTheExitCodeAndTheResultPage) {
  struct Case {
    const char* name;
    std::int32_t mode;
    bool fail;
    bool stop;
    bool reboot;
    int code;
    int page;
    bool reboot_after;
  };
  // Two rows show where the restart flag is dropped: a removal that succeeds reaches that branch,
  // ends with 0 and clears it, while a removal that fails stops at 1603 first and leaves it set.
  const Case cases[] = {
      {"an install", kModeInstall, false, false, false, 0, kPageInstallSuccess, false},
      {"an install asking for a restart", kModeInstall, false, false, true, 3010, kPageInstallSuccess, true},
      {"a repair asking for a restart", kModeRepair, false, false, true, 3010, kPageInstallSuccess, true},
      {"a removal asking for a restart", kModeRemove, false, false, true, 0, kPageInstallSuccess, false},
      {"a failed install that left nothing", kModeInstall, true, false, false, 1603, kPageInstallResultError, false},
      // The product is still there after a repair's rollback: it failed all
      // the same.
      {"a failed repair", kModeRepair, true, false, false, 1603, kPageInstallResultError, false},
      {"a failed removal", kModeRemove, true, false, true, 1603, kPageInstallResultError, true},
      {"a cancelled install asking for a restart", kModeInstall, false, true, true, 1602, kPageInstallResultCancelled,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each row, because pages, exit code and errors would otherwise add up over the rows.
    FakeDialog dialog;
    InstallationManager manager;
    manager.SetMode(c.mode);
    // The script needs the controller, which does not exist yet when the script is written. The
    // pointer is filled in before Start, and the script does not run earlier than that.
    MivoPageV2Controller* self = nullptr;
    MivoPageV2Controller controller(&dialog, manager, ScriptedRun([&c, &self](OperationObserver& observer) {
      if (c.reboot) observer.SetRebootRequired(true);
      if (c.stop) self->GetStopState()->Stop();
      if (c.fail) throw Common::Error(kTestTag, Common::MakeErrorCode(0x62, 9), u"The disk broke.");
    }));
    self = &controller;
    ASSERT_TRUE(controller.Start());
    ASSERT_TRUE(dialog.RunUntilEnd());
    EXPECT_EQ(dialog.exit_code, c.code);
    EXPECT_TRUE(dialog.reported);
    EXPECT_EQ(dialog.pages, std::vector<int>{c.page});
    EXPECT_EQ(controller.IsRebootRequired(), c.reboot_after);
    EXPECT_FALSE(controller.IsRunning());
    // A failure counts once, although the launcher may report it again after the composite: by
    // then ended_ is set and the second report is only logged.
    EXPECT_EQ(manager.GetErrors().size(), c.fail ? 1u : 0u);
    // The end is handled on the dialog's thread, not the worker's.
    EXPECT_EQ(dialog.threads, std::vector<DWORD>{GetCurrentThreadId()});
  }
}

TEST_F(ControllerTest, QuestionsShowTheirPagesAndAreAnsweredLater) {
  // Filled on the worker and read here without a lock of its own. The end of the run passes
  // through the dialog's mutex, so the writes are visible once RunUntilEnd has returned.
  std::vector<int> answers;
  MivoPageV2Controller controller(&dialog_, manager_, ScriptedRun([&answers](OperationObserver& o) {
    answers.push_back(o.OnFilesInUse(u"Close these programs.\nEditor (PID 999999)\nViewer"));
    // Empty text yields no lines, so the message comes from the catalogue and the details stay
    // empty.
    answers.push_back(o.OnFilesInUse(u""));
    answers.push_back(o.OnOutOfDiskSpace());
    answers.push_back(o.OnQuestion(u"any"));
    answers.push_back(o.AskOnError(u"Error 1303. No access."));
    // The one request in this script that opens no page: it returns a retry, which is why there
    // are six answers but five questions.
    answers.push_back(o.OnStopBackupRequest());
    o.OnErrorMessage(u"Error 1335. The cabinet file is corrupt.");
    o.OnErrorMessage(u"Error 1304. Cannot write.");
  }));
  ASSERT_TRUE(controller.Start());
  ASSERT_TRUE(dialog_.RunUntilEnd());
  EXPECT_EQ(answers, (std::vector<int>{kAnswerLater, kAnswerLater, kAnswerLater, kAnswerLater, kAnswerLater,
                                       kAnswerRetry}));
  const std::u16string in_use = Common::CatalogueText(Common::TextId::RequiredFilesInUse);
  const std::u16string disk = Common::CatalogueText(Common::TextId::NotEnoughFreeSpace);
  const std::u16string services = Common::CatalogueText(Common::TextId::ServicesRequired);
  EXPECT_EQ(dialog_.questions,
            (std::vector<Question>{{1, u"Close these programs.", u"    Editor (PID 999999)\n    Viewer\n"},
                                   {1, in_use, u""},
                                   {0, disk, u""},
                                   {1, services, u""},
                                   {0, u"Error 1303. No access.", u""}}));
  // Error messages are kept as the run's errors: a corrupt package by the
  // catalogue's text, any other as it came.
  ASSERT_EQ(manager_.GetErrors().size(), 2u);
  std::u16string first, second;
  manager_.GetErrors()[0].GetText(first);
  manager_.GetErrors()[1].GetText(second);
  EXPECT_EQ(first, Common::CatalogueText(Common::TextId::InstallationFileCorrupted));
  EXPECT_EQ(second, u"Error 1304. Cannot write.");
  EXPECT_EQ(manager_.GetErrors()[0].GetCode(), MivoPageV2Controller::kErrorInstallerMessage);
  EXPECT_EQ(manager_.GetErrors()[1].GetCode(), MivoPageV2Controller::kErrorInstallerMessage);
  // The script returned normally; the two messages kept as errors are enough to make the run a
  // failed one.
  EXPECT_EQ(dialog_.exit_code, 1603);
}

TEST_F(ControllerTest, TwentyNineWarningsOfAControllerGoOnByThemselvesAndTheThirtiethIsAsked) {
  // Each automatic answer sleeps a second. The first run has 20 of them, which in real time would
  // use up the 20 seconds RunUntilEnd waits.
  platform::SetVirtualTimeForTesting(true);
  std::vector<int> answers;
  MivoPageV2Controller controller(&dialog_, manager_, ScriptedRun([&answers](OperationObserver& o) {
    for (int i = 0; i < 20; ++i) answers.push_back(o.AskOnError(u"Warning 1946. Property could not be set."));
  }));
  ASSERT_TRUE(controller.Start());
  ASSERT_TRUE(dialog_.RunUntilEnd());
  // Back to the mark of a run that has not ended, or the next RunUntilEnd would return after its
  // first change.
  dialog_.exit_code = -1;
  ASSERT_TRUE(controller.Start());  // the count goes on over the runs
  ASSERT_TRUE(dialog_.RunUntilEnd());
  platform::SetVirtualTimeForTesting(false);
  ASSERT_EQ(answers.size(), 40u);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    // The first run brings the count to 20. In the second, counts 21 to 29 are still retried, and
    // 30 to 40 give the 11 questions expected below.
    EXPECT_EQ(answers[i], i < 29 ? kAnswerRetry : kAnswerLater) << i;
  }
  EXPECT_EQ(dialog_.questions.size(), 11u);
}

// One step of a run: its work is the test's function, its undo step what the
// test gives.
class Step : public Mivo::Interface<Step, Operation> {
 public:
  // The undo operation may be null, for a step that has nothing to take back.
  Step(std::function<void()> work, OperationPtr undo) : work_(std::move(work)), undo_(std::move(undo)) {}
  void Run(const StopedStatePtr&) override { work_(); }
  OperationPtr GetRollback() override { return undo_; }

 private:
  std::function<void()> work_;
  OperationPtr undo_;
};

// The texts of the error records that reach the log's sinks, from any thread.
std::mutex g_logged_mutex;
// Not emptied between tests, so a test should look for its own text in it and not compare the
// whole list.
std::vector<std::u16string> g_logged_errors;
void IgnoreMessage(std::int32_t, std::uint32_t, std::uint32_t, const char16_t*) {}
void IgnoreMessageEx(std::int32_t, std::uint32_t, std::uint32_t, const char16_t*, std::uint32_t, std::uint32_t) {}
// Called on whichever thread logs the error, the worker included, hence the lock.
void KeepError(std::int32_t, const Common::Error& error) {
  std::u16string text;
  error.GetText(text);
  std::lock_guard lock(g_logged_mutex);
  g_logged_errors.push_back(text);
}

bool KeyExists(const char16_t* path) {
  HKEY key = nullptr;
  // Failure of any kind counts as a missing key, not just a path that is not found.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

TEST_F(ControllerTest, AStandardExceptionOnTheWorkerEndsWith1603RolledBackAndLogged) {
  constexpr const char16_t* kKey = u"SOFTWARE\\RunMarker";
  // Registered before Start, so that errors logged early in the run are caught as well. The two
  // other functions only complete the set.
  Common::RegisterTraceSink(&IgnoreMessage, &IgnoreMessageEx, &KeepError);
  // Stays 0 if the second step never runs. That is checked on its own below, since 0 would also
  // differ from the test's thread and pass that check.
  DWORD thrown_on = 0;
  MivoPageV2Controller controller(&dialog_, manager_, [&](OperationEventsListenerPtr listener, auto) {
    // The builder runs on the test's thread inside Start; the steps it adds run later on the
    // worker. The calculator is left unused, as no progress is looked at.
    auto composite = std::make_shared<OperationComposite>(listener, true);
    // The first step changes the machine; its undo step takes the change back.
    auto undo = std::make_shared<Step>([&] { RegDeleteKeyW(HKEY_LOCAL_MACHINE, kKey); }, nullptr);
    composite->Add(Detail::MakeRequireSuccess(std::make_shared<Step>(
        [&] {
          HKEY key = nullptr;
          ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                    ERROR_SUCCESS);
          RegCloseKey(key);
        },
        undo)));
    composite->Add(Detail::MakeRequireSuccess(std::make_shared<Step>(
        [&] {
          thrown_on = GetCurrentThreadId();
          // Shows that the first step's change was in place at the moment of the throw. The key
          // missing at the end then proves that the undo step ran, not that the key was never
          // written.
          ASSERT_TRUE(KeyExists(kKey));
          // Not a Common::Error on purpose: the run has to turn it into one, with the exception's
          // own text as the message checked below.
          throw std::runtime_error("disk on fire");
        },
        nullptr)));
    return composite;
  });
  ASSERT_TRUE(controller.Start());
  ASSERT_TRUE(dialog_.RunUntilEnd());
  Common::UnregisterTraceSink(&IgnoreMessage);
  EXPECT_NE(thrown_on, 0u);
  EXPECT_NE(thrown_on, GetCurrentThreadId());
  EXPECT_EQ(dialog_.exit_code, 1603);
  EXPECT_EQ(dialog_.pages, std::vector<int>{kPageInstallResultError});
  EXPECT_FALSE(KeyExists(kKey));
  ASSERT_EQ(manager_.GetErrors().size(), 1u);
  std::u16string why;
  manager_.GetErrors()[0].GetText(why);
  EXPECT_EQ(why, u"disk on fire");
  std::lock_guard lock(g_logged_mutex);
  EXPECT_NE(std::find(g_logged_errors.begin(), g_logged_errors.end(), u"disk on fire"), g_logged_errors.end());
}

TEST_F(ControllerTest, ARunThatCannotStartEndsWith1603AndARestrictedOneBackOnTheProposal) {
  {
    // The builder throws within Start, so the whole end happens there and RunUntilEnd is not
    // needed. The return type is spelled out because a body that only throws would otherwise be
    // taken as returning void.
    MivoPageV2Controller controller(&dialog_, manager_, [](auto, auto) -> OperationPtr {
      throw Common::Error(kTestTag + 1, Common::MakeErrorCode(0x62, 10), u"No package.");
    });
    EXPECT_FALSE(controller.Start());
    EXPECT_EQ(dialog_.exit_code, 1603);
    EXPECT_EQ(dialog_.pages, std::vector<int>{kPageInstallResultError});
    EXPECT_EQ(manager_.GetErrors().size(), 1u);
    EXPECT_FALSE(controller.IsRunning());
  }
  // A new dialog, as the first one already holds 1603 and the error page; here the exit code has
  // to stay at -1.
  FakeDialog dialog;
  manager_.SetMode(kModeRestricted);
  MivoPageV2Controller controller(&dialog, manager_, [](auto, auto) -> OperationPtr { return nullptr; });
  EXPECT_FALSE(controller.Start());
  EXPECT_EQ(dialog.exit_code, -1);
  // A run with nothing to do shows the proposal without Finish being called on the dialog, so no
  // result is reported.
  EXPECT_EQ(dialog.pages, std::vector<int>{kPageInstallProposal});
}

TEST_F(ControllerTest, AnUpdateRunCapturesTheMeasurementData) {
  manager_.SetMode(kModeUpdate);
  MivoPageV2Controller controller(&dialog_, manager_, ScriptedRun([](OperationObserver&) {}));
  ASSERT_TRUE(controller.Start());
  // Checked before any queued change has run: Start makes this call directly on the dialog's
  // thread.
  EXPECT_EQ(dialog_.captures, 1);
  ASSERT_TRUE(dialog_.RunUntilEnd());
}

// A page listener hears the progress on the dialog's thread only.
class ProgressListener : public MivoPageV2Controller::Listener {
 public:
  // Both lists grow together, so checking the positions also proves that the thread list is not
  // empty.
  void SetProgressPosition(std::int32_t position) override {
    positions.push_back(position);
    threads.push_back(GetCurrentThreadId());
  }
  std::vector<std::int32_t> positions;
  std::vector<DWORD> threads;
};

TEST_F(ControllerTest, ProgressReachesTheRegisteredPagesOnTheDialogsThread) {
  MivoPageV2Controller controller(&dialog_, manager_, ScriptedRun([](OperationObserver& o) {
    o.SetProgressRange(0, 200);
    o.SetProgressPosition(50);
    o.SetProgressPosition(200);
  }));
  // Made after the controller, because the base class registers with the current controller in its
  // constructor. No call is missed if the worker is quick, but the listener still has to exist
  // before the queue is run.
  auto listener = std::make_unique<ProgressListener>();
  ASSERT_TRUE(controller.Start());
  ASSERT_TRUE(dialog_.RunUntilEnd());
  // The script reports on a scale of 0 to 200, the pages hear it on 0 to 100: 50 of 200 becomes
  // 25, and 200 becomes 100.
  EXPECT_EQ(listener->positions, (std::vector<std::int32_t>{25, 100}));
  for (DWORD thread : listener->threads) EXPECT_EQ(thread, GetCurrentThreadId());
  // A listener that is gone hears nothing more.
  listener.reset();
  // The second run broadcasts with no listener registered; it passes if the run still reaches its
  // end.
  dialog_.exit_code = -1;
  ASSERT_TRUE(controller.Start());
  ASSERT_TRUE(dialog_.RunUntilEnd());
}

Common::Error Chain(Common::LineTag tag, const char16_t* text, const char16_t* cause) {
  Common::Error error(tag, Common::MakeErrorCode(0x62, 3), text);
  // The cause takes the next tag. The callers space their tags by ten, so an error and another
  // one's cause do not share a tag.
  if (cause != nullptr) error.SetCause(Common::Error(tag + 1, Common::MakeErrorCode(0x62, 4), cause));
  return error;
}

TEST(ErrorTextToShowTest, AllButTheLastErrorLastFirstWithTheirCausesTrimmed) {
  EXPECT_EQ(ErrorTextToShow({}), u"");
  // A single error is shown although it is also the last one. The line break after the cause is
  // trimmed.
  EXPECT_EQ(ErrorTextToShow({Chain(kTestTag + 10, u"One.", u"Its cause.\r\n")}), u"One.\nIts cause.");
  // Of three errors the last is left out and the rest run backwards, Second before First, each
  // followed by its cause. The tab before First stays, so the trimming leaves the front of a text
  // alone.
  EXPECT_EQ(ErrorTextToShow({Chain(kTestTag + 20, u"\tFirst.", u"First's cause."),
                             Chain(kTestTag + 30, u"Second.", u"Second's cause."),
                             Chain(kTestTag + 40, u"Third.", nullptr)}),
            u"Second.\nSecond's cause.\n\tFirst.\nFirst's cause.");
}

}  // namespace
}  // namespace NorvaleInstaller
