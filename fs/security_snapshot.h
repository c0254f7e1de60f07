// Security snapshots: the four parts of an entry's security descriptor, each
// read and applied by itself, carried as one opaque blob.
//
// A part that cannot be read stays empty, and a part that cannot be written
// is skipped, so a snapshot moves what the caller may move and nothing
// fails as a whole:
//
//   SecuritySnapshot snapshot;
//   snapshot.read(u"\\\\?\\C:\\data\\a.txt");
//   std::vector<std::uint8_t> blob = snapshot.serialize();
//   SecuritySnapshot copy;
//   copy.load(blob.data(), blob.size());
//   copy.apply(u"\\\\?\\C:\\data\\b.txt");
//
// Blob: for the DACL, group, owner and SACL parts in that order, a 32-bit
// little-endian length and that many bytes of a self-relative descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/win32/kernel/types.h"

class SecuritySnapshot {
 public:
  struct part {
    std::uint32_t information;  // the SECURITY_INFORMATION bit of the part
    std::vector<std::uint8_t> descriptor;  // empty: not read, or none
  };
  static constexpr std::size_t kParts = 4;

  SecuritySnapshot();

  // Reads every part of `path` (a full path); never fails as a whole.
  void read(const char16_t* path);
  void read_part(const char16_t* path, part& p);
  // The blob of the four parts (16 bytes plus their lengths).
  std::vector<std::uint8_t> serialize() const;
  // The same into a block from the C heap (malloc), which the caller frees;
  // null when it cannot be allocated.
  void* serialize_malloc(std::uint32_t* size) const;
  // Fills the parts from a blob. A blob that ends before a part's length or
  // bytes leaves that part and the ones after it empty, and answers false.
  bool load(const void* blob, std::size_t size);
  // Writes the non-empty parts; results are ignored.
  void apply(const char16_t* path) const;

  const part& at(std::size_t index) const { return parts_[index]; }

 private:
  part parts_[kParts];
};
