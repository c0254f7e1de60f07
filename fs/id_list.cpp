// Walking shell item-identifier lists.
#include "fs/id_list.h"

#include <cstdint>

#include "platform/base/le.h"

namespace {
// Both walks step from item to item by the length each item starts with, so the list must end in a
// zero length.
std::uint16_t ItemLength(const std::uint8_t* item) { return platform::GetLe16(item); }
}  // namespace

std::size_t id_list_size(const void* list) {
  const auto* at = static_cast<const std::uint8_t*>(list);
  std::size_t size = 0;
  for (std::uint16_t n; (n = ItemLength(at + size)) != 0;) size += n;
  // The 2 is the terminator: items of 3, 5 and 2 bytes give 12.
  return size + 2;
}

const void* id_list_last(const void* list) {
  const auto* item = static_cast<const std::uint8_t*>(list);
  if (ItemLength(item) == 0) return list;
  for (;;) {
    const std::uint8_t* next = item + ItemLength(item);
    if (ItemLength(next) == 0) return item;
    item = next;
  }
}
