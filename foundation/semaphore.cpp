// Semaphores over the Win32 functions.
#include "foundation/semaphore.h"

#include "foundation/error.h"
#include "platform/win32/modules/win32.h"

namespace Common {
namespace {
// Wraps a Win32 counting semaphore and turns a failed create, release or wait into a thrown Error,
// with a separate tag for each place.
constexpr LineTag kTagCreate = 0x32960F9C00000001;
constexpr LineTag kTagRelease = 0x32960F9C00000002;
constexpr LineTag kTagWait = 0x32960F9C00000003;
constexpr LONG kMaximumCount = 0x7FFFFFFF;
}  // namespace

Semaphore::Semaphore(std::int32_t initial_count)
    : handle_(CreateSemaphoreA(nullptr, initial_count, kMaximumCount, nullptr)) {
  // Throwing from the constructor skips the destructor, so CloseHandle never sees this null
  // handle.
  if (handle_ == nullptr) throw Error(kTagCreate, kErrorSemaphoreCreate);
}

Semaphore::~Semaphore() { CloseHandle(handle_); }

void Semaphore::Release() {
  if (!ReleaseSemaphore(handle_, 1, nullptr)) throw Error(kTagRelease, kErrorSemaphoreRelease);
}

void Semaphore::Wait() {
  // The wait has no time limit, so another result means failure, not a timeout.
  if (WaitForSingleObject(handle_, INFINITE) != WAIT_OBJECT_0) throw Error(kTagWait, kErrorSemaphoreWait);
}

}  // namespace Common
