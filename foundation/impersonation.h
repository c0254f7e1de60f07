// The calling thread's impersonation token, and running a stretch of code
// under another identity.
//
// `RevertToSelfScope` drops the thread's impersonation (and impersonates the
// given token, if any) for its lifetime, then restores exactly the identity
// the thread had before. A scope that cannot restore it ends the process
// with a message: the thread would otherwise go on under the process
// identity, with rights its caller never had.
//
//   Common::RevertToSelfScope as_process(nullptr, MAXIMUM_ALLOWED);
//   ... runs under the process identity ...
#pragma once

#include "foundation/non_copyable.h"
#include "platform/win32/kernel/types.h"

namespace Common {

// The thread token opened with `access` (as self), or null when the thread
// does not impersonate. Other failures throw Common::Error (0x14, 0x1771)
// with the Win32 cause. The caller closes the handle.
HANDLE OpenImpersonationToken(DWORD access);

class RevertToSelfScope : public NonCopyable {
 public:
  // Throws (0x14, 0x1773) when reverting fails and (0x14, 0x1772) when the
  // given token cannot be impersonated; the thread's identity is then the one
  // it had.
  RevertToSelfScope(HANDLE token, DWORD access);
  ~RevertToSelfScope() override;

 private:
  HANDLE saved_;
  bool impersonated_ = false;  // the scope's own token is in place
};

}  // namespace Common
