// Threads of one process sharing the registry: every write lands and readers
// never see a half-changed tree.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/registry/registry.h"

namespace {

// Four threads write DWORD values through one shared key handle and read each back at once; after
// the join, the main thread checks their failure counts and the number of values in the key.
class RegistryConcurrencyTest : public platform::testing::PlatformTest {};

TEST_F(RegistryConcurrencyTest, ThreadsWriteAndReadTheirOwnValues) {
  constexpr int kThreads = 4, kRounds = 25;
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Threads", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  std::vector<std::thread> threads;
  // Each thread changes only its own element and the vector is read after the joins, so the counts
  // need no lock.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // The index is copied because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::string narrow = "t" + std::to_string(t) + "_" + std::to_string(i);
        std::u16string name(narrow.begin(), narrow.end());
        // Rounds stay below 1000, so no two writes share a number: thread 2, round 7 stores 2007
        // under t2_7.
        DWORD value = static_cast<DWORD>(t * 1000 + i), back = 0, size = 4;
        BYTE b[4];
        std::memcpy(b, &value, 4);
        if (RegSetValueExW(key, name.c_str(), 0, REG_DWORD, b, 4) != ERROR_SUCCESS) ++failures[t];
        if (RegQueryValueExW(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&back), &size) !=
                ERROR_SUCCESS ||
            back != value) {
          ++failures[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  // A lost write would leave fewer than 4 * 25 = 100; the key must start without values.
  EXPECT_EQ(values, static_cast<DWORD>(kThreads * kRounds));
  RegCloseKey(key);
}

}  // namespace
