// Top-level windows of other processes: found by class and title, owned by
// their process and thread, reached by posted and sent messages, and gone
// with their process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>

#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/testing/probe_process.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/shared_object_space.h"
#include "platform/win32/kernel/thread.h"
#include "platform/win32/window/window.h"

namespace {

constexpr UINT kWpDouble = WM_USER + 1;
constexpr UINT kWpRecord = WM_USER + 2;
constexpr UINT kWpRelay = WM_USER + 3;

std::string WpHex(const void* value) {
  char text[32];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(value)));
  return text;
}

LRESULT CALLBACK TestSideProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == kWpDouble) return static_cast<LRESULT>(w * 2);
  return DefWindowProcW(window, message, w, l);
}

class WindowProcessTest : public platform::testing::PlatformTest {
 protected:
  struct Created {
    HWND window = nullptr;
    DWORD thread = 0;
  };

  // A window made by the probe, with the thread that owns it.
  static Created Create(platform::testing::ProbeProcess& probe, const std::string& class_and_title) {
    std::istringstream answer(probe.Ask("create " + class_and_title));
    std::string ok, handle;
    Created c;
    answer >> ok >> handle >> c.thread;
    EXPECT_EQ(ok, "ok");
    c.window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoull(handle, nullptr, 16)));
    return c;
  }

  static HWND MakeOwnWindow(LPCWSTR title) {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = TestSideProc;
    c.lpszClassName = u"TestSide";
    RegisterClassExW(&c);
    return CreateWindowExW(0, u"TestSide", title, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  }

  // Waits (in real time) until the process's mailbox holds `count` messages.
  static bool WaitInFlight(DWORD pid, int count) {
    for (int i = 0; i < 10000; ++i) {
      if (platform::MessagesInFlightForTesting(pid) == count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
};

TEST_F(WindowProcessTest, AWindowOfAnotherProcessIsFoundByClassAndTitleAndNamesItsOwner) {
  platform::testing::ProbeProcess probe(WINDOW_PROBE_PATH);
  Created probe_window = Create(probe, "ProbeWindow Probe-Title");
  ASSERT_NE(probe_window.window, nullptr);
  HWND h = probe_window.window;

  struct Case {
    LPCWSTR class_name;
    LPCWSTR title;
    bool found;
  } cases[] = {
      {u"ProbeWindow", u"Probe-Title", true}, {u"probewindow", u"PROBE-TITLE", true}, {u"ProbeWindow", nullptr, true},
      {nullptr, u"Probe-Title", true},        {u"ProbeWindow", u"Probe", false},       {u"ProbeWindo", nullptr, false},
      {u"OtherClass", u"Probe-Title", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.class_name ? "class" : "no class") << " " << c.found);
    EXPECT_EQ(FindWindowW(c.class_name, c.title), c.found ? h : nullptr);
  }
  DWORD pid = 0;
  EXPECT_EQ(GetWindowThreadProcessId(h, &pid), probe_window.thread);
  EXPECT_EQ(pid, static_cast<DWORD>(probe.pid()));
  EXPECT_TRUE(IsWindow(h));

  // A new title is what the others find.
  EXPECT_EQ(probe.Ask("title " + WpHex(h) + " New-Title"), "ok");
  EXPECT_EQ(FindWindowW(u"ProbeWindow", u"Probe-Title"), nullptr);
  EXPECT_EQ(FindWindowW(u"ProbeWindow", u"New-Title"), h);

  // The probe finds this process's windows too.
  HWND mine = MakeOwnWindow(u"Mine");
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(probe.Ask("find TestSide Mine"), "ok " + WpHex(mine));
  EXPECT_EQ(probe.Ask("find TestSide Other"), "ok 0");

  // A destroyed window is gone for everyone.
  EXPECT_EQ(probe.Ask("destroy " + WpHex(h)), "ok");
  EXPECT_EQ(FindWindowW(u"ProbeWindow", nullptr), nullptr);
  EXPECT_FALSE(IsWindow(h));
  platform::SetLastErrorInternal(0);
  EXPECT_EQ(GetWindowThreadProcessId(h, &pid), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(PostMessageW(h, kWpRecord, 1, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  DestroyWindow(mine);
  EXPECT_EQ(probe.Ask("find TestSide Mine"), "ok 0");
}

TEST_F(WindowProcessTest, WindowsOfAnEndedProcessOrOfAnotherSessionAreNotSeen) {
  platform::testing::ProbeProcess killed(WINDOW_PROBE_PATH);
  HWND gone = Create(killed, "Doomed -").window;
  ASSERT_NE(FindWindowW(u"Doomed", nullptr), nullptr);
  killed.Kill();
  EXPECT_EQ(FindWindowW(u"Doomed", nullptr), nullptr);
  EXPECT_FALSE(IsWindow(gone));
  EXPECT_FALSE(PostMessageW(gone, kWpRecord, 1, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);

  // A service's window (session 0) is not on the user's desktop.
  platform::testing::ProbeProcess service(WINDOW_PROBE_PATH, {"PLATFORM_SESSION=0"});
  Create(service, "ServiceWindow -");
  EXPECT_EQ(FindWindowW(u"ServiceWindow", nullptr), nullptr);
  EXPECT_EQ(service.Ask("find ServiceWindow -").substr(0, 3), "ok ");
  EXPECT_NE(service.Ask("find ServiceWindow -"), "ok 0");
}

TEST_F(WindowProcessTest, PostedMessagesArriveInOrderOnTheWindowsThread) {
  platform::testing::ProbeProcess probe(WINDOW_PROBE_PATH);
  HWND h = Create(probe, "Receiver -").window;
  // More than a mailbox holds at once: the sender waits for room.
  std::string expected = "ok";
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(PostMessageW(h, kWpRecord, static_cast<WPARAM>(i), 0)) << i << " " << GetLastError();
    expected += " " + std::to_string(i);
  }
  EXPECT_EQ(probe.Ask("received 100"), expected);

  // Parameters that point into this process are not posted across.
  EXPECT_FALSE(PostMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"x")));
  EXPECT_EQ(GetLastError(), ERROR_MESSAGE_SYNC_ONLY);
}

TEST_F(WindowProcessTest, SentMessagesAreAnsweredOrTimeOut) {
  platform::testing::ProbeProcess probe(WINDOW_PROBE_PATH);
  HWND h = Create(probe, "Answerer -").window;
  DWORD_PTR answer = 0;
  ASSERT_TRUE(SendMessageTimeoutW(h, kWpDouble, 21, 0, SMTO_NORMAL, 10000, &answer));
  EXPECT_EQ(answer, 42u);
  EXPECT_EQ(SendMessageW(h, kWpDouble, 5, 0), 10);

  // A window thread that does not get to its messages: the send times out,
  // and its late answer is not taken for the next one's.
  EXPECT_EQ(probe.Ask("block"), "ok");
  EXPECT_FALSE(SendMessageTimeoutW(h, kWpDouble, 1, 0, SMTO_NORMAL, 50, &answer));
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  EXPECT_EQ(probe.Ask("unblock"), "ok");
  ASSERT_TRUE(SendMessageTimeoutW(h, kWpDouble, 7, 0, SMTO_NORMAL, 10000, &answer));
  EXPECT_EQ(answer, 14u);
  EXPECT_TRUE(WaitInFlight(static_cast<DWORD>(probe.pid()), 0));

  // The probe's own sends to this process's window are answered here while
  // this thread waits for the probe's answer.
  HWND mine = MakeOwnWindow(u"Mine");
  ASSERT_TRUE(SendMessageTimeoutW(h, kWpRelay, 4, reinterpret_cast<LPARAM>(mine), SMTO_NORMAL, 10000, &answer));
  EXPECT_EQ(answer, 9u);
  // And the other way: the probe's main thread, which owns no window, waits
  // while this thread runs its message loop.
  probe.Send("send " + WpHex(mine) + " 401 3 10000");
  std::atomic<bool> answered{false};
  std::string probe_answer;
  std::thread reader([&] {
    probe_answer = probe.ReadAnswer();
    answered = true;
  });
  MSG m;
  while (!answered) {
    if (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    std::this_thread::yield();
  }
  reader.join();
  EXPECT_EQ(probe_answer, "ok 6");
  DestroyWindow(mine);

  struct Refused {
    HWND window;
    UINT message;
    DWORD error;
  } refused[] = {{nullptr, kWpDouble, ERROR_INVALID_WINDOW_HANDLE},
                 {reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x7FFF0000)), kWpDouble, ERROR_INVALID_WINDOW_HANDLE},
                 {h, WM_GETTEXT, ERROR_CALL_NOT_IMPLEMENTED}};
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.error);
    EXPECT_FALSE(SendMessageTimeoutW(r.window, r.message, 0, 0, SMTO_NORMAL, 1000, &answer));
    EXPECT_EQ(GetLastError(), r.error);
  }
}

TEST_F(WindowProcessTest, AFullMailboxRefusesOnlyAfterWaitingForRoom) {
  platform::testing::ProbeProcess probe(WINDOW_PROBE_PATH);
  HWND h = Create(probe, "Hung -").window;
  EXPECT_EQ(probe.Ask("block"), "ok");
  DWORD_PTR answer = 0;
  // Every unanswered send holds its place until the window answers it.
  for (std::size_t i = 0; i < platform::kMailboxEntries; ++i) {
    EXPECT_FALSE(SendMessageTimeoutW(h, kWpDouble, i, 0, SMTO_NORMAL, 10, &answer));
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  }
  EXPECT_FALSE(PostMessageW(h, kWpRecord, 1, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
  EXPECT_FALSE(SendMessageTimeoutW(h, kWpDouble, 1, 0, SMTO_NORMAL, 10000, &answer));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);

  // A post that waits for room gets it once the window answers.
  std::atomic<BOOL> posted{FALSE};
  std::thread poster([&] { posted = PostMessageW(h, kWpRecord, 1, 0); });
  for (int i = 0; i < 10000 && platform::BlockedCallCountForTesting("PostMessageW") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(probe.Ask("unblock"), "ok");
  poster.join();
  EXPECT_TRUE(posted.load());
  EXPECT_EQ(probe.Ask("received 1"), "ok 1");
  EXPECT_TRUE(WaitInFlight(static_cast<DWORD>(probe.pid()), 0));
}

TEST_F(WindowProcessTest, ASendEndsWhenTheReceiverOrItsThreadGoes) {
  for (const char* how : {"kill", "end-thread"}) {
    SCOPED_TRACE(how);
    platform::testing::ProbeProcess probe(WINDOW_PROBE_PATH);
    HWND h = Create(probe, "Leaving -").window;
    EXPECT_EQ(probe.Ask("block"), "ok");
    std::atomic<BOOL> sent{TRUE};
    std::atomic<DWORD> error{0};
    std::thread sender([&] {
      DWORD_PTR answer = 0;
      sent = SendMessageTimeoutW(h, kWpDouble, 1, 0, SMTO_NORMAL, INFINITE, &answer);
      error = GetLastError();
    });
    ASSERT_TRUE(WaitInFlight(static_cast<DWORD>(probe.pid()), 1));
    if (std::string(how) == "kill") {
      probe.Kill();
    } else {
      EXPECT_EQ(probe.Ask("end-thread"), "ok");
    }
    sender.join();
    EXPECT_FALSE(sent.load());
    EXPECT_EQ(error.load(), ERROR_INVALID_WINDOW_HANDLE);
  }
}

}  // namespace
