// The per-thread network token and the scope that impersonates it.
#include "fs/network_token.h"

#include <atomic>
#include <cstdint>

#include "foundation/tls_slot.h"
#include "platform/win32/modules/win32.h"

namespace {

// The thread slot lives from the first use to the end of the process.
class TokenSlot {
 public:
  // A failed allocation shows as TLS_OUT_OF_INDEXES, which has to be tested before the index is
  // used.
  TokenSlot() : index_(Common::TlsSlotAlloc(nullptr)) {}
  ~TokenSlot() {
    if (index_ != TLS_OUT_OF_INDEXES) Common::TlsSlotFree(index_);
  }
  DWORD index() const { return index_; }

 private:
  DWORD index_;
};

DWORD Slot() {
  static TokenSlot slot;
  return slot.index();
}

std::atomic<HANDLE> g_default_token{nullptr};

}  // namespace

HANDLE network_token() {
  DWORD slot = Slot();
  if (slot != TLS_OUT_OF_INDEXES) {
    auto stored = reinterpret_cast<std::uintptr_t>(Common::TlsSlotGet(slot));
    if (stored != 0) return reinterpret_cast<HANDLE>(~stored);
  }
  return g_default_token.load();
}

network_token_scope::network_token_scope(bool unc) {
  if (!unc) return;
  HANDLE token = network_token();
  if (token == nullptr) return;
  // The exits below put this back, so the token calls do not disturb the caller's last error.
  DWORD kept_error = GetLastError();
  HANDLE previous = nullptr;
  // TRUE opens the token with the process's rights, since the impersonated identity may lack
  // access to it.
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE, TRUE, &previous)) {
    previous = nullptr;
    // ERROR_NO_TOKEN is the plain case of a thread that impersonates nobody: `previous` stays null
    // and the destructor only reverts.
    if (GetLastError() != ERROR_NO_TOKEN) {
      SetLastError(kept_error);
      return;
    }
  }
  RevertToSelf();
  if (!ImpersonateLoggedOnUser(token)) {
    // RevertToSelf has already dropped the earlier identity, so a failed switch must put it back
    // here; with `active_` false the destructor does nothing.
    if (previous != nullptr) {
      ImpersonateLoggedOnUser(previous);
      CloseHandle(previous);
    }
    SetLastError(kept_error);
    return;
  }
  // The handle now belongs to the scope, and the destructor closes it.
  previous_ = previous;
  active_ = true;
  SetLastError(kept_error);
}

network_token_scope::~network_token_scope() {
  if (!active_) return;
  DWORD kept_error = GetLastError();
  RevertToSelf();
  if (previous_ != nullptr) {
    ImpersonateLoggedOnUser(previous_);
    CloseHandle(previous_);
  }
  SetLastError(kept_error);
}

void SetThreadNetworkTokenForTesting(HANDLE token) {
  DWORD slot = Slot();
  if (slot == TLS_OUT_OF_INDEXES) return;
  // Null is stored as a plain 0, not complemented, because network_token takes 0 as unset.
  void* stored = token == nullptr ? nullptr : reinterpret_cast<void*>(~reinterpret_cast<std::uintptr_t>(token));
  Common::TlsSlotSet(slot, stored);
}

void SetDefaultNetworkTokenForTesting(HANDLE token) { g_default_token.store(token); }
