// An object guarded by a critical section of its own.
//
//   class Pool : public Processor::RefObject, public Processor::ProtectedObject {
//     void Put(Node* node) { Common::CriticalSectionGuard guard(Section()); ... }
//   };
#pragma once

#include <memory>

#include "foundation/critical_section.h"

namespace Processor {

class ProtectedObject {
 public:
  ProtectedObject() : section_(std::make_unique<Common::CriticalSection>()) {}
  ProtectedObject(const ProtectedObject&) = delete;
  ProtectedObject& operator=(const ProtectedObject&) = delete;
  virtual ~ProtectedObject() = default;

  Common::CriticalSection* Section() const noexcept { return section_.get(); }

 private:
  std::unique_ptr<Common::CriticalSection> section_;
};

}  // namespace Processor
