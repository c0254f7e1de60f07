/*
 * Checks the lifetime rules of handles and of the objects behind them. Probe objects count their
 * living instances in `alive`, which shows when closing a handle really destroys an object.
 */
#include "platform/win32/kernel/handle_table.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/testing/probe_object.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"

namespace platform {
namespace {

using Probe = platform::testing::ProbeObject;

// A second kind that is never inserted, so a typed lookup for it has to fail on a valid handle.
class Other : public KernelObject {
 public:
  const char* KindName() const override { return "Other"; }
};

TEST(HandleTableTest, HandlesArePointerSizedAndNeverReused) {
  std::atomic<int> alive{0};
  HandleTable& t = HandleTable::Instance();
  HANDLE a = t.Insert(std::make_shared<Probe>(&alive));
  // Looked up just before it closes, so the table's last lookup is of it.
  EXPECT_NE(t.Lookup(a), nullptr);
  ASSERT_TRUE(CloseHandle(a));
  HANDLE b = t.Insert(std::make_shared<Probe>(&alive));
  EXPECT_NE(a, b);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 4, 0u);
  // Inserting b must not revive a, and the remembered last lookup must not answer for it after the
  // close.
  EXPECT_EQ(t.Lookup(a), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_NE(t.LookupAs<Probe>(b), nullptr);
  EXPECT_EQ(t.LookupAs<Other>(b), nullptr) << "a handle of another kind is not valid";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(b);
  EXPECT_EQ(alive.load(), 0);
}

TEST(HandleTableTest, ObjectOutlivesItsHandleWhileReferenced) {
  std::atomic<int> alive{0};
  HandleTable& t = HandleTable::Instance();
  HANDLE h = t.Insert(std::make_shared<Probe>(&alive));
  std::shared_ptr<Probe> held = t.LookupAs<Probe>(h);
  CloseHandle(h);
  // Closing drops only the table's reference; `held` still owns the object until it is reset.
  EXPECT_EQ(alive.load(), 1);
  held.reset();
  EXPECT_EQ(alive.load(), 0);
}

}  // namespace
}  // namespace platform
