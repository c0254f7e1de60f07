// Loading the message catalogue: the resource-open hook and the checked loader.
//
// A program opens its catalogue through the process-wide resource-open hook,
// which answers a readable file object for a resource name (by default the
// loose file in the program's folder, else the program's resource package:
// OpenResourceFile, startup/resource_package.h). The loader checks the whole file against
// the program's table before any text is used: the entry count, that the
// header, offsets and block are all there, that each offset lies inside the
// block and that each text's terminator (by the entry's width) does too.
//
//   const void* table[4363];
//   void* block = nullptr;
//   if (!Common::LoadMessageCatalogue("Palisor.msg", table, 4363, narrow_bits, &block)) ...
//
// A wide text at an odd offset is copied into an aligned tail of the same
// block, so every wide entry can be read as UTF-16 in place and still counts
// as a catalogue text.
#pragma once

#include <cstdint>

class i_file;

namespace Common {

// Opens a named resource as a readable file object owned by the caller, or
// returns null.
using ResourceOpenHook = i_file* (*)(const char* name);

// Installs a hook (null restores the default) and returns the one before.
ResourceOpenHook SetResourceOpenHook(ResourceOpenHook hook);
i_file* OpenResource(const char* name);

// Opens `name` from the program's own folder; no other place is searched.
i_file* OpenResourceBesideProgram(const char* name);

enum class CatalogueLoadResult {
  kLoaded,
  kMissing,
  kShortHeader,
  kWrongCount,
  kShortTable,
  kNoMemory,
  kShortBlock,
  kOffsetOutside,
  kUnterminated,
};

// A short reason for a person reading the program's last line.
const char* CatalogueLoadResultText(CatalogueLoadResult result);

// Loads the catalogue `file_name` into `table` (room for `expected_count`
// addresses). `narrow_entries` holds one bit per entry, set for narrow texts.
// The block is allocated from the process heap and its address put in
// `*block_holder` (also when a later step fails; the caller frees it with
// HeapFree). On success the block bounds are recorded.
CatalogueLoadResult LoadMessageCatalogueChecked(const char* file_name, const void** table,
                                                std::uint32_t expected_count, const unsigned char* narrow_entries,
                                                void** block_holder);
bool LoadMessageCatalogue(const char* file_name, const void** table, std::uint32_t expected_count,
                          const unsigned char* narrow_entries, void** block_holder);

}  // namespace Common
