// Singletons made on first use and again after their last release; the
// shutdown list released in order; protected objects.
#include "runtime/singleton.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/testing/platform_test.h"
#include "runtime/protected_object.h"

namespace Processor {
namespace {

// Checks object lifetimes by counting constructions and destructions and by recording the ids of
// destroyed entries in order. One test follows a singleton through its last release and its
// remaking; the other fills the shutdown list, runs its pass and tries the closed list. The
// fixture resets the two counters, as they are shared globals.
int g_made = 0;
int g_gone = 0;

class Registry : public RefObject, public ProtectedObject {
 public:
  Registry() { ++g_made; }
  ~Registry() override { ++g_gone; }
};

class SingletonTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    g_made = g_gone = 0;
  }
};

TEST_F(SingletonTest, TheInstanceLivesWhileHeldAndIsMadeAgainAfter) {
  RefPtr<Registry> first = Singleton<Registry>::Instance();
  RefPtr<Registry> again = Singleton<Registry>::Instance();
  EXPECT_EQ(first.get(), again.get());
  // One reference is the initial count adopted by the first caller, the other comes from the
  // second Instance; the weak self reference adds none.
  EXPECT_EQ(first->CountForTesting(), 2);
  EXPECT_EQ(g_made, 1);
  ASSERT_NE(first->Section(), nullptr);
  first->Section()->Enter();
  first->Section()->Leave();
  first.reset();
  again.reset();
  EXPECT_EQ(g_gone, 1);
  RefPtr<Registry> next = Singleton<Registry>::Instance();
  EXPECT_EQ(g_made, 2);
  EXPECT_EQ(next->CountForTesting(), 1);
}

std::vector<int> g_released;

class Kept : public SingletonBase::Entry {
 public:
  explicit Kept(int id) : id_(id) {}
  ~Kept() override { g_released.push_back(id_); }

 private:
  int id_;
};

TEST_F(SingletonTest, TheShutdownPassReleasesTheListedEntriesInOrder) {
  g_released.clear();
  ASSERT_NE(SingletonBase::ShutdownList(), nullptr);
  for (int id = 1; id <= 4; ++id) {
    // The creating reference goes at the end of each round, leaving only the ring's links to hold
    // the entry.
    auto entry = RefPtr<Kept>::Adopt(new Kept(id));
    EXPECT_TRUE(SingletonBase::Link(entry.get()));
  }
  EXPECT_TRUE(g_released.empty());  // the list keeps them

  // An entry taken out early goes at once; its neighbours stay linked.
  auto extra = RefPtr<Kept>::Adopt(new Kept(9));
  SingletonBase::Link(extra.get());
  SingletonBase::Unlink(extra.get());
  // Unlink has already removed the ring's references, so this drops the last one and 9 is
  // recorded.
  extra.reset();
  EXPECT_EQ(g_released, std::vector<int>{9});

  // The pass leaves the process-wide list closed, so a test that links entries afterwards must
  // call ReopenShutdownListForTesting first.
  SingletonBase::ShutdownAll();
  EXPECT_EQ(g_released, (std::vector<int>{9, 1, 2, 3, 4}));
  EXPECT_EQ(SingletonBase::ShutdownList(), nullptr);
  auto late = RefPtr<Kept>::Adopt(new Kept(5));
  EXPECT_FALSE(SingletonBase::Link(late.get()));
  SingletonBase::ShutdownAll();  // runs once
  // The refused Link took no reference, so this alone destroys entry 5.
  late.reset();
  EXPECT_EQ(g_released.back(), 5);
}

}  // namespace
}  // namespace Processor
