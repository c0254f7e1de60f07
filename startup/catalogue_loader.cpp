// The resource-open hook and the checked catalogue loader.
#include "startup/catalogue_loader.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/message_catalogue.h"
#include "fs/function_error.h"
#include "fs/i_file.h"
#include "platform/base/le.h"
#include "platform/win32/modules/win32.h"
#include "startup/resource_package.h"

namespace Common {
namespace {

// A loose file read through the layer's file functions.
class loose_file : public i_file {
 public:
  // Takes over an open handle, which the destructor closes. The caller must not pass
  // INVALID_HANDLE_VALUE or close the handle itself.
  explicit loose_file(HANDLE handle) : handle_(handle) {}
  ~loose_file() override { CloseHandle(handle_); }

  void read(void* buffer, std::uint32_t length, std::uint32_t* count) override {
    *count = 0;
    // An error sticks: once one is set, further reads deliver zero bytes and keep the first error.
    if (error_pending()) return;
    DWORD got = 0;
    // Reaching the end of the file is no failure here; ReadFile succeeds and the count is merely
    // smaller than asked for.
    if (!ReadFile(handle_, buffer, length, &got, nullptr)) {
      set_error(MakeFunctionError(0x0FA832C800000001, "ReadFile", file_error::kRead,
                                  FileErrorText(file_error::kRead)));
      return;
    }
    *count = got;
  }

 private:
  HANDLE handle_;
};

// Null stands for the default, OpenResourceFile. It is atomic because the hook may be swapped
// while another thread opens a resource.
std::atomic<ResourceOpenHook> open_hook{nullptr};

// Clears the holder after freeing, so a caller that frees it later does not free the same block
// twice.
void FreeBlock(void** block_holder) {
  if (*block_holder != nullptr) HeapFree(GetProcessHeap(), 0, *block_holder);
  *block_holder = nullptr;
}

}  // namespace

ResourceOpenHook SetResourceOpenHook(ResourceOpenHook hook) { return open_hook.exchange(hook); }

i_file* OpenResource(const char* name) {
  // Loaded once into a local, so a swap between the null test and the call cannot lead to calling
  // null.
  ResourceOpenHook hook = open_hook.load();
  return hook != nullptr ? hook(name) : OpenResourceFile(name);
}

i_file* OpenResourceBesideProgram(const char* name) {
  std::vector<WCHAR> module(32768);
  DWORD length = GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
  // A result equal to the buffer size means the path was cut off, so it is treated like a failure.
  if (length == 0 || length >= module.size()) return nullptr;
  std::u16string path(module.data(), length);
  std::size_t slash = path.find_last_of(u"\\/");
  // Keeps the last separator, so the name can be appended directly.
  path.resize(slash == std::u16string::npos ? 0 : slash + 1);
  // Resource names are ASCII file names.
  for (const char* p = name; *p != '\0'; ++p) path.push_back(static_cast<unsigned char>(*p));
  // Other processes may read the file while it is open here, but not write to it.
  HANDLE handle = CreateFileW(reinterpret_cast<LPCWSTR>(path.c_str()), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  return new loose_file(handle);
}

const char* CatalogueLoadResultText(CatalogueLoadResult result) {
  switch (result) {
    case CatalogueLoadResult::kLoaded: return "loaded";
    case CatalogueLoadResult::kMissing: return "the file cannot be opened";
    case CatalogueLoadResult::kShortHeader: return "the header is short or unreadable";
    case CatalogueLoadResult::kWrongCount: return "the entry count differs from the program's";
    case CatalogueLoadResult::kShortTable: return "the offset table is short or unreadable";
    case CatalogueLoadResult::kNoMemory: return "the text block cannot be allocated";
    case CatalogueLoadResult::kShortBlock: return "the text block is short or unreadable";
    case CatalogueLoadResult::kOffsetOutside: return "an offset lies outside the text block";
    case CatalogueLoadResult::kUnterminated: return "a text's terminator lies outside the text block";
  }
  return "unknown";
}

// Works in two passes over the offsets. The first checks every entry and adds up the room for
// realigned texts; the second fills the table and needs no checks of its own. The table is
// therefore untouched on any failure. Returns before the allocation leave the holder as it was, so
// callers should start it at null.
CatalogueLoadResult LoadMessageCatalogueChecked(const char* file_name, const void** table,
                                                std::uint32_t expected_count, const unsigned char* narrow_entries,
                                                void** block_holder) {
  std::unique_ptr<i_file> file(OpenResource(file_name));
  if (!file) return CatalogueLoadResult::kMissing;

  std::uint8_t header[8];
  file->read_exact(header, sizeof header);
  if (file->error_pending()) return CatalogueLoadResult::kShortHeader;
  std::uint32_t count = platform::GetLe32(header);
  std::uint32_t size = platform::GetLe32(header + 4);
  // Compared before anything is sized from the count, so a foreign file is refused after its first
  // 8 bytes.
  if (count != expected_count) return CatalogueLoadResult::kWrongCount;

  // The offsets are 32-bit words on disk and addresses in memory, so they
  // are read into their own buffer rather than straight into the table.
  if (count > 0xFFFFFFFFu / 4) return CatalogueLoadResult::kShortTable;
  std::vector<std::uint8_t> offsets(static_cast<std::size_t>(count) * 4);
  file->read_exact(offsets.data(), static_cast<std::uint32_t>(offsets.size()));
  if (file->error_pending()) return CatalogueLoadResult::kShortTable;

  // An empty block still gets one byte, so a null result can only mean that memory ran out.
  auto* block = static_cast<std::uint8_t*>(HeapAlloc(GetProcessHeap(), 0, size == 0 ? 1 : size));
  *block_holder = block;
  if (block == nullptr) return CatalogueLoadResult::kNoMemory;
  file->read_exact(block, size);
  if (file->error_pending()) return CatalogueLoadResult::kShortBlock;

  // Check every entry, and measure the wide texts at odd offsets, which move
  // to the aligned tail.
  std::size_t tail_bytes = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t offset = platform::GetLe32(&offsets[std::size_t{i} * 4]);
    // This also guarantees at least one byte from the offset to the end for the searches below.
    if (offset >= size) return CatalogueLoadResult::kOffsetOutside;
    // One bit per entry, lowest bit first: entry 10 is bit 2 of byte 1. Without a bit array every
    // entry is wide.
    bool narrow = narrow_entries != nullptr && ((narrow_entries[i / 8] >> (i % 8)) & 1);
    if (narrow) {
      if (std::memchr(block + offset, 0, size - offset) == nullptr) return CatalogueLoadResult::kUnterminated;
      continue;
    }
    std::size_t end = offset;
    while (end + 1 < size && (block[end] != 0 || block[end + 1] != 0)) end += 2;
    // The loop stopped for lack of a complete unit and not at a zero unit.
    if (end + 1 >= size) return CatalogueLoadResult::kUnterminated;
    // Counts the terminator too. Entries sharing an odd offset are each counted, because the
    // second pass copies once per entry.
    if (offset % 2 != 0) tail_bytes += end + 2 - offset;
  }

  // Rounds up to an even offset: 47 becomes 48, and 48 stays.
  std::size_t tail_start = (static_cast<std::size_t>(size) + 1) & ~std::size_t{1};
  std::size_t total = tail_start + tail_bytes;
  if (tail_bytes != 0) {
    auto* grown = static_cast<std::uint8_t*>(HeapAlloc(GetProcessHeap(), 0, total));
    // The first block is still in the holder at this point, so the caller can free it.
    if (grown == nullptr) return CatalogueLoadResult::kNoMemory;
    std::memcpy(grown, block, size);
    // Must follow the copy, which reads from the old block.
    FreeBlock(block_holder);
    block = grown;
    *block_holder = block;
  }
  std::size_t tail = tail_start;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t offset = platform::GetLe32(&offsets[std::size_t{i} * 4]);
    bool narrow = narrow_entries != nullptr && ((narrow_entries[i / 8] >> (i % 8)) & 1);
    if (narrow || offset % 2 == 0) {
      table[i] = block + offset;
      continue;
    }
    std::size_t end = offset;
    while (block[end] != 0 || block[end + 1] != 0) end += 2;
    // The source ends within the first size bytes and the target starts at or after them, so the
    // two never overlap.
    std::memcpy(block + tail, block + offset, end + 2 - offset);
    table[i] = block + tail;
    // Every copy has an even length, so the next one starts aligned as well.
    tail += end + 2 - offset;
  }
  // The bounds take in the tail, so realigned texts are recognised as catalogue texts too.
  SetCatalogueBlockBounds(block, block + total);
  return CatalogueLoadResult::kLoaded;
}

bool LoadMessageCatalogue(const char* file_name, const void** table, std::uint32_t expected_count,
                          const unsigned char* narrow_entries, void** block_holder) {
  return LoadMessageCatalogueChecked(file_name, table, expected_count, narrow_entries, block_holder) ==
         CatalogueLoadResult::kLoaded;
}

}  // namespace Common
