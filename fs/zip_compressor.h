// The zip writer's compressor: deflate on one worker thread, output writes on another.
//
// The zip writer hands each entry's data over in buffers and goes on at once;
// a deflate worker turns them into raw deflate data and a writer worker puts
// that on the archive's output. A memory budget holds the producer back when
// the two fall behind. One archive, one entry at a time:
//
//   ZipAsyncCompressorImpl compressor(&output, 10);   // throws Common::Error
//   compressor.Compress(compressor.MakeBuffer(bytes, count));
//   Common::Error error = compressor.FinishEntry();   // all of it is written
//   std::uint64_t written = compressor.CompressedTotal();
//   compressor.BeginEntry();                          // fresh deflate stream
//   ...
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
#include <memory>

#include "foundation/critical_section.h"
#include "foundation/error.h"
#include "foundation/event.h"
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

class ZipCompressor {
 public:
  virtual ~ZipCompressor() = default;

  // Entry data that bypasses deflate (a stored entry).
  virtual Common::Error QueueStored(std::unique_ptr<raw_data> buffer) = 0;
  // Entry data to deflate; with compression option 0 the same as QueueStored.
  virtual Common::Error Compress(std::unique_ptr<raw_data> buffer) = 0;
  // Ends the deflate stream and opens a fresh one for the next entry.
  virtual Common::Error BeginEntry() = 0;
  // Returns once every byte of the entry has been handed to the output.
  virtual Common::Error FinishEntry() = 0;
  // Stops and joins both workers.
  virtual Common::Error Shutdown() = 0;
  // Copies `count` bytes into a new buffer; null if it cannot be allocated.
  virtual std::unique_ptr<raw_data> MakeBuffer(const void* bytes, std::uint32_t count) = 0;
  // Total bytes the writer worker has passed to the output so far.
  virtual std::uint64_t CompressedTotal() = 0;
};

}  // namespace FileZ

// The memory budget of a machine: a tenth of its physical memory, never more
// than 50 MiB.
std::uint64_t ZipCompressorBudget(std::uint64_t physical_memory);

class ZipAsyncCompressorImpl : public FileZ::ZipCompressor {
 public:
  // Compression option: 0 stored; 1 deflate level 0; 2 to 10 level option-1;
  // 11 level 1 Huffman only; anything else level 1. Starts both workers; a
  // worker that cannot start raises its Common::Error.
  ZipAsyncCompressorImpl(o_file* output, std::int32_t option);
  // The same with a budget of the caller's choosing.
  ZipAsyncCompressorImpl(o_file* output, std::int32_t option, std::uint64_t budget);
  ~ZipAsyncCompressorImpl() override;
  ZipAsyncCompressorImpl(const ZipAsyncCompressorImpl&) = delete;
  ZipAsyncCompressorImpl& operator=(const ZipAsyncCompressorImpl&) = delete;

  Common::Error QueueStored(std::unique_ptr<raw_data> buffer) override;
  Common::Error Compress(std::unique_ptr<raw_data> buffer) override;
  Common::Error BeginEntry() override;
  Common::Error FinishEntry() override;
  Common::Error Shutdown() override;
  std::unique_ptr<raw_data> MakeBuffer(const void* bytes, std::uint32_t count) override;
  std::uint64_t CompressedTotal() override;

  std::uint64_t budget() const { return budget_; }

 private:
  struct Queue;
  struct Stream;

  static std::uint32_t DeflateWorker(void* self);
  static std::uint32_t WriterWorker(void* self);
  void RunWorker(Queue& queue, void (ZipAsyncCompressorImpl::*step)(raw_data*));
  void DeflateStep(raw_data* buffer);
  void WriterStep(raw_data* buffer);
  void Append(Queue& queue, raw_data* buffer);
  void WaitForBudget(std::uint64_t bytes);
  void Leave(std::uint64_t bytes);
  bool OpenStream();
  void SetError(Common::Error error);
  Common::Error GetError();
  bool HasError();
  void StopWorkers();

  o_file* output_;
  std::int32_t option_;
  std::uint64_t budget_;
  std::atomic<std::uint32_t> stop_{0};
  std::unique_ptr<Stream> stream_;
  std::unique_ptr<Queue> deflate_queue_;
  std::unique_ptr<Queue> writer_queue_;
  Common::Event space_{false, false};
  std::unique_ptr<Common::Thread> deflate_worker_;
  std::unique_ptr<Common::Thread> writer_worker_;
  std::atomic<std::uint64_t> compressed_total_{0};
  Common::CriticalSection error_lock_;
  Common::Error error_;
  std::atomic<std::uint64_t> in_flight_{0};
  std::unique_ptr<ClearRawData> current_output_;
};
