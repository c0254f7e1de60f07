// Tests of the shell's change notifications: notices of the file system and of SHChangeNotify, from this process and others.
#include "platform/shell/shell_notify.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/testing/probe_process.h"
#include "platform/win32/modules/system_modules.h"
#include "platform/win32/modules/win32.h"
#include "platform/win32/window/window.h"

namespace {

constexpr UINT kMessage = WM_USER + 7;

struct Seen {
  LONG event;
  std::u16string first, second;
};

std::u16string PathOf(LPCITEMIDLIST list) {
  if (list == nullptr) return u"";
  WCHAR path[MAX_PATH];
  return SHGetPathFromIDListW(list, path) ? std::u16string(path) : u"<virtual>";
}

std::vector<Seen>* g_seen = nullptr;
bool g_new_delivery = true;

LRESULT WINAPI Receiver(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message != kMessage) return DefWindowProcW(window, message, w, l);
  LPITEMIDLIST* lists = nullptr;
  LONG event = 0;
  if (g_new_delivery) {
    HANDLE lock = SHChangeNotification_Lock(reinterpret_cast<HANDLE>(w), static_cast<DWORD>(l), &lists, &event);
    if (lock == nullptr) return 0;
    g_seen->push_back({event, PathOf(lists[0]), PathOf(lists[1])});
    SHChangeNotification_Unlock(lock);
    EXPECT_FALSE(SHChangeNotification_Unlock(lock));  // released once
  } else {
    lists = reinterpret_cast<LPITEMIDLIST*>(w);
    g_seen->push_back({static_cast<LONG>(l), PathOf(lists[0]), PathOf(lists[1])});
  }
  return 0;
}

class ShellNotifyTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    g_seen = &seen_;
    g_new_delivery = true;
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = Receiver;
    c.lpszClassName = u"NotifyReceiver";
    RegisterClassExW(&c);
    window_ = CreateWindowExW(0, u"NotifyReceiver", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(CreateDirectoryW(u"C:\\w", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\other", nullptr));
  }
  void TearDown() override {
    DestroyWindow(window_);
    g_seen = nullptr;
    PlatformTest::TearDown();
  }
  ULONG Register(const std::u16string& folder, int sources, LONG events = SHCNE_ALLEVENTS, BOOL recursive = FALSE) {
    HRESULT hr;
    LPITEMIDLIST list = platform::shell::ListOfParsingName(folder, &hr);
    EXPECT_NE(list, nullptr);
    SHChangeNotifyEntry entry{list, recursive};
    ULONG id = SHChangeNotifyRegister(window_, sources, events, kMessage, 1, &entry);
    IMalloc* malloc = nullptr;
    SHGetMalloc(&malloc);
    malloc->Free(list);
    return id;
  }
  // Takes the window's messages until `done` holds or ten seconds passed.
  bool PumpUntil(const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Takes what arrives for a short while.
  void PumpAWhile() {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < end) {
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  bool SeenEvent(LONG event, const std::u16string& first) const {
    for (const Seen& s : seen_) {
      if (s.event == event && s.first == first) return true;
    }
    return false;
  }

  HWND window_ = nullptr;
  std::vector<Seen> seen_;
};

TEST_F(ShellNotifyTest, ChangesOfAnotherProcessArriveAsNotices) {
  for (bool new_delivery : {true, false}) {
    SCOPED_TRACE(new_delivery ? "new delivery" : "message arguments");
    g_new_delivery = new_delivery;
    seen_.clear();
    ULONG id = Register(u"C:\\w", SHCNRF_InterruptLevel | SHCNRF_ShellLevel | (new_delivery ? SHCNRF_NewDelivery : 0));
    ASSERT_NE(id, 0u);
    platform::testing::ProbeProcess other(OBJECT_PROBE_PATH);
    EXPECT_EQ(other.Ask("open-file f C:\\w\\f.txt 40000000 0 1"), "ok 0");
    EXPECT_EQ(other.Ask("close f"), "ok 0");
    EXPECT_EQ(other.Ask("mkdir C:\\w\\d"), "ok 0");
    EXPECT_EQ(other.Ask("move C:\\w\\f.txt C:\\w\\g.txt"), "ok 0");
    EXPECT_EQ(other.Ask("move C:\\w\\g.txt C:\\other\\g.txt"), "ok 0");
    EXPECT_EQ(other.Ask("mkdir C:\\other\\elsewhere"), "ok 0");
    EXPECT_EQ(other.Ask("rmdir C:\\w\\d"), "ok 0");
    EXPECT_TRUE(PumpUntil([&] { return SeenEvent(SHCNE_RMDIR, u"C:\\w\\d"); }));
    EXPECT_TRUE(SeenEvent(SHCNE_CREATE, u"C:\\w\\f.txt"));
    EXPECT_TRUE(SeenEvent(SHCNE_MKDIR, u"C:\\w\\d"));
    bool renamed = false;
    for (const Seen& s : seen_) {
      renamed = renamed || (s.event == SHCNE_RENAMEITEM && s.first == u"C:\\w\\f.txt" && s.second == u"C:\\w\\g.txt");
    }
    EXPECT_TRUE(renamed);
    // Moved out of the folder: gone from it.
    EXPECT_TRUE(SeenEvent(SHCNE_DELETE, u"C:\\w\\g.txt"));
    for (const Seen& s : seen_) EXPECT_EQ(s.first.rfind(u"C:\\w\\", 0), 0u) << platform::ToUtf8(s.first);

    // Once deregistered, nothing more comes.
    ASSERT_TRUE(SHChangeNotifyDeregister(id));
    EXPECT_FALSE(SHChangeNotifyDeregister(id));
    std::size_t before = seen_.size();
    EXPECT_EQ(other.Ask("mkdir C:\\w\\late"), "ok 0");
    PumpAWhile();
    EXPECT_EQ(seen_.size(), before);
    EXPECT_EQ(other.Ask("rmdir C:\\w\\late"), "ok 0");
    EXPECT_EQ(other.Ask("delete C:\\other\\g.txt"), "ok 0");
    EXPECT_EQ(other.Ask("rmdir C:\\other\\elsewhere"), "ok 0");
    EXPECT_EQ(other.Finish(), 0);
  }
  EXPECT_EQ(platform::shell::NotifyRegistrationsForTesting(), 0u);
}

TEST_F(ShellNotifyTest, NoticesOfShChangeNotifyReachTheFoldersTheyConcern) {
  ULONG shell = Register(u"C:\\w", SHCNRF_ShellLevel | SHCNRF_NewDelivery);
  ULONG below = Register(u"C:\\", SHCNRF_ShellLevel | SHCNRF_NewDelivery, SHCNE_ALLEVENTS, TRUE);
  ULONG deletes = Register(u"C:\\w", SHCNRF_ShellLevel | SHCNRF_NewDelivery, SHCNE_DELETE);
  ULONG files = Register(u"C:\\w", SHCNRF_InterruptLevel | SHCNRF_NewDelivery);
  ASSERT_NE(shell * below * deletes * files, 0u);
  // A path that no longer exists still names its entry.
  SHChangeNotify(SHCNE_DELETE, SHCNF_PATHW | SHCNF_FLUSH, u"C:\\w\\gone.txt", nullptr);
  // Delivered at once with SHCNF_FLUSH: to the folder, the recursive one
  // above it and the one asking for deletions; not at the file-system level.
  EXPECT_EQ(seen_.size(), 3u);
  for (const Seen& s : seen_) {
    EXPECT_EQ(s.event, SHCNE_DELETE);
    EXPECT_EQ(s.first, u"C:\\w\\gone.txt");
  }
  seen_.clear();
  SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHW, u"C:\\w", nullptr);
  SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHA, "C:\\other", nullptr);
  EXPECT_TRUE(PumpUntil([&] { return seen_.size() >= 3; }));
  PumpAWhile();
  // C:\w for itself and the recursive one; C:\other for the recursive one only.
  EXPECT_EQ(seen_.size(), 3u);

  // Another process's notices arrive through the system root.
  seen_.clear();
  platform::testing::ProbeProcess other(SHELL_PROBE_PATH);
  EXPECT_EQ(other.Ask("notify 2 C:\\w\\new.txt"), "ok 0");
  EXPECT_TRUE(PumpUntil([&] { return seen_.size() >= 2; }));
  EXPECT_TRUE(SeenEvent(SHCNE_CREATE, u"C:\\w\\new.txt"));
  EXPECT_EQ(other.Finish(), 0);
  for (ULONG id : {shell, below, deletes, files}) EXPECT_TRUE(SHChangeNotifyDeregister(id));
}

TEST_F(ShellNotifyTest, RegistrationsNeedAWindowAndAFolderOfTheNamespace) {
  ULONG a = Register(u"C:\\w", SHCNRF_ShellLevel), b = Register(u"C:\\w", SHCNRF_ShellLevel);
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(SHChangeNotifyDeregister(a));
  EXPECT_TRUE(SHChangeNotifyDeregister(b));
  SHChangeNotifyEntry none{nullptr, FALSE};
  EXPECT_EQ(SHChangeNotifyRegister(window_, SHCNRF_ShellLevel, SHCNE_ALLEVENTS, kMessage, 1, &none), 0u);
  BYTE foreign[] = {5, 0, 0x77, 1, 2, 0, 0};
  SHChangeNotifyEntry odd{reinterpret_cast<LPCITEMIDLIST>(foreign), FALSE};
  EXPECT_EQ(SHChangeNotifyRegister(window_, SHCNRF_ShellLevel, SHCNE_ALLEVENTS, kMessage, 1, &odd), 0u);
  EXPECT_EQ(SHChangeNotifyRegister(nullptr, SHCNRF_ShellLevel, SHCNE_ALLEVENTS, kMessage, 1, &none), 0u);
  // shell32 exports the calls by number too.
  HMODULE shell32 = GetModuleHandleA("shell32");
  EXPECT_EQ(GetProcAddress(shell32, reinterpret_cast<LPCSTR>(2)), reinterpret_cast<FARPROC>(&SHChangeNotifyRegister));
  EXPECT_EQ(GetProcAddress(shell32, reinterpret_cast<LPCSTR>(4)), reinterpret_cast<FARPROC>(&SHChangeNotifyDeregister));
  EXPECT_EQ(GetProcAddress(shell32, reinterpret_cast<LPCSTR>(3)), nullptr);
}

}  // namespace
