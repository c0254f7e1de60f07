// Shell item-identifier lists: each item starts with its 16-bit little-endian
// length (the length field included), and an item of length 0 ends the list.
#pragma once

#include <cstddef>

// Bytes of the whole list, the 2-byte terminator included.
std::size_t id_list_size(const void* list);
// The last item (the one followed by the terminator), or the list itself
// when it holds no item.
const void* id_list_last(const void* list);
