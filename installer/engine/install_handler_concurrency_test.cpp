// The worker waiting inside the install handler for the user interface's
// answer: answered after it waits, answered while the observer is still
// returning, and a user interface thread that keeps looking for a waiting
// handler while the worker asks one question after another.
#include "installer/engine/install_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "foundation/event.h"
#include "installer/engine/install_test_support.h"

namespace NorvaleInstaller {
namespace {

using testing::RecordingObserver;
using namespace std::chrono_literals;

class InstallHandlerWaitTest : public ::testing::Test {
 protected:
  // Asks a warning on a worker thread; its reply.
  std::future<int> AskOnWorker() {
    return std::async(std::launch::async, [this] {
      return instmsi::ExternalUiCallback(&handler_, INSTALLMESSAGE_WARNING, u"Disk nearly full");
    });
  }
  // The worker's reply; a worker still waiting after 30 seconds fails the
  // test and is let go.
  int ReplyOf(std::future<int>& reply) {
    if (reply.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "the worker is still waiting";
      handler_.ResumeWaitingThread(kAnswerCancel);
    }
    return reply.get();
  }

  std::shared_ptr<RecordingObserver> observer_ = std::make_shared<RecordingObserver>();
  InstallHandlerImpl handler_{observer_.get(), u""};
};

// The question is posted; the user answers some time later, from another
// thread, possibly before the worker has begun to wait.
TEST_F(InstallHandlerWaitTest, TheUserInterfaceAnswersFromItsOwnThread) {
  for (int round = 0; round < 200; ++round) {
    Common::Event posted;
    observer_->hook = [&](const std::string&) {
      posted.Set();
      return static_cast<int>(kAnswerLater);
    };
    std::future<int> reply = AskOnWorker();
    posted.Wait();
    if (round % 2 == 1) std::this_thread::sleep_for(std::chrono::microseconds(round));
    InstallHandlerImpl* waiting = InstallHandlerImpl::GetCurrent();
    ASSERT_EQ(waiting, &handler_);
    const bool retry = round % 3 == 0;
    waiting->ResumeWaitingThread(retry ? kAnswerRetry : kAnswerCancel);
    EXPECT_EQ(ReplyOf(reply), retry ? 4 : 2) << "round " << round;
  }
  EXPECT_EQ(InstallHandlerImpl::GetCurrent(), nullptr);
}

// The user interface answers while the observer has not yet returned.
TEST_F(InstallHandlerWaitTest, AnAnswerBeforeTheObserverReturnsIsNotLost) {
  Common::Event posted;
  Common::Event answered;
  observer_->hook = [&](const std::string&) {
    posted.Set();
    answered.Wait();
    return static_cast<int>(kAnswerLater);
  };
  std::future<int> reply = AskOnWorker();
  std::thread ui([&] {
    posted.Wait();
    InstallHandlerImpl* waiting = InstallHandlerImpl::GetCurrent();
    if (waiting != nullptr) waiting->ResumeWaitingThread(kAnswerRetry);
    answered.Set();
  });
  ui.join();
  EXPECT_EQ(ReplyOf(reply), 4);
}

// A user interface thread that answers whatever handler it finds waiting,
// while the worker asks questions one after another: every question gets
// its answer, none is left waiting.
TEST_F(InstallHandlerWaitTest, QuestionsInARowAreEachAnswered) {
  observer_->hook = [](const std::string&) { return static_cast<int>(kAnswerLater); };
  std::atomic<bool> done{false};
  std::atomic<int> handed{0};
  std::thread ui([&] {
    while (!done.load()) {
      if (InstallHandlerImpl* waiting = InstallHandlerImpl::GetCurrent()) {
        waiting->ResumeWaitingThread(kAnswerIgnore);
        handed.fetch_add(1);
      }
      std::this_thread::yield();
    }
  });
  std::future<int> replies = std::async(std::launch::async, [&] {
    int files_in_use_ignored = 0;
    for (int i = 0; i < 300; ++i) {
      if (instmsi::ExternalUiCallback(&handler_, INSTALLMESSAGE_FILESINUSE, u"agent.exe") == 5) ++files_in_use_ignored;
    }
    return files_in_use_ignored;
  });
  const int ignored = ReplyOf(replies);
  done.store(true);
  ui.join();
  EXPECT_EQ(ignored, 300);
  EXPECT_GE(handed.load(), 300);
  EXPECT_EQ(InstallHandlerImpl::GetCurrent(), nullptr);
}

}  // namespace
}  // namespace NorvaleInstaller
