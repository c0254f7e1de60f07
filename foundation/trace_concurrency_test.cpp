// Registering and unregistering trace sinks while other threads trace.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/output_stream.h"
#include "foundation/trace.h"
#include "platform/testing/platform_test.h"
#include "platform/testing/std_capture.h"

namespace Common {
namespace {

// One slot per sink: a sink may only be called while its slot is live, which
// stands for the owner's state that goes away once it has unregistered.
struct Slot {
  // Set before the sink is registered and cleared after it is unregistered. The release stores
  // pair with the acquire load in the entry.
  std::atomic<bool> live{false};
  std::atomic<std::uint64_t> calls{0};
  std::atomic<std::uint64_t> calls_while_dead{0};
};
Slot g_slots[3];

// Each N makes a separate function with its own address, which the dispatcher needs because it
// identifies a sink by its message entry. The counters can be relaxed, as they are read only after
// the threads are joined.
template <int N>
void Message(std::int32_t, std::uint32_t, std::uint32_t, const char16_t*) {
  Slot& s = g_slots[N];
  if (!s.live.load(std::memory_order_acquire)) s.calls_while_dead.fetch_add(1, std::memory_order_relaxed);
  s.calls.fetch_add(1, std::memory_order_relaxed);
}
template <int N>
void ErrorEntry(std::int32_t level, const Error&) {
  Message<N>(level, 0, 0, nullptr);
}

constexpr TraceMessageEntry kEntries[3] = {Message<0>, Message<1>, Message<2>};

class TraceConcurrencyTest : public platform::testing::PlatformTest {};

// One thread keeps registering and unregistering three sinks while four others trace. The slots
// show whether a call arrived after an unregister had returned, and the captured output shows
// whether console lines were mixed or lost.
TEST_F(TraceConcurrencyTest, SinksComeAndGoWhileOtherThreadsTrace) {
  SetTraceLevel(2);
  Oem::CommandLine::OutputStream::StandardOutput().ResetForTesting();
  Oem::CommandLine::OutputStream::StandardError().ResetForTesting();
  constexpr int kTracers = 4;
  // Must stay a multiple of three, because the expected counts below take exactly a third of the
  // records as errors.
  constexpr int kRecordsEach = 3000;
  std::string out, err;
  {
    platform::testing::StdCapture out_capture(1);
    platform::testing::StdCapture err_capture(2);
    std::atomic<bool> tracing{true};
    std::thread registrar([&] {
      int round = 0;
      while (tracing.load(std::memory_order_acquire)) {
        int n = round++ % 3;
        // Goes live before registering, since a tracer may call the entry at once.
        g_slots[n].live.store(true, std::memory_order_release);
        // Only sink 1 takes errors directly. The others receive them as text through their message
        // entry, so both paths run.
        RegisterTraceSink(kEntries[n], nullptr, n == 1 ? ErrorEntry<1> : nullptr);
        std::this_thread::yield();
        UnregisterTraceSink(kEntries[n]);
        // The owner's state goes now: no call may reach it any more.
        g_slots[n].live.store(false, std::memory_order_release);
      }
    });
    std::vector<std::thread> tracers;
    for (int t = 0; t < kTracers; ++t) {
      tracers.emplace_back([t] {
        Error error(0x7E57E44500000001, MakeErrorCode(0xBE, 0x81), u"error record");
        for (int i = 0; i < kRecordsEach; ++i) {
          if (i % 3 == 0) {
            TraceError(4, error);
          } else {
            TraceMessage(2, static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(i), u"line from a tracer");
          }
        }
      });
    }
    // The flag is cleared only after the tracers finish, so sinks come and go throughout. The
    // registrar loops until then and must be joined last.
    for (std::thread& t : tracers) t.join();
    tracing.store(false, std::memory_order_release);
    registrar.join();
    out = out_capture.Text();
    err = err_capture.Text();
  }
  std::uint64_t total = 0;
  for (Slot& s : g_slots) {
    EXPECT_EQ(s.calls_while_dead.load(), 0u);
    total += s.calls.load();
  }
  // Without any calls, the zero counts above would prove nothing.
  EXPECT_GT(total, 0u) << "the sinks were reached at all";

  // Console lines arrive whole, one per record.
  std::istringstream out_lines(out), err_lines(err);
  std::string line;
  int out_count = 0, err_count = 0;
  while (std::getline(out_lines, line)) {
    ++out_count;
    // The prefix is 10 characters: the level letter, eight hexadecimal digits and a colon. Its
    // digits vary with thread and record, so only the text after it is compared.
    ASSERT_EQ(line.size(), 10 + std::string("line from a tracer").size()) << line;
    ASSERT_EQ(line.substr(10), "line from a tracer");
  }
  while (std::getline(err_lines, line)) {
    ++err_count;
    ASSERT_EQ(line, "E00BE0081:error record");
  }
  // With 3000 records each, four tracers write 4 × 2000 = 8000 lines here and 4 × 1000 = 4000
  // error lines.
  EXPECT_EQ(out_count, kTracers * (kRecordsEach - kRecordsEach / 3));
  EXPECT_EQ(err_count, kTracers * (kRecordsEach / 3));
}

}  // namespace
}  // namespace Common
