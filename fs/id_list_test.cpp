// Tests of the walks over shell item-identifier lists.
#include "fs/id_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(IdListTest, SizesAndLastItems) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::size_t size;
    std::size_t last_at;  // offset of the last item
  } cases[] = {
      {"empty", {0, 0}, 2, 0},
      {"one item", {4, 0, 'a', 'b', 0, 0}, 6, 0},
      {"three items", {3, 0, 'x', 5, 0, 1, 2, 3, 2, 0, 0, 0}, 12, 8},
      {"a length above 255", [] {
         std::vector<std::uint8_t> b(300 + 2 + 2, 0);
         b[0] = 300 & 0xFF;
         b[1] = 300 >> 8;
         b[300] = 2;  // a second item of just its length field
         return b;
       }(), 304, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(id_list_size(c.bytes.data()), c.size);
    EXPECT_EQ(id_list_last(c.bytes.data()), c.bytes.data() + c.last_at);
  }
}

}  // namespace
