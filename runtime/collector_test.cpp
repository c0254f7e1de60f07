// The collector exports: null arguments, alive records shared by a cell and
// weak members, resets and resolves through member callbacks.
#include "runtime/collector.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/testing/platform_test.h"

namespace Processor {
namespace {

// Drives the collector through its C functions and checks three things: the callbacks made, the
// links between cells and member records, and the number of alive records left. Each member is
// created with RecordCall and the address of g_calls, so its callbacks end up in that one list.
// The fixture empties the list and notes the collector's counts before each test, and AliveRecords
// reports the change since then. Tests release their own cells and members, and those that check
// for leaks expect that change to return to 0.
struct Call {
  std::uint32_t code;
  void* argument;
};
std::vector<Call> g_calls;

// The user data must come back exactly as it was given to GCAddMember. The return value does not
// matter, since the collector ignores it.
std::uint32_t RecordCall(void* user_data, std::uint32_t code, void* argument) {
  EXPECT_EQ(user_data, &g_calls);
  g_calls.push_back({code, argument});
  return 0;
}

class CollectorTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    g_calls.clear();
    // The collector's counts cover the whole process, so tests compare against this starting point
    // instead of expecting absolute values.
    before_ = CollectorCountsForTesting();
  }
  std::int64_t AliveRecords() const { return CollectorCountsForTesting().alive_records - before_.alive_records; }
  CollectorCounts before_{};
};

// Releasing a null cell still answers 1, while resetting a null record answers 0 and makes no
// callback.
TEST_F(CollectorTest, NullArgumentsDoNothing) {
  EXPECT_EQ(GCReleaseObject(nullptr, 1), 1);
  GCResolveMember(nullptr, &g_calls);
  GCReleaseMember(nullptr);
  EXPECT_EQ(GCResetMember(nullptr, nullptr, &g_calls), 0u);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(GCAttach(0), 1u);
  EXPECT_EQ(GCAddLink(5), 0u);
  EXPECT_EQ(GCCreateEvent(5), 0u);
}

TEST_F(CollectorTest, AStrongMemberLinksNoAliveRecord) {
  GCObjectCell* cell = GCAddObject(1, nullptr, nullptr);
  GCMemberRecord* record = GCAddMember(1, nullptr, cell, GCStrongMember, &g_calls, &RecordCall);
  EXPECT_EQ(record->alive, nullptr);
  EXPECT_EQ(cell->alive.load(), nullptr);
  // With no alive record to say otherwise, the resolve goes through to the callback.
  GCResolveMember(record, &g_calls);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].code, GCMemberResolve);
  GCReleaseMember(record);
  GCReleaseObject(cell, 1);
  EXPECT_EQ(AliveRecords(), 0);
}

TEST_F(CollectorTest, AWeakMemberToADeadObjectIsNeverCalledBack) {
  GCObjectCell* cell = GCAddObject(1, nullptr, nullptr);
  GCMemberRecord* record = GCAddMember(1, nullptr, cell, GCWeakMember, &g_calls, &RecordCall);
  ASSERT_NE(record->alive, nullptr);
  EXPECT_EQ(record->alive, cell->alive.load());
  // One holder is the cell and the other is the member.
  EXPECT_EQ(record->alive->holders.load(), 2);
  GCResolveMember(record, &g_calls);
  EXPECT_EQ(g_calls.size(), 1u);

  // Flag 0 marks the object dead but keeps the cell, so the next line can still read it.
  EXPECT_EQ(GCReleaseObject(cell, 0), 1);
  EXPECT_EQ(cell->alive.load(), nullptr);
  EXPECT_EQ(record->alive->dead.load(), 1);
  GCResolveMember(record, &g_calls);
  // Still 1: the second resolve found the dead mark and made no callback.
  EXPECT_EQ(g_calls.size(), 1u);
  // The alive record is already out of the cell, so this call only frees the cell.
  GCReleaseObject(cell, 1);
  EXPECT_EQ(AliveRecords(), 1);  // the member still links it
  GCReleaseMember(record);
  EXPECT_EQ(AliveRecords(), 0);
}

TEST_F(CollectorTest, ResetCallsBackAndMovesTheWeakLinkToTheNewTarget) {
  GCObjectCell* first = GCAddObject(1, nullptr, nullptr);
  GCObjectCell* second = GCAddObject(1, nullptr, nullptr);
  GCMemberRecord* record = GCAddMember(1, nullptr, first, GCWeakMember, &g_calls, &RecordCall);
  // Kept because the reset replaces record->alive, and the old record's count is checked
  // afterwards.
  GCAliveRecord* first_alive = record->alive;
  int request = 0;
  EXPECT_EQ(GCResetMember(record, second, &request), 1u);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].code, GCMemberReset);
  EXPECT_EQ(g_calls[0].argument, &request);
  // The member's holder is gone and the first cell's remains, so the old record can still be read
  // here.
  EXPECT_EQ(first_alive->holders.load(), 1);
  EXPECT_EQ(record->alive, second->alive.load());
  GCReleaseObject(first, 1);
  GCReleaseObject(second, 1);
  GCReleaseMember(record);
  EXPECT_EQ(AliveRecords(), 0);
}

// The cell and two weak members all hold the same alive record; whichever
// of the three lets go last frees it, for every release order.
TEST_F(CollectorTest, TheSharedAliveRecordGoesWithItsLastHolder) {
  // The values matter: kFirst is 1 and kSecond is 2, so subtracting 1 gives the index into
  // members.
  enum Holder { kObject, kFirst, kSecond };
  const std::vector<std::vector<Holder>> orders = {
      {kObject, kFirst, kSecond}, {kObject, kSecond, kFirst}, {kFirst, kObject, kSecond},
      {kFirst, kSecond, kObject}, {kSecond, kObject, kFirst}, {kSecond, kFirst, kObject}};
  for (const auto& order : orders) {
    SCOPED_TRACE(::testing::Message() << order[0] << order[1] << order[2]);
    GCObjectCell* cell = GCAddObject(1, nullptr, nullptr);
    GCMemberRecord* members[] = {GCAddMember(1, nullptr, cell, GCWeakMember, &g_calls, &RecordCall),
                                 GCAddMember(1, nullptr, cell, GCWeakMember, &g_calls, &RecordCall)};
    ASSERT_EQ(members[0]->alive, members[1]->alive);
    // One holder for the cell plus one for each of the two members.
    EXPECT_EQ(members[0]->alive->holders.load(), 3);
    for (std::size_t i = 0; i < order.size(); ++i) {
      // Checked before every release, so the record must outlive the first two and vanish only
      // with the third.
      EXPECT_EQ(AliveRecords(), 1);
      if (order[i] == kObject) {
        GCReleaseObject(cell, 1);
      } else {
        GCReleaseMember(members[order[i] - 1]);
      }
    }
    EXPECT_EQ(AliveRecords(), 0);
  }
}

// Each block goes back through the free function that matches its allocation entry.
TEST_F(CollectorTest, AllocationEntriesUseTheStandardAllocator) {
  void* blocks[] = {GCMemberRefAlloc(16), GCRefObjectAlloc(24), GCRefObjectAllocDebug(8)};
  for (void* block : blocks) EXPECT_NE(block, nullptr);
  GCMemberRefFree(blocks[0]);
  GCRefObjectFree(blocks[1]);
  GCRefObjectFreeDebug(blocks[2]);
}

}  // namespace
}  // namespace Processor
