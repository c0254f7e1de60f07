// Messages between threads: posting from any thread, sending through the
// owner's queue, time-outs, mutual sends and a thread that ends with a
// message waiting for it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/thread.h"
#include "platform/win32/window/window.h"

namespace {

constexpr UINT kAsk = WM_USER + 10;
constexpr UINT kRelay = WM_USER + 11;
constexpr UINT kCount = WM_USER + 12;
constexpr char16_t kWcClass[] = u"WindowConcurrencyClass";

std::atomic<DWORD> g_wc_handled_on{0};
std::atomic<int> g_wc_counted{0};
std::vector<WPARAM> g_wc_order;  // touched only by the window's thread
HWND g_wc_relay_to = nullptr;

LRESULT CALLBACK WcProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case kAsk:
      g_wc_handled_on = GetCurrentThreadId();
      return static_cast<LRESULT>(w * 2);
    case kRelay:
      // Sends on to the other thread's window while that thread waits on us.
      return SendMessageW(g_wc_relay_to, kAsk, w, 0) + 1;
    case kCount:
      g_wc_order.push_back(w);
      ++g_wc_counted;
      return 0;
    default:
      return DefWindowProcW(window, message, w, l);
  }
}

class WindowConcurrencyTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = WcProc;
    c.lpszClassName = kWcClass;
    RegisterClassExW(&c);
    g_wc_order.clear();
    g_wc_counted = 0;
  }
  static HWND Make() {
    return CreateWindowExW(0, kWcClass, u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  }
};

TEST_F(WindowConcurrencyTest, ASendFromAnotherThreadRunsOnTheOwnersThread) {
  HWND w = Make();
  std::atomic<LRESULT> answer{0};
  std::thread sender([&] { answer = SendMessageW(w, kAsk, 21, 0); });
  // The owner answers while it waits for its own messages.
  MSG m;
  while (answer.load() == 0) {
    if (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessageW(&m);
    } else {
      std::this_thread::yield();
    }
  }
  sender.join();
  EXPECT_EQ(answer.load(), 42);
  EXPECT_EQ(g_wc_handled_on.load(), GetCurrentThreadId());
  DestroyWindow(w);
}

TEST_F(WindowConcurrencyTest, PostsFromManyThreadsAllArriveInEachThreadsOrder) {
  HWND w = Make();
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([w, t] {
      for (int i = 0; i < kEach; ++i) PostMessageW(w, kCount, static_cast<WPARAM>(t * 1000 + i), 0);
    });
  }
  MSG m;
  while (g_wc_counted.load() < kThreads * kEach && GetMessageW(&m, nullptr, 0, 0)) DispatchMessageW(&m);
  for (auto& p : posters) p.join();
  std::vector<int> last(kThreads, -1);
  for (WPARAM v : g_wc_order) {
    int t = static_cast<int>(v / 1000);
    int i = static_cast<int>(v % 1000);
    EXPECT_EQ(i, last[t] + 1);
    last[t] = i;
  }
  DestroyWindow(w);
}

TEST_F(WindowConcurrencyTest, ASendToAThreadThatDoesNotAnswerTimesOut) {
  HWND w = Make();
  std::atomic<bool> timed_out{false};
  std::thread sender([&] {
    DWORD_PTR result = 99;
    LRESULT ok = SendMessageTimeoutW(w, kAsk, 1, 0, SMTO_NORMAL, 50, &result);
    timed_out = ok == 0 && GetLastError() == ERROR_TIMEOUT && result == 99;
  });
  sender.join();  // this thread never looks at its queue meanwhile
  EXPECT_TRUE(timed_out.load());
  // The abandoned message is still run, and its answer dropped.
  MSG m;
  PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);
  DestroyWindow(w);
}

TEST_F(WindowConcurrencyTest, TwoThreadsSendingToEachOtherDoNotDeadlock) {
  HWND mine = Make();
  std::atomic<HWND> theirs{nullptr};
  std::atomic<bool> stop{false};
  std::thread other([&] {
    theirs = Make();
    MSG m;
    while (!stop.load()) {
      WaitMessage();
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    }
    DestroyWindow(theirs.load());
  });
  while (theirs.load() == nullptr) std::this_thread::yield();
  g_wc_relay_to = mine;
  // Their procedure sends back to this thread's window while we wait for it.
  EXPECT_EQ(SendMessageW(theirs.load(), kRelay, 5, 0), 11);
  stop = true;
  PostMessageW(theirs.load(), WM_NULL, 0, 0);
  other.join();
  DestroyWindow(mine);
}

TEST_F(WindowConcurrencyTest, AThreadThatEndsReleasesItsSenders) {
  std::atomic<HWND> window{nullptr};
  std::atomic<bool> may_end{false};
  std::thread owner([&] {
    window = Make();
    while (!may_end.load()) std::this_thread::yield();
  });
  while (window.load() == nullptr) std::this_thread::yield();
  std::thread sender([&] { SendMessageW(window.load(), kAsk, 1, 0); });
  // The send is queued before the owner ends; the owner never answers it.
  while (platform::BlockedCallCountForTesting("SendMessageW") == 0) std::this_thread::yield();
  may_end = true;
  owner.join();
  sender.join();
  EXPECT_FALSE(IsWindow(window.load()));
}

}  // namespace
