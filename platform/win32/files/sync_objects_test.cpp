// Events, semaphores, mutexes and the wait functions, on one thread and
// across processes.
#include "platform/win32/kernel/sync_objects.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/testing/probe_process.h"
#include "platform/win32/files/file.h"
#include "platform/win32/kernel/shared_object_space.h"
#include "platform/win32/kernel/thread.h"
#include "platform/win32/kernel/waitable.h"

namespace platform {
namespace {

// Checks kernel objects by calling them through handles and comparing both the result and the last
// error. A wait of 0 milliseconds serves as the probe of an object's state, but it also takes what
// it finds: an auto-reset signal, a semaphore count or a mutex. The order of the waits is
// therefore part of each test. The later tests add probe processes that are driven one command at
// a time, and before they signal or kill anything they wait until the other side is known to be
// blocked.
class SyncObjectsTest : public testing::PlatformTest {};

// Closes the handles a test made, whatever it asserts.
struct Handles {
  std::vector<HANDLE> list;
  // Hands the handle back so that a creation can be wrapped in the call. Tests read GetLastError
  // right after it, so nothing here may set the last error.
  HANDLE Add(HANDLE h) {
    list.push_back(h);
    return h;
  }
  ~Handles() {
    for (HANDLE h : list) CloseHandle(h);
  }
};

TEST_F(SyncObjectsTest, EventsResetAsTheirKindSays) {
  struct Case {
    const char* name;
    BOOL manual;
    BOOL initial;
    // Results of two waits in a row on the new event. A manual-reset event passes both, an
    // auto-reset event gives its signal to the first.
    DWORD first, second;
  } cases[] = {
      {"manual, signalled", TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
      {"auto, signalled", FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
      {"manual, not signalled", TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {"auto, not signalled", FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handles hs;
    HANDLE e = hs.Add(CreateEventW(nullptr, c.manual, c.initial, nullptr));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), c.first);
    EXPECT_EQ(WaitForSingleObject(e, 0), c.second);
    ASSERT_TRUE(SetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    // For an auto-reset event the wait above has already taken the signal, so this also shows that
    // resetting an unsignalled event succeeds.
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
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // The second creation opens the first event, keeping its manual reset.
  HANDLE opened = hs.Add(CreateEventA(nullptr, FALSE, TRUE, "Global\\name"));
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // The second creation asked for a signalled event. The timeout shows that its arguments were
  // ignored.
  EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(opened));
  EXPECT_EQ(WaitForSingleObject(named, 0), WAIT_OBJECT_0);
  // A second successful wait proves the event is still manual-reset, although it was opened by a
  // call that asked for auto-reset.
  EXPECT_EQ(WaitForSingleObject(named, 0), WAIT_OBJECT_0);
  // "Local\" is the bare name's namespace; "Global\" is another name.
  HANDLE local = hs.Add(CreateEventW(nullptr, TRUE, FALSE, u"Local\\other"));
  HANDLE bare = hs.Add(CreateEventW(nullptr, TRUE, FALSE, u"other"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(SetEvent(local));
  EXPECT_EQ(WaitForSingleObject(bare, 0), WAIT_OBJECT_0);
  // The bare name is not the "Global\name" made above, so this is a new, unsignalled event. It
  // also takes the bare name for the checks of other kinds below.
  HANDLE unrelated = hs.Add(CreateEventW(nullptr, TRUE, FALSE, u"name"));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(unrelated, 0), WAIT_TIMEOUT);
  // One namespace for every kind: the name is taken.
  EXPECT_EQ(CreateSemaphoreA(nullptr, 0, 1, "name"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"name"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // A backslash may follow a namespace prefix, and "a" is not one.
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, u"a\\b"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(SyncObjectsTest, SemaphoreCountsAndRefusesPostsBeyondItsMaximum) {
  Handles hs;
  HANDLE s = hs.Add(CreateSemaphoreW(nullptr, 2, 3, nullptr));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  // A value the call cannot produce, so it shows whether the previous count was written. The
  // refused release further down must leave it alone.
  LONG previous = -1;
  ASSERT_TRUE(ReleaseSemaphore(s, 3, &previous));
  EXPECT_EQ(previous, 0);
  previous = -1;
  EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_EQ(previous, -1);
  EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The count is exactly 3: the two refused releases added nothing, not even in part.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);

  struct Bad {
    // The maximum must be above zero and the initial count between zero and the maximum.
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
  DWORD other_wait = 0, other_release_error = 0;
  BOOL other_release = TRUE;
  // Uses the same handle from another thread: ownership belongs to the thread, not to the handle.
  // Joining at once makes the captured results ready to read.
  std::thread([&] {
    other_wait = WaitForSingleObject(m, 0);
    other_release = ReleaseMutex(m);
    other_release_error = GetLastError();
  }).join();
  EXPECT_EQ(other_wait, WAIT_TIMEOUT);
  EXPECT_FALSE(other_release);
  EXPECT_EQ(other_release_error, ERROR_NOT_OWNER);
  // Two releases match the two acquisitions, one from the creation and one from the wait. The
  // third finds no owner.
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  std::thread([&] {
    other_wait = WaitForSingleObject(m, 0);
    // Without this release the thread would end as the owner and leave the mutex abandoned.
    ReleaseMutex(m);
  }).join();
  EXPECT_EQ(other_wait, WAIT_OBJECT_0);
}

// Events 1 and 2 start signalled and reset themselves. The first wait takes only event 1, the
// second then finds event 2, and the third finds nothing.
TEST_F(SyncObjectsTest, WaitForAnyGivesTheLowestReadyIndex) {
  Handles hs;
  HANDLE h[3] = {hs.Add(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
                 hs.Add(CreateEventW(nullptr, FALSE, TRUE, nullptr)),
                 hs.Add(CreateEventW(nullptr, FALSE, TRUE, nullptr))};
  EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_TIMEOUT);
}

TEST_F(SyncObjectsTest, WaitForAllTakesEverythingOrNothing) {
  Handles hs;
  HANDLE e = hs.Add(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  HANDLE s = hs.Add(CreateSemaphoreW(nullptr, 1, 1, nullptr));
  // Never signalled, so it alone holds up the wait for all three.
  HANDLE closed = hs.Add(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HANDLE three[3] = {e, s, closed};
  EXPECT_EQ(WaitForMultipleObjects(3, three, TRUE, 0), WAIT_TIMEOUT);
  // Nothing was taken by the failed wait.
  HANDLE two[2] = {e, s};
  EXPECT_EQ(WaitForMultipleObjects(2, two, TRUE, 0), WAIT_OBJECT_0);
  // Both objects were used up by the successful wait: the event has reset and the semaphore is at
  // 0.
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
}

TEST_F(SyncObjectsTest, WaitsRefuseBadArguments) {
  Handles hs;
  HANDLE e = hs.Add(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  std::string path = WriteHostFile(root() + "/drive_c/f.txt", "x");
  // A valid, open handle, so its refusal below is due to its kind and not to its state.
  HANDLE file = hs.Add(CreateFileW(u"C:\\f.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // Closed on purpose and kept out of the list, which would close it again. No other handle is
  // opened afterwards, so its value cannot come to name a live object.
  HANDLE gone = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_TRUE(CloseHandle(gone));
  // One handle more than a wait may take, each of them valid, so that the number is the only thing
  // wrong.
  std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, e);
  HANDLE twice[2] = {e, e};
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

// The handles are live and each call would succeed on its own kind, so the error comes from the
// check of the kind.
TEST_F(SyncObjectsTest, SettersRefuseHandlesOfOtherKinds) {
  Handles hs;
  HANDLE e = hs.Add(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HANDLE s = hs.Add(CreateSemaphoreW(nullptr, 0, 1, nullptr));
  HANDLE m = hs.Add(CreateMutexW(nullptr, FALSE, nullptr));
  EXPECT_FALSE(SetEvent(s));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ReleaseSemaphore(m, 1, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ReleaseMutex(e));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(SyncObjectsTest, ClosingEachKindInvalidatesItsHandle) {
  // Not put in the closing list, since the loop closes them itself and checks that a second close
  // fails.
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
  // The calls are ones that succeed without a fault. A wait on the running thread itself would
  // time out, so WAIT_FAILED can only come from the injected error.
  struct Case {
    const char* function;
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
    // Lasts for one turn of the loop, so each case runs with just its own function failing.
    ScopedFault fault(c.function, ERROR_NO_SYSTEM_RESOURCES);
    EXPECT_TRUE(c.fails());
    EXPECT_EQ(GetLastError(), ERROR_NO_SYSTEM_RESOURCES);
  }
}

TEST_F(SyncObjectsTest, VirtualTimeWaitsTimeOutAtOnceAndMoveTheClock) {
  Handles hs;
  HANDLE e = hs.Add(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HANDLE s = hs.Add(CreateSemaphoreW(nullptr, 0, 1, nullptr));
  // From here a wait that would block moves the clock forward by its timeout instead of sleeping.
  SetVirtualTimeForTesting(true);
  auto real_start = std::chrono::steady_clock::now();
  std::uint64_t t0 = MonotonicMs();
  EXPECT_EQ(WaitForSingleObject(e, 30000), WAIT_TIMEOUT);
  EXPECT_EQ(MonotonicMs() - t0, 30000u);
  HANDLE both[2] = {e, s};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 1500), WAIT_TIMEOUT);
  // The two timeouts add up: 30000 + 1500.
  EXPECT_EQ(MonotonicMs() - t0, 31500u);
  // A signalled object is taken without moving the clock.
  SetEvent(e);
  EXPECT_EQ(WaitForSingleObject(e, 30000), WAIT_OBJECT_0);
  EXPECT_EQ(MonotonicMs() - t0, 31500u);
  // The waits above cover more than 31 seconds of virtual time, so a real elapsed time below 5
  // shows that none of them slept.
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, std::chrono::seconds(5));
}

TEST_F(SyncObjectsTest, NamedMutexIsOneObjectPerName) {
  Handles hs;
  HANDLE a = hs.Add(CreateMutexW(nullptr, TRUE, u"Local\\one-per-name"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // Asks for ownership, but the mutex exists already, so the request has no effect and the depth
  // stays 1.
  HANDLE b = hs.Add(CreateMutexA(nullptr, TRUE, "one-per-name"));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  HANDLE c = hs.Add(OpenMutexW(SYNCHRONIZE, FALSE, u"one-per-name"));
  ASSERT_NE(c, nullptr);
  // One owner through every handle; the second creation did not take it again.
  DWORD other = 0;
  std::thread([&] { other = WaitForSingleObject(c, 0); }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT);
  // One release through the second handle frees the mutex taken through the first. The next
  // release, through the third, fails because nothing is left to release.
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

// The other processes of these tests: object probes under this test's
// system root.
class SharedObjectsTest : public SyncObjectsTest {
 protected:
  // Starts a new process at each call. The strings in `environment` are settings of the form
  // NAME=VALUE, such as the session a probe belongs to.
  static std::unique_ptr<testing::ProbeProcess> Probe(std::vector<std::string> environment = {}) {
    return std::make_unique<testing::ProbeProcess>(OBJECT_PROBE_PATH, environment);
  }
  // Until `count` waits of other processes are blocked in the namespace.
  static void AwaitSharedWaiters(std::uint32_t count) {
    while (SharedWaitersForTesting() < count) std::this_thread::yield();
  }
  // `before` must be read before the waiting thread is started; read later, it could already
  // include that thread's wait, and this loop would not end.
  static void AwaitBlockedHere(const char* function, std::uint64_t before) {
    while (BlockedCallCountForTesting(function) <= before) std::this_thread::yield();
  }
};

TEST_F(SharedObjectsTest, NamedObjectsAreOneObjectAcrossProcesses) {
  auto other = Probe();
  Handles hs;
  // An event made there is opened here, keeping its kind and state.
  ASSERT_EQ(other->Ask("create-event ev 1 0"), "ok 0");
  // Asks for an auto-reset, signalled event and gets the probe's manual-reset, unsignalled one.
  HANDLE ev = hs.Add(CreateEventW(nullptr, FALSE, TRUE, u"ev"));
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
  EXPECT_EQ(other->Ask("set ev"), "ok 0");
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);  // manual reset, as made there
  ASSERT_TRUE(ResetEvent(ev));
  // 258 is WAIT_TIMEOUT: the reset made here is seen there.
  EXPECT_EQ(other->Ask("wait ev 0"), "ok 258");

  // A semaphore's count is one count for both.
  HANDLE sem = hs.Add(CreateSemaphoreW(nullptr, 1, 2, u"Global\\sem"));
  ASSERT_NE(sem, nullptr);
  EXPECT_EQ(other->Ask("open-semaphore Global\\sem"), "ok 0");
  EXPECT_EQ(other->Ask("wait Global\\sem 0"), "ok 0");
  EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);
  LONG previous = -1;
  // The probe took the single count, so the previous count is 0 and this brings it to the maximum
  // of 2. One more release from the probe must then fail.
  ASSERT_TRUE(ReleaseSemaphore(sem, 2, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_EQ(other->Ask("release-semaphore Global\\sem 1"), "fail 298");  // ERROR_TOO_MANY_POSTS
  EXPECT_EQ(other->Ask("wait Global\\sem 0"), "ok 0");

  // Names are taken by kind across processes too; unknown ones are not found.
  EXPECT_EQ(other->Ask("open-mutex ev"), "fail 6");
  EXPECT_EQ(other->Ask("create-mutex Global\\sem 0"), "fail 6");
  EXPECT_EQ(other->Ask("open-event nothing"), "fail 2");
}

TEST_F(SharedObjectsTest, GlobalNamesCrossSessionsAndLocalNamesDoNot) {
  // One probe runs in session 0 and one in session 2, both different from the session of this
  // process.
  auto service = Probe({"PLATFORM_SESSION=0"});
  auto other_user = Probe({"PLATFORM_SESSION=2"});
  Handles hs;
  // "Global\" is one namespace for every session; in session 0 (services)
  // it is also what local names mean.
  ASSERT_EQ(service->Ask("create-event Local\\status 1 1"), "ok 0");
  HANDLE status = hs.Add(OpenEventW(SYNCHRONIZE, FALSE, u"Global\\status"));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(WaitForSingleObject(status, 0), WAIT_OBJECT_0);
  EXPECT_EQ(other_user->Ask("open-event Global\\status"), "ok 0");
  // A local name of this session is not seen from another.
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"status"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The success code, not ERROR_ALREADY_EXISTS, shows that this is a new object beside the global
  // one of the same name.
  HANDLE mine = hs.Add(CreateEventW(nullptr, TRUE, FALSE, u"Local\\status"));
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(other_user->Ask("open-event status"), "fail 2");
  // The value after "ok" is the last error of the creation, so 0 means a separate event was made
  // although this session has its own "status".
  EXPECT_EQ(other_user->Ask("create-event status 1 0"), "ok 0");
}

TEST_F(SharedObjectsTest, AnObjectLivesWhileSomeProcessHoldsIt) {
  auto maker = Probe();
  ASSERT_EQ(maker->Ask("create-event kept 1 1"), "ok 0");
  // Kept out of a closing list because the test itself closes it midway, to see what the name does
  // afterwards.
  HANDLE kept = OpenEventW(SYNCHRONIZE, FALSE, u"kept");
  ASSERT_NE(kept, nullptr);
  maker->Kill();
  // Still the same event, state and all, through this process's handle.
  EXPECT_EQ(WaitForSingleObject(kept, 0), WAIT_OBJECT_0);
  auto second = Probe();
  // A second process opens the event before this one lets go, so the object passes from holder to
  // holder after its maker has died.
  EXPECT_EQ(second->Ask("open-event kept"), "ok 0");
  ASSERT_TRUE(CloseHandle(kept));
  EXPECT_EQ(second->Ask("close kept"), "ok 0");
  // With the last handle gone the name is free: a new event, in its own state.
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"kept"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // A process killed while it holds the only handle takes the object along.
  ASSERT_EQ(second->Ask("create-mutex only 1"), "ok 0");
  second->Kill();
  HANDLE fresh = CreateMutexW(nullptr, FALSE, u"only");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // WAIT_OBJECT_0 and not WAIT_ABANDONED: the killed owner's mutex is gone, and this one has no
  // history.
  EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_OBJECT_0);
  ReleaseMutex(fresh);
  CloseHandle(fresh);
}

TEST_F(SharedObjectsTest, AMutexOfAKilledOwnerIsAbandonedToTheNextWaiter) {
  auto owner = Probe();
  auto waiter = Probe();
  ASSERT_EQ(owner->Ask("create-mutex m 1"), "ok 0");
  // Asking for ownership of an existing mutex gives a handle but not the mutex.
  HANDLE m = CreateMutexW(nullptr, TRUE, u"m");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);  // the creator there owns it
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);

  // The waiter blocks in its own process; the owner dies mid-way.
  ASSERT_EQ(waiter->Ask("open-mutex m"), "ok 0");
  // Read before the command is sent, so that the probe's wait is the one that raises the count.
  const std::uint32_t waiting = SharedWaitersForTesting();
  // Sent without waiting for the answer, which comes only when the wait ends. 4294967295 is
  // INFINITE.
  waiter->Send("wait m 4294967295");
  // The owner may be killed only once the waiter is blocked. Otherwise the waiter could find the
  // mutex already abandoned and the test would not show that a blocked wait is woken.
  AwaitSharedWaiters(waiting + 1);
  owner->Kill();
  EXPECT_EQ(waiter->ReadAnswer(), "ok 128");  // WAIT_ABANDONED
  // The waiter was told of the abandonment but still became the owner.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);

  // Then this process waits, and the new owner is killed too.
  std::uint64_t blocked = BlockedCallCountForTesting("WaitForSingleObject");
  DWORD result = 0;
  std::thread wait([&] { result = WaitForSingleObject(m, INFINITE); });
  AwaitBlockedHere("WaitForSingleObject", blocked);
  waiter->Kill();
  wait.join();
  EXPECT_EQ(result, WAIT_ABANDONED);

  // That waiting thread has ended owning it: abandoned once more, then plain.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED);
  ASSERT_TRUE(ReleaseMutex(m));
  auto last = Probe();
  ASSERT_EQ(last->Ask("open-mutex m"), "ok 0");
  // 0 rather than 128: once an owner has released the mutex in order, the abandonment is no longer
  // reported.
  EXPECT_EQ(last->Ask("wait m 0"), "ok 0");
  EXPECT_EQ(last->Ask("release-mutex m"), "ok 0");
  CloseHandle(m);
}

TEST_F(SharedObjectsTest, AMutexHeldAtAnOrdinaryExitIsAbandonedAndAReleasedOneIsNot) {
  auto holder = Probe();
  ASSERT_EQ(holder->Ask("create-mutex exit-owned 1"), "ok 0");
  HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, u"exit-owned");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
  // Sent without reading an answer, because the probe ends before it could write one.
  holder->Send("exit 0");
  EXPECT_EQ(holder->Finish(), 0);
  // Abandonment does not need a kill; ending the process while it owns the mutex is enough.
  EXPECT_EQ(WaitForSingleObject(m, 60000), WAIT_ABANDONED);
  ASSERT_TRUE(ReleaseMutex(m));

  auto polite = Probe();
  ASSERT_EQ(polite->Ask("open-mutex exit-owned"), "ok 0");
  ASSERT_EQ(polite->Ask("wait exit-owned 0"), "ok 0");
  ASSERT_EQ(polite->Ask("release-mutex exit-owned"), "ok 0");
  // Killed after it has released the mutex, so the way a process ends makes no difference once it
  // owns nothing.
  polite->Kill();
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  ReleaseMutex(m);
  CloseHandle(m);
}

TEST_F(SharedObjectsTest, ASignalWakesWaitersOfEveryProcessAndAWaitForAnyAcrossThem) {
  auto first = Probe();
  auto second = Probe();
  HANDLE gate = CreateSemaphoreW(nullptr, 0, 10, u"gate");
  ASSERT_NE(gate, nullptr);
  ASSERT_EQ(first->Ask("open-semaphore gate"), "ok 0");
  ASSERT_EQ(second->Ask("open-semaphore gate"), "ok 0");
  const std::uint32_t waiting = SharedWaitersForTesting();
  first->Send("wait gate 4294967295");
  second->Send("wait gate 4294967295");
  // Both probes must be blocked before the release, so that one call has to wake two processes.
  AwaitSharedWaiters(waiting + 2);
  ASSERT_TRUE(ReleaseSemaphore(gate, 2, nullptr));
  EXPECT_EQ(first->ReadAnswer(), "ok 0");
  EXPECT_EQ(second->ReadAnswer(), "ok 0");
  // The release of 2 was used up by the two probes, one count each.
  EXPECT_EQ(WaitForSingleObject(gate, 0), WAIT_TIMEOUT);

  // A wait for any of a local event and a shared one wakes on the shared one.
  HANDLE local = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_EQ(first->Ask("create-event bell 0 0"), "ok 0");
  HANDLE bell = OpenEventW(SYNCHRONIZE, FALSE, u"bell");
  ASSERT_NE(bell, nullptr);
  HANDLE both[2] = {local, bell};
  // Read before the thread starts, for the same reason as in the mutex test: the wait must be seen
  // to block before the bell is set.
  std::uint64_t blocked = BlockedCallCountForTesting("WaitForMultipleObjects");
  DWORD result = 0;
  std::thread wait([&] { result = WaitForMultipleObjects(2, both, FALSE, INFINITE); });
  AwaitBlockedHere("WaitForMultipleObjects", blocked);
  EXPECT_EQ(first->Ask("set bell"), "ok 0");
  wait.join();
  // Index 1 is the shared event. Being auto-reset, it is unsignalled again, so the second wait
  // below really blocks.
  EXPECT_EQ(result, WAIT_OBJECT_0 + 1);
  // And on the local one, set in this process.
  blocked = BlockedCallCountForTesting("WaitForMultipleObjects");
  // The join above has ended the first wait, so the same two handles and the same result variable
  // can be used again.
  std::thread again([&] { result = WaitForMultipleObjects(2, both, FALSE, INFINITE); });
  AwaitBlockedHere("WaitForMultipleObjects", blocked);
  SetEvent(local);
  again.join();
  // Index 0 is the event without a name, set by a thread of this process while the wait also
  // covered a shared object.
  EXPECT_EQ(result, WAIT_OBJECT_0);
  for (HANDLE h : {gate, local, bell}) CloseHandle(h);
}

}  // namespace
}  // namespace platform
