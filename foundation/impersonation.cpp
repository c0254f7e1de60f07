// Thread token capture and the revert-to-self scope.
#include "foundation/impersonation.h"

#include <cstdio>
#include <cstdlib>

#include "foundation/error.h"
#include "foundation/trace.h"
#include "platform/win32/modules/win32.h"

namespace Common {
namespace {

// Reads the calling thread's token and switches the thread's identity for the life of a scope. The
// constructor saves the current token, reverts to the process identity and then takes on the given
// token, if there is one; the destructor goes back through the saved token, or by reverting when
// there was none. A failure that still leaves the thread with its earlier identity is thrown,
// while one that would leave it with a wrong identity ends the process.
constexpr std::uint32_t kModuleWindowsHelpers = 0x14;
constexpr std::uint32_t kErrorOpenThreadToken = MakeErrorCode(kModuleWindowsHelpers, 0x1771);
constexpr std::uint32_t kErrorImpersonate = MakeErrorCode(kModuleWindowsHelpers, 0x1772);
constexpr std::uint32_t kErrorRevertToSelf = MakeErrorCode(kModuleWindowsHelpers, 0x1773);

constexpr LineTag kTagOpenToken = 0x29071DD700000001;
constexpr LineTag kTagRevert = 0x29071DD700000002;
constexpr LineTag kTagImpersonate = 0x29071DD700000003;

constexpr LineTag kTagRestore = 0x29071DD700000004;
constexpr LineTag kTagRevertInScopeEnd = 0x29071DD700000005;

// Traces at level 1 (debug) and throws.
[[noreturn]] void TraceAndThrow(LineTag tag, std::uint32_t code, DWORD win32_error) {
  Error failure(tag, code);
  failure.AddWin32Cause(static_cast<std::int32_t>(win32_error));
  TraceError(1, failure);
  throw failure;
}

// Used where throwing would let the caller go on under the wrong identity.
[[noreturn]] void EndProcess(const char* what, DWORD error) {
  Error failure(kTagRestore, kErrorImpersonate);
  failure.AddWin32Cause(static_cast<std::int32_t>(error));
  TraceError(5, failure);
  std::fprintf(stderr,
               "A thread could not %s (error %u); the process ends rather than continue under another "
               "identity than its own.\n",
               what, static_cast<unsigned>(error));
  // _Exit runs no destructors or exit handlers and need not flush streams, so the message is
  // pushed out first.
  std::fflush(stderr);
  std::_Exit(3);
}

}  // namespace

HANDLE OpenImpersonationToken(DWORD access) {
  HANDLE token = nullptr;
  // TRUE makes the access check use the process identity, since the impersonated user may lack the
  // right to open the token.
  if (OpenThreadToken(GetCurrentThread(), access, TRUE, &token)) return token;
  DWORD error = GetLastError();
  if (error == ERROR_NO_TOKEN) return nullptr;
  TraceAndThrow(kTagOpenToken, kErrorOpenThreadToken, error);
}

// The token is saved before anything changes, so a throw from here leaves the thread as it was.
RevertToSelfScope::RevertToSelfScope(HANDLE token, DWORD access) : saved_(OpenImpersonationToken(access)) {
  if (!RevertToSelf()) {
    DWORD error = GetLastError();
    // The destructor does not run when the constructor throws, so the saved handle is closed here,
    // after the error code was read.
    if (saved_ != nullptr) CloseHandle(saved_);
    TraceAndThrow(kTagRevert, kErrorRevertToSelf, error);
  }
  if (token == nullptr) return;
  if (ImpersonateLoggedOnUser(token)) {
    impersonated_ = true;
    return;
  }
  DWORD error = GetLastError();
  if (saved_ != nullptr) {
    // The revert has already happened, so the saved identity must be back before the throw. With
    // no saved token the revert itself was the restoration.
    if (!ImpersonateLoggedOnUser(saved_)) EndProcess("resume the identity it impersonated", GetLastError());
    CloseHandle(saved_);
  }
  TraceAndThrow(kTagImpersonate, kErrorImpersonate, error);
}

RevertToSelfScope::~RevertToSelfScope() {
  bool reverted = RevertToSelf() != FALSE;
  DWORD error = reverted ? 0 : GetLastError();
  if (!reverted) {
    // Only traced, because an exception leaving a destructor would normally terminate the program.
    Error failure(kTagRevertInScopeEnd, kErrorRevertToSelf);
    failure.AddWin32Cause(static_cast<std::int32_t>(error));
    TraceError(1, failure);
  }
  if (saved_ != nullptr) {
    // Impersonating replaces whatever token the thread holds, so a failed
    // revert does not matter when this succeeds.
    if (!ImpersonateLoggedOnUser(saved_)) EndProcess("resume the identity it impersonated", GetLastError());
    CloseHandle(saved_);
    return;
  }
  // Without a saved token the thread's identity was the process's; a failed
  // revert matters only when the scope's own token is still in place.
  if (!reverted && impersonated_) EndProcess("return to the process identity", error);
}

}  // namespace Common
