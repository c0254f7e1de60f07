// Random bytes from the host's generator behind the provider functions.
#include "platform/win32/security/crypt.h"

#include <sys/random.h>

#include <cerrno>
#include <mutex>
#include <set>

#include "platform/base/fault.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/host_error.h"
#include "platform/win32/kernel/last_error.h"

namespace platform {
namespace {

// The handles now open and the next one to give out. The mutex guards both; values count up and a
// released one is not put back, so a stale handle is not mistaken for a newer one.
struct Providers {
  std::mutex mutex;
  std::set<HCRYPTPROV> open;
  HCRYPTPROV next = 0x10000;
};

// Created on first use and never destroyed, so calls made while the process is shutting down still
// find the mutex and the set.
Providers& TheProviders() {
  static auto* providers = new Providers;
  return *providers;
}

// Takes the lock only for the lookup, so CryptGenRandom fills its buffer without holding up other
// threads.
bool IsOpen(HCRYPTPROV provider) {
  Providers& p = TheProviders();
  std::lock_guard lock(p.mutex);
  return p.open.count(provider) != 0;
}

}  // namespace
}  // namespace platform

BOOL WINAPI CryptAcquireContextA(HCRYPTPROV* provider, LPCSTR container, LPCSTR provider_name, DWORD provider_type,
                                 DWORD flags) {
  using namespace platform;
  if (auto fault = CheckFault("CryptAcquireContextA")) return Fail(*fault);
  if (provider == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (provider_type != PROV_RSA_FULL) return Fail(NTE_BAD_PROV_TYPE);
  // Key containers are not kept here: only the verify context is served.
  if (flags != CRYPT_VERIFYCONTEXT || container != nullptr || provider_name != nullptr) {
    return Fail(ERROR_CALL_NOT_IMPLEMENTED);
  }
  Providers& p = TheProviders();
  std::lock_guard lock(p.mutex);
  *provider = p.next++;
  p.open.insert(*provider);
  return TRUE;
}

BOOL WINAPI CryptGenRandom(HCRYPTPROV provider, DWORD length, BYTE* buffer) {
  using namespace platform;
  if (auto fault = CheckFault("CryptGenRandom")) return Fail(*fault);
  if (!IsOpen(provider)) return Fail(NTE_BAD_UID);
  // A null buffer is accepted when no bytes are asked for; the loop below then does not run.
  if (buffer == nullptr && length != 0) return Fail(ERROR_INVALID_PARAMETER);
  DWORD done = 0;
  // getrandom may return fewer bytes than asked, so each round goes on behind those already
  // written; a signal (EINTR) just repeats the round.
  while (done < length) {
    ssize_t n = ::getrandom(buffer + done, length - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Win32ErrorFromErrno(errno, "getrandom", ""));
    }
    done += static_cast<DWORD>(n);
  }
  return TRUE;
}

BOOL WINAPI CryptReleaseContext(HCRYPTPROV provider, DWORD flags) {
  using namespace platform;
  if (auto fault = CheckFault("CryptReleaseContext")) return Fail(*fault);
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  Providers& p = TheProviders();
  std::lock_guard lock(p.mutex);
  // erase reports how many handles it removed, so an unknown or already released one is detected
  // under the same lock.
  if (p.open.erase(provider) == 0) return Fail(NTE_BAD_UID);
  return TRUE;
}
