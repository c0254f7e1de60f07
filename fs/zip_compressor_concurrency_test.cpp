// Concurrency tests of the compressor: the budget holds a producer back while the output stalls.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "fs/fs_test_support.h"
#include "fs/memory_file.h"
#include "fs/zip_compressor.h"
#include "platform/base/fault.h"
#include "platform/win32/kernel/error_codes.h"

namespace {

// An output whose writes wait until the test opens the gate.
class GatedOutput : public o_file {
 public:
  void write(const void* buffer, std::uint32_t length, std::uint32_t* count) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++writes_started_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    data_.insert(data_.end(), bytes, bytes + length);
    *count = length;
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void WaitForWrite() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return writes_started_ > 0; });
  }
  std::vector<std::uint8_t> Data() {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int writes_started_ = 0;
  std::vector<std::uint8_t> data_;
};

std::vector<std::uint8_t> Inflate(const std::vector<std::uint8_t>& raw) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  std::vector<std::uint8_t> out(16 << 20);
  z.next_in = const_cast<std::uint8_t*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.erase(out.end() - z.avail_out, out.end());
  inflateEnd(&z);
  return out;
}

using ZipCompressorConcurrencyTest = fs_testing::FsTest;

TEST_F(ZipCompressorConcurrencyTest, ProducerWaitsForBudgetWhileTheOutputStalls) {
  // Threads of earlier tests that are still blocked in the layer.
  const std::uint64_t blocked_before = platform::BlockedCallCountForTesting("WaitForSingleObject");
  GatedOutput output;
  ZipAsyncCompressorImpl compressor(&output, 0, 10000);
  std::vector<std::uint8_t> data(100 * 1000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 1000);
  std::atomic<int> admitted{0};
  std::atomic<bool> produced{false};
  std::thread producer([&] {
    for (int i = 0; i < 100; ++i) {
      EXPECT_FALSE(compressor.Compress(compressor.MakeBuffer(data.data() + i * 1000, 1000)));
      ++admitted;
    }
    EXPECT_FALSE(compressor.FinishEntry());
    produced = true;
  });
  output.WaitForWrite();
  // However slowly a loaded machine runs the producer, it fills the budget
  // and then waits for space while the output is held: with the writer held
  // in the output, two threads are blocked in the layer, the deflate worker
  // (waiting for an output buffer) and the producer. A producer that is not
  // held at all finishes instead.
  while (!produced.load() && platform::BlockedCallCountForTesting("WaitForSingleObject") < blocked_before + 2) {
    std::this_thread::yield();
  }
  EXPECT_FALSE(produced.load());
  EXPECT_LT(admitted.load(), 10);
  EXPECT_LE(compressor.PeakBytesInFlight(), 10000u);
  output.Open();
  producer.join();
  EXPECT_FALSE(compressor.Drain());
  EXPECT_EQ(output.Data(), data);
  EXPECT_FALSE(compressor.Shutdown());
  EXPECT_LE(compressor.PeakBytesInFlight(), 10000u);
}

void DeflateEntries(std::uint64_t budget, std::uint32_t most);

// Under a small budget the deflate worker deflates alone; under a larger one
// the helpers take pieces of the entries.
TEST_F(ZipCompressorConcurrencyTest, DeflatedEntriesUnderASmallAndALargerBudget) {
  for (std::uint64_t budget : {std::uint64_t{20000}, std::uint64_t{8} << 20}) {
    SCOPED_TRACE(budget);
    DeflateEntries(budget, budget < (1u << 20) ? 200000 : 1500000);
  }
}

void DeflateEntries(std::uint64_t budget, std::uint32_t most) {
  memory_file output;
  ZipAsyncCompressorImpl compressor(&output, 10, budget);
  std::mt19937 random(11);
  std::vector<std::vector<std::uint8_t>> entries;
  std::vector<std::uint64_t> sizes;
  for (int e = 0; e < 6; ++e) {
    std::vector<std::uint8_t> entry(random() % most);
    for (auto& b : entry) b = static_cast<std::uint8_t>(random() % 4 == 0 ? random() : 'a' + e);
    ASSERT_FALSE(compressor.BeginEntry());
    for (std::size_t at = 0; at < entry.size(); at += 3001) {
      auto n = static_cast<std::uint32_t>(std::min<std::size_t>(3001, entry.size() - at));
      ASSERT_FALSE(compressor.Compress(compressor.MakeBuffer(entry.data() + at, n)));
    }
    ASSERT_FALSE(compressor.FinishEntry(
        [&sizes](FileZ::ZipHeaderSink&, std::uint64_t compressed, std::uint32_t) { sizes.push_back(compressed); }));
    entries.push_back(std::move(entry));
  }
  EXPECT_FALSE(compressor.Shutdown());
  EXPECT_LE(compressor.PeakBytesInFlight(), budget);
  ASSERT_EQ(sizes.size(), entries.size());
  std::uint64_t start = 0;
  for (std::size_t e = 0; e < entries.size(); ++e) {
    SCOPED_TRACE(e);
    std::vector<std::uint8_t> raw(output.data().begin() + start, output.data().begin() + start + sizes[e]);
    EXPECT_EQ(Inflate(raw), entries[e]);
    start += sizes[e];
  }
  EXPECT_EQ(start, output.data().size());
}

TEST_F(ZipCompressorConcurrencyTest, WriterFailureReachesTheProducer) {
  memory_file output({}, 3000);
  ZipAsyncCompressorImpl compressor(&output, 0, 4000);
  std::vector<std::uint8_t> block(1000, 0x5A);
  Common::Error seen;
  for (int i = 0; i < 1000 && !seen; ++i) seen = compressor.Compress(compressor.MakeBuffer(block.data(), 1000));
  EXPECT_EQ(seen.GetCode(), file_error::kDiskFull);
  EXPECT_EQ(compressor.FinishEntry().GetCode(), file_error::kDiskFull);
}

// The process's CPUs, made `count` of those it may use now (all of them
// past that) while the object lives: the compressor sizes its threads from
// them as it starts.
class ScopedCpus {
 public:
  explicit ScopedCpus(std::size_t count) {
    sched_getaffinity(0, sizeof original_, &original_);
    cpu_set_t set;
    CPU_ZERO(&set);
    std::size_t taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
      if (CPU_ISSET(cpu, &original_)) {
        CPU_SET(cpu, &set);
        ++taken;
      }
    }
    count_ = taken;
    EXPECT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
  }
  ~ScopedCpus() { sched_setaffinity(0, sizeof original_, &original_); }
  std::size_t count() const { return count_; }

 private:
  cpu_set_t original_;
  std::size_t count_ = 0;
};

// Entries of every size around a piece, fed in chunks; with `pause` the
// producer stops now and then in the middle of an entry, so the deflate
// worker runs dry and sleeps there. The output with the end of each entry.
struct Deflated {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint64_t> sizes;
};
Deflated DeflateMixedEntries(const std::vector<std::vector<std::uint8_t>>& entries, std::size_t chunk, bool pause) {
  memory_file output;
  Deflated result;
  {
    ZipAsyncCompressorImpl compressor(&output, 7, 50ull << 20);
    for (const auto& entry : entries) {
      EXPECT_FALSE(compressor.BeginEntry());
      int fed = 0;
      for (std::size_t at = 0; at < entry.size(); at += chunk) {
        auto n = static_cast<std::uint32_t>(std::min(chunk, entry.size() - at));
        EXPECT_FALSE(compressor.Compress(compressor.MakeBuffer(entry.data() + at, n)));
        if (pause && ++fed % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(3));
      }
      EXPECT_FALSE(compressor.FinishEntry(
          [&result](FileZ::ZipHeaderSink&, std::uint64_t compressed, std::uint32_t) { result.sizes.push_back(compressed); }));
    }
    EXPECT_FALSE(compressor.Shutdown());
    EXPECT_LE(compressor.PeakBytesInFlight(), 50ull << 20);
  }
  result.bytes = output.data();
  return result;
}

// A producer whose next buffer waits for the space its last one holds, in
// pieces still being deflated when the deflate worker runs out of work: the
// worker puts them on the stream as they are done and so lets it through.
TEST_F(ZipCompressorConcurrencyTest, ProducerWaitingForPiecesInFlightIsLetThrough) {
  ScopedCpus cpus(4);
  ASSERT_GE(ZipCompressorThreads(), 2u);
  memory_file output;
  ZipAsyncCompressorImpl compressor(&output, 7, 8ull << 20);
  // Each buffer is more than half of what the producer may hold.
  const std::uint32_t chunk = compressor.MaxBufferSize() / 10 * 6;
  std::mt19937 random(5);
  std::vector<std::uint8_t> data(std::size_t{chunk} * 3);
  for (auto& b : data) b = static_cast<std::uint8_t>(random() % 3 == 0 ? random() : 'k');
  std::uint64_t compressed = 0;
  auto produced = std::async(std::launch::async, [&] {
    EXPECT_FALSE(compressor.BeginEntry());
    for (std::size_t at = 0; at < data.size(); at += chunk) {
      EXPECT_FALSE(compressor.Compress(compressor.MakeBuffer(data.data() + at, chunk)));
    }
    EXPECT_FALSE(compressor.FinishEntry([&](FileZ::ZipHeaderSink&, std::uint64_t size, std::uint32_t) { compressed = size; }));
    EXPECT_FALSE(compressor.Drain());
  });
  if (produced.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the producer still waits for budget";
    // Its thread cannot be joined; ending here is the only way out.
    std::_Exit(1);
  }
  EXPECT_FALSE(compressor.Shutdown());
  EXPECT_LE(compressor.PeakBytesInFlight(), 8ull << 20);
  ASSERT_EQ(compressed, output.data().size());
  EXPECT_TRUE(Inflate(output.data()) == data);
}

// Entries of every size around a piece, then many small entries, whose
// pieces are in flight by the hundred.
std::vector<std::vector<std::uint8_t>> MixedSizeEntries() {
  std::mt19937 random(31);
  std::vector<std::vector<std::uint8_t>> entries;
  for (std::size_t size : {std::size_t{1400000}, std::size_t{0}, std::size_t{100}, std::size_t{262144},
                           std::size_t{5000}, std::size_t{262145}, std::size_t{700001}}) {
    std::vector<std::uint8_t> entry(size);
    for (std::size_t i = 0; i < size; ++i) {
      entry[i] = static_cast<std::uint8_t>(random() % 5 == 0 ? random() : "installer step "[i % 15]);
    }
    entries.push_back(std::move(entry));
  }
  for (int e = 0; e < 400; ++e) {
    std::vector<std::uint8_t> entry(100 + random() % 4000);
    for (auto& b : entry) b = static_cast<std::uint8_t>(random() % 3 == 0 ? random() : 'a' + e % 26);
    entries.push_back(std::move(entry));
  }
  return entries;
}

// One thread or many, fed fast or with pauses: the same bytes, so an
// archive does not depend on the machine that made it.
TEST_F(ZipCompressorConcurrencyTest, DeflatedBytesDoNotDependOnThreadsOrTiming) {
  const std::vector<std::vector<std::uint8_t>> entries = MixedSizeEntries();
  Deflated reference;
  {
    ScopedCpus one(1);
    ASSERT_EQ(ZipCompressorThreads(), 1u);
    reference = DeflateMixedEntries(entries, 100003, false);
  }
  ASSERT_EQ(reference.sizes.size(), entries.size());
  std::uint64_t start = 0;
  for (std::size_t e = 0; e < entries.size(); ++e) {
    std::vector<std::uint8_t> raw(reference.bytes.begin() + start, reference.bytes.begin() + start + reference.sizes[e]);
    EXPECT_EQ(Inflate(raw), entries[e]) << "entry " << e;
    start += reference.sizes[e];
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  for (std::size_t cpus : {std::size_t{1}, std::size_t{2}, std::size_t{3}, static_cast<std::size_t>(online)}) {
    for (bool pause : {false, true}) {
      ScopedCpus scoped(cpus);
      SCOPED_TRACE(testing::Message() << scoped.count() << " CPUs" << (pause ? ", with pauses" : ""));
      ASSERT_EQ(ZipCompressorThreads(), scoped.count());
      Deflated run = DeflateMixedEntries(entries, pause ? 65543 : 100003, pause);
      EXPECT_EQ(run.sizes, reference.sizes);
      EXPECT_TRUE(run.bytes == reference.bytes);
    }
  }
}

// Helper threads start as work is handed to them. Where none can start, or
// only the first, the deflate worker deflates what no helper takes: the
// same bytes, in the same order.
TEST_F(ZipCompressorConcurrencyTest, HelpersThatCannotStartLeaveTheirWorkToTheDeflateWorker) {
  const std::vector<std::vector<std::uint8_t>> entries = MixedSizeEntries();
  Deflated reference;
  {
    ScopedCpus one(1);
    reference = DeflateMixedEntries(entries, 100003, false);
  }
  ScopedCpus cpus(4);
  ASSERT_EQ(ZipCompressorThreads(), 4u);
  // The deflate worker and the writer start first, with the compressor.
  for (std::uint64_t failing : {3, 4}) {
    SCOPED_TRACE(testing::Message() << "start " << failing << " on fails");
    platform::ClearFaultsForTesting();
    platform::ScopedFault fault("_beginthreadex", ERROR_NOT_ENOUGH_MEMORY, {.nth = failing, .persistent = true});
    Deflated run = DeflateMixedEntries(entries, 100003, false);
    const std::uint64_t starts = platform::FaultCallCountForTesting("_beginthreadex");
    EXPECT_GE(starts, 3u) << "no helper was started";
    EXPECT_LE(starts, failing) << "a start was tried after one failed";
    EXPECT_EQ(run.sizes, reference.sizes);
    EXPECT_TRUE(run.bytes == reference.bytes);
  }
}

}  // namespace
