// A kernel object of the tests that counts how many of its kind are alive,
// to show when the handle table lets go of one.
//
//   std::atomic<int> alive{0};
//   HANDLE h = table.Insert(std::make_shared<platform::testing::ProbeObject>(&alive));   // alive == 1
#pragma once

#include <atomic>

#include "platform/win32/kernel/handle_table.h"

namespace platform::testing {

class ProbeObject : public KernelObject {
 public:
  explicit ProbeObject(std::atomic<int>* alive) : alive_(alive) { ++*alive_; }
  ~ProbeObject() override { --*alive_; }
  const char* KindName() const override { return "Probe"; }

 private:
  std::atomic<int>* alive_;
};

}  // namespace platform::testing
