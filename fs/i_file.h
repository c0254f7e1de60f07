// The file interfaces of the file-system model: streams, sized and random-access files.
//
//   file_object ── sized_file ── raccess_file ─┬─ ri_file ─┐
//        ├──────── i_file ── si_file ──────────┘           ├─ rio_file
//        └──────── o_file ─────────────────── ro_file ─────┘
// (`file_object`, `sized_file` and `raccess_file` are virtual bases.) Files
// follow the sticky discipline: with an error pending, reads and writes
// report 0 bytes and change nothing; the positioning operations always run.
//
//   file->read_exact(header, sizeof header);
//   if (file->error_pending()) ...  // short data is code 2, end of data
#pragma once

#include <cstdint>

#include "fs/file_object.h"

// A file of known size that can be rewound.
class sized_file : public virtual file_object {
 public:
  // Back to the first byte.
  virtual void rewind() = 0;
  // Size in bytes.
  virtual std::uint64_t size() = 0;
};

// Positionable data with byte-range unlocking. Its sized_file part is made of
// its own slots: rewind is seek(0); size asks seek_end(0) and returns to the
// position it found.
class raccess_file : public virtual sized_file {
 public:
  // The three positioning operations run even with an error pending; a
  // failure stores code 5 (replacing any earlier error) and returns 0.
  virtual std::uint64_t seek(std::int64_t position) = 0;
  // Moves by `distance` from the current position (0 asks for it).
  virtual std::uint64_t tell(std::int64_t distance) = 0;
  // Positions `distance` bytes before the end (0 is the end itself).
  virtual std::uint64_t seek_end(std::int64_t distance) = 0;
  // Default: sticky "not supported".
  virtual void unlock(std::uint64_t offset, std::uint64_t length);

  void rewind() override;
  std::uint64_t size() override;
};

// A readable stream.
class i_file : public virtual file_object {
 public:
  // Reads at most `length` bytes into `buffer`. With an error pending
  // `*count` is 0; a short count with no error means the data ran out.
  virtual void read(void* buffer, std::uint32_t length, std::uint32_t* count) = 0;

  // Reads `length` bytes or fails: a short read stores code 2 (end of file),
  // unless an error was pending already. Check the error state afterwards.
  void read_exact(void* buffer, std::uint32_t length);
};

// A writable stream.
class o_file : public virtual file_object {
 public:
  // Writes at most `length` bytes; a short count with no error means the
  // medium is full.
  virtual void write(const void* buffer, std::uint32_t length, std::uint32_t* count) = 0;
  virtual void flush() {}
};

// Stores code 4 (disk full) for a short write, unless an error was pending
// already.
void NoteShortWrite(o_file* file);

// Writes `length` bytes or fails: a short write stores code 4 (disk full),
// unless an error was pending already. Inline: a writer of one record a
// call returns through one call less after each system call.
inline void WriteExact(o_file* file, const void* buffer, std::uint32_t length) {
  std::uint32_t count = 0;
  file->write(buffer, length, &count);
  if (count < length) NoteShortWrite(file);
}

// Readable data with a size.
class si_file : public i_file, public virtual sized_file {};

// A random-access readable file with shared locks.
class ri_file : public si_file, public virtual raccess_file {
 public:
  // Takes a shared lock on [offset, offset + length); without `wait` it
  // fails immediately if the range is held. Default: a sticky "not
  // supported".
  virtual void lock_shared(std::uint64_t offset, std::uint64_t length, bool wait);
};

// Adds writing, truncation and exclusive locks to a random-access file.
class ro_file : public o_file, public virtual raccess_file {
 public:
  // Truncates or extends the file to `offset` bytes, leaving the position there.
  virtual void set_end(std::uint64_t offset) = 0;
  // Default: sticky "not supported".
  virtual void lock_exclusive(std::uint64_t offset, std::uint64_t length, bool wait);
};

// A random-access read/write file.
class rio_file : public ri_file, public ro_file {};
