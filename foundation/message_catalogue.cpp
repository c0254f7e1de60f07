// The program's message catalogue.
#include "foundation/message_catalogue.h"

#include <atomic>
#include <cstdint>

namespace Common {
namespace {

// Set once on the start-up thread before any other thread exists; atomics
// keep later readers honest without a lock.
std::atomic<std::uintptr_t> block_start{0};
std::atomic<std::uintptr_t> block_end{0};

}  // namespace

bool IsCatalogueText(const void* address) noexcept {
  auto a = reinterpret_cast<std::uintptr_t>(address);
  auto start = block_start.load(std::memory_order_acquire);
  return start != 0 && a >= start && a < block_end.load(std::memory_order_acquire);
}

CatalogueBlock CatalogueBlockBounds() noexcept {
  return {reinterpret_cast<const void*>(block_start.load(std::memory_order_acquire)),
          reinterpret_cast<const void*>(block_end.load(std::memory_order_acquire))};
}

void SetCatalogueBlockBounds(const void* start, const void* end) noexcept {
  block_end.store(reinterpret_cast<std::uintptr_t>(end), std::memory_order_release);
  block_start.store(reinterpret_cast<std::uintptr_t>(start), std::memory_order_release);
}

}  // namespace Common
