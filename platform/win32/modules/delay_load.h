// The linker's delay-load support: a library bound on the first call into it.
//
// A module that delay-loads a library describes it once, with the library's
// file name, where its handle is kept and one import slot per function it
// calls, and reaches each function through DelayLoadImport. The first call
// through an empty slot runs the delay-load routine, which loads the library
// (once for all its slots), finds the function and fills the slot; later
// calls go straight through.
//
//   std::atomic<HMODULE> module{nullptr};
//   std::atomic<FARPROC> slots[1];
//   const DelayLoadProc names[] = {{TRUE, {"ProbeAdd"}}};
//   const DelayLoadDescriptor probe{"Probe.dll", &module, slots, names, 1, TRUE};
//   int sum = DelayLoadImport<int (*)(int, int)>(probe, 0)(2, 3);
//
// Two process-wide hooks let a program change what the routine does: the
// notification hook may load the library or find the function itself, the
// failure hook may repair a failed load or look-up. A failure no hook repairs
// leaves the routine as a DelayLoadException (where Windows raises a
// structured exception), so a caller handles it with ordinary C++ handling;
// an exception a hook throws passes through the routine unchanged.
#pragma once

#include <atomic>
#include <exception>

#include "platform/win32/kernel/types.h"
#include "platform/win32/modules/system_modules.h"

// What one slot imports: a name, or an ordinal.
struct DelayLoadProc {
  BOOL fImportByName;
  union {
    LPCSTR szProcName;
    DWORD dwOrdinal;
  };
};

// One delay-loaded library of a module.
struct DelayLoadDescriptor {
  LPCSTR szName;                // the library's file name, as the module imports it
  std::atomic<HMODULE>* phmod;  // the bound library, null until the first call
  std::atomic<FARPROC>* pIAT;   // one slot per import, null until bound
  const DelayLoadProc* pINT;    // what each slot imports
  DWORD cImports;
  // Built with unload support: FUnloadDelayLoadedDLL2 can unload the library
  // and empty its slots.
  BOOL fUnload;
};

// The record every hook receives.
struct DelayLoadInfo {
  DWORD cb;  // size of this record
  const DelayLoadDescriptor* pidd;
  std::atomic<FARPROC>* ppfn;  // the slot being bound
  LPCSTR szDll;
  DelayLoadProc dlp;
  HMODULE hmodCur;    // the library, once loaded
  FARPROC pfnCur;     // the function, once found
  DWORD dwLastError;  // of the failed load or look-up, for the failure hook
};

// The notification codes, in the order the routine sends them; the failure
// hook receives the two failure codes.
inline constexpr unsigned dliStartProcessing = 0;
inline constexpr unsigned dliNotePreLoadLibrary = 1;
inline constexpr unsigned dliNotePreGetProcAddress = 2;
inline constexpr unsigned dliFailLoadLib = 3;
inline constexpr unsigned dliFailGetProc = 4;
inline constexpr unsigned dliNoteEndProcessing = 5;

// A hook's answer: null to let the routine go on as without the hook; else,
// by notification: a function that bypasses the routine (start), the module
// to use (pre-load, failed load), the function to use (pre-look-up, failed
// look-up). The answer to the end notification is ignored.
using PfnDliHook = FARPROC(WINAPI*)(unsigned notify, DelayLoadInfo* info);

// The process-wide hooks the routine consults; null means none.
extern std::atomic<PfnDliHook> pfnDliNotifyHook2;
extern std::atomic<PfnDliHook> pfnDliFailureHook2;

// A load or look-up that failed with no hook to repair it: the code is
// ERROR_MOD_NOT_FOUND or ERROR_PROC_NOT_FOUND (ERROR_INVALID_PARAMETER for a
// slot outside its descriptor); the record as the failure hook saw it.
class DelayLoadException : public std::exception {
 public:
  DelayLoadException(DWORD code, const DelayLoadInfo& info) : code_(code), info_(info) {}
  DWORD code() const noexcept { return code_; }
  const DelayLoadInfo& info() const noexcept { return info_; }
  const char* what() const noexcept override;

 private:
  DWORD code_;
  DelayLoadInfo info_;
};

// Binds `slot` (one of the descriptor's) and returns the function. The
// library is loaded with LoadLibraryA by its name; a library the notification
// hook loads instead serves just the same. When two threads bind at once, one
// load is kept and the other's is freed.
FARPROC WINAPI DelayLoadHelper2(const DelayLoadDescriptor* descriptor, std::atomic<FARPROC>* slot);

// Unloads a library the routine loaded for a descriptor built with unload
// support, named exactly (case included) as the descriptor names it: its
// slots are emptied, so the next call loads it again. FALSE for any other
// name, and for a library not loaded.
BOOL WINAPI FUnloadDelayLoadedDLL2(LPCSTR dll_name);

// The function of slot `index`, bound on first use.
template <typename F>
F DelayLoadImport(const DelayLoadDescriptor& descriptor, DWORD index) {
  FARPROC function = descriptor.pIAT[index].load(std::memory_order_acquire);
  if (function == nullptr) function = DelayLoadHelper2(&descriptor, &descriptor.pIAT[index]);
  return reinterpret_cast<F>(function);
}
