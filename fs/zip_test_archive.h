// Test-only zip archives written byte by byte, for the reader's unit and fuzz tests.
//
// The layout is written out here from the format's description with its own
// literal numbers, so a mistake in the reader's shared layout header cannot
// hide in both the archive and the reader.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zip_testing {

struct TestEntry {
  TestEntry(std::string name_bytes, std::string content, std::uint16_t method_value = 8, std::uint16_t flag_bits = 0,
            std::string central_extra_fields = "")
      : name(std::move(name_bytes)),
        data(std::move(content)),
        method(method_value),
        flags(flag_bits),
        central_extra(std::move(central_extra_fields)) {}

  std::string name;  // bytes as stored
  std::string data;
  std::uint16_t method = 8;  // 0 stored, 8 deflated, anything else stored raw
  std::uint16_t flags = 0;   // bit 3: local header without sizes, data descriptor after the data
  std::string central_extra;  // extra fields of the central directory entry, after any zip64 field
};

struct TestArchive {
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> local_offsets;  // within bytes
  std::size_t central_offset = 0;
  std::size_t end_offset = 0;  // of the (classic) end record
};

inline void Put(std::vector<std::uint8_t>* out, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void Patch(std::vector<std::uint8_t>* out, std::size_t at, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) (*out)[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::uint32_t Crc(const std::string& data) {
  return static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

inline std::string RawDeflate(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// `prefix` stands before the archive; offsets are written from the archive's
// own start unless `absolute_offsets`. `zip64` adds the zip64 end record and
// locator, puts the sentinels in the end record and moves every entry's
// sizes and offset into a zip64 extra field.
inline TestArchive BuildZip(const std::vector<TestEntry>& entries, const std::string& comment = "",
                            const std::string& prefix = "", bool zip64 = false, bool absolute_offsets = false) {
  TestArchive a;
  a.bytes.assign(prefix.begin(), prefix.end());
  const std::size_t base = absolute_offsets ? 0 : prefix.size();
  std::vector<std::string> stored;
  for (const TestEntry& e : entries) {
    stored.push_back(e.method == 8 ? RawDeflate(e.data) : e.data);
    const std::string& s = stored.back();
    const bool descriptor = (e.flags & 8) != 0;
    a.local_offsets.push_back(a.bytes.size());
    Put(&a.bytes, 0x04034B50, 4);
    Put(&a.bytes, 20, 2);
    Put(&a.bytes, e.flags, 2);
    Put(&a.bytes, e.method, 2);
    Put(&a.bytes, 0x5A21, 2);  // 11:09:02
    Put(&a.bytes, 0x5990, 2);  // 2024-12-16
    Put(&a.bytes, descriptor ? 0 : Crc(e.data), 4);
    Put(&a.bytes, descriptor ? 0 : s.size(), 4);
    Put(&a.bytes, descriptor ? 0 : e.data.size(), 4);
    Put(&a.bytes, e.name.size(), 2);
    Put(&a.bytes, 0, 2);
    a.bytes.insert(a.bytes.end(), e.name.begin(), e.name.end());
    a.bytes.insert(a.bytes.end(), s.begin(), s.end());
    if (descriptor) {
      Put(&a.bytes, 0x08074B50, 4);
      Put(&a.bytes, Crc(e.data), 4);
      Put(&a.bytes, s.size(), 4);
      Put(&a.bytes, e.data.size(), 4);
    }
  }
  a.central_offset = a.bytes.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TestEntry& e = entries[i];
    const std::uint64_t offset = a.local_offsets[i] - base;
    Put(&a.bytes, 0x02014B50, 4);
    Put(&a.bytes, zip64 ? 45 : 20, 2);
    Put(&a.bytes, zip64 ? 45 : 20, 2);
    Put(&a.bytes, e.flags, 2);
    Put(&a.bytes, e.method, 2);
    Put(&a.bytes, 0x5A21, 2);
    Put(&a.bytes, 0x5990, 2);
    Put(&a.bytes, Crc(e.data), 4);
    Put(&a.bytes, zip64 ? 0xFFFFFFFF : stored[i].size(), 4);
    Put(&a.bytes, zip64 ? 0xFFFFFFFF : e.data.size(), 4);
    Put(&a.bytes, e.name.size(), 2);
    Put(&a.bytes, (zip64 ? 28 + 4 : 0) + e.central_extra.size(), 2);
    Put(&a.bytes, 0, 2);
    Put(&a.bytes, zip64 ? 0xFFFF : 0, 2);
    Put(&a.bytes, 0, 2);
    Put(&a.bytes, 0x20, 4);
    Put(&a.bytes, zip64 ? 0xFFFFFFFF : offset, 4);
    a.bytes.insert(a.bytes.end(), e.name.begin(), e.name.end());
    if (zip64) {
      Put(&a.bytes, 0x0001, 2);
      Put(&a.bytes, 28, 2);
      Put(&a.bytes, e.data.size(), 8);
      Put(&a.bytes, stored[i].size(), 8);
      Put(&a.bytes, offset, 8);
      Put(&a.bytes, 0, 4);
    }
    a.bytes.insert(a.bytes.end(), e.central_extra.begin(), e.central_extra.end());
  }
  const std::size_t central_size = a.bytes.size() - a.central_offset;
  const std::uint64_t central_start = a.central_offset - base;
  if (zip64) {
    const std::size_t record = a.bytes.size();
    Put(&a.bytes, 0x06064B50, 4);
    Put(&a.bytes, 44, 8);
    Put(&a.bytes, 45, 2);
    Put(&a.bytes, 45, 2);
    Put(&a.bytes, 0, 4);
    Put(&a.bytes, 0, 4);
    Put(&a.bytes, entries.size(), 8);
    Put(&a.bytes, entries.size(), 8);
    Put(&a.bytes, central_size, 8);
    Put(&a.bytes, central_start, 8);
    Put(&a.bytes, 0x07064B50, 4);
    Put(&a.bytes, 0, 4);
    Put(&a.bytes, record - base, 8);
    Put(&a.bytes, 1, 4);
  }
  a.end_offset = a.bytes.size();
  Put(&a.bytes, 0x06054B50, 4);
  Put(&a.bytes, zip64 ? 0xFFFF : 0, 2);
  Put(&a.bytes, zip64 ? 0xFFFF : 0, 2);
  Put(&a.bytes, zip64 ? 0xFFFF : entries.size(), 2);
  Put(&a.bytes, zip64 ? 0xFFFF : entries.size(), 2);
  Put(&a.bytes, zip64 ? 0xFFFFFFFF : central_size, 4);
  Put(&a.bytes, zip64 ? 0xFFFFFFFF : central_start, 4);
  Put(&a.bytes, comment.size(), 2);
  a.bytes.insert(a.bytes.end(), comment.begin(), comment.end());
  return a;
}

}  // namespace zip_testing
