// Records from many threads reach open logs whole, with unique increasing ids.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "foundation/trace.h"
#include "startup/file_trace.h"
#include "startup/file_trace_test_support.h"

namespace Common {
namespace {

class FileTraceConcurrencyTest : public testing::LogFolderTest {};

TEST_F(FileTraceConcurrencyTest, ThreadsTraceWhileLogsOpenAndClose) {
  SetTraceLevel(5);  // keeps the console quiet; levels 5 still pass
  auto log = FileTrace::Create(dir_.get(), u"busy.log", false);
  ASSERT_NE(log, nullptr);
  constexpr int kThreads = 4;
  constexpr int kRecords = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kRecords; ++i) {
        if (i % 2 == 0) {
          TraceMessage(5, static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(i), u"record with  blanks");
        } else {
          TraceError(5, Error(0x40, 0x40002, u"error record"));
        }
      }
    });
  }
  std::thread churn([this] {
    for (int i = 0; i < 20; ++i) {
      auto other = FileTrace::Create(dir_.get(), u"churn.log", true);
      EXPECT_NE(other, nullptr);
    }
  });
  for (auto& thread : threads) thread.join();
  churn.join();
  log.reset();

  std::string content = ReadLog("busy.log");
  // Every line is whole: an event line, an error line or a closing line,
  // and the ids count up from 1 without a gap.
  std::uint32_t expected = 1;
  std::size_t start = content.find("\r\n") + 2;
  start = content.find("\r\n", start) + 2;  // past the header line
  while (start < content.size()) {
    std::size_t end = content.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    std::string line = content.substr(start, end - start);
    start = end + 2;
    std::size_t tabs = line.find_first_not_of('\t');
    ASSERT_NE(tabs, std::string::npos);
    std::string body = line.substr(tabs);
    if (body.rfind("<error>", 0) == 0) {
      ASSERT_EQ(body.substr(body.size() - 8), "</error>");
      continue;
    }
    if (body == "</event>" || body == "</log>") continue;
    std::string head = "<event id=\"" + std::to_string(expected) + "\" level=\"5\" ";
    ASSERT_EQ(body.compare(0, head.size(), head), 0) << line;
    ASSERT_TRUE(body.substr(body.size() - 2) == "/>" || body.back() == '>') << line;
    ++expected;
  }
  EXPECT_EQ(expected - 1, static_cast<std::uint32_t>(kThreads * kRecords));
  SetTraceLevel(2);
}

}  // namespace
}  // namespace Common
