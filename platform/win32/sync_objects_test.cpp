// Events, semaphores, mutexes and the wait functions, on one thread and
// across processes.
#include "platform/win32/sync_objects.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/file.h"
#include "platform/win32/thread.h"
#include "platform/win32/waitable.h"

namespace platform {
namespace {

// Checks events, semaphores, mutexes and the wait functions through their handles, mostly with a
// zero timeout, so that a wait reads an object's state without pausing. A wait that succeeds also
// changes what it took: an auto-reset event is reset, a semaphore loses a count and a mutex gains
// a level of ownership. The order of the lines in a test therefore matters. Second threads are
// joined before their results are read, and a separate probe program, run through a pipe, stands
// for the other process.
class SyncObjectsTest : public testing::PlatformTest {};

// Closes the handles a test made, whatever it asserts.
struct Handles {
  // A handle put here must not be closed by the test as well, since the destructor closes each
  // entry once more without looking at the result.
  std::vector<HANDLE> list;
  // Hands the handle back so that it can wrap a creation call. It makes no Win32 call of its own,
  // so the test can still read the last error the creation left.
  HANDLE Add(HANDLE h) {
    list.push_back(h);
    return h;
  }
  // Also runs when a failed ASSERT returns early from the test body.
  ~Handles() {
    for (HANDLE h : list) CloseHandle(h);
  }
};

TEST_F(SyncObjectsTest, EventsResetAsTheirKindSays) {
  struct Case {
    const char* name;
    BOOL manual;
    BOOL initial;
    // Expected results of two waits in a row. Only the signalled auto-reset event changes between
    // them, because the first wait uses up its signal.
    DWORD first, second;
  } cases[] = {
      {"manual, signalled", TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
      {"auto, signalled", FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
      {"manual, not signalled", TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {"auto, not signalled", FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop, so each case's event is closed before the next case starts.
    Handles hs;
    HANDLE e = hs.Add(CreateEventW(nullptr, c.manual, c.initial, nullptr));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), c.first);
    EXPECT_EQ(WaitForSingleObject(e, 0), c.second);
    ASSERT_TRUE(SetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    // The wait above has already reset an auto-reset event, so for that kind this checks that
    // resetting an unsignalled event still succeeds. For a manual one it is the step that ends the
    // signal.
    ASSERT_TRUE(ResetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  }
}

TEST_F(SyncObjectsTest, NarrowAndWideCreationAgreeAndNamedEventsAreSharedInTheProcess) {
  Handles hs;
  HANDLE e = hs.Add(CreateEventA(nullptr, TRUE, TRUE, nullptr));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  HANDLE named = hs.Add(CreateEventW(nullptr, TRUE, FALSE, u"Global\\name"));
  ASSERT_NE(named, nullptr);
  // A caller tells a new object from an opened one only by the last error, so a fresh creation has
  // to leave ERROR_SUCCESS and not some older value.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // The second creation opens the first event, keeping its manual reset.
  HANDLE opened = hs.Add(CreateEventA(nullptr, FALSE, TRUE, "Global\\name"));
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // The second creation asked for a signalled event, yet the wait times out: the existing state
  // won. The two successful waits on the first handle below show that manual reset was kept too,
  // as an auto-reset event would fail the second.
  EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(opened));
  EXPECT_EQ(WaitForSingleObject(named, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(named, 0), WAIT_OBJECT_0);
  // "Local\" is the bare name's namespace; "Global\" is another name.
  HANDLE local = hs.Add(CreateEventW(nullptr, TRUE, FALSE, u"Local\\other"));
  HANDLE bare = hs.Add(CreateEventW(nullptr, TRUE, FALSE, u"other"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(SetEvent(local));
  EXPECT_EQ(WaitForSingleObject(bare, 0), WAIT_OBJECT_0);
  HANDLE unrelated = hs.Add(CreateEventW(nullptr, TRUE, FALSE, u"name"));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // The "Global\" event is signalled by now, so a timeout here proves that the bare name reached a
  // different object.
  EXPECT_EQ(WaitForSingleObject(unrelated, 0), WAIT_TIMEOUT);
  // The counts 0 and 1 are valid, which leaves the name as the reason for the refusal.
  EXPECT_EQ(CreateSemaphoreA(nullptr, 0, 1, "name"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
}

TEST_F(SyncObjectsTest, SemaphoreCountsAndRefusesPostsBeyondItsMaximum) {
  Handles hs;
  // Starts at 2 of 3, so two waits succeed and the third finds 0.
  HANDLE s = hs.Add(CreateSemaphoreW(nullptr, 2, 3, nullptr));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  LONG previous = -1;
  // 0 + 3 reaches the maximum exactly, which is allowed. The previous count is the one before the
  // addition, here 0.
  ASSERT_TRUE(ReleaseSemaphore(s, 3, &previous));
  EXPECT_EQ(previous, 0);
  // A marker that no real count can equal: it must survive the refused release of 3 + 1, showing
  // that the output is written only on success.
  previous = -1;
  EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_EQ(previous, -1);
  EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Exactly three waits succeed, so neither refused release changed the count.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);

  // The maximum must be at least 1 and the initial count must lie between 0 and the maximum. Each
  // pair breaks one of these rules, as 6 of 5 does.
  struct Bad {
    LONG initial, maximum;
  } bad[] = {{0, 0}, {-1, 5}, {6, 5}, {0, -1}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(::testing::Message() << b.initial << "/" << b.maximum);
    EXPECT_EQ(CreateSemaphoreA(nullptr, b.initial, b.maximum, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

TEST_F(SyncObjectsTest, MutexIsRecursiveAndOnlyItsOwnerReleasesIt) {
  Handles hs;
  HANDLE m = hs.Add(CreateMutexW(nullptr, TRUE, nullptr));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // depth 2
  // Filled in by the second thread and checked after the join. The last error belongs to the
  // thread that made the call, so it must be read there.
  DWORD other_wait = 0, other_release_error = 0;
  BOOL other_release = TRUE;
  std::thread([&] {
    other_wait = WaitForSingleObject(m, 0);
    other_release = ReleaseMutex(m);
    other_release_error = GetLastError();
  }).join();
  EXPECT_EQ(other_wait, WAIT_TIMEOUT);
  EXPECT_FALSE(other_release);
  EXPECT_EQ(other_release_error, ERROR_NOT_OWNER);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  // The creation and the wait made two levels of ownership and two releases ended them. With no
  // owner left, even the former owner is refused.
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  std::thread([&] {
    other_wait = WaitForSingleObject(m, 0);
    // Released before the thread ends, so that the mutex is not left abandoned.
    ReleaseMutex(m);
  }).join();
  EXPECT_EQ(other_wait, WAIT_OBJECT_0);
}

TEST_F(SyncObjectsTest, WaitForAnyGivesTheLowestReadyIndex) {
  Handles hs;
  HANDLE h[3] = {hs.Add(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
                 hs.Add(CreateEventW(nullptr, FALSE, TRUE, nullptr)),
                 hs.Add(CreateEventW(nullptr, FALSE, TRUE, nullptr))};
  // Index 0 is not signalled, so index 1 is the lowest ready one. Only that event is reset, which
  // leaves index 2 for the second call and nothing for the third.
  EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_TIMEOUT);
}

TEST_F(SyncObjectsTest, WaitForAllTakesEverythingOrNothing) {
  Handles hs;
  HANDLE e = hs.Add(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  HANDLE s = hs.Add(CreateSemaphoreW(nullptr, 1, 1, nullptr));
  HANDLE closed = hs.Add(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HANDLE three[3] = {e, s, closed};
  // The third event is never set, so the wait fails although the other two objects are ready.
  EXPECT_EQ(WaitForMultipleObjects(3, three, TRUE, 0), WAIT_TIMEOUT);
  // Nothing was taken by the failed wait.
  HANDLE two[2] = {e, s};
  EXPECT_EQ(WaitForMultipleObjects(2, two, TRUE, 0), WAIT_OBJECT_0);
  // The successful wait for all took from both objects: the event is reset and the semaphore's
  // only count is gone.
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
}

TEST_F(SyncObjectsTest, WaitsRefuseBadArguments) {
  Handles hs;
  HANDLE e = hs.Add(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  std::string path = WriteHostFile(root() + "/drive_c/f.txt", "x");
  HANDLE file = hs.Add(CreateFileW(u"C:\\f.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // Kept out of the list because it is closed here. No handle is created after that, so its value
  // cannot come to name another object before the wait uses it.
  HANDLE gone = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_TRUE(CloseHandle(gone));
  // Every entry is a valid handle, so the count alone, one above the limit, causes the refusal.
  std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, e);
  HANDLE twice[2] = {e, e};
  // The event comes first and is signalled, yet the wait must fail: the handles are all checked
  // before a ready one can satisfy the wait.
  HANDLE with_file[2] = {e, file};
  struct Case {
    const char* name;
    DWORD count;
    const HANDLE* handles;
    BOOL all;
    DWORD error;
  } cases[] = {
      {"no handles", 0, twice, FALSE, ERROR_INVALID_PARAMETER},
      {"too many handles", MAXIMUM_WAIT_OBJECTS + 1, many.data(), FALSE, ERROR_INVALID_PARAMETER},
      {"one object twice, all", 2, twice, TRUE, ERROR_INVALID_PARAMETER},
      {"closed handle", 1, &gone, FALSE, ERROR_INVALID_HANDLE},
      {"not waitable", 2, with_file, FALSE, ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.all, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // The same object twice is fine when any one will do.
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
}

TEST_F(SyncObjectsTest, SettersRefuseHandlesOfOtherKinds) {
  Handles hs;
  HANDLE e = hs.Add(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HANDLE s = hs.Add(CreateSemaphoreW(nullptr, 0, 1, nullptr));
  HANDLE m = hs.Add(CreateMutexW(nullptr, FALSE, nullptr));
  // In each of these calls the handle is open and the other arguments are valid, so only the
  // object's kind can cause the error.
  EXPECT_FALSE(SetEvent(s));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ReleaseSemaphore(m, 1, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ReleaseMutex(e));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(SyncObjectsTest, ClosingEachKindInvalidatesItsHandle) {
  // All four are made before the loop closes the first, so no closed value is given out again
  // while it is being checked.
  HANDLE handles[] = {CreateEventW(nullptr, TRUE, TRUE, nullptr), CreateSemaphoreW(nullptr, 1, 1, nullptr),
                      CreateMutexW(nullptr, FALSE, nullptr), CreateMutexW(nullptr, FALSE, u"closing-test")};
  for (HANDLE h : handles) {
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(h));
  }
  // The last handle of a named mutex gone, the name is free again.
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"closing-test"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(SyncObjectsTest, InjectedFaultsFailCreationAndWaits) {
  struct Case {
    const char* function;
    // Each call would not fail in this way without the fault. The wait on the running thread, for
    // one, would time out instead of giving WAIT_FAILED.
    std::function<bool()> fails;
  } cases[] = {
      {"CreateEventW", [] { return CreateEventW(nullptr, TRUE, TRUE, nullptr) == nullptr; }},
      {"CreateSemaphoreW", [] { return CreateSemaphoreW(nullptr, 1, 1, nullptr) == nullptr; }},
      {"CreateMutexW", [] { return CreateMutexW(nullptr, FALSE, nullptr) == nullptr; }},
      {"WaitForSingleObject",
       [] { return WaitForSingleObject(GetCurrentThread(), 0) == WAIT_FAILED; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    ScopedFault fault(c.function, ERROR_NO_SYSTEM_RESOURCES);
    EXPECT_TRUE(c.fails());
    EXPECT_EQ(GetLastError(), ERROR_NO_SYSTEM_RESOURCES);
  }
}

TEST_F(SyncObjectsTest, VirtualTimeWaitsTimeOutAtOnceAndMoveTheClock) {
  Handles hs;
  HANDLE e = hs.Add(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HANDLE s = hs.Add(CreateSemaphoreW(nullptr, 0, 1, nullptr));
  SetVirtualTimeForTesting(true);
  // Real time, taken beside the virtual clock to show that the waits below do not sleep.
  auto real_start = std::chrono::steady_clock::now();
  std::uint64_t t0 = MonotonicMs();
  EXPECT_EQ(WaitForSingleObject(e, 30000), WAIT_TIMEOUT);
  EXPECT_EQ(MonotonicMs() - t0, 30000u);
  HANDLE both[2] = {e, s};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 1500), WAIT_TIMEOUT);
  // 30000 from the first wait plus 1500 from this one: a wait on several objects moves the clock
  // by its timeout once, not once per object.
  EXPECT_EQ(MonotonicMs() - t0, 31500u);
  // A signalled object is taken without moving the clock.
  SetEvent(e);
  EXPECT_EQ(WaitForSingleObject(e, 30000), WAIT_OBJECT_0);
  EXPECT_EQ(MonotonicMs() - t0, 31500u);
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, std::chrono::seconds(5));
}

TEST_F(SyncObjectsTest, NamedMutexIsOneObjectPerName) {
  Handles hs;
  HANDLE a = hs.Add(CreateMutexW(nullptr, TRUE, u"Local\\one-per-name"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // Asks for ownership, but an existing mutex ignores that. The depth stays at 1, so one release
  // through this handle frees the mutex and the next, through another handle, fails.
  HANDLE b = hs.Add(CreateMutexA(nullptr, TRUE, "one-per-name"));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  HANDLE c = hs.Add(OpenMutexW(SYNCHRONIZE, FALSE, u"one-per-name"));
  ASSERT_NE(c, nullptr);
  // One owner through every handle; the second creation did not take it again.
  DWORD other = 0;
  std::thread([&] { other = WaitForSingleObject(c, 0); }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(b));
  EXPECT_FALSE(ReleaseMutex(c));
  std::thread([&] {
    other = WaitForSingleObject(b, 0);
    ReleaseMutex(b);
  }).join();
  EXPECT_EQ(other, WAIT_OBJECT_0);
  // Names are case-sensitive, as on Windows.
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"ONE-PER-NAME"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Runs the probe program and returns what it printed.
std::string RunProbe(const std::string& args) {
  std::string command = std::string(MUTEX_PROBE_PATH) + " " + args;
  FILE* pipe = ::popen(command.c_str(), "r");
  // Matches no output a test expects, so a probe that could not be started shows up as a failed
  // comparison.
  if (pipe == nullptr) return "popen failed";
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  ::pclose(pipe);
  // Reading stops when the probe closes its output. Its exit status is dropped, so tests can judge
  // it only by the text.
  return out;
}

TEST_F(SyncObjectsTest, NamedMutexExcludesAcrossProcesses) {
  // Nobody has created the mutex yet, so the probe cannot open it; 2 is ERROR_FILE_NOT_FOUND.
  // Further down, 258 is WAIT_TIMEOUT and 0 is WAIT_OBJECT_0.
  EXPECT_EQ(RunProbe("wait cross-process 0"), "open 2\n");
  HANDLE m = CreateMutexW(nullptr, TRUE, u"cross-process");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(RunProbe("wait cross-process 200"), "258\n");
  ASSERT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(RunProbe("wait cross-process 2000"), "0\n");

  // The other process takes it and holds it; this one waits until the other
  // process ends.
  FILE* holder = ::popen((std::string(MUTEX_PROBE_PATH) + " take cross-process 300").c_str(), "r");
  ASSERT_NE(holder, nullptr);
  char line[64] = {};
  // Blocks until the probe has printed its line, so the mutex is already held elsewhere when the
  // zero wait below tries it.
  ASSERT_NE(std::fgets(line, sizeof line, holder), nullptr);
  EXPECT_STREQ(line, "taken\n");
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
  // The timeout is only an upper bound. The result is WAIT_OBJECT_0 and not an abandoned state,
  // although the holder was another process.
  EXPECT_EQ(WaitForSingleObject(m, 20000), WAIT_OBJECT_0);
  ::pclose(holder);
  ASSERT_TRUE(ReleaseMutex(m));
  // Closed by hand because the last probe must find the name gone, which needs this process's
  // handle closed first.
  ASSERT_TRUE(CloseHandle(m));
  EXPECT_EQ(RunProbe("wait cross-process 0"), "open 2\n");
}

}  // namespace
}  // namespace platform
