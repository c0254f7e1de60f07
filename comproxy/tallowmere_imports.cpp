// The delay-load description of Tallowmere.dll and the calls through it.
#include "comproxy/tallowmere_imports.h"

#include "platform/win32/modules/delay_load.h"

namespace Harborline::Managers {
namespace {

// Turns each entry point of Tallowmere.dll into an ordinary function that is bound when it is
// called. A wrapper passes its slot number and exact function type to Bound, which goes through
// the shared descriptor kTallowmere and returns a pointer that is called at once. The slot numbers
// index both the pointer array and the name table, so the three must keep one order.
enum TallowmereSlot : DWORD {
  kInitializeManagers,
  kUninitializeManagers,
  kGetJobManager,
  kGetCdpManager,
  kGetTaskManager,
  kGetObserveManager,
  kGetFeatureManager,
  kGetImageBackupInfo,
  kGetCDPBackupInfo,
  kGetVersionsByLocalPath,
  kTallowmereSlots
};

std::atomic<HMODULE> g_tallowmere{nullptr};
std::atomic<FARPROC> g_tallowmere_slots[kTallowmereSlots];
// Entries stand in enum order: kGetCdpManager is 3, so the fourth name must be GetCdpManager. A
// forgotten last name still compiles and leaves a zeroed entry.
const DelayLoadProc kTallowmereImports[kTallowmereSlots] = {
    {TRUE, {"InitializeManagers"}},    {TRUE, {"UninitializeManagers"}}, {TRUE, {"GetJobManager"}},
    {TRUE, {"GetCdpManager"}},         {TRUE, {"GetTaskManager"}},       {TRUE, {"GetObserveManager"}},
    {TRUE, {"GetFeatureManager"}},     {TRUE, {"GetImageBackupInfo"}},   {TRUE, {"GetCDPBackupInfo"}},
    {TRUE, {"GetVersionsByLocalPath"}}};
// With unload support, so that the controller can let the library go.
const DelayLoadDescriptor kTallowmere{"Tallowmere.dll",   &g_tallowmere,    g_tallowmere_slots,
                                      kTallowmereImports, kTallowmereSlots, TRUE};

// Nothing checks F against the export, so a wrong signature compiles and fails only when called.
// Wrappers ask again on each call instead of keeping the pointer, which would dangle once the
// library is unloaded.
template <typename F>
F Bound(TallowmereSlot slot) {
  return DelayLoadImport<F>(kTallowmere, slot);
}

}  // namespace

Common::Error InitializeManagers(std::uint32_t mask) {
  return Bound<Common::Error (*)(std::uint32_t)>(kInitializeManagers)(mask);
}
// With no error to return, a failed binding reaches the caller only as an exception.
void UninitializeManagers() { Bound<void (*)()>(kUninitializeManagers)(); }
JobManager& GetJobManager() { return Bound<JobManager& (*)()>(kGetJobManager)(); }
CdpManager& GetCdpManager() { return Bound<CdpManager& (*)()>(kGetCdpManager)(); }
TaskManager& GetTaskManager() { return Bound<TaskManager& (*)()>(kGetTaskManager)(); }
ObserveManager& GetObserveManager() { return Bound<ObserveManager& (*)()>(kGetObserveManager)(); }
FeatureManager& GetFeatureManager() { return Bound<FeatureManager& (*)()>(kGetFeatureManager)(); }
Common::Error GetImageBackupInfo(ImageTaskInfo& info) {
  return Bound<Common::Error (*)(ImageTaskInfo&)>(kGetImageBackupInfo)(info);
}
Common::Error GetCDPBackupInfo(CDPTaskInfo& info) {
  return Bound<Common::Error (*)(CDPTaskInfo&)>(kGetCDPBackupInfo)(info);
}
Common::Error GetVersionsByLocalPath(const std::u16string& path, std::uint32_t flags, std::vector<VersionsInfo>& list) {
  return Bound<Common::Error (*)(const std::u16string&, std::uint32_t, std::vector<VersionsInfo>&)>(
      kGetVersionsByLocalPath)(path, flags, list);
}

}  // namespace Harborline::Managers
