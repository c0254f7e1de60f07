// Tests of the asynchronous compressor: stored and deflated data, entries, budget and failures.
#include "fs/zip_compressor.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "fs/fs_test_support.h"
#include "fs/memory_file.h"
#include "platform/base/fault.h"
#include "platform/win32/kernel/error_codes.h"

namespace {

// Keeps every write and the size of each, and for each extension request
// how many bytes had been written when it came.
class RecordingOutput : public o_file {
 public:
  void write(const void* buffer, std::uint32_t length, std::uint32_t* count) override {
    *count = 0;
    if (error_pending()) return;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    data.insert(data.end(), bytes, bytes + length);
    sizes.push_back(length);
    *count = length;
  }
  void control(void* request) override {
    controls.push_back(data.size());
    if (*static_cast<int*>(request) != 0) o_file::control(request);
  }
  std::vector<std::uint8_t> data;
  std::vector<std::uint32_t> sizes;
  std::vector<std::size_t> controls;
};

std::vector<std::uint8_t> Inflate(const std::vector<std::uint8_t>& raw, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  if (to == SIZE_MAX) to = raw.size();
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> chunk(65536);
  z.next_in = const_cast<std::uint8_t*>(raw.data() + from);
  z.avail_in = static_cast<uInt>(to - from);
  int result;
  do {
    z.next_out = chunk.data();
    z.avail_out = static_cast<uInt>(chunk.size());
    result = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
  } while (result == Z_OK);
  EXPECT_EQ(result, Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the end of the deflate stream";
  inflateEnd(&z);
  return out;
}

// The same data deflated in one call with the given parameters.
std::vector<std::uint8_t> DeflateOnce(const std::vector<std::uint8_t>& data, int level, int strategy) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
  std::vector<std::uint8_t> out(deflateBound(&z, data.size()) + 16);
  z.next_in = const_cast<std::uint8_t*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.erase(out.end() - z.avail_out, out.end());
  deflateEnd(&z);
  return out;
}

// Text and noise, so every level has something to do.
std::vector<std::uint8_t> MixedData(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> data;
  const std::string line = "2026-12-16 04:00:00 installer step finished with result 0\r\n";
  while (data.size() < size) {
    if (random() % 3 == 0) {
      for (int i = 0; i < 200 && data.size() < size; ++i) data.push_back(static_cast<std::uint8_t>(random()));
    } else {
      for (char c : line) {
        if (data.size() < size) data.push_back(static_cast<std::uint8_t>(c));
      }
    }
  }
  return data;
}

void Feed(FileZ::ZipCompressor& compressor, const std::vector<std::uint8_t>& data, std::size_t piece) {
  for (std::size_t at = 0; at < data.size(); at += piece) {
    std::size_t n = std::min(piece, data.size() - at);
    Common::Error error = compressor.Compress(compressor.MakeBuffer(data.data() + at, static_cast<std::uint32_t>(n)));
    ASSERT_FALSE(error) << fs_testing::TextOf(error).size();
  }
}

using ZipCompressorTest = fs_testing::FsTest;

// What the entries' end steps saw, in the order they ran: the data size the
// compressor counted for each and the CRC-32 it computed.
struct EntryMarks {
  std::vector<std::uint64_t> compressed;
  std::vector<std::uint32_t> crcs;
};

std::uint32_t CrcOf(const std::vector<std::uint8_t>& data) {
  return static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

// Entries between marker headers "H" and ends "E"; the end step records the
// data size and CRC-32 the compressor counted for its entry.
void WriteMarkedEntry(FileZ::ZipCompressor& compressor, const std::vector<std::uint8_t>& data, EntryMarks* marks) {
  ASSERT_FALSE(compressor.BeginEntry([](FileZ::ZipHeaderSink& sink) { sink.Put(reinterpret_cast<const std::uint8_t*>("H"), 1); }));
  Feed(compressor, data, 4000);
  ASSERT_FALSE(compressor.FinishEntry([marks](FileZ::ZipHeaderSink& sink, std::uint64_t compressed, std::uint32_t crc) {
    marks->compressed.push_back(compressed);
    marks->crcs.push_back(crc);
    sink.Put(reinterpret_cast<const std::uint8_t*>("E"), 1);
  }));
}

TEST_F(ZipCompressorTest, StoredDataReachesTheOutputByteForByte) {
  RecordingOutput output;
  ZipAsyncCompressorImpl compressor(&output, 0);
  std::vector<std::uint8_t> data = MixedData(300000, 1);
  // Small pieces are gathered into large writes; pieces larger than the
  // gathering limit go to the output as they are.
  Feed(compressor, std::vector<std::uint8_t>(data.begin(), data.begin() + 100000), 7000);
  Feed(compressor, std::vector<std::uint8_t>(data.begin() + 100000, data.end()), 100000);
  EXPECT_FALSE(compressor.FinishEntry());
  EXPECT_FALSE(compressor.Drain());
  EXPECT_EQ(output.data, data);
  EXPECT_EQ(compressor.CompressedTotal(), data.size());
  EXPECT_LE(output.sizes.size(), 4u);
  // An empty stored entry writes nothing at all.
  EXPECT_FALSE(compressor.BeginEntry());
  EXPECT_FALSE(compressor.FinishEntry());
  EXPECT_FALSE(compressor.Drain());
  EXPECT_EQ(output.data.size(), data.size());
  EXPECT_FALSE(compressor.Shutdown());
}

TEST_F(ZipCompressorTest, EachOptionDeflatesWithItsLevelAndStrategy) {
  struct Case {
    std::int32_t option;
    int level;
    int strategy;
  };
  const Case cases[] = {
      {1, 0, Z_DEFAULT_STRATEGY}, {2, 1, Z_DEFAULT_STRATEGY},  {6, 5, Z_DEFAULT_STRATEGY},
      {10, 9, Z_DEFAULT_STRATEGY}, {11, 1, Z_HUFFMAN_ONLY},     {12, 1, Z_DEFAULT_STRATEGY},
      {-3, 1, Z_DEFAULT_STRATEGY},
  };
  std::vector<std::uint8_t> data = MixedData(300000, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    RecordingOutput output;
    // A budget too small for helpers: the deflate worker makes one stream.
    ZipAsyncCompressorImpl compressor(&output, c.option, 4 << 20);
    Feed(compressor, data, 10007);
    EXPECT_FALSE(compressor.FinishEntry());
    EXPECT_FALSE(compressor.Drain());
    EXPECT_EQ(Inflate(output.data), data);
    // Above level 0 (stored blocks, cut where the input was) zlib's output
    // does not depend on how the input was split, so equal bytes show the
    // level and strategy.
    if (c.level != 0) {
      EXPECT_EQ(output.data, DeflateOnce(data, c.level, c.strategy));
    } else {
      EXPECT_GT(output.data.size(), data.size());
    }
    EXPECT_EQ(compressor.CompressedTotal(), output.data.size());
    // Deflate output goes out in large writes, not one per deflate call.
    EXPECT_LE(output.sizes.size(), 1 + output.data.size() / (64 * 1024));
  }
}

// Large entries go through the helpers in pieces that join into one deflate
// stream, each piece primed with the window before it; under a small budget
// the deflate worker does it all in one stream.
TEST_F(ZipCompressorTest, LargeEntriesDeflateInPiecesThatJoinIntoOneStream) {
  // A 20,000-byte block of noise over and over: each repeat is found only
  // through the window, across pieces too.
  std::vector<std::uint8_t> repeated;
  std::mt19937 random(12);
  std::vector<std::uint8_t> block(20000);
  for (auto& b : block) b = static_cast<std::uint8_t>(random());
  while (repeated.size() < 800000) repeated.insert(repeated.end(), block.begin(), block.end());
  std::vector<std::uint8_t> noise(600000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(random());
  const struct {
    const char* what;
    std::vector<std::uint8_t> data;
  } inputs[] = {{"mixed", MixedData(1500000, 13)},
                {"repeated", repeated},
                {"noise", noise},
                {"two pieces exactly", MixedData(2 * 256 * 1024, 14)}};
  for (std::uint64_t budget : {std::uint64_t{52428800}, std::uint64_t{1} << 20}) {
    for (const auto& input : inputs) {
      SCOPED_TRACE(budget);
      SCOPED_TRACE(input.what);
      RecordingOutput output;
      ZipAsyncCompressorImpl compressor(&output, 7, budget);
      EntryMarks marks;
      for (int i = 0; i < 2; ++i) {
        ASSERT_FALSE(compressor.BeginEntry());
        Feed(compressor, input.data, 100003);
        ASSERT_FALSE(compressor.FinishEntry([&marks](FileZ::ZipHeaderSink&, std::uint64_t compressed, std::uint32_t crc) {
          marks.compressed.push_back(compressed);
          marks.crcs.push_back(crc);
        }));
      }
      EXPECT_FALSE(compressor.Drain());
      EXPECT_LE(compressor.PeakBytesInFlight(), budget);
      ASSERT_EQ(marks.compressed.size(), 2u);
      ASSERT_EQ(marks.compressed[0] + marks.compressed[1], output.data.size());
      EXPECT_EQ(Inflate(output.data, 0, marks.compressed[0]), input.data);
      EXPECT_EQ(Inflate(output.data, marks.compressed[0]), input.data);
      // Pieces are deflated out of order on several threads; their CRC-32s
      // are joined in order.
      EXPECT_EQ(marks.crcs, std::vector<std::uint32_t>(2, CrcOf(input.data)));
      const std::size_t once = DeflateOnce(input.data, 6, Z_DEFAULT_STRATEGY).size();
      EXPECT_LE(marks.compressed[0], once + once / 200 + 64);
    }
  }
}

TEST_F(ZipCompressorTest, HeadersFallBetweenEntriesWithFreshStreams) {
  for (std::int32_t option : {0, 10}) {
    SCOPED_TRACE(option);
    RecordingOutput output;
    ZipAsyncCompressorImpl compressor(&output, option);
    const std::vector<std::vector<std::uint8_t>> entries = {MixedData(50000, 3), {}, MixedData(9000, 4),
                                                            MixedData(1, 5), MixedData(200000, 6)};
    EntryMarks marks;
    for (const auto& entry : entries) WriteMarkedEntry(compressor, entry, &marks);
    EXPECT_FALSE(compressor.Drain());
    ASSERT_EQ(marks.compressed.size(), entries.size());
    std::size_t at = 0;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_LT(at + marks.compressed[i] + 1, output.data.size());
      EXPECT_EQ(output.data[at], 'H');
      const std::size_t from = at + 1;
      const std::size_t to = from + marks.compressed[i];
      EXPECT_EQ(output.data[to], 'E');
      if (option == 0) {
        EXPECT_EQ(std::vector<std::uint8_t>(output.data.begin() + from, output.data.begin() + to), entries[i]);
      } else {
        EXPECT_EQ(Inflate(output.data, from, to), entries[i]);
      }
      EXPECT_EQ(marks.crcs[i], CrcOf(entries[i]));
      total += marks.compressed[i];
      at = to + 1;
    }
    EXPECT_EQ(at, output.data.size());
    // Headers are not entry data.
    EXPECT_EQ(compressor.CompressedTotal(), total);
    if (option != 0) {
      // The empty entry is the two bytes of an empty finished stream.
      EXPECT_EQ(marks.compressed[1], 2u);
    }
  }
}

TEST_F(ZipCompressorTest, RequestsReachTheOutputAfterEverythingBeforeThem) {
  RecordingOutput output;
  ZipAsyncCompressorImpl compressor(&output, 10);
  std::vector<bool> answers;
  const std::vector<std::uint8_t> data = MixedData(100000, 7);
  for (int refused : {0, 1}) {
    ASSERT_FALSE(compressor.BeginEntry([&answers, refused](FileZ::ZipHeaderSink& sink) {
      sink.Put(reinterpret_cast<const std::uint8_t*>("HH"), 2);
      int request = refused;
      answers.push_back(sink.Control(&request));
    }));
    Feed(compressor, data, 3000);
    ASSERT_FALSE(compressor.FinishEntry());
  }
  // A refusal stays with the one who asked, not in the compressor.
  EXPECT_FALSE(compressor.Drain());
  EXPECT_EQ(answers, (std::vector<bool>{true, false}));
  ASSERT_EQ(output.controls.size(), 2u);
  EXPECT_EQ(output.controls[0], 2u);
  EXPECT_GT(output.controls[1], 4u);
  EXPECT_EQ(output.data[output.controls[1] - 1], 'H');
  EXPECT_EQ(output.data[output.controls[1] - 2], 'H');
}

TEST_F(ZipCompressorTest, BudgetIsATenthOfMemoryUpTo50MiB) {
  EXPECT_EQ(ZipCompressorBudget(256ull << 20), 26843545u);
  EXPECT_EQ(ZipCompressorBudget(1ull << 30), 52428800u);
  EXPECT_EQ(ZipCompressorBudget(64ull << 30), 52428800u);
  RecordingOutput output;
  ZipAsyncCompressorImpl compressor(&output, 10);
  EXPECT_GT(compressor.budget(), 0u);
  EXPECT_LE(compressor.budget(), 52428800u);
}

TEST_F(ZipCompressorTest, LiveBuffersStayWithinTheBudgetWhateverTheEntrySizes) {
  for (std::uint64_t budget : {1000ull, 20000ull, 1ull << 20}) {
    for (std::int32_t option : {0, 10}) {
      SCOPED_TRACE(budget);
      SCOPED_TRACE(option);
      RecordingOutput output;
      ZipAsyncCompressorImpl compressor(&output, option, budget);
      // The budget has a floor that still holds a buffer and an output buffer.
      const std::uint64_t limit = std::max<std::uint64_t>(budget, 4096);
      EXPECT_EQ(compressor.budget(), limit);
      const std::uint32_t most = compressor.MaxBufferSize();
      ASSERT_GT(most, 0u);
      ASSERT_LT(most, limit);
      std::vector<std::uint8_t> too_big(most + 1);
      EXPECT_FALSE(compressor.MakeBuffer(too_big.data(), most + 1));
      std::vector<std::vector<std::uint8_t>> entries;
      for (std::size_t size : {0ul, 1ul, 3000ul, 150000ul, 700000ul}) entries.push_back(MixedData(size, 8));
      EntryMarks marks;
      for (const auto& entry : entries) {
        ASSERT_FALSE(compressor.BeginEntry());
        Feed(compressor, entry, most);
        ASSERT_FALSE(compressor.FinishEntry([&marks](FileZ::ZipHeaderSink&, std::uint64_t compressed, std::uint32_t crc) {
          marks.compressed.push_back(compressed);
          marks.crcs.push_back(crc);
        }));
      }
      EXPECT_FALSE(compressor.Shutdown());
      EXPECT_LE(compressor.PeakBytesInFlight(), limit);
      std::size_t at = 0;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t to = at + marks.compressed[i];
        if (option == 0) {
          EXPECT_EQ(std::vector<std::uint8_t>(output.data.begin() + at, output.data.begin() + to), entries[i]);
        } else {
          EXPECT_EQ(Inflate(output.data, at, to), entries[i]);
        }
        EXPECT_EQ(marks.crcs[i], CrcOf(entries[i]));
        at = to;
      }
      EXPECT_EQ(at, output.data.size());
    }
  }
}

TEST_F(ZipCompressorTest, OutputFailureReachesTheNextCallsAndDropsLaterData) {
  for (std::int32_t option : {0, 10}) {
    SCOPED_TRACE(option);
    memory_file output({}, 5000);
    ZipAsyncCompressorImpl compressor(&output, option);
    std::vector<std::uint8_t> data = MixedData(20000, 7);
    for (std::size_t at = 0; at < data.size(); at += 1000) {
      compressor.Compress(compressor.MakeBuffer(data.data() + at, 1000));
    }
    compressor.FinishEntry();
    EXPECT_EQ(compressor.Drain().GetCode(), file_error::kDiskFull);
    std::size_t written = output.data().size();
    EXPECT_EQ(compressor.BeginEntry().GetCode(), file_error::kDiskFull);
    EXPECT_EQ(compressor.Compress(compressor.MakeBuffer(data.data(), 1000)).GetCode(), file_error::kDiskFull);
    EXPECT_EQ(compressor.QueueStored(compressor.MakeBuffer(data.data(), 1000)).GetCode(), file_error::kDiskFull);
    EXPECT_EQ(compressor.FinishEntry().GetCode(), file_error::kDiskFull);
    EXPECT_EQ(compressor.Drain().GetCode(), file_error::kDiskFull);
    EXPECT_EQ(output.data().size(), written);
    EXPECT_EQ(compressor.Shutdown().GetCode(), file_error::kDiskFull);
  }
}

TEST_F(ZipCompressorTest, ShutdownWritesWhatIsQueuedAndTheDestructorStopsTheWorkers) {
  RecordingOutput output;
  {
    ZipAsyncCompressorImpl compressor(&output, 10);
    EXPECT_FALSE(compressor.Shutdown());
    EXPECT_FALSE(compressor.Shutdown());
  }
  const std::vector<std::uint8_t> data = MixedData(70000, 9);
  {
    ZipAsyncCompressorImpl compressor(&output, 10);
    Feed(compressor, data, 5000);
    compressor.FinishEntry();
    EXPECT_FALSE(compressor.Shutdown());
    EXPECT_EQ(Inflate(output.data), data);
  }
  {
    // Without Shutdown the destructor stops the workers itself.
    ZipAsyncCompressorImpl compressor(&output, 10);
    compressor.Compress(compressor.MakeBuffer("abc", 3));
  }
  SUCCEED();
}

TEST_F(ZipCompressorTest, WorkerThatCannotStartRaisesItsError) {
  RecordingOutput output;
  for (std::uint64_t nth : {1, 2}) {
    SCOPED_TRACE(nth);
    platform::ScopedFault fault("_beginthreadex", ERROR_NOT_ENOUGH_MEMORY, {.nth = nth});
    try {
      ZipAsyncCompressorImpl compressor(&output, 10);
      ADD_FAILURE() << "constructed";
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.GetCode(), Common::kErrorThreadStartFailed);
    }
  }
}

}  // namespace
