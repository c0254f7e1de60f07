// The program's message catalogue: numbered texts loaded once at start-up.
//
// Code names a text by its symbolic id; the catalogue tool generates, per
// program, the table from ids to that program's numbers and the width of
// each entry (foundation/catalogue/texts.txt says how to add a text).
//
//   const char16_t* text = Common::CatalogueText(Common::TextId::FileEndReached);
//   Common::Error error(tag, code, text);  // referenced, not copied
//
// The start-up list picks the running program's table (UseCatalogueProgram)
// and loads its catalogue file (startup/). Nothing changes after that, so
// any thread may look texts up without taking a lock.
// Corvane has no catalogue file: its table carries built-in texts.
#pragma once

#include <cstdint>

#include "foundation/catalogue_ids.h"

namespace Common {

enum class TextWidth : std::uint8_t { kWide, kNarrow };

inline constexpr std::uint32_t kNoCatalogueEntry = 0xFFFFFFFFu;

// Where one symbolic text lies in one program's catalogue.
struct CatalogueTextRef {
  std::uint32_t number;  // kNoCatalogueEntry when the program lacks it
  TextWidth width;
};

// One program's generated table.
struct CatalogueProgram {
  const char* program;                // "Palisor"
  const char* file_name;              // "Palisor.msg"; null for built-in texts
  std::uint32_t entry_count;          // the count the catalogue must have
  const CatalogueTextRef* ids;        // kTextIdCount rows, by TextId
  const unsigned char* narrow_entries;  // one bit per entry number, 1 = narrow
  const void* const* builtin_texts;   // by TextId, for a program without a file
};

const CatalogueProgram& PalisorCatalogue();
const CatalogueProgram& WendlowCatalogue();
const CatalogueProgram& OstrelCatalogue();
const CatalogueProgram& CorvaneCatalogue();

// True when entry `number` of the program holds a narrow text.
bool IsNarrowEntry(const CatalogueProgram& program, std::uint32_t number);

// Makes `program` the running program's table, with its loaded entry table
// (entry i is the address of text i; null for a program without a file).
void UseCatalogueProgram(const CatalogueProgram* program, const void* const* table);
const CatalogueProgram* CurrentCatalogueProgram() noexcept;
const void* const* CurrentCatalogueTable() noexcept;

// Entry `number` of the loaded catalogue (cast it to the entry's width), or
// null when nothing is loaded or the number is past the end.
const void* CatalogueEntry(std::uint32_t number) noexcept;
// The running program's text for an id: null when the program lacks it, the
// width differs or no catalogue is loaded.
const char16_t* CatalogueText(TextId id) noexcept;
const char* CatalogueTextA(TextId id) noexcept;

// True when the address lies in the loaded catalogue's text block
// (start <= address < end); false while no catalogue is loaded.
bool IsCatalogueText(const void* address) noexcept;

struct CatalogueBlock {
  const void* start = nullptr;
  const void* end = nullptr;
};
// The loaded block's bounds; both null while no catalogue is loaded.
CatalogueBlock CatalogueBlockBounds() noexcept;

// Records the block bounds; the loader calls it once the block is read, and
// null bounds mark the catalogue as not loaded again.
void SetCatalogueBlockBounds(const void* start, const void* end) noexcept;

}  // namespace Common
