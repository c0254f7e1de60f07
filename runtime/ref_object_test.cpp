// Reference objects: counting, release with and without a cell, strong and
// weak members, the null-reference error and runtime shutdown.
#include "runtime/ref_object.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/error.h"
#include "platform/testing/platform_test.h"
#include "runtime/meta_class.h"
#include "runtime/runtime_module.h"
#include "runtime/singleton.h"

namespace Processor {
namespace {

// Exercises counting, cells and members through objects whose death can be observed. Probe adds to
// a counter owned by the test when it is destroyed, and Watched records whether a count can still
// be taken during Release. The fixture snapshots the collector's counts in SetUp, so Delta shows
// only what the running test has added or left behind. The last test shuts the runtime down and
// checks that collector and meta class list come back on use.
class Probe : public virtual RefObject {
 public:
  explicit Probe(int* deaths) : deaths_(deaths) {}
  ~Probe() override { ++*deaths_; }

 private:
  int* deaths_;
};

// Sees its own count at 0 while it is released.
class Watched : public RefObject {
 public:
  void Release() override {
    // DropRef has already brought the count to 0 here, so TryAddRef has to refuse. The base call
    // must follow, as it does the deleting.
    could_revive = TryAddRef(this);
    RefObject::Release();
  }
  // Static because the test reads it after the object is gone.
  static inline bool could_revive = true;
};

class RefObjectTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    before_ = CollectorCountsForTesting();
  }
  CollectorCounts Delta() const {
    CollectorCounts now = CollectorCountsForTesting();
    return {now.cells - before_.cells, now.alive_records - before_.alive_records,
            now.member_records - before_.member_records};
  }
  int deaths_ = 0;
  CollectorCounts before_{};
};

TEST_F(RefObjectTest, StrongReferencesCountAndTheLastDeletes) {
  auto first = RefPtr<Probe>::Adopt(new Probe(&deaths_));
  EXPECT_NE(CollectorContext(), 0u);  // the first allocation attached it
  EXPECT_EQ(first->CountForTesting(), 1);
  {
    RefPtr<Probe> copy = first;
    RefPtr<RefObject> base = copy;
    // One count each for first, copy and base; the RefObject reference shares the count because
    // Probe has a single RefObject base.
    EXPECT_EQ(first->CountForTesting(), 3);
  }
  EXPECT_EQ(first->CountForTesting(), 1);
  first.reset();
  EXPECT_EQ(deaths_, 1);
}

TEST_F(RefObjectTest, AnObjectThatNeverNeededACellLeavesNoCollectorRecords) {
  Probe* raw = new Probe(&deaths_);
  // Peeks on purpose: GetObjectCell would make the cell whose absence is being tested.
  EXPECT_EQ(PeekObjectCell(raw), nullptr);
  RefPtr<Probe>::Adopt(raw).reset();
  EXPECT_EQ(deaths_, 1);
  CollectorCounts delta = Delta();
  EXPECT_EQ(delta.cells, 0);
  EXPECT_EQ(delta.alive_records, 0);
}

TEST_F(RefObjectTest, TheDyingObjectCannotBeRevived) {
  // Starts at true so that a false afterwards can only come from Release having run.
  Watched::could_revive = true;
  RefPtr<Watched>::Adopt(new Watched).reset();
  EXPECT_FALSE(Watched::could_revive);
}

TEST_F(RefObjectTest, AStrongMemberHoldsItsTargetAndSetDropsThePrevious) {
  // second reports to a counter of its own, so its death is not confused with that of owner or
  // first.
  int other_deaths = 0;
  auto owner = RefPtr<Probe>::Adopt(new Probe(&deaths_));
  auto first = RefPtr<Probe>::Adopt(new Probe(&deaths_));
  auto second = RefPtr<Probe>::Adopt(new Probe(&other_deaths));
  {
    MemberRefPtr<Probe, GCStrongMember> member(owner.get(), first.get());
    EXPECT_EQ(first->CountForTesting(), 2);
    EXPECT_EQ(member.Get().get(), first.get());
    // Set counts the new target before the reset and drops the previous one after it: second goes
    // from 1 to 2, first from 2 to 1.
    member.Set(second.get());
    EXPECT_EQ(first->CountForTesting(), 1);
    EXPECT_EQ(second->CountForTesting(), 2);
    second.reset();
    EXPECT_EQ(other_deaths, 0);  // the member keeps it
    // The member holds one count and the temporary returned by GetChecked the other.
    EXPECT_EQ(member.GetChecked()->CountForTesting(), 2);
  }
  // Leaving the block destroyed the member, whose Clear dropped the last count on second.
  EXPECT_EQ(other_deaths, 1);
  EXPECT_EQ(first->CountForTesting(), 1);
  EXPECT_EQ(Delta().member_records, 0);
}

TEST_F(RefObjectTest, AWeakMemberResolvesOnlyWhileItsTargetLives) {
  auto target = RefPtr<Probe>::Adopt(new Probe(&deaths_));
  MemberRefPtr<Probe, GCWeakMember> member(nullptr, target.get());
  EXPECT_EQ(target->CountForTesting(), 1);  // no count held
  {
    RefPtr<Probe> resolved = member.Get();
    EXPECT_EQ(resolved.get(), target.get());
    EXPECT_EQ(target->CountForTesting(), 2);
  }
  target.reset();
  EXPECT_EQ(deaths_, 1);
  EXPECT_FALSE(member.Get());
  EXPECT_EQ(Delta().alive_records, 1);  // still linked by the member

  // Set takes no count for a weak member: the new target still dies with
  // its last strong reference.
  auto next = RefPtr<Probe>::Adopt(new Probe(&deaths_));
  member.Set(next.get());
  EXPECT_EQ(next->CountForTesting(), 1);
  EXPECT_EQ(member.Get().get(), next.get());
  // Had Set taken a count, this would only lower it from 2 to 1 and deaths_ would stay at 1.
  next.reset();
  EXPECT_EQ(deaths_, 2);
  EXPECT_FALSE(member.Get());
}

TEST_F(RefObjectTest, AWeakMemberMadeWithoutTargetResolvesEmpty) {
  MemberRefPtr<Probe, GCWeakMember> member;
  // With no target stored, Get returns an empty reference without asking the collector.
  EXPECT_FALSE(member.Get());
  EXPECT_EQ(member.record()->alive, nullptr);
}

TEST_F(RefObjectTest, DereferencingAnEmptyReferenceRaisesTheNullReferenceError) {
  MemberRefPtr<Probe, GCStrongMember> member;
  RefPtr<Probe> empty;
  // Three routes to the same error: an empty member, an empty strong reference used through its
  // arrow operator, and the direct call.
  const std::function<void()> uses[] = {[&] { member.GetChecked(); }, [&] { empty->CountForTesting(); },
                                         [&] { ThrowNullReference(); }};
  for (const auto& use : uses) {
    try {
      use();
      // Reached only when a use returns normally; the loop still goes on to the remaining uses.
      ADD_FAILURE() << "no error raised";
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.GetCode(), 0x00010001u);
      // The tag is the same for all three because each ends in the one throw in
      // ThrowNullReference.
      EXPECT_EQ(error.Node()->line_tag(), 0xA05C4C827FD2D90Bu);
      std::u16string text;
      error.GetText(text);
      EXPECT_EQ(text, u"Attempt to use null reference.");
    }
  }
}

class Shown : public Interface {
 public:
  static constexpr std::uint32_t kInterfaceId = 0x5A5A0001;
  using BaseInterfaces = InterfaceList<>;
  InterfaceRef Query(std::uint32_t id) override { return QueryInterfaces<Shown>(this, id); }
  MetaClass* GetMetaClass() override { return InterfaceMetaClass<Shown>::Instance(); }
};

TEST_F(RefObjectTest, ShutdownDetachesTheCollectorAndEmptiesTheMetaClassList) {
  // Asking for the instance puts an entry in the list, so finding it empty after shutdown proves
  // something.
  MetaClass* before = InterfaceMetaClass<Shown>::Instance();
  ASSERT_NE(FirstMetaClass(), nullptr);
  ShutdownRuntime();
  EXPECT_EQ(CollectorContext(), 0u);
  EXPECT_EQ(FirstMetaClass(), nullptr);
  // Both come back on use.
  auto object = RefPtr<Probe>::Adopt(new Probe(&deaths_));
  // Allocating the probe found the context at 0 and attached the collector again.
  EXPECT_NE(CollectorContext(), 0u);
  MetaClass* after = InterfaceMetaClass<Shown>::Instance();
  EXPECT_EQ(FirstMetaClass(), after);
  (void)before;
  SingletonBase::ReopenShutdownListForTesting();
}

}  // namespace
}  // namespace Processor
