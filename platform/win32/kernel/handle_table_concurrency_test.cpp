/*
 * Checks that the process-wide handle table stays consistent while eight threads insert, look up
 * and close handles at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "platform/testing/probe_object.h"
#include "platform/win32/kernel/handle_table.h"

namespace platform {
namespace {

using Probe = platform::testing::ProbeObject;

TEST(HandleTableConcurrencyTest, ConcurrentInsertLookupAndClose) {
  std::atomic<int> alive{0};
  constexpr int kThreads = 8, kRounds = 2000;
  std::vector<std::thread> threads;
  std::vector<std::set<HANDLE>> seen(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      HandleTable& t = HandleTable::Instance();
      for (int r = 0; r < kRounds; ++r) {
        HANDLE h = t.Insert(std::make_shared<Probe>(&alive));
        // Each thread fills only its own set, so the sets need no lock and are merged after the
        // join.
        seen[i].insert(h);
        EXPECT_NE(t.LookupAs<Probe>(h), nullptr);
        EXPECT_TRUE(CloseHandle(h));
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<HANDLE> all;
  for (auto& s : seen) all.insert(s.begin(), s.end());
  // A value handed out twice would collapse in the sets and leave fewer than 8 * 2000 = 16000.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kRounds));
  EXPECT_EQ(alive.load(), 0);
}

}  // namespace
}  // namespace platform
