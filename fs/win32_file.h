// Files over Win32 handles: `win32_file` (buffered) and `win32_nocache_file`
// (unbuffered, whole sectors), with their extension requests.
//
// A `win32_file` owns its handle and nothing more; the handle keeps the file
// position. A read or write is first tried as a single system call and is
// only split into smaller calls when that one is refused, so that a medium
// which accepts less is found out and the short count reaches the caller:
//
//   win32_file file(handle);
//   WriteExact(&file, data, size);          // a short count becomes code 4
//   if (file.error_pending()) report(file.TakeError());
//
// Requests are records that begin with their code; pointer fields are
// pointer-sized:
//
//   alcm_request query{request::kALCM, 0, 0, file.size(), nullptr};
//   file.control(&query);    // query.ranges: a block the caller LocalFrees
#pragma once

#include <cstdint>

#include "fs/i_file.h"
#include "platform/win32/kernel/types.h"

// GSEC: where the current position lies on the volume (physical sector) and
// how many contiguous sectors follow it.
struct gsec_request {
  std::uint32_t code = 0;
  std::uint32_t unused = 0;
  std::uint64_t sector = 0;  // all bits set: the run is not allocated
  std::uint64_t run = 0;     // contiguous sectors from `sector` on
  std::uint8_t done = 0;     // 1 when answered
};

// WIOC: a device-control request passed through to the handle; the file's
// error slot is never touched.
struct wioc_request {
  std::uint32_t code = 0;
  std::uint32_t control_code = 0;
  const void* in = nullptr;
  std::uint32_t in_size = 0;
  void* out = nullptr;
  std::uint32_t out_size = 0;
  std::uint32_t returned = 0;     // 0 on failure
  std::uint32_t win32_error = 0;  // 0 on success
};

// SPHI: the I/O priority hint of the handle.
struct sphi_request {
  std::uint32_t code = 0;
  std::uint32_t hint = 0;
};

// ALCM: the block of allocated ranges: count, an unused word, then count
// pairs of 64-bit offset and length.
struct allocated_ranges {
  std::uint32_t count;
  std::uint32_t unused;
  struct {
    std::uint64_t offset;
    std::uint64_t length;
  } ranges[1];
};

struct alcm_request {
  std::uint32_t code = 0;
  std::uint32_t unused = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  allocated_ranges* ranges = nullptr;  // null on failure; the caller LocalFrees it
};

// SFTM: the three times in ms since 1970; 0 leaves that time alone.
struct sftm_request {
  std::uint32_t code = 0;
  std::uint32_t unused = 0;
  std::int64_t last_write = 0;
  std::int64_t creation = 0;
  std::int64_t last_access = 0;
};

// CMPR: file-system compression on (non-zero) or off.
struct cmpr_request {
  std::uint32_t code = 0;
  std::uint8_t compress = 0;
};

// SDAT: makes the file sparse and the range zero data.
struct sdat_request {
  std::uint32_t code = 0;
  std::uint32_t unused = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

class win32_file : public rio_file {
 public:
  // Takes ownership of an open handle.
  explicit win32_file(HANDLE handle);
  ~win32_file() override;

  HANDLE handle() const { return handle_; }

  void read(void* buffer, std::uint32_t length, std::uint32_t* count) override;
  void write(const void* buffer, std::uint32_t length, std::uint32_t* count) override;
  void flush() override;
  std::uint64_t seek(std::int64_t position) override;
  std::uint64_t tell(std::int64_t distance) override;
  std::uint64_t seek_end(std::int64_t distance) override;
  void unlock(std::uint64_t offset, std::uint64_t length) override;
  void lock_shared(std::uint64_t offset, std::uint64_t length, bool wait) override;
  void set_end(std::uint64_t offset) override;
  void lock_exclusive(std::uint64_t offset, std::uint64_t length, bool wait) override;
  void control(void* request) override;

 private:
  std::uint64_t move(std::int64_t distance, DWORD method);
  void lock(std::uint64_t offset, std::uint64_t length, DWORD flags);
  void get_sector(gsec_request* request);
  void allocated(alcm_request* request);

  HANDLE handle_;
};

// Unbuffered writing in whole sectors. The chunk limit, lowered when the
// system runs short of resources, is kept for the rest of the file's life.
class win32_nocache_file : public win32_file {
 public:
  win32_nocache_file(HANDLE handle, std::uint32_t sector_size);

  // Writes whole sectors only: a remainder below one sector is left unwritten.
  void write(const void* buffer, std::uint32_t length, std::uint32_t* count) override;

  std::uint32_t chunk_limit() const { return chunk_limit_; }

 private:
  std::uint32_t sector_size_;
  std::uint32_t chunk_limit_ = 0xFFFFFFFFu;
};
