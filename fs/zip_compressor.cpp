// The asynchronous compressor: queues, the two workers and the memory budget.
#include "fs/zip_compressor.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "foundation/system_utilities.h"

namespace {

constexpr Common::LineTag kTagStreamOpen = 0x3A91C6D500000001;
constexpr Common::LineTag kTagOutputBuffer = 0x3A91C6D500000002;
constexpr Common::LineTag kTagDeflate = 0x3A91C6D500000003;
constexpr Common::LineTag kTagUnfinished = 0x3A91C6D500000004;

constexpr std::uint64_t kBudgetCap = 52428800;  // 50 MiB
constexpr std::uint32_t kOutputBufferSize = 4096;

struct Setting {
  int level;
  int strategy;
};

Setting SettingOf(std::int32_t option) {
  if (option == 1) return {0, Z_DEFAULT_STRATEGY};
  if (option >= 2 && option <= 10) return {option - 1, Z_DEFAULT_STRATEGY};
  if (option == 11) return {1, Z_HUFFMAN_ONLY};
  return {1, Z_DEFAULT_STRATEGY};
}

}  // namespace

ClearRawData::ClearRawData(std::uint32_t capacity) {
  if (capacity == 0) return;
  data = static_cast<std::uint8_t*>(std::malloc(capacity));
  if (data != nullptr) this->capacity = capacity;
}

ClearRawData::~ClearRawData() { std::free(data); }

std::uint64_t ZipCompressorBudget(std::uint64_t physical_memory) {
  std::uint64_t budget = physical_memory / 10;
  return budget < kBudgetCap ? budget : kBudgetCap;
}

// One worker's queue: a null entry in the deflate queue ends the entry.
struct ZipAsyncCompressorImpl::Queue {
  Common::CriticalSection lock;
  std::deque<raw_data*> items;
  Common::Event work{false, false};
  Common::Event idle{true, false};

  ~Queue() {
    for (raw_data* item : items) delete item;
  }
};

struct ZipAsyncCompressorImpl::Stream {
  z_stream z{};
  bool open = false;

  ~Stream() { Close(); }
  void Close() {
    if (open) deflateEnd(&z);
    open = false;
  }
};

ZipAsyncCompressorImpl::ZipAsyncCompressorImpl(o_file* output, std::int32_t option)
    : ZipAsyncCompressorImpl(output, option, [] {
        Common::MemoryStatus status;
        Common::GetMemoryStatus(status);
        return ZipCompressorBudget(status.total);
      }()) {}

ZipAsyncCompressorImpl::ZipAsyncCompressorImpl(o_file* output, std::int32_t option, std::uint64_t budget)
    : output_(output),
      option_(option),
      budget_(budget),
      stream_(std::make_unique<Stream>()),
      deflate_queue_(std::make_unique<Queue>()),
      writer_queue_(std::make_unique<Queue>()) {
  if (option_ != 0 && !OpenStream()) SetError(MakeFileError(kTagStreamOpen, file_error::kNoMemory));
  deflate_worker_ = std::make_unique<Common::Thread>(&DeflateWorker, this);
  try {
    writer_worker_ = std::make_unique<Common::Thread>(&WriterWorker, this);
  } catch (...) {
    // The deflate worker is running over this object: it must end before the
    // members it uses go away.
    StopWorkers();
    throw;
  }
}

ZipAsyncCompressorImpl::~ZipAsyncCompressorImpl() {
  if (deflate_worker_ || writer_worker_) Shutdown();
}

bool ZipAsyncCompressorImpl::OpenStream() {
  Setting setting = SettingOf(option_);
  stream_->z = z_stream{};
  // Raw deflate (no zlib header or trailer), as the zip format carries it.
  // zlib accepts any 1.x caller version, so the stream is opened as the
  // oldest version this code was written against.
  int result = deflateInit2_(&stream_->z, setting.level, Z_DEFLATED, -15, 8, setting.strategy, "1.2.8",
                             static_cast<int>(sizeof(z_stream)));
  stream_->open = result == Z_OK;
  return stream_->open;
}

void ZipAsyncCompressorImpl::SetError(Common::Error error) {
  Common::CriticalSectionGuard guard(&error_lock_);
  error_ = std::move(error);
}

Common::Error ZipAsyncCompressorImpl::GetError() {
  Common::CriticalSectionGuard guard(&error_lock_);
  return error_;
}

bool ZipAsyncCompressorImpl::HasError() {
  Common::CriticalSectionGuard guard(&error_lock_);
  return static_cast<bool>(error_);
}

void ZipAsyncCompressorImpl::WaitForBudget(std::uint64_t bytes) {
  for (;;) {
    std::uint64_t in_flight = in_flight_.load();
    std::uint64_t free = in_flight >= budget_ ? 0 : budget_ - in_flight;
    if (free >= bytes) return;
    // A buffer larger than the whole budget would never fit: it goes in
    // alone, once everything before it has left.
    if (bytes > budget_ && in_flight == 0) return;
    space_.Wait();
  }
}

void ZipAsyncCompressorImpl::Leave(std::uint64_t bytes) {
  in_flight_.fetch_sub(bytes);
  space_.Set();
}

void ZipAsyncCompressorImpl::Append(Queue& queue, raw_data* buffer) {
  {
    Common::CriticalSectionGuard guard(&queue.lock);
    queue.items.push_back(buffer);
    // Reset under the lock, so a caller that waits for idle after this append
    // cannot pass on an earlier signal.
    queue.idle.Reset();
  }
  queue.work.Set();
}

Common::Error ZipAsyncCompressorImpl::QueueStored(std::unique_ptr<raw_data> buffer) {
  if (!buffer) return GetError();
  WaitForBudget(buffer->size);
  if (HasError()) return GetError();
  // Stored data must not overtake deflate output still on its way.
  deflate_queue_->idle.Wait();
  in_flight_.fetch_add(buffer->size);
  Append(*writer_queue_, buffer.release());
  return GetError();
}

Common::Error ZipAsyncCompressorImpl::Compress(std::unique_ptr<raw_data> buffer) {
  if (option_ == 0) return QueueStored(std::move(buffer));
  if (!buffer) return GetError();
  WaitForBudget(buffer->size);
  if (HasError()) return GetError();
  in_flight_.fetch_add(buffer->size);
  Append(*deflate_queue_, buffer.release());
  return GetError();
}

Common::Error ZipAsyncCompressorImpl::FinishEntry() {
  if (option_ != 0) Append(*deflate_queue_, nullptr);
  deflate_queue_->idle.Wait();
  writer_queue_->idle.Wait();
  return GetError();
}

Common::Error ZipAsyncCompressorImpl::BeginEntry() {
  if (option_ == 0) return GetError();
  // Resetting keeps the stream's memory for the next entry: an archive of
  // many small entries would otherwise spend its time setting up streams.
  if (stream_->open && deflateReset(&stream_->z) == Z_OK) return GetError();
  stream_->Close();
  if (!OpenStream()) SetError(MakeFileError(kTagStreamOpen, file_error::kNoMemory));
  return GetError();
}

void ZipAsyncCompressorImpl::StopWorkers() {
  stop_.exchange(1);
  if (deflate_worker_) {
    deflate_queue_->idle.Wait();
    deflate_queue_->work.Set();
  }
  if (writer_worker_) {
    writer_queue_->idle.Wait();
    writer_queue_->work.Set();
  }
  if (deflate_worker_) deflate_worker_->Join();
  if (writer_worker_) writer_worker_->Join();
  deflate_worker_.reset();
  writer_worker_.reset();
}

Common::Error ZipAsyncCompressorImpl::Shutdown() {
  StopWorkers();
  return GetError();
}

std::unique_ptr<raw_data> ZipAsyncCompressorImpl::MakeBuffer(const void* bytes, std::uint32_t count) {
  auto buffer = std::make_unique<ClearRawData>(count);
  if (count != 0 && buffer->data == nullptr) return nullptr;
  if (count != 0) std::memcpy(buffer->data, bytes, count);
  buffer->size = count;
  return buffer;
}

std::uint64_t ZipAsyncCompressorImpl::CompressedTotal() { return compressed_total_.load(); }

std::uint32_t ZipAsyncCompressorImpl::DeflateWorker(void* self) {
  auto* compressor = static_cast<ZipAsyncCompressorImpl*>(self);
  compressor->RunWorker(*compressor->deflate_queue_, &ZipAsyncCompressorImpl::DeflateStep);
  return 0;
}

std::uint32_t ZipAsyncCompressorImpl::WriterWorker(void* self) {
  auto* compressor = static_cast<ZipAsyncCompressorImpl*>(self);
  compressor->RunWorker(*compressor->writer_queue_, &ZipAsyncCompressorImpl::WriterStep);
  return 0;
}

void ZipAsyncCompressorImpl::RunWorker(Queue& queue, void (ZipAsyncCompressorImpl::*step)(raw_data*)) {
  for (;;) {
    queue.lock.Enter();
    if (queue.items.empty()) {
      queue.idle.Set();
      if (stop_.load() != 0) {
        queue.lock.Leave();
        return;
      }
      queue.lock.Leave();
      queue.work.Wait();
      queue.lock.Enter();
      if (queue.items.empty()) {
        bool stop = stop_.load() != 0;
        queue.lock.Leave();
        if (stop) return;
        continue;
      }
    }
    raw_data* item = queue.items.front();
    queue.items.pop_front();
    queue.lock.Leave();
    (this->*step)(item);
  }
}

void ZipAsyncCompressorImpl::DeflateStep(raw_data* buffer) {
  std::unique_ptr<raw_data> owned(buffer);
  z_stream& z = stream_->z;
  if (stream_->open) {
    z.next_in = buffer != nullptr ? buffer->data + buffer->offset : nullptr;
    z.avail_in = buffer != nullptr ? buffer->size : 0;
    int flush = buffer != nullptr ? Z_NO_FLUSH : Z_FINISH;
    for (;;) {
      if (!current_output_) {
        current_output_ = std::make_unique<ClearRawData>(kOutputBufferSize);
        if (current_output_->data == nullptr) {
          current_output_.reset();
          SetError(MakeFileError(kTagOutputBuffer, file_error::kNoMemory));
          break;
        }
      }
      z.next_out = current_output_->data;
      z.avail_out = current_output_->capacity;
      int result = deflate(&z, flush);
      // Z_BUF_ERROR only says no progress was possible (nothing to take in);
      // anything else but these means the stream is broken and the entry's
      // data would be wrong.
      if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
        SetError(MakeFileError(kTagDeflate, file_error::kWrite));
        break;
      }
      std::uint32_t produced = current_output_->capacity - z.avail_out;
      if (produced != 0) {
        current_output_->size = produced;
        in_flight_.fetch_add(produced);
        Append(*writer_queue_, current_output_.release());
      }
      if (z.avail_out != 0) {
        if (flush == Z_FINISH && result != Z_STREAM_END) SetError(MakeFileError(kTagUnfinished, file_error::kWrite));
        break;
      }
    }
    z.next_in = nullptr;
    z.avail_in = 0;
  }
  if (buffer == nullptr) return;
  std::uint32_t size = buffer->size;
  owned.reset();
  Leave(size);
}

void ZipAsyncCompressorImpl::WriterStep(raw_data* buffer) {
  std::unique_ptr<raw_data> owned(buffer);
  if (buffer->size != 0) {
    compressed_total_.fetch_add(buffer->size);
    WriteExact(output_, buffer->data + buffer->offset, buffer->size);
    if (output_->error_pending()) SetError(output_->TakeError());
  }
  std::uint32_t size = buffer->size;
  owned.reset();
  Leave(size);
}
