// Zip headers as the writer lays them out, with their zip64 forms.
#include "fs/zip_formatter.h"

#include <zlib.h>

#include <cstring>

#include "fs/file_object.h"
#include "fs/file_time.h"
#include "fs/zip_format.h"
#include "platform/base/le.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/time_zone.h"

namespace FileZ {
namespace {

constexpr Common::LineTag kTagNameTooLong = 0x5E0B27C900000001;
constexpr Common::LineTag kTagCommentTooLong = 0x5E0B27C900000002;

namespace zf = zip_format;

// The extra fields of a central directory entry besides the name's UTF-8 copy.
constexpr std::size_t kZip64ExtraSize = zf::kExtraHeaderSize + zf::kZip64ExtraDataSize;        // 32
constexpr std::size_t kNtfsExtraSize = zf::kExtraHeaderSize + zf::kNtfsExtraDataSize;          // 36
constexpr std::size_t kUnicodePathExtraSize = zf::kExtraHeaderSize + zf::kUnicodePathFixedSize;  // 9 + name
constexpr std::size_t kMaxField16 = 0xFFFF;

constexpr std::uint32_t kDosNullDate = (1u << 5 | 1u) << 16;  // 1980-01-01 00:00
constexpr std::uint32_t kDosLastMoment = (127u << 9 | 12u << 5 | 31u) << 16 | (23u << 11 | 59u << 5 | 29u);

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Minutes to add to UTC for local time, as the machine's zone stands now.
std::int64_t LocalOffsetMinutes() {
  TIME_ZONE_INFORMATION zone{};
  switch (GetTimeZoneInformation(&zone)) {
    case TIME_ZONE_ID_STANDARD: return -static_cast<std::int64_t>(zone.Bias + zone.StandardBias);
    case TIME_ZONE_ID_DAYLIGHT: return -static_cast<std::int64_t>(zone.Bias + zone.DaylightBias);
    case TIME_ZONE_ID_UNKNOWN: return -static_cast<std::int64_t>(zone.Bias);
    default: return 0;
  }
}

// Year, month and day of a count of days since 1970-01-01 (proleptic
// Gregorian calendar).
void CivilFromDays(std::int64_t days, std::int64_t* year, unsigned* month, unsigned* day) {
  days += 719468;
  const std::int64_t era = FloorDiv(days, 146097);
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned mp = (5 * day_of_year + 2) / 153;
  *day = day_of_year - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<std::int64_t>(year_of_era) + era * 400 + (*month <= 2 ? 1 : 0);
}

std::uint64_t WindowsTime(std::int64_t milliseconds) {
  FILETIME time = MillisecondsToFileTime(milliseconds);
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

std::uint32_t Crc32(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

void PutBytes(std::vector<std::uint8_t>* out, const std::string& bytes) { out->insert(out->end(), bytes.begin(), bytes.end()); }

// The keep-together request: the bytes that follow belong on one volume.
struct KeepTogetherRequest {
  std::uint32_t code = request::kRSOV;
  std::uint32_t reserved = 0;
  std::uint64_t bytes = 0;
  std::uint8_t final = 0;
};

// The volume query: where the current volume starts and its number (the
// third of the three words).
struct VolumeQuery {
  std::uint32_t code = request::kGVIN;
  std::uint32_t reserved = 0;
  std::uint64_t volume_start = 0;
  std::uint64_t unused = 0;
  std::uint32_t words[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
};

}  // namespace

ZipEntryRecord ZipEntryRecord::From(const EntryInfo& info) {
  ZipEntryRecord record;
  record.creation_time = info.creation_time;
  record.modification_time = info.modification_time;
  record.access_time = info.access_time;
  record.attributes = info.attributes;
  record.name = !info.name.empty() && info.name[0] == u'/' ? info.name.substr(1) : info.name;
  return record;
}

std::uint32_t DosDateTime(std::int64_t milliseconds) {
  if (milliseconds == 0) return kDosNullDate;
  std::int64_t seconds = FloorDiv(milliseconds, 1000) + 60 * LocalOffsetMinutes();
  // The field holds even seconds; an odd one goes up to the next, so 59
  // carries into the next minute instead of overflowing the field.
  if (seconds % 2 != 0) ++seconds;
  const std::int64_t days = FloorDiv(seconds, 86400);
  const std::int64_t in_day = seconds - days * 86400;
  std::int64_t year;
  unsigned month;
  unsigned day;
  CivilFromDays(days, &year, &month, &day);
  if (year < 1980) return kDosNullDate;
  if (year > 2107) return kDosLastMoment;
  const auto hour = static_cast<std::uint32_t>(in_day / 3600);
  const auto minute = static_cast<std::uint32_t>(in_day / 60 % 60);
  const auto second = static_cast<std::uint32_t>(in_day % 60);
  const std::uint32_t date = static_cast<std::uint32_t>(year - 1980) << 9 | month << 5 | day;
  const std::uint32_t time = hour << 11 | minute << 5 | second / 2;
  return date << 16 | time;
}

ZipFormatter::ZipFormatter(std::int32_t option, std::unique_ptr<CodepageConverter> converter)
    : option_(option), converter_(std::move(converter)) {}

// Directory entries are always stored: they have no data, and zero bytes are
// not a deflate stream (unzip refuses to test such an entry).
std::uint16_t ZipFormatter::Method(const ZipEntryRecord& record) const {
  return option_ != 0 && record.attributes != kDirectoryEntryAttributes ? zf::kMethodDeflate : zf::kMethodStored;
}

std::uint16_t ZipFormatter::VersionNeeded(bool zip64, std::uint16_t method) const {
  if (zip64) return zf::kVersionZip64;
  return method == zf::kMethodDeflate ? zf::kVersionDeflate : zf::kVersionDefault;
}

// Header bytes laid at the end of a vector grown once for the size the
// header will have: plain stores, where growing the vector for every field
// is a call each. Should more come, the vector grows again; when it is
// done, it holds what was laid down.
class ZipFormatter::HeaderWriter {
 public:
  HeaderWriter(std::vector<std::uint8_t>* out, std::size_t size) : out_(out), at_(out->size()) {
    out->resize(at_ + size);
  }
  HeaderWriter(const HeaderWriter&) = delete;
  HeaderWriter& operator=(const HeaderWriter&) = delete;
  ~HeaderWriter() { out_->resize(at_); }

  void Le16(std::uint16_t v) { platform::SetLe16(Take(2), v); }
  void Le32(std::uint32_t v) { platform::SetLe32(Take(4), v); }
  void Le64(std::uint64_t v) { platform::SetLe64(Take(8), v); }
  void Byte(std::uint8_t v) { *Take(1) = v; }
  void Bytes(const std::string& bytes) {
    if (!bytes.empty()) std::memcpy(Take(bytes.size()), bytes.data(), bytes.size());
  }
  void Zeros(std::size_t count) {
    if (count != 0) std::memset(Take(count), 0, count);
  }
  // The vector, holding what was laid down.
  std::vector<std::uint8_t>& Done() {
    out_->resize(at_);
    return *out_;
  }

 private:
  std::uint8_t* Take(std::size_t count) {
    if (at_ + count > out_->size()) out_->resize(at_ + count);
    std::uint8_t* at = out_->data() + at_;
    at_ += count;
    return at;
  }

  std::vector<std::uint8_t>* out_;
  std::size_t at_;
};

// The Unicode path field: the UTF-8 name and the CRC-32 of the header's name
// bytes it stands for.
void ZipFormatter::PutUnicodePath(HeaderWriter& out, const std::string& name, const std::string& utf8) {
  out.Le16(zf::kExtraUnicodePath);
  out.Le16(static_cast<std::uint16_t>(zf::kUnicodePathFixedSize + utf8.size()));
  out.Byte(zf::kUnicodePathVersion);
  out.Le32(Crc32(name));
  out.Bytes(utf8);
}

// The NTFS times field, in the central directory and in the local header.
void ZipFormatter::PutNtfsTimes(HeaderWriter& out, const ZipEntryRecord& record) {
  out.Le16(zf::kExtraNtfs);
  out.Le16(zf::kNtfsExtraDataSize);
  out.Le32(0);  // reserved
  out.Le16(zf::kNtfsTimesTag);
  out.Le16(zf::kNtfsTimesSize);
  out.Le64(WindowsTime(record.modification_time));
  out.Le64(WindowsTime(record.access_time));
  out.Le64(WindowsTime(record.creation_time));
}

std::uint16_t ZipFormatter::Flags(const ZipEntryRecord& record) const {
  return record.utf8_name ? zf::kFlagDataDescriptor | zf::kFlagUtf8Names : zf::kFlagDataDescriptor;
}

// The name's bytes in the headers. A name the code page holds exactly is
// written in it; one it cannot hold goes in UTF-8 with the headers' UTF-8
// flag, since readers that know only the name field (Python's zipfile
// among them) would otherwise list the code page's substitutes. Both forms
// keep the UTF-8 copy in the central directory's Unicode path field; a
// code-page name beyond ASCII carries it in the local header too, where
// Info-ZIP's unzip and libarchive look for it, or they list the code page's
// bytes (and unzip reports the two headers' names as different).
Common::Error ZipFormatter::NameOf(ZipEntryRecord* record, bool* unicode_field_local) {
  *unicode_field_local = false;
  record->utf8_name = converter_->IsUtf8();
  if (Common::Error error = converter_->ToArchive(record->name, &record->archive_name)) return error;
  if (record->utf8_name) return {};
  bool ascii = true;
  for (char16_t c : record->name) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return {};
  std::u16string round_trip;
  if (!converter_->FromArchive(record->archive_name, &round_trip) && round_trip == record->name) {
    *unicode_field_local = true;
    return {};
  }
  record->archive_name = platform::ToUtf8(record->name);
  record->utf8_name = true;
  return {};
}

ZipFormatter::Volume ZipFormatter::QueryVolume(ZipHeaderSink& sink) {
  Volume volume;
  if (volumes_refused_) return volume;
  VolumeQuery query;
  if (!sink.Control(&query)) {
    volumes_refused_ = true;
    return volume;
  }
  volume.answered = true;
  volume.start = query.volume_start;
  volume.number = query.words[2];
  return volume;
}

void ZipFormatter::KeepTogether(ZipHeaderSink& sink, std::uint64_t bytes, bool final) {
  if (volumes_refused_) return;
  KeepTogetherRequest request;
  request.bytes = bytes;
  request.final = final ? 1 : 0;
  sink.Control(&request);
}

void ZipFormatter::Write(ZipHeaderSink& sink, const std::vector<std::uint8_t>& bytes) {
  sink.Put(bytes.data(), bytes.size());
  current_offset_ += bytes.size();
}

Common::Error ZipFormatter::PrepareEntry(ZipEntryRecord record) {
  if (Common::Error error = NameOf(&record, &record.unicode_path_local)) return error;
  // The name and the central directory's extra fields (its UTF-8 copy among
  // them) must fit their 16-bit lengths; a longer name would corrupt the
  // archive.
  record.utf8 = platform::ToUtf8(record.name);
  if (record.archive_name.size() > kMaxField16 ||
      kZip64ExtraSize + kNtfsExtraSize + kUnicodePathExtraSize + record.utf8.size() > kMaxField16) {
    return MakeFileError(kTagNameTooLong, file_error::kCreate);
  }
  Common::CriticalSectionGuard guard(&prepared_lock_);
  prepared_.push_back(std::move(record));
  return {};
}

std::vector<std::uint8_t>& ZipFormatter::Scratch() {
  scratch_.clear();
  return scratch_;
}

void ZipFormatter::BeginEntry(ZipHeaderSink& sink) {
  if (taken_at_ == taken_.size()) {
    taken_.clear();
    taken_at_ = 0;
    Common::CriticalSectionGuard guard(&prepared_lock_);
    taken_.swap(prepared_);
  }
  // A header step runs only for a record prepared before it.
  entry_ = std::move(taken_[taken_at_++]);
  ZipEntryRecord& record = entry_;
  Volume volume = QueryVolume(sink);
  record.local_header_offset = current_offset_;
  record.volume = 0;
  if (volume.answered) {
    record.local_header_offset = current_offset_ - volume.start;
    if (volume.number != current_volume_) {
      entries_on_volume_ = 0;
      current_volume_ = volume.number;
    }
    record.volume = volume.number;
  }
  ++total_entries_;
  ++entries_on_volume_;

  const std::string& name = record.archive_name;
  const bool unicode_path = record.unicode_path_local;
  const std::string& utf8 = record.utf8;
  // Info-ZIP's unzip as Debian ships it treats an entry as zip64 when a
  // Unicode path field is the last thing it read (the central record's,
  // unless the local header has an extra block of its own) and then skips a
  // 24-byte data descriptor; a 16-byte one makes its zip-bomb check refuse
  // the archive. So the local header always carries the NTFS times, and one
  // with the Unicode path field is in zip64 form, which tells every reader
  // the descriptor is the 24-byte one.
  record.zip64_local =
      unicode_path || zf::NeedsZip64(record.uncompressed_size) || zf::NeedsZip64(record.local_header_offset);
  const bool zip64 = record.zip64_local;
  const std::size_t extra_length =
      (zip64 ? kZip64ExtraSize : 0) + kNtfsExtraSize + (unicode_path ? kUnicodePathExtraSize + utf8.size() : 0);
  KeepTogether(sink, zf::LocalHeader::kSize + name.size() + extra_length, false);

  const std::uint16_t method = Method(record);
  HeaderWriter header(&Scratch(), zf::LocalHeader::kSize + name.size() + extra_length);
  header.Le32(zf::LocalHeader::kSignatureValue);
  header.Le16(VersionNeeded(zip64, method));
  header.Le16(Flags(record));
  header.Le16(method);
  header.Le32(DosDateTime(record.modification_time));
  header.Le32(0);  // CRC-32, in the data descriptor
  header.Le32(zip64 ? zf::kZip64Marker32 : 0);
  header.Le32(zip64 ? zf::kZip64Marker32 : 0);
  header.Le16(static_cast<std::uint16_t>(name.size()));
  header.Le16(static_cast<std::uint16_t>(extra_length));
  header.Bytes(name);
  if (zip64) {
    header.Le16(zf::kExtraZip64);
    header.Le16(zf::kZip64ExtraDataSize);
    header.Zeros(zf::kZip64ExtraDataSize);
  }
  PutNtfsTimes(header, record);
  if (unicode_path) PutUnicodePath(header, name, utf8);
  Write(sink, header.Done());
}

void ZipFormatter::EndEntry(ZipHeaderSink& sink, std::uint32_t crc32, std::uint64_t compressed_size,
                            std::uint64_t uncompressed_size) {
  current_offset_ += compressed_size;
  ZipEntryRecord& record = entry_;
  record.crc32 = crc32;
  record.compressed_size = compressed_size;
  record.uncompressed_size = uncompressed_size;
  // The compressed size counts too: deflate can make incompressible data a
  // little larger than it was.
  const bool zip64 = record.zip64_local || zf::NeedsZip64(uncompressed_size) || zf::NeedsZip64(compressed_size);
  HeaderWriter descriptor(&Scratch(), zip64 ? zf::DataDescriptor::kSizeZip64 : zf::DataDescriptor::kSize);
  descriptor.Le32(zf::DataDescriptor::kSignatureValue);
  descriptor.Le32(crc32);
  if (zip64) {
    descriptor.Le64(compressed_size);
    descriptor.Le64(uncompressed_size);
  } else {
    descriptor.Le32(static_cast<std::uint32_t>(compressed_size));
    descriptor.Le32(static_cast<std::uint32_t>(uncompressed_size));
  }
  Write(sink, descriptor.Done());
  AddCentralEntry(record);
}

void ZipFormatter::WriteCentralDirectory(ZipHeaderSink& sink) {
  central_directory_start_ = current_offset_;
  central_directory_volume_ = 0;
  Volume volume = QueryVolume(sink);
  if (volume.answered) {
    central_directory_start_ = current_offset_ - volume.start;
    central_directory_volume_ = volume.number;
  }
  // An output that takes part in volumes keeps each entry on one volume.
  if (volumes_refused_) {
    sink.Put(central_.data(), central_.size());
  } else {
    std::size_t at = 0;
    for (std::uint32_t size : central_sizes_) {
      KeepTogether(sink, size, false);
      sink.Put(central_.data() + at, size);
      at += size;
    }
  }
  current_offset_ += central_.size();
  central_directory_size_ = central_.size();
}

void ZipFormatter::AddCentralEntry(const ZipEntryRecord& record) {
  const std::string& name = record.archive_name;
  const std::string& utf8 = record.utf8;
  const bool zip64 = zf::NeedsZip64(record.uncompressed_size) || zf::NeedsZip64(record.compressed_size) ||
                     zf::NeedsZip64(record.local_header_offset) || zf::NeedsZip64Count(record.volume);
  const std::size_t extra_length = (zip64 ? kZip64ExtraSize : 0) + kNtfsExtraSize + kUnicodePathExtraSize + utf8.size();
  const std::size_t start = central_.size();
  const std::uint16_t method = Method(record);
  const std::uint16_t version = VersionNeeded(zip64, method);
  HeaderWriter entry(&central_, zf::CentralHeader::kSize + name.size() + extra_length);
  entry.Le32(zf::CentralHeader::kSignatureValue);
  entry.Le16(version);  // made by: MS-DOS, the same version
  entry.Le16(version);
  entry.Le16(Flags(record));
  entry.Le16(method);
  entry.Le32(DosDateTime(record.modification_time));
  entry.Le32(record.crc32);
  entry.Le32(zip64 ? zf::kZip64Marker32 : static_cast<std::uint32_t>(record.compressed_size));
  entry.Le32(zip64 ? zf::kZip64Marker32 : static_cast<std::uint32_t>(record.uncompressed_size));
  entry.Le16(static_cast<std::uint16_t>(name.size()));
  entry.Le16(static_cast<std::uint16_t>(extra_length));
  entry.Le16(0);  // comment length
  entry.Le16(zip64 ? zf::kZip64Marker16 : static_cast<std::uint16_t>(record.volume));
  entry.Le16(0);  // internal attributes
  entry.Le32(record.attributes == kDirectoryEntryAttributes ? zf::kDirectoryAttributes
                                                                          : record.attributes);
  entry.Le32(zip64 ? zf::kZip64Marker32 : static_cast<std::uint32_t>(record.local_header_offset));
  entry.Bytes(name);
  if (zip64) {
    entry.Le16(zf::kExtraZip64);
    entry.Le16(zf::kZip64ExtraDataSize);
    entry.Le64(record.uncompressed_size);
    entry.Le64(record.compressed_size);
    entry.Le64(record.local_header_offset);
    entry.Le32(record.volume);
  }
  PutNtfsTimes(entry, record);
  PutUnicodePath(entry, name, utf8);
  central_sizes_.push_back(static_cast<std::uint32_t>(entry.Done().size() - start));
}

Common::Error ZipFormatter::WriteEnd(ZipHeaderSink& sink, const std::string& comment) {
  if (comment.size() > zf::EndRecord::kMaxComment) return MakeFileError(kTagCommentTooLong, file_error::kCreate);
  const bool zip64 = zf::NeedsZip64Count(total_entries_) || zf::NeedsZip64(central_directory_size_) ||
                     zf::NeedsZip64(central_directory_start_);
  KeepTogether(sink, zf::EndRecord::kSize + comment.size() + (zip64 ? zf::Zip64EndRecord::kSize + zf::Zip64Locator::kSize : 0),
               true);
  Volume volume = QueryVolume(sink);
  const std::uint32_t this_volume = volume.answered ? volume.number : 0;

  std::vector<std::uint8_t> end;
  if (zip64) {
    const std::uint64_t zip64_end_offset = current_offset_;
    platform::PutLe32(&end, zf::Zip64EndRecord::kSignatureValue);
    platform::PutLe64(&end, zf::Zip64EndRecord::kRemainingSize);
    platform::PutLe16(&end, zf::kVersionZip64);
    platform::PutLe16(&end, zf::kVersionZip64);
    platform::PutLe32(&end, this_volume);
    platform::PutLe32(&end, central_directory_volume_);
    platform::PutLe64(&end, entries_on_volume_);
    platform::PutLe64(&end, total_entries_);
    platform::PutLe64(&end, central_directory_size_);
    platform::PutLe64(&end, central_directory_start_);
    Write(sink, end);
    end.clear();
    platform::PutLe32(&end, zf::Zip64Locator::kSignatureValue);
    platform::PutLe32(&end, this_volume);
    platform::PutLe64(&end, zip64_end_offset);
    platform::PutLe32(&end, this_volume + 1);
    Write(sink, end);
    end.clear();
  }
  platform::PutLe32(&end, zf::EndRecord::kSignatureValue);
  platform::PutLe16(&end, zip64 ? zf::kZip64Marker16 : static_cast<std::uint16_t>(this_volume));
  platform::PutLe16(&end, zip64 ? zf::kZip64Marker16 : static_cast<std::uint16_t>(central_directory_volume_));
  platform::PutLe16(&end, zip64 ? zf::kZip64Marker16 : static_cast<std::uint16_t>(entries_on_volume_));
  platform::PutLe16(&end, zip64 ? zf::kZip64Marker16 : static_cast<std::uint16_t>(total_entries_));
  platform::PutLe32(&end, zip64 ? zf::kZip64Marker32 : static_cast<std::uint32_t>(central_directory_size_));
  platform::PutLe32(&end, zip64 ? zf::kZip64Marker32 : static_cast<std::uint32_t>(central_directory_start_));
  platform::PutLe16(&end, static_cast<std::uint16_t>(comment.size()));
  PutBytes(&end, comment);
  Write(sink, end);
  return {};
}

// Central directory entries are small and many: they go out in large writes.
constexpr std::size_t kOutputSinkBatch = 256 * 1024;

void ZipOutputSink::Put(const std::uint8_t* bytes, std::size_t count) {
  if (error_) return;
  pending_.insert(pending_.end(), bytes, bytes + count);
  if (pending_.size() >= kOutputSinkBatch) Flush();
}

bool ZipOutputSink::Control(void* request) {
  if (Flush()) return false;
  // An error already pending belongs to the output's owner; the request
  // would only hide it.
  if (output_->error_pending()) return false;
  output_->control(request);
  if (!output_->error_pending()) return true;
  output_->TakeError();
  return false;
}

Common::Error ZipOutputSink::Flush() {
  if (!error_ && !pending_.empty()) {
    WriteExact(output_, pending_.data(), static_cast<std::uint32_t>(pending_.size()));
    if (output_->error_pending()) error_ = output_->TakeError();
  }
  pending_.clear();
  return error_;
}

}  // namespace FileZ
