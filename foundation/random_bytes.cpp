// Random bytes from the provider, with the run-time generator as fallback.
#include "foundation/random_bytes.h"

#include <cstdlib>
#include <ctime>
#include <mutex>

#include "foundation/error.h"
#include "foundation/impersonation.h"
#include "platform/win32/kernel/guid.h"
#include "platform/win32/modules/win32.h"

namespace Common {
namespace {

using AcquireContext = BOOL(WINAPI*)(HCRYPTPROV*, LPCSTR, LPCSTR, DWORD, DWORD);
using GenRandom = BOOL(WINAPI*)(HCRYPTPROV, DWORD, BYTE*);

struct Provider {
  std::mutex mutex;  // two threads may make the first call at once
  bool set_up = false;
  HMODULE library = nullptr;
  GenRandom gen_random = nullptr;
  HCRYPTPROV context = 0;

  // Let go with the module that holds it: a library that is loaded and
  // unloaded again does not keep a context and a library reference per load.
  ~Provider() {
    if (context != 0) CryptReleaseContext(context, 0);
    if (library != nullptr) FreeLibrary(library);
  }
};

Provider& TheProvider() {
  static Provider provider;
  return provider;
}

void SetUp(Provider& p) {
  try {
    // The provider is set up under the process identity, whoever calls first.
    RevertToSelfScope as_process(nullptr, MAXIMUM_ALLOWED);
    p.library = LoadLibraryA("advapi32.dll");
    if (p.library != nullptr) {
      auto acquire = platform::ExportAs<AcquireContext>(GetProcAddress(p.library, "CryptAcquireContextA"));
      p.gen_random = platform::ExportAs<GenRandom>(GetProcAddress(p.library, "CryptGenRandom"));
      if (acquire == nullptr || p.gen_random == nullptr ||
          !acquire(&p.context, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
        p.context = 0;
        p.gen_random = nullptr;
        FreeLibrary(p.library);
        p.library = nullptr;
      }
    }
  } catch (const Error&) {
    // The identity could not be changed (and is unchanged): this call goes
    // without the provider, and the next one tries the set-up again.
    return;
  }
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  p.set_up = true;
}

}  // namespace

bool GenerateRandomBytes(void* buffer, std::size_t length, bool strict) {
  Provider& p = TheProvider();
  std::lock_guard lock(p.mutex);
  if (!p.set_up) {
    SetUp(p);
    if (!p.set_up && !strict) std::srand(static_cast<unsigned>(std::time(nullptr)));
  }
  auto* bytes = static_cast<BYTE*>(buffer);
  if (p.context != 0 && length <= 0xFFFFFFFFu && p.gen_random(p.context, static_cast<DWORD>(length), bytes)) {
    return true;
  }
  if (strict) return false;
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<BYTE>(std::rand() & 0xFF);
  return true;
}

bool GenerateGuid(GUID* guid, int kind) {
  if (kind != 0) return false;
  std::uint8_t bytes[16];
  GenerateRandomBytes(bytes, sizeof bytes, false);
  *guid = platform::RandomGuid(bytes);
  return true;
}

void ResetRandomBytesForTesting() {
  Provider& p = TheProvider();
  std::lock_guard lock(p.mutex);
  if (p.context != 0) CryptReleaseContext(p.context, 0);
  if (p.library != nullptr) FreeLibrary(p.library);
  p.context = 0;
  p.gen_random = nullptr;
  p.library = nullptr;
  p.set_up = false;
}

}  // namespace Common
