// What the shared row machinery needs to know of each row class: its table
// description, the interface its iterators hand out, the class whose
// identity map holds it and the class whose statistics count it, and the
// static layout of its row (which columns it holds, which form its key, which
// are integers, which are streams it leaves alone).
//
//   template <>
//   struct RowTraits<MsiProperty> : RowTraitsBase<MsiProperty> {
//     using Description = PropertyTableDescription;
//     using Interface = IMsiProperty;
//     static constexpr RowLayout kLayout{2, ColumnSet({0}), KeyPolicy::Column};
//   };
//
// A kind of a row class (a component kind, a shortcut kind) derives its
// traits from the class's, so it lives in the class's map and statistics.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace Msi {

enum class KeyPolicy {
  // The key is the first key column's text, as it stands now.
  Column,
  // A digest key of the key columns, made at the first request and kept.
  Digest,
  // The same, made only once every key column is non-empty; until then the
  // key is empty.
  DigestWhenComplete,
};

// Column indexes as bits; a row has at most 32 columns.
constexpr std::uint32_t ColumnSet(std::initializer_list<int> columns) {
  std::uint32_t set = 0;
  for (int column : columns) set |= std::uint32_t{1} << column;
  return set;
}

constexpr bool InColumnSet(std::uint32_t set, int column) { return ((set >> column) & 1u) != 0; }

struct RowLayout {
  // The columns 0 .. count - 1 of the description, each held as its text.
  int column_count;
  // The key columns; in key order, which is their column order.
  std::uint32_t key_columns;
  KeyPolicy key_policy;
  // Integer columns: held as texts and parsed by the getters; a key column
  // among them enters a digest as four little-endian bytes.
  std::uint32_t integer_columns = 0;
  // Stream columns: neither read nor written by the shared ReadRow/WriteRow
  // (the class that has one handles it).
  std::uint32_t stream_columns = 0;
};

// Specialized by every row class next to its declaration.
template <class T>
struct RowTraits;

// What a row class's traits hold unless they say otherwise: its own identity
// map and its own statistics.
template <class Row>
struct RowTraitsBase {
  using IdentityMapOf = Row;
  using StatisticsOf = Row;
};

}  // namespace Msi
