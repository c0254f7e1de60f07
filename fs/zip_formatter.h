// The zip writer's headers: local headers, data descriptors, the central directory and the end records.
//
// The formatter takes a record per entry and writes every header of
// the archive into a sink: while entries are written, the compressor's
// stream, where the headers fall in order with the data around them; at the
// end, the output itself. The entry data goes to the output through the
// compressor, and the formatter only counts it. zip64 forms are chosen per
// entry and per archive as soon as a value reaches its field's sentinel.
//
//   FileZ::ZipFormatter formatter(10, std::make_unique<FileZ::CodepageConverterOem>());
//   formatter.PrepareEntry(std::move(record));        // name checks, caller's thread
//   formatter.BeginEntry(sink);                       // local header
//   ... entry data ...
//   formatter.EndEntry(sink, crc, compressed, size);  // data descriptor
//   FileZ::ZipOutputSink end(output);
//   formatter.WriteCentralDirectory(end);
//   formatter.WriteEnd(end, comment);
//   Common::Error error = end.Flush();
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/critical_section.h"
#include "foundation/error.h"
#include "fs/codepage_converter.h"
#include "fs/i_file.h"
#include "fs/zip_compressor.h"

namespace FileZ {

// What a caller says about a new entry. Times are milliseconds since 1970
// UTC, 0 for none; entries below a directory are separated by "/".
struct EntryInfo {
  std::u16string name;
  std::uint32_t attributes = 0;
  std::int64_t creation_time = 0;
  std::int64_t modification_time = 0;
  std::int64_t access_time = 0;
};

// Attributes of a directory entry as callers' records hold them.
inline constexpr std::uint32_t kDirectoryEntryAttributes = 0xFFFFFFFF;

struct ZipEntryRecord {
  std::uint32_t volume = 0;
  std::uint64_t local_header_offset = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::int64_t creation_time = 0;
  std::int64_t modification_time = 0;
  std::int64_t access_time = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t attributes = 0;
  std::u16string name;
  // The name's bytes as both headers hold them, whether they are UTF-8
  // (flagged so in the headers), and whether the local header carries the
  // Unicode path field too; set when the entry is prepared.
  std::string archive_name;
  // The name in UTF-8, for the Unicode path field; set with archive_name.
  std::string utf8;
  bool utf8_name = false;
  bool unicode_path_local = false;
  // The local header is in zip64 form (and the data descriptor with it).
  bool zip64_local = false;

  // The record of a new entry: the name loses one leading "/".
  static ZipEntryRecord From(const EntryInfo& info);
};

// MS-DOS date (high half) and time (low half) of a modification time in
// local time. Seconds are rounded up to the next even second, carrying into
// the minute and beyond; times before 1980 (and "no time") give 1980-01-01
// 00:00, times after the field's last day (2107-12-31) that last moment.
std::uint32_t DosDateTime(std::int64_t milliseconds);

// Headers straight to an output, gathered into large writes.
class ZipOutputSink : public ZipHeaderSink {
 public:
  explicit ZipOutputSink(o_file* output) : output_(output) {}
  void Put(const std::uint8_t* bytes, std::size_t count) override;
  bool Control(void* request) override;
  // Writes what is gathered; the first failure of the output, taken from it.
  Common::Error Flush();

 private:
  o_file* output_;
  std::vector<std::uint8_t> pending_;
  Common::Error error_;
};

class ZipFormatter {
 public:
  ZipFormatter(std::int32_t option, std::unique_ptr<CodepageConverter> converter);

  // Converts the record's name for the headers and puts the record in line
  // for BeginEntry; an error when the name cannot be converted or is too
  // long for the headers (the record is then dropped). Touches nothing else
  // the other operations use, so it runs on the caller's thread while
  // earlier entries are still on their way.
  Common::Error PrepareEntry(ZipEntryRecord record);
  // Writes the local header of the oldest prepared record not yet begun and
  // keeps the record. Each prepared record is begun once, in order.
  void BeginEntry(ZipHeaderSink& sink);
  // Counts the entry's data, completes the last record and writes its data
  // descriptor.
  void EndEntry(ZipHeaderSink& sink, std::uint32_t crc32, std::uint64_t compressed_size,
                std::uint64_t uncompressed_size);
  // One central directory entry per record, in order.
  void WriteCentralDirectory(ZipHeaderSink& sink);
  // zip64 end record and locator when needed, then the end record and the
  // comment (at most 65,535 bytes).
  Common::Error WriteEnd(ZipHeaderSink& sink, const std::string& comment);

  std::uint64_t current_offset() const { return current_offset_; }

 private:
  struct Volume {
    bool answered = false;
    std::uint64_t start = 0;
    std::uint32_t number = 0;
  };
  Volume QueryVolume(ZipHeaderSink& sink);
  void KeepTogether(ZipHeaderSink& sink, std::uint64_t bytes, bool final);
  void Write(ZipHeaderSink& sink, const std::vector<std::uint8_t>& bytes);
  // The bytes of the header being built, kept for the next one: an archive
  // of many small entries would otherwise allocate for each header.
  std::vector<std::uint8_t>& Scratch();
  class HeaderWriter;
  // Appends the central directory entry of a completed record.
  void AddCentralEntry(const ZipEntryRecord& record);
  std::uint16_t Method(const ZipEntryRecord& record) const;
  std::uint16_t VersionNeeded(bool zip64, std::uint16_t method) const;
  static void PutUnicodePath(HeaderWriter& out, const std::string& name, const std::string& utf8);
  static void PutNtfsTimes(HeaderWriter& out, const ZipEntryRecord& record);
  Common::Error NameOf(ZipEntryRecord* record, bool* unicode_field_local);
  std::uint16_t Flags(const ZipEntryRecord& record) const;

  std::int32_t option_;
  // The open entry's record. Each entry's central directory entry is built
  // as the entry ends, while its record is at hand, and kept with its size
  // until the directory is written.
  ZipEntryRecord entry_;
  // Prepared records on their way to BeginEntry: the caller adds to
  // prepared_, and BeginEntry takes them all at once into taken_ when it
  // has read every record there. The two trade places, so their storage is
  // used over and over.
  Common::CriticalSection prepared_lock_;
  std::vector<ZipEntryRecord> prepared_;
  std::vector<ZipEntryRecord> taken_;
  std::size_t taken_at_ = 0;
  std::vector<std::uint8_t> central_;
  std::vector<std::uint32_t> central_sizes_;
  std::uint64_t current_offset_ = 0;
  std::uint64_t central_directory_start_ = 0;
  std::uint32_t central_directory_volume_ = 0;
  std::uint32_t total_entries_ = 0;
  std::uint64_t central_directory_size_ = 0;
  std::uint32_t entries_on_volume_ = 0;
  std::uint32_t current_volume_ = 0;
  // An output that refuses the volume query takes no part in volumes: it is
  // asked no more, nor sent the keep-together requests.
  bool volumes_refused_ = false;
  std::unique_ptr<CodepageConverter> converter_;
  std::vector<std::uint8_t> scratch_;
};

}  // namespace FileZ
