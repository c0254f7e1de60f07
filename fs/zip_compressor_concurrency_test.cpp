// Concurrency tests of the compressor: the budget holds a producer back while the output stalls.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "fs/fs_test_support.h"
#include "fs/memory_file.h"
#include "fs/zip_compressor.h"
#include "platform/base/fault.h"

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
  std::vector<std::uint8_t> out(4 << 20);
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
        [&sizes](FileZ::ZipHeaderSink&, std::uint64_t compressed) { sizes.push_back(compressed); }));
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

}  // namespace
