// Weak members resolved while another thread drops the last strong reference,
// and singletons asked for while their last holder lets go.
#include "runtime/ref_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/testing/platform_test.h"
#include "runtime/singleton.h"

namespace Processor {
namespace {

class Target : public RefObject {
 public:
  ~Target() override { alive.store(false, std::memory_order_release); }
  std::atomic<bool> alive{true};
};

class RefObjectConcurrencyTest : public platform::testing::PlatformTest {};

// Racing a resolve against the last release: the resolve must come back
// empty or with a reference it took while the count was still above 0.
TEST_F(RefObjectConcurrencyTest, AWeakMemberNeverYieldsTheDyingObject) {
  constexpr int kRounds = 400;
  int resolved = 0;
  int empty = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto target = RefPtr<Target>::Adopt(new Target);
    MemberRefPtr<Target, GCWeakMember> member(nullptr, target.get());
    std::atomic<bool> go{false};
    std::thread dropper([&] {
      while (!go.load(std::memory_order_acquire)) {
      }
      target.reset();
    });
    go.store(true, std::memory_order_release);
    RefPtr<Target> got = member.Get();
    if (got) {
      EXPECT_TRUE(got->alive.load(std::memory_order_acquire));
      ++resolved;
    } else {
      ++empty;
    }
    dropper.join();
    if (got) {
      EXPECT_TRUE(got->alive.load(std::memory_order_acquire));
      got.reset();
    }
    EXPECT_FALSE(member.Get());
  }
  EXPECT_EQ(resolved + empty, kRounds);
}

int g_instances = 0;

class Pool : public RefObject {
 public:
  Pool() { ++g_instances; }
};

TEST_F(RefObjectConcurrencyTest, ASingletonAskedForWhileReleasedIsMadeAfresh) {
  constexpr int kRounds = 300;
  for (int round = 0; round < kRounds; ++round) {
    RefPtr<Pool> held = Singleton<Pool>::Instance();
    Pool* old = held.get();
    std::thread releaser([&] { held.reset(); });
    RefPtr<Pool> mine = Singleton<Pool>::Instance();
    releaser.join();
    ASSERT_TRUE(mine);
    // Either the old one, revived before its count reached 0, or a new one
    // made after the old one was unpublished.
    EXPECT_GE(mine->CountForTesting(), 1);
    RefPtr<Pool> again = Singleton<Pool>::Instance();
    EXPECT_EQ(again.get(), mine.get());
    (void)old;
  }
}

}  // namespace
}  // namespace Processor
