// Reading zip archives: end records, the central directory, and entry data inflated on the fly.
#include "fs/zip_file.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include "fs/zip_format.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/code_page.h"

namespace {

using zip_format::CentralHeader;
using zip_format::EndRecord;
using zip_format::Get16;
using zip_format::Get32;
using zip_format::Get64;
using zip_format::LocalHeader;
using zip_format::Zip64EndRecord;
using zip_format::Zip64Locator;

// The end record is sought through windows of this size stepping back by
// this size less a signature's width, so a signature across two windows is
// still seen.
constexpr std::size_t kSearchWindow = 1024;
constexpr std::uint64_t kSearchStep = kSearchWindow - 4;
// The reach of the search below S - 18: the lowest position tried is
// S - 65,535, so comments of up to 65,513 bytes are passed over.
constexpr std::uint64_t kSearchReach = 65517;
constexpr std::size_t kInputBufferSize = 32768;
// The archive's window of the stream: small entries one after another are
// read from it, a stream read for many of them. Reads of half of it or
// more go straight to the stream.
constexpr std::size_t kWindowSize = 65536;

Common::Error FileError(Common::LineTag tag, std::uint32_t code) { return MakeFileError(tag, code); }

// UTF-8 bytes as a name; false when they are not valid UTF-8.
bool Utf8Name(const std::uint8_t* bytes, std::size_t length, std::u16string* name) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), length);
  name->clear();
  for (std::size_t at = 0; at < text.size();) {
    char32_t c = 0;
    if (!platform::DecodeUtf8(text, &at, &c)) return false;
    platform::AppendUtf16(name, c);
  }
  return true;
}

// The Unicode path field's name, when the field stands for these very name
// bytes: version 1 and the CRC-32 of the bytes as stored. A field written
// for another name (the entry was renamed by a tool that knew only the name
// field) no longer matches and is passed over, as Info-ZIP's tools do.
bool UnicodePathName(const std::uint8_t* bytes, std::size_t length, const std::uint8_t* extra, std::size_t extra_length,
                     std::u16string* name) {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  if (!zip_format::FindExtraField(extra, extra_length, zip_format::kExtraUnicodePath, &data, &size)) return false;
  if (size < zip_format::kUnicodePathFixedSize || data[0] != zip_format::kUnicodePathVersion) return false;
  const auto crc = static_cast<std::uint32_t>(::crc32(0, bytes, static_cast<uInt>(length)));
  if (platform::GetLe32(data + 1) != crc) return false;
  return Utf8Name(data + zip_format::kUnicodePathFixedSize, size - zip_format::kUnicodePathFixedSize, name);
}

// An entry's name: the name bytes in UTF-8 when the entry's flag says so;
// else the Unicode path field's copy when it matches them; else the bytes in
// the OEM code page.
std::u16string EntryName(const std::uint8_t* bytes, std::size_t length, bool utf8, const std::uint8_t* extra,
                         std::size_t extra_length) {
  std::u16string name;
  if (utf8) {
    if (length == 0) return name;
    return platform::ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes), length));
  }
  if (UnicodePathName(bytes, length, extra, extra_length, &name)) return name;
  if (length == 0) return std::u16string();
  name.assign(length, u'\0');
  int got = MultiByteToWideChar(CP_OEMCP, 0, reinterpret_cast<LPCSTR>(bytes), static_cast<int>(length),
                                name.data(), static_cast<int>(length));
  name.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return name;
}

char16_t FoldAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// A searched name against an entry name: ASCII letters in either case, and a
// backslash searched stands for the entry's "/"; a backslash inside an entry
// name is matched by nothing.
bool NamesMatch(const char16_t* searched, const std::u16string& entry) {
  std::size_t i = 0;
  for (; searched[i] != u'\0'; ++i) {
    if (i == entry.size()) return false;
    char16_t s = searched[i] == u'\\' ? u'/' : FoldAscii(searched[i]);
    char16_t e = entry[i];
    if (e == u'\\') return false;
    if (s != FoldAscii(e)) return false;
  }
  return i == entry.size();
}

bool AddWithin(std::uint64_t a, std::uint64_t b, std::uint64_t limit, std::uint64_t* sum) {
  if (a > limit || b > limit - a) return false;
  *sum = a + b;
  return true;
}

}  // namespace

// ---- zip_identifier ----

file_identifier* zip_identifier::clone() const { return new (std::nothrow) zip_identifier(index_, remaining_); }

// ---- zip_iterator ----

zip_iterator::zip_iterator(const zip_file* archive, std::size_t index) : archive_(archive), index_(index) {}

const zip_entry* zip_iterator::entry() const {
  if (error_pending() || index_ >= archive_->entries().size()) return nullptr;
  return &archive_->entries()[index_];
}

void zip_iterator::next() {
  if (error_pending()) return;
  if (index_ + 1 >= archive_->entries().size()) {
    set_error(FileError(0x5A1F17E000000001, file_error::kEnd));
    return;
  }
  ++index_;
}

file_identifier* zip_iterator::identifier() {
  if (entry() == nullptr) return nullptr;
  file_identifier* id = new (std::nothrow) zip_identifier(index_, archive_->entries().size() - index_);
  if (id == nullptr) set_error(FileError(0x5A1F17E000000002, file_error::kNoMemory));
  return id;
}

const char16_t* zip_iterator::name() {
  const zip_entry* e = entry();
  return e != nullptr ? e->name.c_str() : nullptr;
}

std::uint64_t zip_iterator::size() {
  const zip_entry* e = entry();
  return e != nullptr ? e->uncompressed_size : 0;
}

std::uint64_t zip_iterator::compressed_size() {
  const zip_entry* e = entry();
  return e != nullptr ? e->compressed_size : 0;
}

// ---- zip_file ----

zip_file::zip_file(ri_file* stream) : stream_(stream) { load(); }

zip_file::~zip_file() {
  if (kept_inflater_) inflateEnd(kept_inflater_.get());
}

bool zip_file::read_stream(std::uint64_t position, void* buffer, std::uint32_t length, std::uint32_t* count,
                           Common::Error* failure) const {
  *count = 0;
  if (position >= stream_size_ || length == 0) return true;
  length = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, stream_size_ - position));
  std::lock_guard lock(reading_);
  // Only whole: the window holds the bytes when it holds them all, or all
  // up to the stream's end (a short count means the end of the data).
  const auto in_window = [&] {
    return position >= window_position_ && position - window_position_ < window_filled_ &&
           (window_filled_ - (position - window_position_) >= length ||
            window_position_ + window_filled_ >= stream_size_);
  };
  if (!in_window() && length < kWindowSize / 2) {
    window_filled_ = 0;
    if (window_.empty()) {
      try {
        window_.resize(kWindowSize);
      } catch (const std::bad_alloc&) {
        // Without a window every read goes to the stream.
      }
    }
    if (!window_.empty()) {
      const auto wanted = static_cast<std::uint32_t>(std::min<std::uint64_t>(window_.size(), stream_size_ - position));
      std::uint32_t got = 0;
      stream_->seek(static_cast<std::int64_t>(position));
      if (!stream_->error_pending()) stream_->read(window_.data(), wanted, &got);
      if (stream_->error_pending()) {
        // Bytes beyond those asked for may be what failed: the read asked
        // for is tried on its own below.
        stream_->TakeError();
        got = 0;
      }
      window_position_ = position;
      window_filled_ = got;
    }
  }
  if (in_window()) {
    const auto at = static_cast<std::size_t>(position - window_position_);
    *count = static_cast<std::uint32_t>(std::min<std::size_t>(length, window_filled_ - at));
    std::memcpy(buffer, window_.data() + at, *count);
    return true;
  }
  stream_->seek(static_cast<std::int64_t>(position));
  if (!stream_->error_pending()) stream_->read(buffer, length, count);
  if (stream_->error_pending()) {
    *count = 0;
    *failure = stream_->TakeError();
    return false;
  }
  return true;
}

std::unique_ptr<z_stream_s> zip_file::take_inflater() const {
  std::lock_guard lock(reading_);
  return std::move(kept_inflater_);
}

void zip_file::keep_inflater(std::unique_ptr<z_stream_s> inflater) const {
  {
    std::lock_guard lock(reading_);
    if (!kept_inflater_) {
      kept_inflater_ = std::move(inflater);
      return;
    }
  }
  inflateEnd(inflater.get());
}

bool zip_file::read_at(std::uint64_t position, void* buffer, std::size_t length) {
  if (position > stream_size_ || length > stream_size_ - position) {
    set_error(FileError(0x5A1F17E000000003, file_error::kCorrupted));
    return false;
  }
  stream_->seek(static_cast<std::int64_t>(position));
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (!stream_->error_pending() && done < length) {
    std::uint32_t chunk = static_cast<std::uint32_t>(std::min<std::size_t>(length - done, 1u << 30));
    std::uint32_t got = 0;
    stream_->read(out + done, chunk, &got);
    if (got == 0) break;
    done += got;
  }
  if (stream_->error_pending()) {
    Common::Error error = FileError(0x5A1F17E000000004, file_error::kRead);
    error.SetCause(stream_->TakeError());
    set_error(std::move(error));
    return false;
  }
  if (done < length) {
    // The stream ended before its own size: it changed under us.
    set_error(FileError(0x5A1F17E000000005, file_error::kCorrupted));
    return false;
  }
  return true;
}

bool zip_file::find_end_record(std::uint64_t* position) {
  const std::uint64_t base = stream_size_ > 18 ? stream_size_ - 18 : 0;
  const std::uint64_t reach = base != 0 ? std::min<std::uint64_t>(base - 1, kSearchReach) : 0;
  std::vector<std::uint8_t> window;
  try {
    window.resize(kSearchWindow);
  } catch (const std::bad_alloc&) {
    set_error(FileError(0x5A1F17E000000006, file_error::kNoMemory));
    return false;
  }
  if (reach <= 4) {
    set_error(FileError(0x5A1F17E000000007, file_error::kCorrupted));
    return false;
  }
  std::uint64_t n = 4;
  do {
    n = std::min(n + kSearchStep, reach);
    const std::uint64_t start = base - n;
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(n, kSearchWindow));
    if (!read_at(start, window.data(), length)) {
      return false;
    }
    for (std::size_t i = length - 4 + 1; i-- > 0;) {
      if (platform::GetLe32(window.data() + i) == EndRecord::kSignatureValue) {
        *position = start + i;
        return true;
      }
    }
  } while (n < reach);
  set_error(FileError(0x5A1F17E000000008, file_error::kCorrupted));
  return false;
}

void zip_file::load() {
  stream_size_ = stream_->seek_end(0);
  if (stream_->error_pending()) {
    Common::Error error = FileError(0x5A1F17E000000009, file_error::kRead);
    error.SetCause(stream_->TakeError());
    set_error(std::move(error));
    return;
  }
  std::uint64_t end_position = 0;
  if (!find_end_record(&end_position)) return;
  std::uint8_t end[EndRecord::kSize];
  if (!read_at(end_position, end, sizeof end)) return;

  std::uint64_t this_disk = Get16(end, EndRecord::kThisDisk);
  std::uint64_t directory_disk = Get16(end, EndRecord::kCentralDirectoryDisk);
  std::uint64_t entries_on_disk = Get16(end, EndRecord::kEntriesOnDisk);
  std::uint64_t total_entries = Get16(end, EndRecord::kTotalEntries);
  std::uint64_t directory_size = Get32(end, EndRecord::kCentralDirectorySize);
  std::uint64_t directory_offset = Get32(end, EndRecord::kCentralDirectoryOffset);
  // Where the central directory ends: the end record, or the zip64 end
  // record when the archive has one.
  std::uint64_t directory_end = end_position;

  // A zip64 locator right before the end record carries the archive's real
  // figures; its zip64 end record stands right before it, or (in an archive
  // that starts its stream) where the locator says.
  std::uint8_t locator[Zip64Locator::kSize];
  if (end_position >= Zip64Locator::kSize && !read_at(end_position - Zip64Locator::kSize, locator, sizeof locator)) {
    return;
  }
  if (end_position >= Zip64Locator::kSize &&
      Get32(locator, Zip64Locator::kSignature) == Zip64Locator::kSignatureValue) {
    const std::uint64_t locator_position = end_position - Zip64Locator::kSize;
    std::uint8_t record[Zip64EndRecord::kSize];
    bool found = false;
    std::uint64_t record_position = 0;
    if (locator_position >= Zip64EndRecord::kSize) {
      record_position = locator_position - Zip64EndRecord::kSize;
      if (!read_at(record_position, record, sizeof record)) return;
      found = Get32(record, Zip64EndRecord::kSignature) == Zip64EndRecord::kSignatureValue;
    }
    const std::uint64_t stated = Get64(locator, Zip64Locator::kEndRecordOffset);
    if (!found && stated <= locator_position && locator_position - stated >= Zip64EndRecord::kSize) {
      record_position = stated;
      if (!read_at(record_position, record, sizeof record)) return;
      found = Get32(record, Zip64EndRecord::kSignature) == Zip64EndRecord::kSignatureValue;
    }
    if (!found || Get32(locator, Zip64Locator::kEndRecordDisk) != 0 ||
        Get32(locator, Zip64Locator::kTotalDisks) > 1) {
      set_error(FileError(0x5A1F17E00000000A, file_error::kCorrupted));
      return;
    }
    this_disk = Get32(record, Zip64EndRecord::kThisDisk);
    directory_disk = Get32(record, Zip64EndRecord::kCentralDirectoryDisk);
    entries_on_disk = Get64(record, Zip64EndRecord::kEntriesOnDisk);
    total_entries = Get64(record, Zip64EndRecord::kTotalEntries);
    directory_size = Get64(record, Zip64EndRecord::kCentralDirectorySize);
    directory_offset = Get64(record, Zip64EndRecord::kCentralDirectoryOffset);
    directory_end = record_position;
  }
  std::uint64_t directory_span = 0;
  if (entries_on_disk != total_entries || this_disk != 0 || directory_disk != 0 || total_entries == 0 ||
      !AddWithin(directory_size, directory_offset, directory_end, &directory_span) ||
      total_entries > directory_size / CentralHeader::kSize) {
    set_error(FileError(0x5A1F17E00000000B, file_error::kCorrupted));
    return;
  }
  archive_offset_ = directory_end - directory_span;
  entry_count_ = total_entries;
  directory_size_ = directory_size;

  // Read from where it must end, not from the stored offset: that is what
  // makes an archive behind other data readable.
  std::vector<std::uint8_t> directory;
  try {
    directory.resize(static_cast<std::size_t>(directory_size));
  } catch (const std::bad_alloc&) {
    set_error(FileError(0x5A1F17E00000000C, file_error::kNoMemory));
    return;
  } catch (const std::length_error&) {
    set_error(FileError(0x5A1F17E00000000D, file_error::kNoMemory));
    return;
  }
  if (!read_at(directory_end - directory_size, directory.data(), directory.size())) return;
  if (!parse_directory(directory, total_entries)) return;
  loaded_ = true;
}

// Every entry must lie whole inside the loaded directory and start with its
// signature; one that does not makes the whole archive damaged, so no later
// walk can leave the copy.
bool zip_file::parse_directory(const std::vector<std::uint8_t>& directory, std::uint64_t count) {
  std::vector<zip_entry> entries;
  std::size_t at = 0;
  try {
    for (std::uint64_t i = 0; i < count; ++i) {
      if (directory.size() - at < CentralHeader::kSize) break;
      const std::uint8_t* header = directory.data() + at;
      if (Get32(header, CentralHeader::kSignature) != CentralHeader::kSignatureValue) break;
      const std::size_t name_length = Get16(header, CentralHeader::kNameLength);
      const std::size_t extra_length = Get16(header, CentralHeader::kExtraLength);
      const std::size_t comment_length = Get16(header, CentralHeader::kCommentLength);
      const std::size_t total = CentralHeader::kSize + name_length + extra_length + comment_length;
      if (directory.size() - at < total) break;

      zip_format::Zip64Values wide;
      wide.uncompressed_size = Get32(header, CentralHeader::kUncompressedSize);
      wide.compressed_size = Get32(header, CentralHeader::kCompressedSize);
      wide.local_header_offset = Get32(header, CentralHeader::kLocalHeaderOffset);
      wide.disk_number_start = Get16(header, CentralHeader::kDiskNumberStart);
      const std::uint8_t* name = header + CentralHeader::kSize;
      if (!zip_format::ApplyZip64Extra(name + name_length, extra_length, &wide) || wide.disk_number_start != 0) {
        break;
      }
      zip_entry entry;
      entry.position = at;
      entry.flags = Get16(header, CentralHeader::kFlags);
      entry.method = Get16(header, CentralHeader::kMethod);
      entry.crc32 = Get32(header, CentralHeader::kCrc32);
      entry.compressed_size = wide.compressed_size;
      entry.uncompressed_size = wide.uncompressed_size;
      entry.local_header_offset = wide.local_header_offset;
      entry.name = EntryName(name, name_length, (entry.flags & zip_format::kFlagUtf8Names) != 0, name + name_length,
                             extra_length);
      entries.push_back(std::move(entry));
      at += total;
    }
  } catch (const std::bad_alloc&) {
    set_error(FileError(0x5A1F17E00000000E, file_error::kNoMemory));
    return false;
  }
  if (entries.size() != count) {
    set_error(FileError(0x5A1F17E00000000F, file_error::kCorrupted));
    return false;
  }
  entries_ = std::move(entries);
  return true;
}

rio_file* zip_file::open_entry(std::size_t index) {
  std::unique_ptr<file_in_zip> file(new (std::nothrow) file_in_zip(this, entries_[index]));
  if (!file) {
    set_error(FileError(0x5A1F17E000000010, file_error::kNoMemory));
    return nullptr;
  }
  if (!file->open()) {
    set_error(file->TakeError());
    return nullptr;
  }
  clear_error();
  return file.release();
}

rio_file* zip_file::open_file_by_id(const file_identifier* id, bool) {
  const auto* zid = dynamic_cast<const zip_identifier*>(id);
  if (zid == nullptr || zid->index() >= entries_.size() || zid->remaining() != entries_.size() - zid->index()) {
    set_error(FileError(0x5A1F17E000000011, file_error::kOpen));
    return nullptr;
  }
  return open_entry(zid->index());
}

rio_file* zip_file::open_file_at(i_dir::iterator* it, bool) {
  auto* zit = dynamic_cast<zip_iterator*>(it);
  if (zit == nullptr || zit->error_pending() || zit->index() >= entries_.size()) {
    set_error(FileError(0x5A1F17E000000012, file_error::kOpen));
    return nullptr;
  }
  return open_entry(zit->index());
}

rio_file* zip_file::open_file(const char16_t* name, bool share) {
  std::unique_ptr<i_dir::iterator> it(find(name));
  if (!it) return nullptr;
  return open_file_at(it.get(), share);
}

i_dir* zip_file::open_dir_by_id(const file_identifier*) {
  set_not_supported();
  return nullptr;
}

i_dir* zip_file::open_dir_at(i_dir::iterator*) {
  set_not_supported();
  return nullptr;
}

i_dir* zip_file::open_dir(const char16_t* name) {
  if (name == nullptr || std::u16string_view(name) != u".") {
    set_not_supported();
    return nullptr;
  }
  std::unique_ptr<zip_file> copy(new (std::nothrow) zip_file(stream_));
  if (!copy) {
    set_error(FileError(0x5A1F17E000000013, file_error::kNoMemory));
    return nullptr;
  }
  if (copy->error_pending()) {
    set_error(copy->TakeError());
    return nullptr;
  }
  clear_error();
  return copy.release();
}

i_dir* zip_file::open_parent(const char16_t**) { return open_dir(u"."); }

i_dir::iterator* zip_file::iterate_from(const file_identifier* id) {
  const auto* zid = dynamic_cast<const zip_identifier*>(id);
  if (zid == nullptr || zid->index() >= entries_.size() || zid->remaining() != entries_.size() - zid->index()) {
    set_error(FileError(0x5A1F17E000000014, file_error::kFileNotFound));
    return nullptr;
  }
  i_dir::iterator* it = new (std::nothrow) zip_iterator(this, zid->index());
  if (it == nullptr) {
    set_error(FileError(0x5A1F17E000000015, file_error::kNoMemory));
    return nullptr;
  }
  clear_error();
  return it;
}

i_dir::iterator* zip_file::find(const char16_t* name) {
  if (!loaded_) {
    set_error(FileError(0x5A1F17E000000016, file_error::kCorrupted));
    return nullptr;
  }
  if (name == nullptr) {
    set_error(FileError(0x5A1F17E000000017, file_error::kOpen));
    return nullptr;
  }
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (!NamesMatch(name, entries_[i].name)) continue;
    i_dir::iterator* it = new (std::nothrow) zip_iterator(this, i);
    if (it == nullptr) {
      set_error(FileError(0x5A1F17E000000018, file_error::kNoMemory));
      return nullptr;
    }
    clear_error();
    return it;
  }
  set_error(FileError(0x5A1F17E000000019, file_error::kEnd));
  return nullptr;
}

i_dir::iterator* zip_file::iterate() {
  if (!loaded_) {
    set_error(FileError(0x5A1F17E00000001A, file_error::kCorrupted));
    return nullptr;
  }
  i_dir::iterator* it = new (std::nothrow) zip_iterator(this, 0);
  if (it == nullptr) {
    set_error(FileError(0x5A1F17E00000001B, file_error::kNoMemory));
    return nullptr;
  }
  clear_error();
  return it;
}

i_dir::iterator* zip_file::self_entry() {
  set_not_supported();
  return nullptr;
}

int zip_file::compare_dir(i_dir* other) {
  clear_error();
  return other == this ? 0 : 2;
}

int zip_file::compare_names(const file_identifier* a, const file_identifier* b) {
  clear_error();
  const auto* za = dynamic_cast<const zip_identifier*>(a);
  const auto* zb = dynamic_cast<const zip_identifier*>(b);
  if (za == nullptr || zb == nullptr) return 1;
  return za->index() == zb->index() && za->remaining() == zb->remaining() ? 0 : 1;
}

// ---- file_in_zip ----

file_in_zip::file_in_zip(const zip_file* archive, const zip_entry& entry) : archive_(archive), entry_(entry) {}

file_in_zip::~file_in_zip() {
  if (inflate_open_) archive_->keep_inflater(std::move(inflate_));
}

bool file_in_zip::open() {
  if ((entry_.method != zip_format::kMethodStored && entry_.method != zip_format::kMethodDeflate) ||
      (entry_.flags & zip_format::kFlagEncrypted) != 0) {
    set_error(FileError(0x5A1F17E00000001C, file_error::kNotSupported));
    return false;
  }
  const std::uint64_t stream_size = archive_->stream_size();
  if (!AddWithin(archive_->archive_offset(), entry_.local_header_offset, stream_size, &local_header_position_) ||
      stream_size - local_header_position_ < LocalHeader::kSize) {
    set_error(FileError(0x5A1F17E00000001D, file_error::kCorrupted));
    return false;
  }
  const bool deflated = entry_.method == zip_format::kMethodDeflate;
  if (deflated) {
    try {
      // No larger than the entry's data: many entries are small.
      input_.resize(static_cast<std::size_t>(
          std::clamp<std::uint64_t>(entry_.compressed_size, 1, kInputBufferSize)));
    } catch (const std::bad_alloc&) {
      set_error(FileError(0x5A1F17E00000001F, file_error::kNoMemory));
      return false;
    }
  }
  // The header and the data after it come through the archive's window,
  // so a small entry costs no read of the stream of its own.
  std::uint8_t header[LocalHeader::kSize];
  data_position_ = local_header_position_;
  std::uint32_t got = 0;
  if (!read_raw(header, LocalHeader::kSize, &got)) return false;
  const std::uint16_t flags = Get16(header, LocalHeader::kFlags);
  const std::size_t name_length = Get16(header, LocalHeader::kNameLength);
  const std::size_t extra_length = Get16(header, LocalHeader::kExtraLength);
  bool accepted = got == LocalHeader::kSize && Get32(header, LocalHeader::kSignature) == LocalHeader::kSignatureValue &&
                  Get16(header, LocalHeader::kMethod) == entry_.method;
  if (accepted && (flags & zip_format::kFlagDataDescriptor) == 0) {
    zip_format::Zip64Values local;
    local.uncompressed_size = Get32(header, LocalHeader::kUncompressedSize);
    local.compressed_size = Get32(header, LocalHeader::kCompressedSize);
    if (local.uncompressed_size == zip_format::kZip64Marker32 || local.compressed_size == zip_format::kZip64Marker32) {
      std::vector<std::uint8_t> extra(extra_length);
      data_position_ = local_header_position_ + LocalHeader::kSize + name_length;
      std::uint32_t extra_got = 0;
      if (!read_raw(extra.data(), static_cast<std::uint32_t>(extra.size()), &extra_got)) return false;
      accepted = extra_got == extra.size() && zip_format::ApplyZip64Extra(extra.data(), extra.size(), &local);
    }
    accepted = accepted && Get32(header, LocalHeader::kCrc32) == entry_.crc32 &&
               local.compressed_size == entry_.compressed_size &&
               local.uncompressed_size == entry_.uncompressed_size;
  }
  if (!accepted) {
    set_error(FileError(0x5A1F17E00000001E, file_error::kCorrupted));
    return false;
  }
  const std::size_t data_start = LocalHeader::kSize + name_length + extra_length;
  data_position_ = local_header_position_ + data_start;
  compressed_left_ = entry_.compressed_size;
  uncompressed_left_ = entry_.uncompressed_size;
  crc32_ = 0;
  if (deflated) {
    // The inflater of an entry read before, or a new one. Raw deflate:
    // entries carry no zlib header or trailer.
    inflate_ = archive_->take_inflater();
    if (inflate_) {
      inflateReset(inflate_.get());
    } else {
      try {
        inflate_ = std::make_unique<z_stream_s>();
      } catch (const std::bad_alloc&) {
        set_error(FileError(0x5A1F17E000000024, file_error::kNoMemory));
        return false;
      }
      if (inflateInit2(inflate_.get(), -MAX_WBITS) != Z_OK) {
        inflate_.reset();
        set_error(FileError(0x5A1F17E000000020, file_error::kNoMemory));
        return false;
      }
    }
    inflate_open_ = true;
  }
  return true;
}

bool file_in_zip::read_raw(void* buffer, std::uint32_t length, std::uint32_t* count) {
  Common::Error failure;
  if (!archive_->read_stream(data_position_, buffer, length, count, &failure)) {
    Common::Error error = FileError(0x5A1F17E000000021, file_error::kRead);
    error.SetCause(std::move(failure));
    set_error(std::move(error));
    return false;
  }
  data_position_ += *count;
  return true;
}

void file_in_zip::read(void* buffer, std::uint32_t length, std::uint32_t* count) {
  *count = 0;
  if (length == 0 || error_pending()) return;
  if (uncompressed_left_ == 0) {
    if (crc32_ != entry_.crc32) set_error(FileError(0x5A1F17E000000022, file_error::kCorrupted));
    return;
  }
  const std::uint32_t wanted = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, uncompressed_left_));
  std::uint32_t produced = 0;
  if (!inflate_open_) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(wanted, compressed_left_));
    if (!read_raw(buffer, n, &produced)) return;
    compressed_left_ -= produced;
  } else {
    z_stream_s* z = inflate_.get();
    z->next_out = static_cast<Bytef*>(buffer);
    z->avail_out = wanted;
    while (z->avail_out > 0) {
      if (z->avail_in == 0 && compressed_left_ > 0) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(input_.size(), compressed_left_));
        std::uint32_t got = 0;
        if (!read_raw(input_.data(), n, &got)) return;
        compressed_left_ -= got;
        z->next_in = input_.data();
        z->avail_in = got;
      }
      // Anything but progress (the stream's end, damaged data, or input
      // run dry) ends this call with what was produced.
      if (inflate(z, Z_SYNC_FLUSH) != Z_OK) break;
    }
    produced = wanted - z->avail_out;
  }
  uncompressed_left_ -= produced;
  if (produced == 0) {
    set_error(FileError(0x5A1F17E000000023, file_error::kCorrupted));
    return;
  }
  crc32_ = static_cast<std::uint32_t>(::crc32(crc32_, static_cast<const Bytef*>(buffer), produced));
  *count = produced;
}

void file_in_zip::rewind() { set_not_supported(); }

std::uint64_t file_in_zip::seek(std::int64_t) {
  set_not_supported();
  return 0;
}

std::uint64_t file_in_zip::tell(std::int64_t) {
  set_not_supported();
  return 0;
}

std::uint64_t file_in_zip::seek_end(std::int64_t) {
  set_not_supported();
  return 0;
}

void file_in_zip::write(const void*, std::uint32_t, std::uint32_t* count) {
  *count = 0;
  set_not_supported_sticky();
}

void file_in_zip::set_end(std::uint64_t) { set_not_supported_sticky(); }
