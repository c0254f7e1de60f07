// The program's message catalogue: its block bounds, which error records test
// to decide whether a text may be referenced instead of copied.
#pragma once

namespace Common {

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
