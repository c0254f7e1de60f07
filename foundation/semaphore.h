// A counting semaphore whose failures are errors.
//
//   Common::Semaphore ready(0);   // throws Common::Error (0, 20)
//   ready.Release();              // (0, 21) on failure
//   ready.Wait();                 // (0, 22) on failure
#pragma once

#include <cstdint>

#include "foundation/non_copyable.h"
#include "platform/win32/kernel/types.h"

namespace Common {

class Semaphore : public NonCopyable {
 public:
  explicit Semaphore(std::int32_t initial_count);
  ~Semaphore() override;

  void Release();
  void Wait();
  HANDLE GetHandle() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace Common
