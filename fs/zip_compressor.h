// The zip writer's compressor: deflate on one worker thread, output writes on another.
//
// The zip writer hands each entry's header, data and end over in order and
// goes on at once; a deflate worker turns the data into raw deflate data,
// lays the headers around it through the steps it is given, and fills large
// output buffers that a writer worker puts on the archive's output. With a
// budget of a few MiB or more each entry's data is deflated in pieces of
// 256 KiB, each on its own, primed with the 32 KiB before it and closed with
// a sync flush, so the pieces join into one deflate stream that is barely
// larger; one thread deflates per processor the process may run on (the
// deflate worker and helper threads, as many as the budget holds pieces
// for), the deflate worker takes pieces too whenever it would wait, and the
// output is put in order. Pieces end at the same places whatever the number
// of threads or the timing, so the archive's bytes do not depend on them.
// The CRC-32 of an entry's data is computed where it is deflated (for a
// piece, by whoever deflates it, and joined in stream order), so the caller
// only copies its bytes.
// A memory budget counts every buffer from the moment it is made until it
// is freed, and holds whoever makes one back while the workers fall behind.
// One archive, one
// entry at a time:
//
//   ZipAsyncCompressorImpl compressor(&output, 10);   // throws Common::Error
//   compressor.BeginEntry([](FileZ::ZipHeaderSink& sink) { sink.Put(header, size); });
//   compressor.Compress(compressor.MakeBuffer(bytes, count));
//   compressor.FinishEntry([](FileZ::ZipHeaderSink& sink, std::uint64_t compressed, std::uint32_t crc) { ... });
//   ...
//   Common::Error error = compressor.Drain();         // all of it is written
//   compressor.Shutdown();
//
// Buffers belong to whoever holds them: Compress and QueueStored take the
// buffer they are given, also when they refuse it. Every operation answers a
// copy of the sticky error, the most recent failure of any of the three
// threads; once set it stays, and later data is dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/critical_section.h"
#include "foundation/error.h"
#include "foundation/thread.h"
#include "fs/i_file.h"

// A block of bytes on its way through the compressor: `size` valid bytes
// from `offset` in `data`, which holds `capacity`.
class raw_data {
 public:
  virtual ~raw_data() = default;

  std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
  std::uint32_t offset = 0;
  std::uint32_t capacity = 0;
};

// A raw_data whose block comes from the C heap. When the block cannot be
// allocated, `data` stays null and the capacity is 0.
class ClearRawData : public raw_data {
 public:
  explicit ClearRawData(std::uint32_t capacity);
  ~ClearRawData() override;
  ClearRawData(const ClearRawData&) = delete;
  ClearRawData& operator=(const ClearRawData&) = delete;
};

namespace FileZ {

// Where the zip writer's headers go: into the compressor's stream, in order
// with the entry data around them, or straight to an output.
class ZipHeaderSink {
 public:
  virtual ~ZipHeaderSink() = default;
  // Appends header bytes after everything before them. A failure of the
  // output is kept where the sink keeps its errors.
  virtual void Put(const std::uint8_t* bytes, std::size_t count) = 0;
  // Sends an extension request to the output once everything before it is
  // on the output. True when the output answered it; a refusal (the
  // output's pending error) is taken from the output and dropped.
  virtual bool Control(void* request) = 0;
};

class ZipCompressor {
 public:
  // Steps run on the compressor's deflate worker, in stream order.
  using HeaderStep = std::function<void(ZipHeaderSink& sink)>;
  using EndStep = std::function<void(ZipHeaderSink& sink, std::uint64_t compressed_size, std::uint32_t crc32)>;

  virtual ~ZipCompressor() = default;

  // Entry data written as it stands (a stored entry).
  virtual Common::Error QueueStored(std::unique_ptr<raw_data> buffer) = 0;
  // Entry data to deflate; with compression option 0 the same as QueueStored.
  virtual Common::Error Compress(std::unique_ptr<raw_data> buffer) = 0;
  // Begins an entry: `header` lays down what comes before its data.
  virtual Common::Error BeginEntry(HeaderStep header = {}) = 0;
  // Ends the entry's data: its deflate stream is finished, `end` runs with
  // the number of data bytes the entry took on the output and the CRC-32 of
  // the data handed over for it, and the next entry starts a fresh stream.
  // Returns at once.
  virtual Common::Error FinishEntry(EndStep end = {}) = 0;
  // Returns once everything handed over so far is on the output.
  virtual Common::Error Drain() = 0;
  // Writes what is still queued, then stops and joins both workers.
  virtual Common::Error Shutdown() = 0;
  // A new buffer holding a copy of the bytes, counted against the budget
  // from now on (this may wait for space); null when memory runs out or
  // when count is more than MaxBufferSize.
  virtual std::unique_ptr<raw_data> MakeBuffer(const void* bytes, std::uint32_t count) = 0;
  // Data bytes put on the output stream by the deflate worker since
  // construction (headers are not counted).
  virtual std::uint64_t CompressedTotal() = 0;
  // The largest buffer MakeBuffer makes: larger data goes in pieces.
  virtual std::uint32_t MaxBufferSize() = 0;
};

}  // namespace FileZ

// The memory budget of a machine: a tenth of its physical memory, never more
// than 50 MiB.
std::uint64_t ZipCompressorBudget(std::uint64_t physical_memory);

// The threads that deflate: one per processor the process may run on
// (GetProcessAffinityMask), at least one.
std::uint32_t ZipCompressorThreads();

class ZipAsyncCompressorImpl : public FileZ::ZipCompressor {
 public:
  // Compression option: 0 stored; 1 deflate level 0; 2 to 10 level option-1;
  // 11 level 1 Huffman only; anything else level 1. Starts both workers; a
  // worker that cannot start raises its Common::Error.
  ZipAsyncCompressorImpl(o_file* output, std::int32_t option);
  // The same with a budget of the caller's choosing (at least 4,096 bytes).
  ZipAsyncCompressorImpl(o_file* output, std::int32_t option, std::uint64_t budget);
  ~ZipAsyncCompressorImpl() override;
  ZipAsyncCompressorImpl(const ZipAsyncCompressorImpl&) = delete;
  ZipAsyncCompressorImpl& operator=(const ZipAsyncCompressorImpl&) = delete;

  Common::Error QueueStored(std::unique_ptr<raw_data> buffer) override;
  Common::Error Compress(std::unique_ptr<raw_data> buffer) override;
  Common::Error BeginEntry(HeaderStep header = {}) override;
  Common::Error FinishEntry(EndStep end = {}) override;
  Common::Error Drain() override;
  Common::Error Shutdown() override;
  std::unique_ptr<raw_data> MakeBuffer(const void* bytes, std::uint32_t count) override;
  std::uint64_t CompressedTotal() override;
  std::uint32_t MaxBufferSize() override;

  std::uint64_t budget() const;
  // The most bytes of buffers that were alive at once.
  std::uint64_t PeakBytesInFlight() const;

 private:
  struct Budget;
  class CountedBuffer;
  class Slab;
  class SlabBuffer;
  struct Item;
  struct Queue;
  struct Stream;
  struct Fence;
  class StreamSink;
  struct Slice;
  struct Piece;
  struct Stage;
  struct Helpers;

  static std::uint32_t DeflateWorker(void* self);
  static std::uint32_t WriterWorker(void* self);
  void RunDeflate();
  void RunWriter();
  void Process(Item& item);
  void Sequence(Item& item);
  void AddPieceData(std::shared_ptr<raw_data> buffer);
  void SubmitPiece(bool last);
  std::uint32_t PieceOutputSize(std::uint64_t size);
  void HandOut(std::shared_ptr<Piece> piece);
  void KeepInOrderRoom();
  void GroupEntry();
  void SubmitGroup();
  void DeflatePieceHere(Piece& piece, std::uint32_t output_size);
  void HoldGathered();
  // The oldest piece no helper has taken; none when there is none, or when
  // asked to leave it while a helper waits.
  std::shared_ptr<Piece> TakePiece(bool only_if_helpers_busy = false);
  void FinishPiece(Stream& stream, Piece& piece);
  void RetireFront();
  void RetireDone();
  void RetireAll();
  bool AwaitPieces();
  void SetUpHelpers(std::uint32_t threads);
  void StopHelpers();
  static std::uint32_t HelperWorker(void* self);
  void RunHelper();
  void Deflate(raw_data* input, int flush);
  void PutBytes(const std::uint8_t* bytes, std::size_t count);
  bool EnsureOutput();
  void ShipOutput();
  void FenceWriter();
  bool ControlOutput(void* request);
  std::unique_ptr<raw_data> CutBuffer(const void* bytes, std::uint32_t count, std::uint32_t slab_size);
  void DropSlab();
  Common::Error Append(Item item);
  bool OpenStream();
  void SetError(Common::Error error);
  Common::Error GetError();
  bool HasError();
  void StopWorkers();

  o_file* output_;
  std::int32_t option_;
  std::shared_ptr<Budget> budget_;
  std::atomic<std::uint32_t> stop_{0};
  std::unique_ptr<Stream> stream_;
  std::unique_ptr<Queue> deflate_queue_;
  std::unique_ptr<Queue> writer_queue_;
  std::unique_ptr<Common::Thread> deflate_worker_;
  std::unique_ptr<Common::Thread> writer_worker_;
  std::atomic<std::uint64_t> compressed_total_{0};
  // The producer's: the block small buffers are being cut from and how much
  // of it is used.
  Common::CriticalSection slab_lock_;
  Slab* slab_ = nullptr;
  std::uint32_t slab_used_ = 0;
  Common::CriticalSection error_lock_;
  Common::Error error_;
  // Set once error_ is: every item asks, and no failure is the rule.
  std::atomic<bool> failed_{false};
  // The deflate worker's own: the output buffer being filled, the data
  // bytes of the current entry and the CRC-32 of its data so far.
  std::unique_ptr<raw_data> current_output_;
  std::uint64_t entry_bytes_ = 0;
  std::uint32_t entry_crc_ = 0;
  // Pieces deflated by the helpers. The deflate worker's own: the piece
  // being gathered, the end of the piece before it (its dictionary), and
  // everything handed over in stream order, pieces still being deflated
  // among it.
  std::unique_ptr<Helpers> helpers_;
  std::vector<Slice> gathering_;
  std::uint64_t gathered_ = 0;
  std::unique_ptr<raw_data> dictionary_;
  // The group small entries are joining, not yet handed out; its output
  // size grows with each part's room.
  std::shared_ptr<Piece> group_;
  std::unique_ptr<std::deque<Stage>> in_order_;
  // The room the pieces handed over and not yet put on the stream hold:
  // their outputs and the windows they are primed with.
  std::uint64_t bytes_in_order_ = 0;
};
