// The asynchronous compressor: the two workers, their queues and the memory budget.
#include "fs/zip_compressor.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>

#include "foundation/event.h"
#include "foundation/system_utilities.h"
#include "platform/win32/modules/win32.h"

namespace {

constexpr Common::LineTag kTagCompressorStreamOpen = 0x3A91C6D500000001;
constexpr Common::LineTag kTagCompressorOutputBuffer = 0x3A91C6D500000002;
constexpr Common::LineTag kTagCompressorDeflate = 0x3A91C6D500000003;
constexpr Common::LineTag kTagCompressorUnfinished = 0x3A91C6D500000004;

constexpr std::uint64_t kCompressorBudgetCap = 52428800;  // 50 MiB
constexpr std::uint64_t kCompressorMinBudget = 4096;
// The deflate worker fills output buffers of this size (less under a small
// budget): one write and one hand-over per buffer, headers of many small
// entries and their data together.
constexpr std::uint64_t kCompressorOutputBuffer = 256 * 1024;
// Stored data up to this size is copied into the output buffer; a larger
// buffer goes to the output as it is.
constexpr std::uint32_t kCompressorCopyLimit = 64 * 1024;
// A sleeping deflate worker is woken once this much waits for it (or when
// someone waits on it): small entries then travel in batches instead of
// costing a wake-up each.
constexpr std::uint64_t kCompressorWakeBytes = 256 * 1024;
constexpr std::size_t kCompressorWakeItems = 256;
// Pieces an entry's data is deflated in, and the window each is primed with.
constexpr std::uint32_t kCompressorPiece = 256 * 1024;
constexpr std::uint32_t kCompressorWindow = 32 * 1024;
// Small entries' data is handed to a helper in groups of about this much.
constexpr std::uint32_t kCompressorGroup = 64 * 1024;
// Pieces pay off only where the budget holds them many times over. Under a
// smaller budget the deflate worker makes each entry one stream; above it,
// entries go in pieces whatever the number of threads, so an archive comes
// out the same on any machine.
constexpr std::uint64_t kCompressorHelperBudget = 8ull << 20;
// What one deflate stream holds besides the buffers (window, hash chains and
// the state at level 6's memory level), counted for each helper.
constexpr std::uint64_t kCompressorStreamMemory = 272 * 1024;
// Whole pieces in order for each deflating thread, at most: enough that no
// thread runs dry while the deflate worker sequences or the producer reads.
constexpr std::uint32_t kCompressorMostDepth = 8;
// Small buffers are cut from blocks of this size (smaller under a small
// budget): one allocation and one free for hundreds of small files' data,
// where a buffer of its own each would have the producer allocating and
// the deflate worker freeing on the same heap all the time.
constexpr std::uint64_t kCompressorSlab = 1 << 20;
// No block is smaller, and no buffer larger than this share of one is cut
// from it.
constexpr std::uint64_t kCompressorMinSlab = 64 * 1024;
constexpr std::uint64_t kCompressorSlabShare = 8;
// A sync flush adds an empty stored block and ends the current one.
constexpr std::uint32_t kCompressorFlushMargin = 64;

struct CompressorSetting {
  int level;
  int strategy;
};

std::uint32_t CompressorCrc(std::uint32_t crc, const std::uint8_t* bytes, std::uint32_t count) {
  return static_cast<std::uint32_t>(crc32(crc, bytes, count));
}

// The CRC-32 of two runs of bytes, one after the other, from theirs.
// When `first` is 0 (before any data, mostly) the join is `second`:
// crc32_combine multiplies `first` by a power of x and adds `second`, so it
// would give the same at the cost of the multiplication.
std::uint32_t CompressorCrcJoin(std::uint32_t first, std::uint32_t second, std::uint32_t second_size) {
  if (first == 0) return second;
  return static_cast<std::uint32_t>(crc32_combine(first, second, static_cast<z_off_t>(second_size)));
}

CompressorSetting CompressorSettingOf(std::int32_t option) {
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
  return budget < kCompressorBudgetCap ? budget : kCompressorBudgetCap;
}

// Bytes of all live buffers, against the limit. What the producer makes
// stays below the limit less one output buffer, so the deflate worker can
// always get its next output buffer once the writer has caught up: neither
// side can wait for the other for ever.
struct ZipAsyncCompressorImpl::Budget {
  explicit Budget(std::uint64_t wanted)
      : limit(std::max(wanted, kCompressorMinBudget)), reserve(std::min(kCompressorOutputBuffer, limit / 4)) {}

  // The most the producer's buffers may hold: what is left once the deflate
  // worker's own buffers (one output buffer, and with helpers their pieces'
  // outputs and dictionaries) are set aside.
  std::uint64_t ProducerCeiling() const { return limit - reserve - helper_reserve; }

  bool TryTake(std::uint64_t bytes, std::uint64_t ceiling) {
    std::uint64_t now = live.load();
    do {
      if (bytes > ceiling || now > ceiling - bytes) return false;
    } while (!live.compare_exchange_weak(now, now + bytes));
    std::uint64_t high = peak.load();
    while (now + bytes > high && !peak.compare_exchange_weak(high, now + bytes)) {
    }
    return true;
  }

  // One side's wait for room: the producer's, or the deflate worker's.
  struct Waiter {
    std::atomic<std::uint32_t> waiting{0};
    // The most bytes live at which the waiting take fits.
    std::atomic<std::uint64_t> fits{0};
    Common::Event space{false, false};
  };

  // Waits until `bytes` more stay within `ceiling`, then counts them.
  // `kick` runs before each wait, to get the work that frees space going.
  template <typename Kick>
  void Take(std::uint64_t bytes, std::uint64_t ceiling, Waiter& waiter, Kick kick) {
    while (!TryTake(bytes, ceiling)) {
      // Announced before the check again, so a Give in between either is
      // seen by the check or sees the announcement and signals.
      waiter.fits.store(ceiling - std::min(bytes, ceiling));
      waiter.waiting.store(1);
      if (TryTake(bytes, ceiling)) {
        waiter.waiting.store(0);
        return;
      }
      kick();
      waiter.space.Wait();
      waiter.waiting.store(0);
    }
  }

  // A waiter is woken only once its take fits: many small buffers are
  // freed while a large one is wanted, and waking for each would cost the
  // waiter a wake-up and a failed try every time.
  void Give(std::uint64_t bytes) {
    const std::uint64_t now = live.fetch_sub(bytes) - bytes;
    for (Waiter* waiter : {&producer, &worker}) {
      if (waiter->waiting.load() != 0 && now <= waiter->fits.load()) waiter->space.Set();
    }
  }

  const std::uint64_t limit;
  const std::uint64_t reserve;  // one output buffer
  std::uint64_t helper_reserve = 0;  // set before the first buffer is made
  std::atomic<std::uint64_t> live{0};
  std::atomic<std::uint64_t> peak{0};
  Waiter producer;
  Waiter worker;
};

// A buffer from the C heap counted against the budget while it lives.
class ZipAsyncCompressorImpl::CountedBuffer : public raw_data {
 public:
  CountedBuffer(std::shared_ptr<Budget> budget, std::uint32_t counted) : budget_(std::move(budget)), counted_(counted) {
    if (counted == 0) return;
    data = static_cast<std::uint8_t*>(std::malloc(counted));
    if (data != nullptr) capacity = counted;
  }
  ~CountedBuffer() override {
    std::free(data);
    budget_->Give(counted_);
  }
  CountedBuffer(const CountedBuffer&) = delete;
  CountedBuffer& operator=(const CountedBuffer&) = delete;

 private:
  std::shared_ptr<Budget> budget_;
  std::uint32_t counted_;
};

// A block small buffers are cut from, counted against the budget whole
// from the moment it is made until its last buffer is freed.
class ZipAsyncCompressorImpl::Slab {
 public:
  Slab(std::shared_ptr<Budget> budget, std::uint32_t capacity) : budget_(std::move(budget)), capacity_(capacity) {
    block_ = static_cast<std::uint8_t*>(std::malloc(capacity));
  }
  ~Slab() {
    std::free(block_);
    budget_->Give(capacity_);
  }
  Slab(const Slab&) = delete;
  Slab& operator=(const Slab&) = delete;

  std::uint8_t* block() const { return block_; }
  std::uint32_t capacity() const { return capacity_; }
  void Hold() { holders_.fetch_add(1); }
  // The last holder frees the block.
  void Release() {
    if (holders_.fetch_sub(1) == 1) delete this;
  }

 private:
  std::shared_ptr<Budget> budget_;
  std::uint8_t* block_ = nullptr;
  std::uint32_t capacity_;
  std::atomic<std::uint32_t> holders_{1};  // the producer's, while it cuts from it
};

// A buffer cut from a slab.
class ZipAsyncCompressorImpl::SlabBuffer : public raw_data {
 public:
  explicit SlabBuffer(Slab* slab) : slab_(slab) { slab_->Hold(); }
  ~SlabBuffer() override { slab_->Release(); }
  SlabBuffer(const SlabBuffer&) = delete;
  SlabBuffer& operator=(const SlabBuffer&) = delete;

 private:
  Slab* slab_;
};

struct ZipAsyncCompressorImpl::Fence {
  Common::Event passed{true, false};
};

// What travels through the queues, in stream order.
struct ZipAsyncCompressorImpl::Item {
  enum Kind : std::uint8_t { kDeflate, kStored, kHeader, kEnd, kFence };
  Kind kind = kDeflate;
  std::unique_ptr<raw_data> buffer;
  HeaderStep header;
  EndStep end;
  std::shared_ptr<Fence> fence;
};

// The items pushed and the batch a worker takes trade places, so the two
// vectors are used over and over: nothing is allocated on one thread and
// freed on the other for each item.
struct ZipAsyncCompressorImpl::Queue {
  Common::CriticalSection lock;
  std::vector<Item> items;
  std::uint64_t bytes = 0;  // of the buffers queued
  bool sleeping = false;    // the worker waits on `work`
  Common::Event work{false, false};

  // Appends an item; wakes a sleeping worker when `urgent`, or when enough
  // waits to be worth a wake-up.
  void Push(Item item, bool urgent) {
    bool wake = false;
    {
      Common::CriticalSectionGuard guard(&lock);
      if (item.buffer) bytes += item.buffer->size;
      items.push_back(std::move(item));
      if (sleeping && (urgent || bytes >= kCompressorWakeBytes || items.size() >= kCompressorWakeItems)) {
        sleeping = false;
        wake = true;
      }
    }
    // Set after the lock is left, so the woken worker does not block on it.
    if (wake) work.Set();
  }

  // Wakes a sleeping worker that has work waiting.
  void Kick() {
    bool wake = false;
    {
      Common::CriticalSectionGuard guard(&lock);
      if (sleeping && !items.empty()) {
        sleeping = false;
        wake = true;
      }
    }
    if (wake) work.Set();
  }

  // Wakes the worker whatever it is doing, to see the stop flag.
  void Stop() {
    {
      Common::CriticalSectionGuard guard(&lock);
      sleeping = false;
    }
    work.Set();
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

// Part of a buffer: `size` bytes from `offset` past the buffer's own offset.
struct ZipAsyncCompressorImpl::Slice {
  std::shared_ptr<raw_data> buffer;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  const std::uint8_t* bytes() const { return buffer->data + buffer->offset + offset; }
};

// A piece of an entry's data on its way through a helper or the deflate
// worker: deflated on its own, primed with the window before it, closed
// with a sync flush (or, for the entry's last piece, finished). `done` is
// set by whoever deflated it, after `output` and `failed`.
//
// A group is a piece made of many small entries' whole data: each part is
// deflated on its own into its place in the one output, as it would be as a
// piece of its own, so one hand-out, one output buffer and one wake-up
// serve them all.
struct ZipAsyncCompressorImpl::Piece {
  struct Part {
    std::uint32_t first = 0;  // of the input's slices
    std::uint32_t slices = 0;
    std::uint32_t size = 0;  // of its input
    std::uint32_t at = 0;    // in the output; its room reaches to the next part's
    std::uint32_t crc = 0;   // set with `output`
    std::uint32_t produced = 0;
  };
  std::vector<Slice> input;
  std::vector<Part> parts;  // none unless a group
  std::uint32_t size = 0;   // of the input
  std::uint32_t crc = 0;    // of the input, set with `output`
  std::unique_ptr<raw_data> dictionary;
  std::unique_ptr<raw_data> output;
  // The size of `output`, which the thread that deflates it allocates: the
  // deflate worker never waits for the heap to grow while helpers wait for
  // pieces.
  std::uint32_t output_size = 0;
  bool last = false;
  bool failed = false;
  bool no_memory = false;  // its output could not be allocated
  std::atomic<bool> done{false};

  // The budget it holds while in order: its output and the window it is
  // primed with.
  std::uint64_t Room() const { return output_size + (dictionary ? kCompressorWindow : 0); }
};

// One step of the stream in order: a piece (or one part of a group) or an
// item.
struct ZipAsyncCompressorImpl::Stage {
  Item item;
  std::shared_ptr<Piece> piece;
  std::uint32_t part = 0;
};

// The pieces not yet taken, shared by the helpers and the deflate worker,
// which takes one too whenever it would otherwise wait. With no helper
// threads the deflate worker deflates every piece as it is handed over.
struct ZipAsyncCompressorImpl::Helpers {
  Common::CriticalSection lock;
  std::deque<std::shared_ptr<Piece>> pieces;
  bool stop = false;
  std::size_t idle = 0;  // helpers waiting on `work`
  Common::Event work{false, false};
  // Set when a piece is done while the deflate worker waits for one.
  std::atomic<std::uint32_t> worker_waiting{0};
  Common::Event finished{false, false};
  // The helpers to start, and those started. The deflate worker starts one
  // whenever it hands a piece over and none is idle, so each starts with
  // work to do.
  std::uint32_t wanted = 0;
  bool cannot_start = false;
  std::vector<std::unique_ptr<Common::Thread>> threads;
  // The room of the pieces handed over and not yet put on the stream, at
  // most: that of a few whole pieces for each helper. Small entries' pieces
  // are small, so many of them are in flight at once and no thread waits
  // for the next one.
  std::uint64_t most_in_order = 0;
  // The output room of a whole piece.
  std::uint32_t output_size = 0;
};

// The headers' way into the stream, for the steps run by the deflate worker.
class ZipAsyncCompressorImpl::StreamSink : public FileZ::ZipHeaderSink {
 public:
  explicit StreamSink(ZipAsyncCompressorImpl* compressor) : compressor_(compressor) {}
  void Put(const std::uint8_t* bytes, std::size_t count) override { compressor_->PutBytes(bytes, count); }
  bool Control(void* request) override { return compressor_->ControlOutput(request); }

 private:
  ZipAsyncCompressorImpl* compressor_;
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
      budget_(std::make_shared<Budget>(budget)),
      stream_(std::make_unique<Stream>()),
      deflate_queue_(std::make_unique<Queue>()),
      writer_queue_(std::make_unique<Queue>()),
      in_order_(std::make_unique<std::deque<Stage>>()) {
  if (option_ != 0 && !OpenStream()) SetError(MakeFileError(kTagCompressorStreamOpen, file_error::kNoMemory));
  deflate_worker_ = std::make_unique<Common::Thread>(&DeflateWorker, this);
  try {
    writer_worker_ = std::make_unique<Common::Thread>(&WriterWorker, this);
  } catch (...) {
    // The deflate worker is running over this object: it must end before the
    // members it uses go away.
    StopWorkers();
    throw;
  }
  if (option_ >= 2 && budget_->limit >= kCompressorHelperBudget) SetUpHelpers(ZipCompressorThreads());
}

std::uint32_t ZipCompressorThreads() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) || process_mask == 0) return 1;
  return static_cast<std::uint32_t>(std::popcount(process_mask));
}

namespace {

// What the pieces in flight hold with `threads` deflating, `depth` pieces
// in order for each: every piece in order, and the one being handed over,
// an output and a dictionary; one more dictionary waits for the next piece,
// one piece's data may be held; each helper has a stream of its own.
std::uint64_t CompressorPieceReserve(std::uint32_t threads, std::uint32_t depth, std::uint32_t output_size) {
  const std::uint64_t in_order = std::uint64_t{depth} * threads;
  return (in_order + 1) * (std::uint64_t{output_size} + kCompressorWindow) + kCompressorWindow + kCompressorPiece +
         (threads - 1) * kCompressorStreamMemory;
}

}  // namespace

void ZipAsyncCompressorImpl::SetUpHelpers(std::uint32_t threads) {
  if (!stream_->open) return;
  // Set before the deflate worker reads it, once data comes, after the
  // constructor has returned. The helpers themselves start later, as work
  // is handed to them (HandOut): a thread started then runs at once, where
  // one that waited from the start for its first piece has to be woken, and
  // the scheduler may put a woken thread that has hardly run on a CPU that
  // another thread is busy on.
  helpers_ = std::make_unique<Helpers>();
  helpers_->output_size =
      static_cast<std::uint32_t>(deflateBound(&stream_->z, kCompressorPiece)) + kCompressorFlushMargin;
  // As many threads and pieces in order as leave half the budget to the
  // producer; the deflate worker is one of the threads. Fewer pieces in
  // order go first: with two for each thread they still take turns.
  threads = std::max<std::uint32_t>(threads, 1);
  std::uint32_t depth = kCompressorMostDepth;
  while (CompressorPieceReserve(threads, depth, helpers_->output_size) > budget_->limit / 2) {
    if (depth > 2) {
      --depth;
    } else if (threads > 1) {
      --threads;
    } else {
      break;
    }
  }
  helpers_->wanted = threads - 1;
  helpers_->most_in_order =
      std::uint64_t{depth} * helpers_->wanted * (std::uint64_t{helpers_->output_size} + kCompressorWindow);
  budget_->helper_reserve = CompressorPieceReserve(threads, depth, helpers_->output_size);
}

ZipAsyncCompressorImpl::~ZipAsyncCompressorImpl() {
  if (deflate_worker_ || writer_worker_) Shutdown();
  DropSlab();
}

void ZipAsyncCompressorImpl::DropSlab() {
  if (slab_ != nullptr) slab_->Release();
  slab_ = nullptr;
  slab_used_ = 0;
}

bool ZipAsyncCompressorImpl::OpenStream() {
  CompressorSetting setting = CompressorSettingOf(option_);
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
  failed_.store(static_cast<bool>(error_));
}

Common::Error ZipAsyncCompressorImpl::GetError() {
  if (!failed_.load()) return {};
  Common::CriticalSectionGuard guard(&error_lock_);
  return error_;
}

bool ZipAsyncCompressorImpl::HasError() { return failed_.load(); }

std::uint64_t ZipAsyncCompressorImpl::budget() const { return budget_->limit; }

std::uint64_t ZipAsyncCompressorImpl::PeakBytesInFlight() const { return budget_->peak.load(); }

std::uint32_t ZipAsyncCompressorImpl::MaxBufferSize() {
  const std::uint64_t most = budget_->ProducerCeiling();
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(most, std::numeric_limits<std::uint32_t>::max()));
}

std::unique_ptr<raw_data> ZipAsyncCompressorImpl::MakeBuffer(const void* bytes, std::uint32_t count) {
  if (count > MaxBufferSize()) return nullptr;
  const std::uint64_t slab_size = std::min(kCompressorSlab, budget_->ProducerCeiling() / kCompressorSlabShare);
  if (count != 0 && slab_size >= kCompressorMinSlab && count <= slab_size / kCompressorSlabShare) {
    return CutBuffer(bytes, count, static_cast<std::uint32_t>(slab_size));
  }
  {
    // The block is let go first: held, it would count against the room
    // this buffer waits for, and a buffer of the most the producer may hold
    // would wait for ever.
    Common::CriticalSectionGuard guard(&slab_lock_);
    DropSlab();
  }
  budget_->Take(count, budget_->ProducerCeiling(), budget_->producer, [this] { deflate_queue_->Kick(); });
  auto buffer = std::make_unique<CountedBuffer>(budget_, count);
  if (count != 0 && buffer->data == nullptr) return nullptr;
  if (count != 0) std::memcpy(buffer->data, bytes, count);
  buffer->size = count;
  return buffer;
}

std::unique_ptr<raw_data> ZipAsyncCompressorImpl::CutBuffer(const void* bytes, std::uint32_t count,
                                                            std::uint32_t slab_size) {
  Common::CriticalSectionGuard guard(&slab_lock_);
  if (slab_ == nullptr || slab_->capacity() - slab_used_ < count) {
    // The old block is let go before the wait: its buffers may be what the
    // wait is for.
    DropSlab();
    budget_->Take(slab_size, budget_->ProducerCeiling(), budget_->producer, [this] { deflate_queue_->Kick(); });
    auto* slab = new Slab(budget_, slab_size);
    if (slab->block() == nullptr) {
      slab->Release();
      return nullptr;
    }
    slab_ = slab;
  }
  auto buffer = std::make_unique<SlabBuffer>(slab_);
  buffer->data = slab_->block() + slab_used_;
  buffer->capacity = count;
  buffer->size = count;
  std::memcpy(buffer->data, bytes, count);
  // The next buffer starts on a cache line of its own.
  slab_used_ = std::min(slab_->capacity(), (slab_used_ + count + 63) & ~std::uint32_t{63});
  return buffer;
}

Common::Error ZipAsyncCompressorImpl::Append(Item item) {
  if (item.kind == Item::kDeflate || item.kind == Item::kStored) {
    if (!item.buffer) return GetError();
    // Refused data is dropped here, which frees its space at once.
    if (HasError()) return GetError();
  }
  deflate_queue_->Push(std::move(item), false);
  return GetError();
}

Common::Error ZipAsyncCompressorImpl::QueueStored(std::unique_ptr<raw_data> buffer) {
  Item item;
  item.kind = Item::kStored;
  item.buffer = std::move(buffer);
  return Append(std::move(item));
}

Common::Error ZipAsyncCompressorImpl::Compress(std::unique_ptr<raw_data> buffer) {
  if (option_ == 0) return QueueStored(std::move(buffer));
  Item item;
  item.kind = Item::kDeflate;
  item.buffer = std::move(buffer);
  return Append(std::move(item));
}

Common::Error ZipAsyncCompressorImpl::BeginEntry(HeaderStep header) {
  if (HasError()) return GetError();
  Item item;
  item.kind = Item::kHeader;
  item.header = std::move(header);
  return Append(std::move(item));
}

Common::Error ZipAsyncCompressorImpl::FinishEntry(EndStep end) {
  Item item;
  item.kind = Item::kEnd;
  item.end = std::move(end);
  return Append(std::move(item));
}

Common::Error ZipAsyncCompressorImpl::Drain() {
  if (!deflate_worker_ || !writer_worker_) return GetError();
  Item item;
  item.kind = Item::kFence;
  item.fence = std::make_shared<Fence>();
  std::shared_ptr<Fence> fence = item.fence;
  deflate_queue_->Push(std::move(item), true);
  fence->passed.Wait();
  return GetError();
}

void ZipAsyncCompressorImpl::StopWorkers() {
  // Everything queued is written first; with one worker missing (it could
  // not start) nothing can have been queued.
  if (deflate_worker_ && writer_worker_) Drain();
  stop_.exchange(1);
  if (deflate_worker_) {
    deflate_queue_->Stop();
    deflate_worker_->Join();
  }
  if (writer_worker_) {
    writer_queue_->Stop();
    writer_worker_->Join();
  }
  deflate_worker_.reset();
  writer_worker_.reset();
  StopHelpers();
}

void ZipAsyncCompressorImpl::StopHelpers() {
  if (!helpers_ || helpers_->threads.empty()) return;
  {
    Common::CriticalSectionGuard guard(&helpers_->lock);
    helpers_->stop = true;
  }
  helpers_->work.Set();
  for (auto& thread : helpers_->threads) thread->Join();
  helpers_->threads.clear();
}

Common::Error ZipAsyncCompressorImpl::Shutdown() {
  StopWorkers();
  return GetError();
}

std::uint64_t ZipAsyncCompressorImpl::CompressedTotal() { return compressed_total_.load(); }

std::uint32_t ZipAsyncCompressorImpl::DeflateWorker(void* self) {
  static_cast<ZipAsyncCompressorImpl*>(self)->RunDeflate();
  return 0;
}

std::uint32_t ZipAsyncCompressorImpl::WriterWorker(void* self) {
  static_cast<ZipAsyncCompressorImpl*>(self)->RunWriter();
  return 0;
}

namespace {

// Takes everything a queue holds, waiting while it is empty; `before_sleep`
// runs once before the first wait. False once the queue is empty and `stop`
// is set.
template <typename QueueType, typename Items, typename BeforeSleep>
bool TakeCompressorBatch(QueueType& queue, Items* batch, const std::atomic<std::uint32_t>& stop,
                         BeforeSleep before_sleep) {
  queue.lock.Enter();
  if (queue.items.empty()) {
    queue.lock.Leave();
    before_sleep();
    queue.lock.Enter();
  }
  while (queue.items.empty()) {
    if (stop.load() != 0) {
      queue.lock.Leave();
      return false;
    }
    queue.sleeping = true;
    queue.lock.Leave();
    queue.work.Wait();
    queue.lock.Enter();
  }
  queue.sleeping = false;
  batch->swap(queue.items);
  queue.bytes = 0;
  queue.lock.Leave();
  return true;
}

}  // namespace

void ZipAsyncCompressorImpl::RunDeflate() {
  std::vector<Item> batch;
  // What the writer has not got yet goes to it before this worker sleeps.
  // Nothing is held back while this worker sleeps: a producer waiting for
  // budget may be waiting for exactly those buffers.
  auto before_sleep = [this] {
    if (!AwaitPieces()) return;
    if (!gathering_.empty()) HoldGathered();
    ShipOutput();
  };
  while (TakeCompressorBatch(*deflate_queue_, &batch, stop_, before_sleep)) {
    for (Item& item : batch) Sequence(item);
    batch.clear();
  }
}

bool ZipAsyncCompressorImpl::AwaitPieces() {
  // With nothing new to hand out, the pieces in order go on the stream as
  // they are done, and new work is taken as soon as it comes: the helpers
  // are not left to run dry while this worker waits for the last of them.
  Queue& queue = *deflate_queue_;
  if (group_) SubmitGroup();
  for (;;) {
    RetireDone();
    if (in_order_->empty()) return true;
    // Only pieces still being deflated are in order now. One not yet taken
    // is deflated here when every helper is busy; a helper that waits has
    // been woken for it, and this worker stays free for new work.
    if (std::shared_ptr<Piece> other = TakePiece(/*only_if_helpers_busy=*/true)) {
      FinishPiece(*stream_, *other);
    } else {
      Helpers& helpers = *helpers_;
      {
        Common::CriticalSectionGuard guard(&queue.lock);
        if (!queue.items.empty()) return false;
        queue.sleeping = true;
      }
      // Announced before the checks again, so a helper that finishes or a
      // producer that queues in between either is seen or signals.
      helpers.worker_waiting.store(1);
      if (!in_order_->front().piece->done.load()) {
        const HANDLE handles[] = {queue.work.GetHandle(), helpers.finished.GetHandle()};
        Common::WaitForAny(handles, 2);
      }
      helpers.worker_waiting.store(0);
    }
    {
      Common::CriticalSectionGuard guard(&queue.lock);
      queue.sleeping = false;
      if (!queue.items.empty()) return false;
    }
  }
}

void ZipAsyncCompressorImpl::RunWriter() {
  std::vector<Item> batch;
  while (TakeCompressorBatch(*writer_queue_, &batch, stop_, [] {})) {
    for (Item& item : batch) {
      if (item.kind == Item::kFence) {
        item.fence->passed.Set();
        continue;
      }
      raw_data* buffer = item.buffer.get();
      if (buffer->size != 0) {
        // A failure is kept, and what follows is still written: the caller
        // learns of it at its next call.
        WriteExact(output_, buffer->data + buffer->offset, buffer->size);
        if (output_->error_pending()) SetError(output_->TakeError());
      }
      item.buffer.reset();
    }
    batch.clear();
  }
}

void ZipAsyncCompressorImpl::Process(Item& item) {
  switch (item.kind) {
    case Item::kDeflate:
      if (HasError()) break;
      entry_crc_ = CompressorCrc(entry_crc_, item.buffer->data + item.buffer->offset, item.buffer->size);
      Deflate(item.buffer.get(), Z_NO_FLUSH);
      break;
    case Item::kStored: {
      if (HasError()) break;
      const std::uint32_t size = item.buffer->size;
      entry_crc_ = CompressorCrc(entry_crc_, item.buffer->data + item.buffer->offset, size);
      entry_bytes_ += size;
      compressed_total_.fetch_add(size);
      if (size <= kCompressorCopyLimit) {
        PutBytes(item.buffer->data + item.buffer->offset, size);
      } else {
        ShipOutput();
        writer_queue_->Push(std::move(item), true);
      }
      break;
    }
    case Item::kHeader:
      if (item.header) {
        StreamSink sink(this);
        item.header(sink);
      }
      break;
    case Item::kEnd: {
      // In pieces the entry's last piece has finished its stream.
      if (option_ != 0 && !helpers_ && !HasError()) Deflate(nullptr, Z_FINISH);
      if (item.end) {
        StreamSink sink(this);
        item.end(sink, entry_bytes_, entry_crc_);
      }
      entry_bytes_ = 0;
      entry_crc_ = 0;
      // Resetting keeps the stream's memory for the next entry: an archive
      // of many small entries would otherwise spend its time setting up
      // streams.
      if (option_ != 0 && !helpers_ && !(stream_->open && deflateReset(&stream_->z) == Z_OK)) {
        stream_->Close();
        if (!OpenStream()) SetError(MakeFileError(kTagCompressorStreamOpen, file_error::kNoMemory));
      }
      break;
    }
    case Item::kFence:
      ShipOutput();
      writer_queue_->Push(std::move(item), true);
      break;
  }
  // A buffer leaves the system here unless it went on to the writer.
  item.buffer.reset();
}

void ZipAsyncCompressorImpl::Sequence(Item& item) {
  if (!helpers_) {
    Process(item);
    return;
  }
  switch (item.kind) {
    case Item::kDeflate:
      if (!HasError()) AddPieceData(std::shared_ptr<raw_data>(std::move(item.buffer)));
      item.buffer.reset();
      return;
    case Item::kEnd:
      SubmitPiece(true);
      break;
    case Item::kFence:
      // Everything before the fence goes on its way, even within an entry.
      if (!gathering_.empty()) HoldGathered();
      RetireAll();
      Process(item);
      return;
    default:
      break;
  }
  // Headers wait for the pieces before them; with none waiting they run now.
  if (in_order_->empty()) {
    Process(item);
    return;
  }
  Stage stage;
  stage.item = std::move(item);
  in_order_->push_back(std::move(stage));
}

void ZipAsyncCompressorImpl::AddPieceData(std::shared_ptr<raw_data> buffer) {
  std::uint32_t offset = 0;
  std::uint32_t left = buffer->size;
  while (left != 0) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kCompressorPiece - gathered_));
    gathering_.push_back({buffer, offset, n});
    gathered_ += n;
    offset += n;
    left -= n;
    if (gathered_ == kCompressorPiece) SubmitPiece(false);
  }
}

namespace {

// Deflates the input of `count` slices from `slices` on `z`, primed with
// `dictionary` when there is one and finished when `last` (else closed with
// a sync flush), into `capacity` bytes at `out`, and gives the CRC-32 of the
// input; false when zlib fails or the room does not hold the whole output.
template <typename SliceType>
bool DeflateCompressorInput(z_stream& z, const raw_data* dictionary, const SliceType* slices, std::size_t count,
                            bool last, std::uint8_t* out, std::uint32_t capacity, std::uint32_t* produced,
                            std::uint32_t* crc) {
  *produced = 0;
  if (deflateReset(&z) != Z_OK) return false;
  if (dictionary != nullptr && dictionary->size != 0 &&
      deflateSetDictionary(&z, dictionary->data, dictionary->size) != Z_OK) {
    return false;
  }
  z.next_out = out;
  z.avail_out = capacity;
  *crc = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const SliceType& slice = slices[i];
    // Read once for the CRC-32 just before deflate reads it again.
    *crc = CompressorCrc(*crc, slice.bytes(), slice.size);
    z.next_in = const_cast<std::uint8_t*>(slice.bytes());
    z.avail_in = slice.size;
    while (z.avail_in != 0) {
      if (z.avail_out == 0 || deflate(&z, Z_NO_FLUSH) != Z_OK) return false;
    }
  }
  z.next_in = nullptr;
  z.avail_in = 0;
  const int result = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  // Output space left over shows that the flush is complete.
  const bool complete = last ? result == Z_STREAM_END : result == Z_OK && z.avail_out != 0;
  *produced = capacity - z.avail_out;
  z.next_out = nullptr;
  z.avail_out = 0;
  return complete;
}

// Deflates a piece that is not a group; as DeflateCompressorInput.
template <typename PieceType>
bool DeflateCompressorPiece(z_stream& z, const PieceType& piece, std::uint8_t* out, std::uint32_t capacity,
                            std::uint32_t* produced, std::uint32_t* crc) {
  return DeflateCompressorInput(z, piece.dictionary.get(), piece.input.data(), piece.input.size(), piece.last, out,
                                capacity, produced, crc);
}

}  // namespace

void ZipAsyncCompressorImpl::SubmitPiece(bool last) {
  // A small entry's whole data joins a group; the helpers deflate it as
  // they would deflate it as a piece of its own.
  if (last && !dictionary_ && helpers_->wanted != 0) {
    GroupEntry();
    return;
  }
  auto piece = std::make_shared<Piece>();
  piece->input.swap(gathering_);
  const std::uint64_t size = gathered_;
  piece->size = static_cast<std::uint32_t>(size);
  gathered_ = 0;
  piece->last = last;
  piece->dictionary = std::move(dictionary_);
  if (HasError()) {
    // Dropped here, which frees the data's buffers at once.
    return;
  }
  // The next piece of the entry is primed with the end of this one. The
  // window may reach back into the dictionary this piece was primed with.
  if (!last) {
    const std::uint64_t own = std::min<std::uint64_t>(size, kCompressorWindow);
    const std::uint64_t older =
        piece->dictionary ? std::min<std::uint64_t>(piece->dictionary->size, kCompressorWindow - own) : 0;
    budget_->Take(kCompressorWindow, budget_->limit, budget_->worker, [] {});
    auto window = std::make_unique<CountedBuffer>(budget_, kCompressorWindow);
    if (window->data == nullptr) {
      SetError(MakeFileError(kTagCompressorOutputBuffer, file_error::kNoMemory));
      return;
    }
    if (older != 0) {
      std::memcpy(window->data, piece->dictionary->data + piece->dictionary->size - older, older);
    }
    std::uint64_t at = older;
    std::uint64_t skip = size - own;
    for (const Slice& slice : piece->input) {
      if (skip >= slice.size) {
        skip -= slice.size;
        continue;
      }
      std::memcpy(window->data + at, slice.bytes() + skip, slice.size - skip);
      at += slice.size - skip;
      skip = 0;
    }
    window->size = static_cast<std::uint32_t>(at);
    dictionary_ = std::move(window);
  }
  const std::uint32_t output_size = PieceOutputSize(size);
  if (helpers_->wanted == 0) {
    DeflatePieceHere(*piece, output_size);
    return;
  }
  // The group before it goes first: the helpers take the oldest first.
  if (group_) SubmitGroup();
  budget_->Take(output_size, budget_->limit, budget_->worker, [] {});
  piece->output_size = output_size;
  Stage stage;
  stage.piece = piece;
  in_order_->push_back(std::move(stage));
  HandOut(std::move(piece));
  KeepInOrderRoom();
}

std::uint32_t ZipAsyncCompressorImpl::PieceOutputSize(std::uint64_t size) {
  // Room for the piece's whole output, so that its flush never runs out of
  // space: a flush cut short would be repeated, and the bytes would depend
  // on where output buffers end.
  return size == kCompressorPiece
             ? helpers_->output_size
             : static_cast<std::uint32_t>(deflateBound(&stream_->z, static_cast<uLong>(size))) +
                   kCompressorFlushMargin;
}

void ZipAsyncCompressorImpl::HandOut(std::shared_ptr<Piece> piece) {
  bytes_in_order_ += piece->Room();
  Helpers& helpers = *helpers_;
  bool wake = false;
  {
    Common::CriticalSectionGuard guard(&helpers.lock);
    helpers.pieces.push_back(std::move(piece));
    wake = helpers.idle != 0;
  }
  if (wake) {
    helpers.work.Set();
  } else if (helpers.threads.size() < helpers.wanted && !helpers.cannot_start) {
    // Helpers are only a speed-up: as many as start serve, and the deflate
    // worker deflates what none takes.
    try {
      helpers.threads.push_back(std::make_unique<Common::Thread>(&HelperWorker, this));
    } catch (const Common::Error&) {
      helpers.cannot_start = true;
    }
  }
}

void ZipAsyncCompressorImpl::KeepInOrderRoom() {
  // What is done at the front goes on the stream at once: a piece done but
  // not put out holds its data and output, and the producer's room with
  // them, while this thread hands out more.
  RetireDone();
  while (bytes_in_order_ > helpers_->most_in_order) RetireFront();
}

void ZipAsyncCompressorImpl::GroupEntry() {
  const std::uint32_t size = static_cast<std::uint32_t>(gathered_);
  gathered_ = 0;
  if (HasError()) {
    gathering_.clear();
    return;
  }
  // A group holds no more room than a whole piece primed with its window,
  // which is what the budget keeps for each piece in order.
  const std::uint32_t room = PieceOutputSize(size);
  if (group_ && group_->output_size + room > helpers_->output_size + kCompressorWindow) {
    SubmitGroup();
    KeepInOrderRoom();
  }
  if (!group_) {
    group_ = std::make_shared<Piece>();
    group_->last = true;
  }
  Piece& group = *group_;
  Piece::Part part;
  part.first = static_cast<std::uint32_t>(group.input.size());
  part.slices = static_cast<std::uint32_t>(gathering_.size());
  part.size = size;
  part.at = group.output_size;
  group.input.insert(group.input.end(), std::make_move_iterator(gathering_.begin()),
                     std::make_move_iterator(gathering_.end()));
  gathering_.clear();
  group.size += size;
  group.output_size += room;
  Stage stage;
  stage.piece = group_;
  stage.part = static_cast<std::uint32_t>(group.parts.size());
  group.parts.push_back(part);
  in_order_->push_back(std::move(stage));
  if (group.size >= kCompressorGroup) {
    SubmitGroup();
    KeepInOrderRoom();
  }
}

void ZipAsyncCompressorImpl::SubmitGroup() {
  std::shared_ptr<Piece> group = std::move(group_);
  if (HasError()) {
    // Its parts are in order already: with the error set, they are retired
    // without output, and they hold no room.
    group->output_size = 0;
    group->done.store(true);
    return;
  }
  budget_->Take(group->output_size, budget_->limit, budget_->worker, [] {});
  HandOut(std::move(group));
}

void ZipAsyncCompressorImpl::DeflatePieceHere(Piece& piece, std::uint32_t output_size) {
  // Straight into the output buffer when it has the room (small entries
  // then cost no buffer of their own), else through one of the piece's own.
  if (output_size <= budget_->reserve) {
    if (current_output_ && current_output_->capacity - current_output_->size < output_size) ShipOutput();
    if (!EnsureOutput()) return;
    raw_data& out = *current_output_;
    std::uint32_t produced = 0;
    std::uint32_t crc = 0;
    if (!DeflateCompressorPiece(stream_->z, piece, out.data + out.size, out.capacity - out.size, &produced, &crc)) {
      SetError(MakeFileError(kTagCompressorDeflate, file_error::kWrite));
      return;
    }
    entry_crc_ = CompressorCrcJoin(entry_crc_, crc, piece.size);
    out.size += produced;
    entry_bytes_ += produced;
    compressed_total_.fetch_add(produced);
    if (out.size == out.capacity) ShipOutput();
    return;
  }
  budget_->Take(output_size, budget_->limit, budget_->worker, [] {});
  CountedBuffer out(budget_, output_size);
  std::uint32_t produced = 0;
  std::uint32_t crc = 0;
  if (out.data == nullptr || !DeflateCompressorPiece(stream_->z, piece, out.data, out.capacity, &produced, &crc)) {
    SetError(MakeFileError(out.data == nullptr ? kTagCompressorOutputBuffer : kTagCompressorDeflate,
                           out.data == nullptr ? file_error::kNoMemory : file_error::kWrite));
    return;
  }
  entry_crc_ = CompressorCrcJoin(entry_crc_, crc, piece.size);
  entry_bytes_ += produced;
  compressed_total_.fetch_add(produced);
  PutBytes(out.data, produced);
}

void ZipAsyncCompressorImpl::HoldGathered() {
  // Nothing is in order now (the caller has retired it all), so the room
  // the pieces in flight are counted for is free.
  const auto size = static_cast<std::uint32_t>(gathered_);
  budget_->Take(size, budget_->limit, budget_->worker, [] {});
  auto held = std::make_shared<CountedBuffer>(budget_, size);
  if (held->data == nullptr) {
    SetError(MakeFileError(kTagCompressorOutputBuffer, file_error::kNoMemory));
    gathering_.clear();
    gathered_ = 0;
    return;
  }
  std::uint32_t at = 0;
  for (const Slice& slice : gathering_) {
    std::memcpy(held->data + at, slice.bytes(), slice.size);
    at += slice.size;
  }
  held->size = size;
  gathering_.clear();
  gathering_.push_back({std::move(held), 0, size});
}

std::shared_ptr<ZipAsyncCompressorImpl::Piece> ZipAsyncCompressorImpl::TakePiece(bool only_if_helpers_busy) {
  Common::CriticalSectionGuard guard(&helpers_->lock);
  if (helpers_->pieces.empty() || (only_if_helpers_busy && helpers_->idle != 0)) return nullptr;
  std::shared_ptr<Piece> piece = std::move(helpers_->pieces.front());
  helpers_->pieces.pop_front();
  return piece;
}

void ZipAsyncCompressorImpl::FinishPiece(Stream& stream, Piece& piece) {
  piece.output = std::make_unique<CountedBuffer>(budget_, piece.output_size);
  if (piece.output->data == nullptr) {
    piece.failed = true;
    piece.no_memory = true;
    piece.done.store(true);
    return;
  }
  std::uint32_t produced = 0;
  if (piece.parts.empty()) {
    piece.failed = !stream.open || !DeflateCompressorPiece(stream.z, piece, piece.output->data,
                                                           piece.output->capacity, &produced, &piece.crc);
  } else {
    piece.failed = !stream.open;
    for (std::size_t i = 0; i < piece.parts.size() && !piece.failed; ++i) {
      Piece::Part& part = piece.parts[i];
      const std::uint32_t end = i + 1 < piece.parts.size() ? piece.parts[i + 1].at : piece.output->capacity;
      piece.failed = !DeflateCompressorInput(stream.z, nullptr, piece.input.data() + part.first, part.slices, true,
                                             piece.output->data + part.at, end - part.at, &part.produced, &part.crc);
      produced = part.at + part.produced;
    }
  }
  piece.output->size = produced;
  piece.done.store(true);
}

void ZipAsyncCompressorImpl::RetireFront() {
  Stage& stage = in_order_->front();
  if (stage.piece) {
    Piece& piece = *stage.piece;
    if (&piece == group_.get()) SubmitGroup();
    // The deflate worker deflates pieces not yet taken while it waits for
    // the front one: the oldest first, which is the front one when no
    // helper has taken it.
    Helpers& helpers = *helpers_;
    while (!piece.done.load()) {
      if (std::shared_ptr<Piece> other = TakePiece()) {
        FinishPiece(*stream_, *other);
        continue;
      }
      // Announced before the check again, so a helper that finishes in
      // between either is seen by the check or sees the announcement.
      helpers.worker_waiting.store(1);
      if (!piece.done.load()) helpers.finished.Wait();
      helpers.worker_waiting.store(0);
    }
    // A group's room is given back with its last part.
    if (piece.parts.empty() || stage.part + 1 == piece.parts.size()) bytes_in_order_ -= piece.Room();
    if (piece.failed) {
      SetError(piece.no_memory ? MakeFileError(kTagCompressorOutputBuffer, file_error::kNoMemory)
                               : MakeFileError(kTagCompressorDeflate, file_error::kWrite));
    } else if (!HasError()) {
      const std::uint8_t* bytes = piece.output->data;
      std::uint32_t produced = piece.output->size;
      std::uint32_t crc = piece.crc;
      std::uint32_t size = piece.size;
      if (!piece.parts.empty()) {
        const Piece::Part& part = piece.parts[stage.part];
        bytes += part.at;
        produced = part.produced;
        crc = part.crc;
        size = part.size;
      }
      entry_crc_ = CompressorCrcJoin(entry_crc_, crc, size);
      entry_bytes_ += produced;
      compressed_total_.fetch_add(produced);
      PutBytes(bytes, produced);
    }
  } else {
    Process(stage.item);
  }
  in_order_->pop_front();
}

void ZipAsyncCompressorImpl::RetireDone() {
  while (!in_order_->empty() && (!in_order_->front().piece || in_order_->front().piece->done.load())) RetireFront();
}

void ZipAsyncCompressorImpl::RetireAll() {
  while (!in_order_->empty()) RetireFront();
}

std::uint32_t ZipAsyncCompressorImpl::HelperWorker(void* self) {
  static_cast<ZipAsyncCompressorImpl*>(self)->RunHelper();
  return 0;
}

void ZipAsyncCompressorImpl::RunHelper() {
  Helpers& helpers = *helpers_;
  Stream stream;
  const CompressorSetting setting = CompressorSettingOf(option_);
  stream.open = deflateInit2_(&stream.z, setting.level, Z_DEFLATED, -15, 8, setting.strategy, "1.2.8",
                              static_cast<int>(sizeof(z_stream))) == Z_OK;
  for (;;) {
    std::shared_ptr<Piece> piece;
    {
      Common::CriticalSectionGuard guard(&helpers.lock);
      while (helpers.pieces.empty() && !helpers.stop) {
        ++helpers.idle;
        helpers.lock.Leave();
        helpers.work.Wait();
        helpers.lock.Enter();
        --helpers.idle;
      }
      if (helpers.pieces.empty()) {
        // Stopping: the wake-up is passed on to the next helper.
        helpers.lock.Leave();
        helpers.work.Set();
        helpers.lock.Enter();
        return;
      }
      piece = std::move(helpers.pieces.front());
      helpers.pieces.pop_front();
      // One wake-up per set: a helper that sees more pieces passes it on.
      if (!helpers.pieces.empty() && helpers.idle != 0) helpers.work.Set();
    }
    FinishPiece(stream, *piece);
    if (helpers.worker_waiting.load() != 0) helpers.finished.Set();
  }
}

bool ZipAsyncCompressorImpl::EnsureOutput() {
  if (current_output_ && current_output_->size < current_output_->capacity) return true;
  ShipOutput();
  const std::uint64_t size = budget_->reserve;
  budget_->Take(size, budget_->limit, budget_->worker, [] {});
  auto buffer = std::make_unique<CountedBuffer>(budget_, static_cast<std::uint32_t>(size));
  if (buffer->data == nullptr) {
    SetError(MakeFileError(kTagCompressorOutputBuffer, file_error::kNoMemory));
    return false;
  }
  current_output_ = std::move(buffer);
  return true;
}

void ZipAsyncCompressorImpl::ShipOutput() {
  if (!current_output_) return;
  // An empty buffer is given back: held while this worker sleeps, it would
  // keep a producer that waits for the whole rest of the budget waiting.
  if (current_output_->size == 0) {
    current_output_.reset();
    return;
  }
  Item item;
  item.kind = Item::kStored;
  item.buffer = std::move(current_output_);
  writer_queue_->Push(std::move(item), true);
}

void ZipAsyncCompressorImpl::PutBytes(const std::uint8_t* bytes, std::size_t count) {
  while (count != 0 && !HasError()) {
    if (!EnsureOutput()) return;
    raw_data& out = *current_output_;
    const std::size_t n = std::min<std::size_t>(count, out.capacity - out.size);
    std::memcpy(out.data + out.size, bytes, n);
    out.size += static_cast<std::uint32_t>(n);
    bytes += n;
    count -= n;
    if (out.size == out.capacity) ShipOutput();
  }
}

void ZipAsyncCompressorImpl::Deflate(raw_data* input, int flush) {
  if (!stream_->open) return;
  z_stream& z = stream_->z;
  z.next_in = input != nullptr ? input->data + input->offset : nullptr;
  z.avail_in = input != nullptr ? input->size : 0;
  for (;;) {
    if (!EnsureOutput()) break;
    raw_data& out = *current_output_;
    const std::uint32_t space = out.capacity - out.size;
    z.next_out = out.data + out.size;
    z.avail_out = space;
    const int result = deflate(&z, flush);
    // Z_BUF_ERROR only says no progress was possible (nothing to take in);
    // anything else but these means the stream is broken and the entry's
    // data would be wrong.
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
      SetError(MakeFileError(kTagCompressorDeflate, file_error::kWrite));
      break;
    }
    const std::uint32_t produced = space - z.avail_out;
    out.size += produced;
    entry_bytes_ += produced;
    compressed_total_.fetch_add(produced);
    if (out.size == out.capacity) ShipOutput();
    if (result == Z_STREAM_END) break;
    if (z.avail_out != 0) {
      if (flush == Z_FINISH) SetError(MakeFileError(kTagCompressorUnfinished, file_error::kWrite));
      break;
    }
  }
  z.next_in = nullptr;
  z.avail_in = 0;
}

void ZipAsyncCompressorImpl::FenceWriter() {
  Item item;
  item.kind = Item::kFence;
  item.fence = std::make_shared<Fence>();
  std::shared_ptr<Fence> fence = item.fence;
  writer_queue_->Push(std::move(item), true);
  fence->passed.Wait();
}

bool ZipAsyncCompressorImpl::ControlOutput(void* request) {
  // The output is the writer's while it writes; the request waits until the
  // writer has written everything before it and sleeps.
  ShipOutput();
  FenceWriter();
  output_->control(request);
  if (!output_->error_pending()) return true;
  output_->TakeError();
  return false;
}
