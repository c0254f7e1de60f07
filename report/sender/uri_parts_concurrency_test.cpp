// URIs scanned from several threads at once: each scan runs alone under the
// process's parse lock and gets its own parts.
#include "report/sender/uri_parts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(UriPartsConcurrencyTest, ThreadsGetTheirOwnParts) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      std::u16string host = u"h" + std::u16string(1, static_cast<char16_t>(u'0' + t)) + u".example.com";
      for (int i = 0; i < kRounds; ++i) {
        std::u16string port = std::u16string(1, static_cast<char16_t>(u'1' + t));
        UriParts url(u"https://" + host + u":" + port + u"/p?" + host);
        UriParts path(u"C:\\dir " + host);
        if (url.GetHost() != host || url.GetPort() != 1 + t || url.GetQuery() != host ||
            path.GetPath() != u"C:\\dir " + host) {
          wrong.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
