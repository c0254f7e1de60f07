// The network token: the token under which the file-system library opens UNC
// paths, per thread, applied for the length of one call.
//
//   {
//     network_token_scope scope(IsUncPath(path));   // nothing without a token
//     HANDLE h = CreateFileW(path, ...);
//   }                                               // the thread's own identity again
//
// A thread's token is kept complemented in a thread-local slot, so that an
// unset slot (0) falls back to the process-wide default, which starts as
// null. Nothing in the library sets either; tests do.
#pragma once

#include "platform/win32/kernel/types.h"

// The calling thread's network token, else the process default (null by
// default). Not owned by the caller.
HANDLE network_token();

// While the scope lives, a UNC call runs under the network token: the
// thread's current identity is kept and restored at the end. When that
// identity cannot be captured (the thread token cannot be opened for any
// reason but having none), the scope refuses to start and the thread stays
// as it was: it never ends the scope running as the process.
class network_token_scope {
 public:
  explicit network_token_scope(bool unc);
  ~network_token_scope();
  network_token_scope(const network_token_scope&) = delete;
  network_token_scope& operator=(const network_token_scope&) = delete;

  // True while the thread runs under the network token.
  bool active() const { return active_; }

 private:
  bool active_ = false;
  HANDLE previous_ = nullptr;  // the thread's own impersonation token, or null
};

// Sets the calling thread's token (null: unset) and the process default;
// the caller keeps the handles open while they are set.
void SetThreadNetworkTokenForTesting(HANDLE token);
void SetDefaultNetworkTokenForTesting(HANDLE token);
