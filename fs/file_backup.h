// File backup into chunk streams and restore from them: the BKUP and RSTR requests of NT directories.
//
// A backup of one entry hands a caller's sink up to five chunk streams, in
// this order: 1 attributes (4 bytes), 2 the entry's Windows backup stream
// (BackupRead), 3 the raw encrypted form or 4 the decrypted content of an
// encrypted file, 5 the last-write and creation times (2 x 8 bytes, ms since
// 1970). A restore takes such streams from a source and rebuilds the entry:
//
//   bkup_request backup;           // winnt_dir_requests.h
//   backup.sink = &my_sink;
//   backup.entry = id.get();       // null: the directory itself
//   dir->control(&backup);         // the outcome is dir->error()
//
// Failures that may go away are offered to the callback's `ask` (0 cancel,
// 1 retry, 2 go on without); a retried backup continues the same kind-2
// stream, so the sink never receives a byte twice.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/error.h"
#include "fs/file_object.h"
#include "fs/i_file.h"
#include "fs/zip_compressor.h"
#include "platform/win32/kernel/types.h"

namespace backup_kind {
inline constexpr std::uint32_t kAttributes = 1;
inline constexpr std::uint32_t kBackupData = 2;
inline constexpr std::uint32_t kEncryptedRaw = 3;
inline constexpr std::uint32_t kPlainData = 4;
inline constexpr std::uint32_t kTimes = 5;
}  // namespace backup_kind

namespace backup_flags {
inline constexpr std::uint32_t kNoSecurity = 1;
inline constexpr std::uint32_t kDecrypt = 2;
inline constexpr std::uint32_t kNoDataStreams = 4;
inline constexpr std::uint32_t kDataOnly = 8;
inline constexpr std::uint32_t kFollowLinks = 16;
}  // namespace backup_flags

namespace restore_flags {
inline constexpr std::uint32_t kNoSecurity = 1;
inline constexpr std::uint32_t kNoTimes = 2;
inline constexpr std::uint32_t kNoAttributes = 4;
}  // namespace restore_flags

// Makes the chunks that are written into a stream.
class file_backup_raw_data_factory {
 public:
  // `size` valid bytes at offset 0 of a block from the C heap; a block that
  // cannot be allocated has null data.
  virtual std::unique_ptr<raw_data> create(std::uint32_t size);
  virtual ~file_backup_raw_data_factory() = default;
};

// One chunk stream of a backup.
class file_backup_stream : public virtual file_object, public file_backup_raw_data_factory {
 public:
  // Consumes one chunk; failures go into the stream's error.
  virtual void write(std::unique_ptr<raw_data> chunk) = 0;
};

class file_backup_sink : public virtual file_object {
 public:
  // A new stream for one kind, owned by the caller; null (and the sink's
  // error) on failure.
  virtual file_backup_stream* open_stream(std::uint32_t kind) = 0;
};

class file_backup_source : public virtual file_object {
 public:
  // The next stream and its kind, owned by the caller; null at the end
  // (error code 2 or none) or on failure.
  virtual i_file* next_stream(std::uint32_t* kind) = 0;
};

class file_backup_callback {
 public:
  virtual ~file_backup_callback() = default;
  virtual void progress(std::uint64_t total) = 0;
  virtual bool is_cancelled() = 0;
  // 0 cancel, 1 retry, 2 skip (go on without).
  virtual int ask(const Common::Error& error, const char16_t* path) = 0;
};

// The backup error record: "Path" (the shown path) and "Hints", heading a
// chain whose cause is the failure.
Common::ErrorNode* CreateBackupErrorNode(Common::LineTag tag, std::uint32_t code, const char16_t* path,
                                         std::uint64_t hints);

class ChunkNTBackupStreamCallback {
 public:
  virtual ~ChunkNTBackupStreamCallback() = default;
  // False when the work is to stop.
  virtual bool chunk_done(std::uint64_t bytes) = 0;
};

class BackupContext : public ChunkNTBackupStreamCallback {
 public:
  BackupContext(file_backup_callback* callback, const char16_t* path, bool is_backup)
      : callback(callback), path(path), is_backup(is_backup) {}
  bool chunk_done(std::uint64_t bytes) override;
  bool chunk_done_half(std::uint64_t bytes);
  Common::Error wrap_error(Common::LineTag tag, const Common::Error& cause, std::uint64_t hints) const;
  int ask_security() const;
  // "Canceled." with the callback asked first: true when cancelled.
  bool cancelled_with_progress(std::uint64_t bytes);

  file_backup_callback* callback;
  std::uint64_t total = 0;
  const char16_t* path;
  bool is_backup;
};

struct bkup_request;
struct rstr_request;

void EnableBackupPrivilege();
void EnableRestorePrivilege();

// The BKUP work on a full long path; the request's sink, callback and flags.
Common::Error BackupFile(const std::u16string& path, const bkup_request& request);
// The RSTR work on a full long path.
Common::Error RestoreFile(const std::u16string& path, const rstr_request& request);

// Asks whether to retry; false with the error left (or turned into
// "Canceled." for a cancel answer).
bool AskRetry(file_backup_callback* callback, Common::Error& error, const char16_t* path);

// A chunk of `count` bytes from the factory, holding a copy of `bytes`.
std::unique_ptr<raw_data> MakeRawData(file_backup_raw_data_factory& factory, const void* bytes, std::uint32_t count);
