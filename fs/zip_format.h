// Zip records as the archive writer and reader lay them out: signatures, field offsets, extra fields.
//
// One place for the byte layout both sides agree on, so that the writer and
// the reader cannot drift apart. Offsets are from the first byte of a record
// (its signature); every multi-byte field is little-endian and goes through
// platform/base/le.h.
//
//   std::uint8_t header[zip_format::LocalHeader::kSize] = {};
//   zip_format::Set32(header, zip_format::LocalHeader::kSignature,
//                     zip_format::LocalHeader::kSignatureValue);
//   ...
//   if (zip_format::Get32(record, zip_format::CentralHeader::kSignature) !=
//       zip_format::CentralHeader::kSignatureValue) { ... }
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/le.h"

namespace zip_format {

// Methods, flags and the "version needed" values written.
inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflate = 8;
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;  // sizes and CRC follow the data
inline constexpr std::uint16_t kFlagUtf8Names = 0x0800;       // name and comment are UTF-8
inline constexpr std::uint16_t kFlagEncrypted = 0x0001;
inline constexpr std::uint16_t kVersionDefault = 10;
inline constexpr std::uint16_t kVersionDeflate = 20;
inline constexpr std::uint16_t kVersionZip64 = 45;

// A 16- or 32-bit field holding its sentinel means "see the zip64 record".
inline constexpr std::uint16_t kZip64Marker16 = 0xFFFF;
inline constexpr std::uint32_t kZip64Marker32 = 0xFFFFFFFF;

// The sentinels must never stand for a real value, so zip64 is taken as
// soon as a value reaches them, not only once it exceeds them.
constexpr bool NeedsZip64(std::uint64_t size_or_offset) { return size_or_offset >= kZip64Marker32; }
constexpr bool NeedsZip64Count(std::uint64_t count) { return count >= kZip64Marker16; }

// The attribute bit written for a directory entry (Win32 FILE_ATTRIBUTE_DIRECTORY).
inline constexpr std::uint32_t kDirectoryAttributes = 0x00000010;

struct LocalHeader {
  static constexpr std::uint32_t kSignatureValue = 0x04034B50;
  static constexpr std::size_t kSize = 30;  // name and extra fields follow
  static constexpr std::size_t kSignature = 0;
  static constexpr std::size_t kVersionNeeded = 4;
  static constexpr std::size_t kFlags = 6;
  static constexpr std::size_t kMethod = 8;
  static constexpr std::size_t kDosTime = 10;
  static constexpr std::size_t kDosDate = 12;
  static constexpr std::size_t kCrc32 = 14;
  static constexpr std::size_t kCompressedSize = 18;
  static constexpr std::size_t kUncompressedSize = 22;
  static constexpr std::size_t kNameLength = 26;
  static constexpr std::size_t kExtraLength = 28;
};

// Always written with its signature; the zip64 form has 64-bit sizes.
struct DataDescriptor {
  static constexpr std::uint32_t kSignatureValue = 0x08074B50;
  static constexpr std::size_t kSize = 16;
  static constexpr std::size_t kSizeZip64 = 24;
  static constexpr std::size_t kSignature = 0;
  static constexpr std::size_t kCrc32 = 4;
  static constexpr std::size_t kCompressedSize = 8;
  static constexpr std::size_t kUncompressedSize = 12;       // 16-byte form
  static constexpr std::size_t kUncompressedSizeZip64 = 16;  // 24-byte form
};

struct CentralHeader {
  static constexpr std::uint32_t kSignatureValue = 0x02014B50;
  static constexpr std::size_t kSize = 46;  // name, extra fields and comment follow
  static constexpr std::size_t kSignature = 0;
  static constexpr std::size_t kVersionMadeBy = 4;
  static constexpr std::size_t kVersionNeeded = 6;
  static constexpr std::size_t kFlags = 8;
  static constexpr std::size_t kMethod = 10;
  static constexpr std::size_t kDosTime = 12;
  static constexpr std::size_t kDosDate = 14;
  static constexpr std::size_t kCrc32 = 16;
  static constexpr std::size_t kCompressedSize = 20;
  static constexpr std::size_t kUncompressedSize = 24;
  static constexpr std::size_t kNameLength = 28;
  static constexpr std::size_t kExtraLength = 30;
  static constexpr std::size_t kCommentLength = 32;
  static constexpr std::size_t kDiskNumberStart = 34;
  static constexpr std::size_t kInternalAttributes = 36;
  static constexpr std::size_t kExternalAttributes = 38;
  static constexpr std::size_t kLocalHeaderOffset = 42;
};

struct EndRecord {
  static constexpr std::uint32_t kSignatureValue = 0x06054B50;
  static constexpr std::size_t kSize = 22;  // the comment follows
  static constexpr std::size_t kMaxComment = 0xFFFF;
  static constexpr std::size_t kSignature = 0;
  static constexpr std::size_t kThisDisk = 4;
  static constexpr std::size_t kCentralDirectoryDisk = 6;
  static constexpr std::size_t kEntriesOnDisk = 8;
  static constexpr std::size_t kTotalEntries = 10;
  static constexpr std::size_t kCentralDirectorySize = 12;
  static constexpr std::size_t kCentralDirectoryOffset = 16;
  static constexpr std::size_t kCommentLength = 20;
};

struct Zip64EndRecord {
  static constexpr std::uint32_t kSignatureValue = 0x06064B50;
  static constexpr std::size_t kSize = 56;
  // The record's own size field counts what follows it: kSize less 12.
  static constexpr std::uint64_t kRemainingSize = 44;
  static constexpr std::size_t kSignature = 0;
  static constexpr std::size_t kRecordSize = 4;
  static constexpr std::size_t kVersionMadeBy = 12;
  static constexpr std::size_t kVersionNeeded = 14;
  static constexpr std::size_t kThisDisk = 16;
  static constexpr std::size_t kCentralDirectoryDisk = 20;
  static constexpr std::size_t kEntriesOnDisk = 24;
  static constexpr std::size_t kTotalEntries = 32;
  static constexpr std::size_t kCentralDirectorySize = 40;
  static constexpr std::size_t kCentralDirectoryOffset = 48;
};

// Stands directly before the end record.
struct Zip64Locator {
  static constexpr std::uint32_t kSignatureValue = 0x07064B50;
  static constexpr std::size_t kSize = 20;
  static constexpr std::size_t kSignature = 0;
  static constexpr std::size_t kEndRecordDisk = 4;
  static constexpr std::size_t kEndRecordOffset = 8;
  static constexpr std::size_t kTotalDisks = 16;
};

// Extra fields: a 2-byte id and a 2-byte data size, then the data.
inline constexpr std::size_t kExtraHeaderSize = 4;
inline constexpr std::uint16_t kExtraZip64 = 0x0001;
inline constexpr std::uint16_t kExtraNtfs = 0x000A;
inline constexpr std::uint16_t kExtraUnicodePath = 0x7075;

// zip64: in the central directory the writer always writes all four values
// (28 data bytes); in a local header 28 zero bytes.
inline constexpr std::uint16_t kZip64ExtraDataSize = 28;
// NTFS times: 4 reserved bytes, attribute tag 1 of 24 bytes holding the
// modification, access and creation times as Windows file times.
inline constexpr std::uint16_t kNtfsExtraDataSize = 32;
inline constexpr std::uint16_t kNtfsTimesTag = 0x0001;
inline constexpr std::uint16_t kNtfsTimesSize = 24;
// Unicode path: version 1, CRC-32 of the header's name bytes, UTF-8 name.
inline constexpr std::uint8_t kUnicodePathVersion = 1;
inline constexpr std::uint16_t kUnicodePathFixedSize = 5;

// Field access within a record held in memory.
inline std::uint16_t Get16(const std::uint8_t* record, std::size_t offset) {
  return platform::GetLe16(record + offset);
}
inline std::uint32_t Get32(const std::uint8_t* record, std::size_t offset) {
  return platform::GetLe32(record + offset);
}
inline std::uint64_t Get64(const std::uint8_t* record, std::size_t offset) {
  return platform::GetLe64(record + offset);
}
inline void Set16(std::uint8_t* record, std::size_t offset, std::uint16_t v) {
  platform::SetLe16(record + offset, v);
}
inline void Set32(std::uint8_t* record, std::size_t offset, std::uint32_t v) {
  platform::SetLe32(record + offset, v);
}
inline void Set64(std::uint8_t* record, std::size_t offset, std::uint64_t v) {
  platform::SetLe64(record + offset, v);
}

// Looks for the extra field `id` in an extra block of `size` bytes; on a hit
// points *data at its data and sets *data_size. A field whose stated size
// runs past the block ends the search: the block's own bounds are the only
// ones trusted.
inline bool FindExtraField(const std::uint8_t* extra, std::size_t size, std::uint16_t id,
                           const std::uint8_t** data, std::size_t* data_size) {
  std::size_t at = 0;
  while (size - at >= kExtraHeaderSize) {
    const std::uint16_t field_id = platform::GetLe16(extra + at);
    const std::size_t field_size = platform::GetLe16(extra + at + 2);
    at += kExtraHeaderSize;
    if (field_size > size - at) return false;
    if (field_id == id) {
      *data = extra + at;
      *data_size = field_size;
      return true;
    }
    at += field_size;
  }
  return false;
}

// The values of a central directory entry that a zip64 extra field can
// widen: the caller fills them from the header, then ApplyZip64Extra
// replaces each one whose header field holds its sentinel.
struct Zip64Values {
  std::uint64_t uncompressed_size = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t local_header_offset = 0;
  std::uint32_t disk_number_start = 0;
};

// The zip64 extra field holds only the values whose header field is the
// sentinel, in the fixed order uncompressed size, compressed size, local
// header offset, disk number. False when a sentinel has no value behind it
// (no zip64 field, or one too short for the sentinels present).
inline bool ApplyZip64Extra(const std::uint8_t* extra, std::size_t extra_size, Zip64Values* values) {
  const bool wide_uncompressed = values->uncompressed_size == kZip64Marker32;
  const bool wide_compressed = values->compressed_size == kZip64Marker32;
  const bool wide_offset = values->local_header_offset == kZip64Marker32;
  const bool wide_disk = values->disk_number_start == kZip64Marker16;
  if (!wide_uncompressed && !wide_compressed && !wide_offset && !wide_disk) return true;
  const std::uint8_t* data = nullptr;
  std::size_t data_size = 0;
  if (!FindExtraField(extra, extra_size, kExtraZip64, &data, &data_size)) return false;
  platform::LeReader reader(data, data_size);
  if (wide_uncompressed && !reader.Read64(&values->uncompressed_size)) return false;
  if (wide_compressed && !reader.Read64(&values->compressed_size)) return false;
  if (wide_offset && !reader.Read64(&values->local_header_offset)) return false;
  if (wide_disk && !reader.Read32(&values->disk_number_start)) return false;
  return true;
}

}  // namespace zip_format
