// The delay-load routine, its hooks and unloading by name.
#include "platform/win32/modules/delay_load.h"

#include <cstring>
#include <list>
#include <mutex>

#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"

std::atomic<PfnDliHook> pfnDliNotifyHook2{nullptr};
std::atomic<PfnDliHook> pfnDliFailureHook2{nullptr};

namespace {

// The descriptors with unload support whose library the routine loaded; the
// lock also orders a binding against an unload of the same library.
std::mutex g_unload_mutex;
// Callers hold g_unload_mutex while they use the list. It keeps pointers, so a descriptor must
// live for as long as it is listed.
std::list<const DelayLoadDescriptor*>& UnloadList() {
  static std::list<const DelayLoadDescriptor*> list;
  return list;
}

// The hook is read once into a local, so a thread that clears it between the test and the call
// cannot cause a call through null.
FARPROC Notify(unsigned code, DelayLoadInfo* info) {
  PfnDliHook hook = pfnDliNotifyHook2.load();
  return hook != nullptr ? hook(code, info) : nullptr;
}

FARPROC Repair(unsigned code, DelayLoadInfo* info) {
  PfnDliHook hook = pfnDliFailureHook2.load();
  return hook != nullptr ? hook(code, info) : nullptr;
}

// GetProcAddress takes an ordinal in place of the name pointer: ordinal 7 travels as the pointer
// value 7.
LPCSTR OrdinalName(DWORD ordinal) { return reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal)); }

// The library of the descriptor, loaded now if no other call loaded it.
HMODULE BindLibrary(const DelayLoadDescriptor& descriptor, DelayLoadInfo* info) {
  HMODULE module = descriptor.phmod->load(std::memory_order_acquire);
  if (module != nullptr) return module;
  // The hooks and the load run before the lock is taken, so a library whose start-up binds another
  // delay-loaded library does not deadlock here.
  module = reinterpret_cast<HMODULE>(Notify(dliNotePreLoadLibrary, info));
  if (module == nullptr) module = LoadLibraryA(descriptor.szName);
  if (module == nullptr) {
    // Saved before the failure hook runs, as the hook's own calls may change the last error.
    info->dwLastError = GetLastError();
    module = reinterpret_cast<HMODULE>(Repair(dliFailLoadLib, info));
    if (module == nullptr) throw DelayLoadException(ERROR_MOD_NOT_FOUND, *info);
  }
  std::lock_guard lock(g_unload_mutex);
  HMODULE bound = nullptr;
  // The exchange succeeds just for the thread that still finds null. A later thread gets the
  // winner's handle in `bound` and gives its own load back. Holding the lock keeps an unload from
  // coming between the exchange and the list entry below.
  if (!descriptor.phmod->compare_exchange_strong(bound, module, std::memory_order_acq_rel)) {
    // Another thread bound it first: keep one load of it.
    FreeLibrary(module);
    return bound;
  }
  if (descriptor.fUnload) UnloadList().push_back(&descriptor);
  return module;
}

}  // namespace

const char* DelayLoadException::what() const noexcept {
  return code_ == ERROR_MOD_NOT_FOUND ? "delay-loaded library not found" : "delay-loaded function not found";
}

FARPROC WINAPI DelayLoadHelper2(const DelayLoadDescriptor* descriptor, std::atomic<FARPROC>* slot) {
  DelayLoadInfo info{};
  info.cb = sizeof info;
  info.pidd = descriptor;
  info.ppfn = slot;
  // Checked before the subtraction below uses the slot: with cImports 4, the addresses of slots 0
  // to 3 pass and pIAT + 4 is refused.
  if (descriptor == nullptr || slot < descriptor->pIAT || slot >= descriptor->pIAT + descriptor->cImports) {
    throw DelayLoadException(ERROR_INVALID_PARAMETER, info);
  }
  info.szDll = descriptor->szName;
  // Both arrays share one index: slot pIAT + 2 is described by pINT[2].
  info.dlp = descriptor->pINT[slot - descriptor->pIAT];

  // A bypass neither loads the library nor fills the slot, so the next call through the slot asks
  // the hook again.
  if (FARPROC bypass = Notify(dliStartProcessing, &info)) {
    info.pfnCur = bypass;
    Notify(dliNoteEndProcessing, &info);
    return bypass;
  }
  info.hmodCur = BindLibrary(*descriptor, &info);

  FARPROC function = Notify(dliNotePreGetProcAddress, &info);
  if (function == nullptr) {
    function = GetProcAddress(info.hmodCur, info.dlp.fImportByName ? info.dlp.szProcName : OrdinalName(info.dlp.dwOrdinal));
  }
  if (function == nullptr) {
    info.dwLastError = GetLastError();
    function = Repair(dliFailGetProc, &info);
    if (function == nullptr) throw DelayLoadException(ERROR_PROC_NOT_FOUND, info);
  }
  // Stored only once a function is found, so a failed binding leaves the slot null and a later
  // call retries. The release pairs with the acquire in DelayLoadImport.
  slot->store(function, std::memory_order_release);
  info.pfnCur = function;
  Notify(dliNoteEndProcessing, &info);
  return function;
}

BOOL WINAPI FUnloadDelayLoadedDLL2(LPCSTR dll_name) {
  if (dll_name == nullptr) return FALSE;
  HMODULE module = nullptr;
  {
    std::lock_guard lock(g_unload_mutex);
    auto& list = UnloadList();
    auto it = list.begin();
    while (it != list.end() && std::strcmp((*it)->szName, dll_name) != 0) ++it;
    if (it == list.end()) return FALSE;
    const DelayLoadDescriptor& descriptor = **it;
    // The slots are emptied before the library is freed below, so a DelayLoadImport that starts
    // afterwards finds null and binds afresh.
    for (DWORD i = 0; i < descriptor.cImports; ++i) descriptor.pIAT[i].store(nullptr, std::memory_order_release);
    module = descriptor.phmod->exchange(nullptr, std::memory_order_acq_rel);
    list.erase(it);
  }
  // Outside the lock: the library's own clean-up may bind others.
  if (module != nullptr) FreeLibrary(module);
  return TRUE;
}
