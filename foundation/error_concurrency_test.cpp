// Error chains shared across threads: counts change atomically and a shared
// first record is copied, never changed, when a thread sets a cause.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "foundation/error.h"

namespace Common {
namespace {

TEST(ErrorConcurrencyTest, SharedChainSurvivesCopiesAndCausesOnManyThreads) {
  Error shared(0x7E57E44100000001, 1, u"shared");
  shared.AddWin32Cause(5);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared, t] {
      for (int i = 0; i < 2000; ++i) {
        Error mine = shared;
        mine.SetCause(Error(0x7E57E44100000002, static_cast<std::uint32_t>(t + 2)));
        EXPECT_EQ(mine.GetCause().GetCode(), static_cast<std::uint32_t>(t + 2));
        Error found = shared.Find(kErrorSystemCode);
        EXPECT_TRUE(found);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(shared.Node()->count.load(), 1u);
  EXPECT_EQ(shared.GetCause().Node()->size, 0x80070005u);
}

}  // namespace
}  // namespace Common
