// Tests of the delay-load routine: binding on first use, the hooks, the
// failures and unloading by name, over the probe library.
#include "platform/win32/modules/delay_load.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/modules/module.h"

namespace platform {
namespace {

using Add = int (*)(int, int);
using Started = int (*)();

// The probe library under the system folder, so that its bare name loads.
class DelayLoadTest : public testing::PlatformTest {
 protected:
  // The exact LoadLibraryA counts some tests expect rely on the reset at the end, which comes
  // after the probe is in place.
  void SetUp() override {
    PlatformTest::SetUp();
    std::filesystem::create_directories(root() + "/drive_c/Windows/system32");
    std::filesystem::copy_file(LIBRARY_PROBE_PATH, root() + "/drive_c/Windows/system32/DelayProbe.dll");
    ClearFaultsForTesting();
  }
  // The hooks are process-wide, so they are cleared for the next test. The unload must come before
  // the fixture goes, as the unload list points at probe_; where nothing is bound it just answers
  // FALSE.
  void TearDown() override {
    pfnDliNotifyHook2 = nullptr;
    pfnDliFailureHook2 = nullptr;
    FUnloadDelayLoadedDLL2("DelayProbe.dll");
    PlatformTest::TearDown();
  }

  // One descriptor per test: slots for ProbeAdd, ProbeStarted, a function the
  // probe lacks and an ordinal.
  std::atomic<HMODULE> module_{nullptr};
  std::atomic<FARPROC> slots_[4];
  // The last entry imports by ordinal; the test that uses it sets the number.
  DelayLoadProc names_[4] = {{TRUE, {"ProbeAdd"}}, {TRUE, {"ProbeStarted"}}, {TRUE, {"NotThere"}}, {FALSE, {}}};
  DelayLoadDescriptor probe_{"DelayProbe.dll", &module_, slots_, names_, 4, TRUE};

  int CallAdd() { return DelayLoadImport<Add>(probe_, 0)(40, 2); }
};

// What the hooks saw, in order.
struct Seen {
  unsigned code;
  DWORD last_error;
  bool had_module;
};
std::vector<Seen> g_seen;
// Answering null lets the routine go on as if no hook were set, so recording does not change the
// outcome.
FARPROC WINAPI Record(unsigned code, DelayLoadInfo* info) {
  g_seen.push_back({code, info->dwLastError, info->hmodCur != nullptr});
  return nullptr;
}

// Three calls through two slots must cause a single LoadLibraryA: the second slot finds the handle
// already kept in module_, and the repeated ProbeAdd goes straight through its filled slot.
TEST_F(DelayLoadTest, BindsOnTheFirstCallAndLoadsTheLibraryOnceForAllItsSlots) {
  EXPECT_EQ(module_.load(), nullptr);
  EXPECT_EQ(CallAdd(), 42);
  ASSERT_NE(module_.load(), nullptr);
  EXPECT_NE(slots_[0].load(), nullptr);
  EXPECT_EQ(slots_[1].load(), nullptr) << "only the slot called is bound";
  EXPECT_EQ(DelayLoadImport<Started>(probe_, 1)(), 42);
  EXPECT_EQ(CallAdd(), 42);
  EXPECT_EQ(FaultCallCountForTesting("LoadLibraryA"), 1u);
}

TEST_F(DelayLoadTest, TheNotificationHookSeesEachStepInOrder) {
  g_seen.clear();
  pfnDliNotifyHook2 = &Record;
  CallAdd();
  DelayLoadImport<Started>(probe_, 1);
  CallAdd();  // bound: no notification
  // The first binding sends four notifications. The second sends three, without the pre-load one,
  // because the library is already bound; the third call sends none, which makes seven.
  const std::vector<unsigned> expected = {dliStartProcessing, dliNotePreLoadLibrary, dliNotePreGetProcAddress,
                                          dliNoteEndProcessing, dliStartProcessing, dliNotePreGetProcAddress,
                                          dliNoteEndProcessing};
  // An assertion, since the indexed checks below would read past the end of a shorter record.
  ASSERT_EQ(g_seen.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(g_seen[i].code, expected[i]);
  }
  // The module is not yet known at the pre-load step and is known by the time of the look-up.
  EXPECT_FALSE(g_seen[1].had_module);
  EXPECT_TRUE(g_seen[2].had_module);
}

HMODULE g_loaded_by_hook = nullptr;
// Supplies a module at the pre-load step alone; null elsewhere leaves the function look-up to the
// routine, which then searches this module.
FARPROC WINAPI LoadElsewhere(unsigned code, DelayLoadInfo*) {
  if (code != dliNotePreLoadLibrary) return nullptr;
  g_loaded_by_hook = LoadLibraryW(HostToWindowsPath(LIBRARY_PROBE_PATH).c_str());
  return reinterpret_cast<FARPROC>(g_loaded_by_hook);
}

TEST_F(DelayLoadTest, ALibraryTheNotificationHookLoadsIsTheOneBound) {
  // With the file gone from the system folder, the bare name cannot load, so a working call proves
  // that the hook's module was used.
  std::filesystem::remove(root() + "/drive_c/Windows/system32/DelayProbe.dll");
  pfnDliNotifyHook2 = &LoadElsewhere;
  EXPECT_EQ(CallAdd(), 42);
  EXPECT_EQ(module_.load(), g_loaded_by_hook);
  // The hook loads through LoadLibraryW, so a count of zero shows that the routine skipped its own
  // load.
  EXPECT_EQ(FaultCallCountForTesting("LoadLibraryA"), 0u);
}

TEST_F(DelayLoadTest, AFailureNoHookRepairsLeavesAsAnExceptionWithTheRecord) {
  std::filesystem::remove(root() + "/drive_c/Windows/system32/DelayProbe.dll");
  try {
    CallAdd();
    FAIL() << "no exception";
  } catch (const DelayLoadException& e) {
    EXPECT_EQ(e.code(), ERROR_MOD_NOT_FOUND);
    EXPECT_STREQ(e.info().szDll, "DelayProbe.dll");
    // The record carries the error of the failed load itself, taken before the failure hook is
    // consulted.
    EXPECT_EQ(e.info().dwLastError, ERROR_MOD_NOT_FOUND);
  }
  // A failed load leaves handle and slot null, so a later call would try again from the start.
  EXPECT_EQ(module_.load(), nullptr);
  EXPECT_EQ(slots_[0].load(), nullptr);
}

TEST_F(DelayLoadTest, AMissingFunctionByNameOrByOrdinalFailsTheLookUp) {
  names_[3].dwOrdinal = 7;
  // Slot 2 asks for a name the probe lacks, slot 3 for ordinal 7; both must fail at the look-up,
  // after the library has loaded.
  for (DWORD slot : {2u, 3u}) {
    SCOPED_TRACE(slot);
    try {
      DelayLoadImport<Started>(probe_, slot);
      FAIL() << "no exception";
    } catch (const DelayLoadException& e) {
      EXPECT_EQ(e.code(), ERROR_PROC_NOT_FOUND);
      EXPECT_EQ(e.info().dwLastError, ERROR_PROC_NOT_FOUND);
      EXPECT_EQ(e.info().dlp.fImportByName, slot == 2 ? TRUE : FALSE);
      EXPECT_NE(e.info().hmodCur, nullptr);
    }
    EXPECT_EQ(slots_[slot].load(), nullptr);
  }
  EXPECT_NE(module_.load(), nullptr) << "the library itself stays bound";
}

TEST_F(DelayLoadTest, TheFailureHookHearsEachFailureAndMayRepairIt) {
  std::filesystem::remove(root() + "/drive_c/Windows/system32/DelayProbe.dll");
  g_seen.clear();
  // The hook repairs both kinds of failure: a failed load gets the probe from its build path, a
  // failed look-up gets a small function that returns 7.
  pfnDliFailureHook2 = [](unsigned code, DelayLoadInfo* info) -> FARPROC {
    g_seen.push_back({code, info->dwLastError, info->hmodCur != nullptr});
    if (code == dliFailLoadLib) return reinterpret_cast<FARPROC>(LoadLibraryW(HostToWindowsPath(LIBRARY_PROBE_PATH).c_str()));
    // The unary plus turns the lambda into a plain function pointer, which reinterpret_cast can
    // convert.
    return reinterpret_cast<FARPROC>(+[]() { return 7; });
  };
  // Only the load fails here, as ProbeAdd is then found in the repaired module. The next line
  // fails only in the look-up, so two records are expected in all.
  EXPECT_EQ(CallAdd(), 42);
  EXPECT_EQ(DelayLoadImport<Started>(probe_, 2)(), 7);
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].code, dliFailLoadLib);
  EXPECT_EQ(g_seen[0].last_error, ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(g_seen[1].code, dliFailGetProc);
  EXPECT_EQ(g_seen[1].last_error, ERROR_PROC_NOT_FOUND);
  EXPECT_TRUE(g_seen[1].had_module);
}

TEST_F(DelayLoadTest, WhatAHookThrowsPassesThroughTheRoutine) {
  // A type unrelated to DelayLoadException shows that the routine neither catches nor wraps what a
  // hook throws.
  pfnDliFailureHook2 = [](unsigned, DelayLoadInfo*) -> FARPROC { throw std::string("from the hook"); };
  EXPECT_THROW(DelayLoadImport<Started>(probe_, 2), std::string);
}

TEST_F(DelayLoadTest, UnloadingByTheExactNameEmptiesTheSlotsAndTheNextCallLoadsAgain) {
  CallAdd();
  // Kept so that the freed handle can be queried after module_ is emptied.
  const HMODULE first = module_.load();
  EXPECT_FALSE(FUnloadDelayLoadedDLL2("delayprobe.dll")) << "names match with case";
  EXPECT_FALSE(FUnloadDelayLoadedDLL2("Other.dll"));
  // The two refused names must leave the binding untouched.
  EXPECT_EQ(module_.load(), first);
  EXPECT_TRUE(FUnloadDelayLoadedDLL2("DelayProbe.dll"));
  EXPECT_EQ(module_.load(), nullptr);
  EXPECT_EQ(slots_[0].load(), nullptr);
  WCHAR name[MAX_PATH];
  EXPECT_EQ(GetModuleFileNameW(first, name, MAX_PATH), 0u) << "the library was freed";
  // The first unload removed the descriptor from the list, so the same name no longer matches.
  EXPECT_FALSE(FUnloadDelayLoadedDLL2("DelayProbe.dll")) << "not loaded any more";
  EXPECT_EQ(CallAdd(), 42);
  EXPECT_NE(module_.load(), nullptr);
}

TEST_F(DelayLoadTest, ALibraryBoundWithoutUnloadSupportStaysLoaded) {
  // Must be cleared before the first call, because the flag is read when the library is bound.
  probe_.fUnload = FALSE;
  CallAdd();
  EXPECT_FALSE(FUnloadDelayLoadedDLL2("DelayProbe.dll"));
  EXPECT_NE(module_.load(), nullptr);
  EXPECT_NE(slots_[0].load(), nullptr);
  // TearDown's unload cannot find this library, so the test gives back the load itself.
  FreeLibrary(module_.load());
}

TEST_F(DelayLoadTest, ASlotOutsideItsDescriptorIsRefused) {
  // A lone atomic lies outside slots_, so the range check throws before any load or look-up.
  std::atomic<FARPROC> stray{nullptr};
  EXPECT_THROW(DelayLoadHelper2(&probe_, &stray), DelayLoadException);
}

}  // namespace
}  // namespace platform
