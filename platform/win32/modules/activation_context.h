// Activation contexts, and the loading that modules built isolation-aware do.
//
// A context is made from an assembly manifest (a manifest file, or the
// RT_MANIFEST resource of a PE image) and activated on a thread's stack of
// contexts. Nothing on this machine is redirected by a context, so activating
// one changes no load; the handles, their counts and each thread's stack are
// kept as Windows keeps them, so that callers that pair their calls wrongly
// fail as they would there:
//
//   HANDLE context = CreateActCtxW(&description);
//   ULONG_PTR cookie = 0;
//   if (ActivateActCtx(context, &cookie)) { ... DeactivateActCtx(0, cookie); }
//   ReleaseActCtx(context);
//
// Programs reach these through kernel32's export table, as code that must
// also run on systems without them does.
#pragma once

#include <cstddef>

#include "platform/win32/kernel/types.h"

struct ACTCTXW {
  ULONG cbSize;
  DWORD dwFlags;
  LPCWSTR lpSource;
  USHORT wProcessorArchitecture;
  WORD wLangId;
  LPCWSTR lpAssemblyDirectory;
  LPCWSTR lpResourceName;
  LPCWSTR lpApplicationName;
  HMODULE hModule;
};
using PCACTCTXW = const ACTCTXW*;

inline constexpr DWORD ACTCTX_FLAG_PROCESSOR_ARCHITECTURE_VALID = 0x001;
inline constexpr DWORD ACTCTX_FLAG_LANGID_VALID = 0x002;
inline constexpr DWORD ACTCTX_FLAG_ASSEMBLY_DIRECTORY_VALID = 0x004;
inline constexpr DWORD ACTCTX_FLAG_RESOURCE_NAME_VALID = 0x008;
inline constexpr DWORD ACTCTX_FLAG_SET_PROCESS_DEFAULT = 0x010;
inline constexpr DWORD ACTCTX_FLAG_APPLICATION_NAME_VALID = 0x020;
inline constexpr DWORD ACTCTX_FLAG_HMODULE_VALID = 0x080;

inline constexpr DWORD DEACTIVATE_ACTCTX_FLAG_FORCE_EARLY_DEACTIVATION = 0x1;

inline constexpr DWORD QUERY_ACTCTX_FLAG_USE_ACTIVE_ACTCTX = 0x04;
inline constexpr DWORD QUERY_ACTCTX_FLAG_ACTCTX_IS_HMODULE = 0x08;
inline constexpr DWORD QUERY_ACTCTX_FLAG_ACTCTX_IS_ADDRESS = 0x10;
inline constexpr DWORD QUERY_ACTCTX_FLAG_NO_ADDREF = 0x80000000;

inline constexpr ULONG ActivationContextBasicInformation = 1;
struct ACTIVATION_CONTEXT_BASIC_INFORMATION {
  HANDLE hActCtx;
  DWORD dwFlags;
};

// The manifest's resource number in a process's program, in a library, and
// in a module that is isolation-aware without static imports of its own.
inline constexpr WORD CREATEPROCESS_MANIFEST_RESOURCE_ID = 1;
inline constexpr WORD ISOLATIONAWARE_MANIFEST_RESOURCE_ID = 2;
inline constexpr WORD ISOLATIONAWARE_NOSTATICIMPORT_MANIFEST_RESOURCE_ID = 3;

// A context with one count, or INVALID_HANDLE_VALUE and the last error. The
// manifest is the module's resource (ACTCTX_FLAG_HMODULE_VALID; a null
// module is the program) or the file lpSource names: a PE image whose
// resource is read when ACTCTX_FLAG_RESOURCE_NAME_VALID is set, else a
// manifest file. The resource is RT_MANIFEST with the number lpResourceName
// gives (1 without the flag). Our own modules are no PE images and carry no
// resources: ERROR_RESOURCE_TYPE_NOT_FOUND. A manifest whose root element is
// not `assembly` is ERROR_SXS_CANT_GEN_ACTCTX; a missing file fails as
// CreateFileW does. ACTCTX_FLAG_SET_PROCESS_DEFAULT is not served
// (ERROR_CALL_NOT_IMPLEMENTED).
HANDLE WINAPI CreateActCtxW(PCACTCTXW description);
// Counting; null and unknown handles are ignored. The last release frees it.
void WINAPI AddRefActCtx(HANDLE context);
void WINAPI ReleaseActCtx(HANDLE context);
// Pushes the context (null: none, the process's default) on the calling
// thread's stack; the frame holds a count until it is deactivated.
// ERROR_INVALID_PARAMETER for an unknown handle or a null cookie pointer.
BOOL WINAPI ActivateActCtx(HANDLE context, ULONG_PTR* cookie);
// Pops the frame of the cookie, which must be the calling thread's top one:
// a frame further down is ERROR_SXS_EARLY_DEACTIVATION unless the flag forces
// the frames above it off too; a cookie not on the stack is
// ERROR_SXS_INVALID_DEACTIVATION (where Windows raises an exception). A
// cookie of 0 does nothing.
BOOL WINAPI DeactivateActCtx(DWORD flags, ULONG_PTR cookie);
// The thread's active context with a count added, or null.
BOOL WINAPI GetCurrentActCtx(HANDLE* context);
// ActivationContextBasicInformation only (other classes:
// ERROR_CALL_NOT_IMPLEMENTED): of the active context, of the given handle,
// or of the context the loader made for a module (by handle or by an address
// inside it), which on this machine is none (a null handle), since no module
// of ours carries a manifest. A count is added unless NO_ADDREF.
BOOL WINAPI QueryActCtxW(DWORD flags, HANDLE context, PVOID sub_instance, ULONG info_class, PVOID buffer,
                         SIZE_T buffer_size, SIZE_T* written);

// LoadLibraryExW inside the activation context of the calling module's own
// manifest: the context the loader made for the module, else one made once
// from its manifest resource 3 and kept; without a context when the module
// has none or the system has no activation contexts (kernel32 lacks the
// functions). Keeps LoadLibraryExW's last error.
HMODULE WINAPI IsolationAwareLoadLibraryExW(LPCWSTR file_name, HANDLE file, DWORD flags);

namespace platform {
// Contexts not yet freed, and the depth of the calling thread's stack.
std::size_t LiveActivationContextsForTesting();
std::size_t ActivationStackDepthForTesting();
}  // namespace platform
