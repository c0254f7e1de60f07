// A zip archive in any random-access readable file, seen as a flat read-only directory.
//
// `zip_file` finds the end record at the stream's end, so an archive may be
// preceded by other data (a program file with its resources appended); the
// offsets stored in the archive count from the archive's own start. The
// central directory is loaded and checked whole at construction: every
// later walk stays inside that copy. Entries are listed by `zip_iterator`
// and read by `file_in_zip`, which inflates on the fly and checks the
// entry's CRC-32 at its end.
//
//   zip_file archive(&stream);
//   std::unique_ptr<rio_file> file(archive.open_file(u"docs\\readme.txt", false));
//   if (!file) return archive.TakeError();
//
// Objects of one archive borrow from each other: the stream outlives the
// `zip_file`, and the `zip_file` outlives its iterators, identifiers and
// files. The files of one archive may be read on different threads: their
// reads of the stream go through the archive one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fs/i_dir.h"

class zip_file;

// One central directory entry: where it stands in the directory and what it
// says, with zip64 values already applied.
struct zip_entry {
  std::size_t position = 0;  // offset of its header in the central directory
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;  // from the archive's start
  std::u16string name;
};

// Identifies an entry by its index in the central directory together with
// how many entries remain from it on.
class zip_identifier : public file_identifier {
 public:
  zip_identifier(std::size_t index, std::size_t remaining) : index_(index), remaining_(remaining) {}
  file_identifier* clone() const override;

  std::size_t index() const { return index_; }
  std::size_t remaining() const { return remaining_; }

 private:
  std::size_t index_;
  std::size_t remaining_;
};

class zip_iterator : public i_dir::iterator {
 public:
  // Stands on entry `index` of `archive`.
  zip_iterator(const zip_file* archive, std::size_t index);

  void next() override;
  file_identifier* identifier() override;
  const char16_t* name() override;
  std::uint64_t size() override;
  std::uint64_t compressed_size() override;
  std::uint32_t kind() override { return entry_kind::kRegularFile; }

  // The entry stood on, or null when an error is pending.
  const zip_entry* entry() const;
  std::size_t index() const { return index_; }

 private:
  const zip_file* archive_;
  std::size_t index_;
};

struct z_stream_s;

class zip_file : public si_dir {
 public:
  // Finds and checks the end records and loads the central directory; a
  // failure stays in the error slot and leaves an archive without entries.
  explicit zip_file(ri_file* stream);
  ~zip_file() override;

  rio_file* open_file_by_id(const file_identifier* id, bool share) override;
  rio_file* open_file_at(i_dir::iterator* it, bool share) override;
  rio_file* open_file(const char16_t* name, bool share) override;
  i_dir* open_dir_by_id(const file_identifier* id) override;
  i_dir* open_dir_at(i_dir::iterator* it) override;
  // Only "." opens: a new `zip_file` over the same stream.
  i_dir* open_dir(const char16_t* name) override;
  // The archive is its own parent; *path stays where it was.
  i_dir* open_parent(const char16_t** path) override;
  i_dir::iterator* iterate_from(const file_identifier* id) override;
  i_dir::iterator* find(const char16_t* name) override;
  i_dir::iterator* iterate() override;
  i_dir::iterator* self_entry() override;
  int compare_dir(i_dir* other) override;
  int compare_names(const file_identifier* a, const file_identifier* b) override;

  // Where the archive starts inside the stream.
  std::uint64_t archive_offset() const { return archive_offset_; }

  bool loaded() const { return loaded_; }
  const std::vector<zip_entry>& entries() const { return entries_; }
  std::uint64_t stream_size() const { return stream_size_; }

 private:
  void load();
  // The end record's position, or false with the error stored.
  bool find_end_record(std::uint64_t* position);
  // Reads exactly `length` bytes at `position`; a stream failure is code 1
  // with its error as cause, a short read (a position past the data) code 13.
  bool read_at(std::uint64_t position, void* buffer, std::size_t length);
  bool parse_directory(const std::vector<std::uint8_t>& directory, std::uint64_t count);
  rio_file* open_entry(std::size_t index);

  // For the files of the archive. Reads up to `length` bytes at `position`
  // of the stream, fewer only at its end. A small read is served from a
  // window of the stream that the archive keeps, read whole when the
  // bytes are not in it, so entries one after another cost few reads of
  // the stream; false with the stream's error in *failure.
  friend class file_in_zip;
  bool read_stream(std::uint64_t position, void* buffer, std::uint32_t length, std::uint32_t* count,
                   Common::Error* failure) const;
  // The inflater a closed file left, ready for another entry, or null.
  std::unique_ptr<z_stream_s> take_inflater() const;
  // Keeps an initialised inflater for the next file, or ends it.
  void keep_inflater(std::unique_ptr<z_stream_s> inflater) const;

  ri_file* stream_;
  std::uint64_t stream_size_ = 0;
  std::uint64_t archive_offset_ = 0;
  std::uint64_t entry_count_ = 0;
  std::uint64_t directory_size_ = 0;
  bool loaded_ = false;
  std::vector<zip_entry> entries_;
  mutable std::mutex reading_;  // the stream's position, the window and the inflater kept
  mutable std::vector<std::uint8_t> window_;
  mutable std::uint64_t window_position_ = 0;
  mutable std::size_t window_filled_ = 0;
  mutable std::unique_ptr<z_stream_s> kept_inflater_;
};

// One entry's data, read once from start to end. It is an `rio_file` only
// because directories hand out files as such: it reads, tells its size, and
// answers "not supported" to everything else.
class file_in_zip : public rio_file {
 public:
  file_in_zip(const zip_file* archive, const zip_entry& entry);
  ~file_in_zip() override;

  // Reads and checks the local header and prepares inflation; false with
  // the error stored.
  bool open();

  void read(void* buffer, std::uint32_t length, std::uint32_t* count) override;
  std::uint64_t size() override { return entry_.uncompressed_size; }
  void rewind() override;
  std::uint64_t seek(std::int64_t position) override;
  std::uint64_t tell(std::int64_t distance) override;
  std::uint64_t seek_end(std::int64_t distance) override;
  void write(const void* buffer, std::uint32_t length, std::uint32_t* count) override;
  void set_end(std::uint64_t offset) override;

 private:
  // Up to `length` bytes of the entry's data at the data position; false
  // with the error stored when the stream fails.
  bool read_raw(void* buffer, std::uint32_t length, std::uint32_t* count);

  const zip_file* archive_;
  zip_entry entry_;
  std::uint64_t local_header_position_ = 0;
  std::uint64_t data_position_ = 0;
  std::uint64_t compressed_left_ = 0;
  std::uint64_t uncompressed_left_ = 0;
  std::uint32_t crc32_ = 0;
  std::unique_ptr<z_stream_s> inflate_;
  bool inflate_open_ = false;
  std::vector<std::uint8_t> input_;
};
