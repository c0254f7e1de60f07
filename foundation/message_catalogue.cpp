// The program's message catalogue: the running program's table and block.
#include "foundation/message_catalogue.h"

#include <atomic>
#include <cstdint>

namespace Common {
namespace {

// Written once during start-up, while only one thread runs; atomics make the
// later lock-free reads on other threads well defined.
std::atomic<std::uintptr_t> block_start{0};
// One past the last byte of the block; both bounds are 0 while no block is recorded.
std::atomic<std::uintptr_t> block_end{0};
std::atomic<const CatalogueProgram*> current_program{nullptr};
// Indexed by entry number, not by TextId.
std::atomic<const void* const*> current_table{nullptr};

// Turns an id into the program's row, checks it, and takes the text from the built-in list or the
// loaded table. A width mismatch gives null, because the callers cast the result to their own
// character type.
const void* TextFor(TextId id, TextWidth width) noexcept {
  const CatalogueProgram* program = current_program.load(std::memory_order_acquire);
  auto index = static_cast<std::size_t>(id);
  if (program == nullptr || index >= kTextIdCount) return nullptr;
  const CatalogueTextRef& ref = program->ids[index];
  if (ref.number == kNoCatalogueEntry || ref.width != width) return nullptr;
  // Built-in texts are indexed by the id itself; the row's number matters only for the loaded
  // table.
  if (program->builtin_texts != nullptr) return program->builtin_texts[index];
  return CatalogueEntry(ref.number);
}

}  // namespace

// Bits are counted from the lowest in each byte: entry 10 is bit 2 of byte 1. Without a bitmap, or
// past the last entry, the answer is false.
bool IsNarrowEntry(const CatalogueProgram& program, std::uint32_t number) {
  if (program.narrow_entries == nullptr || number >= program.entry_count) return false;
  return (program.narrow_entries[number / 8] >> (number % 8)) & 1;
}

void UseCatalogueProgram(const CatalogueProgram* program, const void* const* table) {
  // The table goes first, so a reader that sees the new program also sees its table;
  // CatalogueEntry loads the two in the opposite order.
  current_table.store(table, std::memory_order_release);
  current_program.store(program, std::memory_order_release);
}

const CatalogueProgram* CurrentCatalogueProgram() noexcept { return current_program.load(std::memory_order_acquire); }

const void* const* CurrentCatalogueTable() noexcept { return current_table.load(std::memory_order_acquire); }

const void* CatalogueEntry(std::uint32_t number) noexcept {
  const CatalogueProgram* program = current_program.load(std::memory_order_acquire);
  const void* const* table = current_table.load(std::memory_order_acquire);
  // The table carries no length of its own, so the program's entry_count is the only bound, and
  // the table must have at least that many entries.
  if (program == nullptr || table == nullptr || number >= program->entry_count) return nullptr;
  return table[number];
}

const char16_t* CatalogueText(TextId id) noexcept {
  return static_cast<const char16_t*>(TextFor(id, TextWidth::kWide));
}

const char* CatalogueTextA(TextId id) noexcept { return static_cast<const char*>(TextFor(id, TextWidth::kNarrow)); }

bool IsCatalogueText(const void* address) noexcept {
  auto a = reinterpret_cast<std::uintptr_t>(address);
  auto start = block_start.load(std::memory_order_acquire);
  // A zero start means no block is loaded, which also makes a null address give false.
  return start != 0 && a >= start && a < block_end.load(std::memory_order_acquire);
}

CatalogueBlock CatalogueBlockBounds() noexcept {
  return {reinterpret_cast<const void*>(block_start.load(std::memory_order_acquire)),
          reinterpret_cast<const void*>(block_end.load(std::memory_order_acquire))};
}

void SetCatalogueBlockBounds(const void* start, const void* end) noexcept {
  // The end is stored before the start, because IsCatalogueText reads the start first: once it
  // sees a new non-zero start, the matching end is visible too.
  block_end.store(reinterpret_cast<std::uintptr_t>(end), std::memory_order_release);
  block_start.store(reinterpret_cast<std::uintptr_t>(start), std::memory_order_release);
}

}  // namespace Common
