// A Win32 critical section and the guard that leaves it.
//
//   Common::CriticalSectionGuard guard(&section);   // entered here
//   ...                                             // left at scope end
// Critical sections are recursive, as Win32's are.
#pragma once

#include "foundation/non_copyable.h"
#include "platform/win32/kernel/sync_objects.h"

namespace Common {

class CriticalSection : public NonCopyable {
 public:
  CriticalSection();
  ~CriticalSection() override;
  void Enter();
  void Leave();

 private:
  CRITICAL_SECTION section_;
};

// Enters the section at construction (unless null) and leaves it at
// destruction.
class CriticalSectionGuard {
 public:
  explicit CriticalSectionGuard(CriticalSection* section) : section_(section) {
    if (section_ != nullptr) section_->Enter();
  }
  ~CriticalSectionGuard() {
    if (section_ != nullptr) section_->Leave();
  }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

 private:
  CriticalSection* section_;
};

}  // namespace Common
