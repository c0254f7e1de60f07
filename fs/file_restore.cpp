// File restore: rebuilds an entry from chunk streams with BackupWrite, the raw encrypted form, plain content, attributes and times.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/token_security.h"
#include "fs/file_backup.h"
#include "fs/file_handle.h"
#include "fs/file_time.h"
#include "fs/function_error.h"
#include "fs/network_token.h"
#include "fs/winnt_dir_requests.h"
#include "platform/base/le.h"
#include "platform/win32/modules/win32.h"

// Defined with the backup.
void PrepareRawEncryption();
// Restores one file or directory from a source that hands out typed streams. RestoreFile first
// skips to the attributes, because they decide between file and directory, then sends each content
// stream to BackupWrite, the raw encrypted transfer or WriteFile. Attributes and times are applied
// last, since read-only would block the writing and writing would change the times. A
// BackupContext carries the callback, progress and cancelling through these steps. If the target
// cannot be opened for backup data, its present content is compared with the stream instead, and a
// match lets the restore go on.
Common::Error EncryptedRawTransfer(const std::u16string& path, bool is_directory, file_backup_stream* writer,
                                   i_file* source, BackupContext& context);

namespace {

// The SACL right is granted only to a process with the security privilege, so an open with this
// mask can fail where plain read and write succeed; RestoreFile then tries again without it.
constexpr DWORD kRestoreAccessWithSecurity = 0xC10C0000;  // read, write, WRITE_DAC, WRITE_OWNER, SACL
constexpr DWORD kRpcUnknownInterface = 1717;

class RestorePathScope {
 public:
  // Only the eight characters of the long UNC prefix switch the network scope on. RestoreFile
  // keeps this object in small blocks around calls that take a path, and lets it go before stream
  // data is copied.
  explicit RestorePathScope(const std::u16string& path) : network_(path.compare(0, 8, u"\\\\?\\UNC\\") == 0) {}

 private:
  network_token_scope network_;
  Common::Wow64FsRedirectionScope wow64_;
};

Common::Error RestoreCanceled(Common::LineTag tag) { return MakeFileError(tag, file_error::kCanceled); }

// Sets the state in both directions, because a new file can inherit compression from its folder. A
// file system that knows no compression answers with one of the codes below, and this counts as
// success: the content can be restored without it.
Common::Error SetFileCompression(HANDLE handle, bool compressed) {
  USHORT state = compressed ? COMPRESSION_FORMAT_DEFAULT : COMPRESSION_FORMAT_NONE;
  DWORD returned = 0;
  if (DeviceIoControl(handle, FSCTL_SET_COMPRESSION, &state, sizeof state, nullptr, 0, &returned, nullptr)) {
    return Common::Error();
  }
  DWORD last = GetLastError();
  if (last == ERROR_INVALID_FUNCTION || last == ERROR_NOT_SUPPORTED || last == kRpcUnknownInterface) {
    return Common::Error();
  }
  return MakeFunctionError(0x51C3A7E500000001, "FSCTL_SET_COMPRESSION", file_error::kRestore,
                           FileErrorText(file_error::kRestore));
}

bool OnNetworkDrive(const std::u16string& path) {
  if (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\') {
    // A long drive path ("\\?\C:\...") is local; UNC paths are remote.
    if (path.compare(0, 8, u"\\\\?\\UNC\\") == 0) return true;
    if (path.compare(0, 4, u"\\\\?\\") != 0) return true;
    // Without the prefix the path is judged again: `\\?\C:\data` becomes `C:\data`.
    std::u16string rest = path.substr(4);
    return OnNetworkDrive(rest);
  }
  std::size_t colon = path.find(u':');
  // A path without a colon near its start, or with no backslash after it, names no drive root and
  // counts as local.
  if (colon == std::u16string::npos || colon >= 6 || colon + 1 >= path.size() || path[colon + 1] != u'\\') {
    return false;
  }
  // For `C:\data` the colon is at index 1, so three characters from index 0 give `C:\`, the root
  // form GetDriveTypeW expects.
  std::u16string root = path.substr(colon - 1, 3);
  return GetDriveTypeW(root.c_str()) == DRIVE_REMOTE;
}

// Follows the stream headers of the bytes handed to BackupWrite, so that a
// stream cut short inside a header or its data is told from a whole one.
class StreamBoundaries {
 public:
  // Either skips data or collects a header, never both at once, so input may be cut at any point:
  // a header can arrive as 12 bytes in one call and 8 in the next.
  void feed(const std::uint8_t* bytes, std::size_t n) {
    while (n > 0) {
      if (skip_ > 0) {
        // The minimum is taken in 64 bits, since a stream's data can be longer than a 32-bit size
        // can hold.
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, n));
        skip_ -= take;
        bytes += take;
        n -= take;
        continue;
      }
      std::size_t take = std::min<std::size_t>(20 - got_, n);
      std::memcpy(header_ + got_, bytes, take);
      got_ += take;
      bytes += take;
      n -= take;
      if (got_ == 20) {
        // A header is followed by its name and then its data. With 100 bytes of data and no name,
        // skip_ becomes 100 and whole() stays false until those 100 bytes have passed.
        skip_ = platform::GetLe64(header_ + 8) + platform::GetLe32(header_ + 16);
        got_ = 0;
      }
    }
  }
  // True exactly between two streams, and also before the first byte.
  bool whole() const { return skip_ == 0 && got_ == 0; }

 private:
  std::uint8_t header_[20] = {};
  std::size_t got_ = 0;
  std::uint64_t skip_ = 0;
};

// Passes the stream on in blocks of 4096 bytes, all with one write context, which BackupWrite
// needs to follow headers across calls. `process_security` is a reference: when the user gives up
// security here, the caller's value changes too.
Common::Error RestoreBackupStream(const std::u16string& path, HANDLE handle, i_file* stream, BackupContext& context,
                                  bool& process_security) {
  std::vector<std::uint8_t> buffer(4096);
  LPVOID write_context = nullptr;
  Common::Error outcome;
  bool ended = false;
  bool partly_written = false;
  StreamBoundaries boundaries;
  for (;;) {
    std::uint32_t count = 0;
    stream->read(buffer.data(), 4096, &count);
    if (stream->error_pending()) {
      if (stream->error().GetCode() != file_error::kEnd) outcome = context.wrap_error(0x51C3A7E500000002, stream->error(), 1);
      break;
    }
    bool written = false;
    // Tries the same block again until it is written or skipped, the stream is given up, or an
    // error is set.
    while (!written && !outcome && !ended) {
      DWORD done = 0;
      if (BackupWrite(handle, buffer.data(), count, &done, FALSE, process_security, &write_context)) {
        written = true;
        break;
      }
      DWORD last = GetLastError();
      // Only a refusal that the security data may have caused on a remote drive is put to the
      // user. Answer 1 retries, 2 retries without security, 0 cancels, and another answer skips
      // this block.
      if (last == ERROR_ACCESS_DENIED && process_security && OnNetworkDrive(path)) {
        int answer = context.ask_security();
        if (answer == 1) continue;
        if (answer == 2) {
          process_security = false;
          continue;
        }
        if (answer == 0) {
          outcome = RestoreCanceled(0x51C3A7E500000003);
          break;
        }
        written = true;
        break;
      }
      // Once data has gone through, a path not found is taken to mean that the target cannot hold
      // alternative streams. Before that it is an ordinary failure. With no callback to ask, the
      // restore is cancelled.
      if (last == ERROR_PATH_NOT_FOUND && partly_written) {
        if (context.callback == nullptr) {
          outcome = RestoreCanceled(0x51C3A7E500000004);
          break;
        }
        Common::Error question(0x51C3A7E500000005, file_error::kStreamsNotSupported,
                               u"The alternative data stream is not supported.");
        int answer = context.callback->ask(question, context.path);
        if (answer == 0) {
          outcome = RestoreCanceled(0x51C3A7E500000006);
        } else if (answer == 1) {
          continue;
        } else if (answer == 2) {
          // Gives up the rest of the stream but reports success; `ended` also turns off the check
          // for a cut stream below, as stopping midway was chosen.
          ended = true;
        } else {
          written = true;
        }
        break;
      }
      // Calls made since the failure, such as GetDriveTypeW, may have changed the last error.
      // MakeFunctionError gets no code as an argument, so the value is put back first.
      SetLastError(last);
      outcome = context.wrap_error(0x51C3A7E500000007, MakeFunctionError(0x51C3A7E500000008, "BackupWrite", 0, nullptr), 1);
    }
    if (outcome || ended) break;
    boundaries.feed(buffer.data(), count);
    if (count > 0) partly_written = true;
    if (context.cancelled_with_progress(count)) {
      outcome = RestoreCanceled(0x51C3A7E500000009);
      break;
    }
    // A short block is the last one. A stream of 8192 bytes needs a third read to find its end.
    if (count < 4096) break;
  }
  if (write_context != nullptr) {
    DWORD done = 0;
    // The call with abort set to TRUE releases the context BackupWrite allocated, so it must run
    // after errors and cancelling too. Its own failure may replace a cancel, but not another
    // earlier error.
    if (!BackupWrite(handle, nullptr, 0, &done, TRUE, FALSE, &write_context) &&
        (!outcome || outcome.GetCode() == file_error::kCanceled)) {
      outcome = context.wrap_error(0x51C3A7E50000000A, MakeFunctionError(0x51C3A7E50000000B, "BackupWrite", 0, nullptr), 1);
    }
  }
  // A source whose stream ended early leaves a stream header or data cut
  // short: the target is not what was backed up.
  if (!outcome && !ended && !boundaries.whole()) {
    outcome = context.wrap_error(0x51C3A7E500000025, MakeFileError(0x51C3A7E500000026, file_error::kCorrupted), 1);
  }
  return outcome;
}

Common::Error WriteStreamToFile(HANDLE handle, i_file* stream, BackupContext& context) {
  std::vector<std::uint8_t> buffer(4096);
  for (;;) {
    std::uint32_t count = 0;
    stream->read(buffer.data(), 4096, &count);
    // A pending kEnd is let through, so bytes that came with it are still written; the short count
    // then ends the loop.
    if (stream->error_pending() && stream->error().GetCode() != file_error::kEnd) {
      return context.wrap_error(0x51C3A7E50000000C, stream->error(), 1);
    }
    DWORD written = 0;
    if (count > 0 && !WriteFile(handle, buffer.data(), count, &written, nullptr)) {
      return context.wrap_error(0x51C3A7E50000000D, MakeFunctionError(0x51C3A7E50000000E, "WriteFile", 0, nullptr), 1);
    }
    if (context.cancelled_with_progress(count)) return RestoreCanceled(0x51C3A7E50000000F);
    if (count < 4096) return Common::Error();
  }
}

// Compares chunks of an existing target's backup stream with the restore
// stream. The restore stream's bytes of the first chunk are kept, so that a
// second comparison (without security) can read them again from the start.
class BackupStreamsComparator : public file_backup_stream {
 public:
  explicit BackupStreamsComparator(i_file* source) : source_(source) {}
  void write(std::unique_ptr<raw_data> chunk) override {
    if (chunk == nullptr || chunk->size == 0) return;
    ++chunks;
    std::vector<std::uint8_t> theirs(chunk->size);
    bool complete = read_source(theirs.data(), chunk->size);
    if (!complete || std::memcmp(theirs.data(), chunk->data + chunk->offset, chunk->size) != 0) {
      equal = false;
      // The error serves as a stop signal: PumpBackupRead ends at a pending sink error, and
      // ExistingFileMatches reads kCanceled as a difference rather than a failure.
      set_error(MakeFileError(0x51C3A7E500000010, file_error::kCanceled));
    }
  }
  // Starts another comparison from the first byte of the restore stream.
  void restart() {
    equal = true;
    chunks = 0;
    // The kept bytes stay and are handed out again from the start; only the reading position goes
    // back.
    replay_at_ = 0;
    clear_error();
  }
  bool equal = true;
  std::uint32_t chunks = 0;

 private:
  // Kept bytes first, then the stream; true when `count` bytes came.
  bool read_source(std::uint8_t* out, std::uint32_t count) {
    // With 500 bytes kept and 800 wanted after a restart, 500 come from `first_` and the other 300
    // from the stream.
    std::size_t kept = std::min<std::size_t>(count, first_.size() - replay_at_);
    if (kept != 0) std::memcpy(out, first_.data() + replay_at_, kept);
    replay_at_ += kept;
    if (kept == count) return true;
    std::uint32_t got = 0;
    if (!source_->error_pending()) source_->read(out + kept, count - static_cast<std::uint32_t>(kept), &got);
    std::uint32_t wanted = count - static_cast<std::uint32_t>(kept);
    // Only the first call stores what it read. Setting the replay position to the end keeps these
    // bytes from being served again before a restart.
    if (keeping_) {
      first_.insert(first_.end(), out + kept, out + kept + got);
      replay_at_ = first_.size();
      keeping_ = false;
    }
    return got == wanted && !source_->error_pending();
  }

  i_file* source_;
  std::vector<std::uint8_t> first_;
  std::size_t replay_at_ = 0;
  bool keeping_ = true;
};

// Reads the handle's backup stream in chunks of 65536 bytes and gives each one to the sink, which
// owns it from then on. The loop ends at an empty or short chunk, an error, or a cancel.
Common::Error PumpBackupRead(HANDLE handle, file_backup_stream* sink, BackupContext& context, bool process_security) {
  LPVOID read_context = nullptr;
  Common::Error outcome;
  bool previous_full = false;
  for (;;) {
    std::unique_ptr<raw_data> chunk = sink->create(65536);
    if (chunk == nullptr || chunk->data == nullptr) {
      outcome = MakeFileError(0x51C3A7E500000011, file_error::kNoMemory);
      break;
    }
    DWORD got = 0;
    if (!BackupRead(handle, chunk->data + chunk->offset, 65536, &got, FALSE, process_security, &read_context)) {
      DWORD last = GetLastError();
      // ERROR_NOT_SUPPORTED without bytes right after a full chunk counts as the end of the data.
      // On the first read it is an error, and when bytes came with it they are still used.
      if (last == ERROR_NOT_SUPPORTED && got == 0 && previous_full) break;
      if (last != 0 && !(last == ERROR_NOT_SUPPORTED && got != 0)) {
        outcome = context.wrap_error(0x51C3A7E500000012, MakeFunctionError(0x51C3A7E500000013, "BackupRead", 0, nullptr), 1);
        break;
      }
    }
    if (got == 0) break;
    if (context.cancelled_with_progress(got)) {
      outcome = RestoreCanceled(0x51C3A7E500000014);
      break;
    }
    // The sink goes by `size`, so it must hold the bytes really read, not the capacity asked for.
    chunk->size = got;
    sink->write(std::move(chunk));
    if (sink->error_pending()) {
      outcome = context.wrap_error(0x51C3A7E500000015, sink->error(), 1);
      break;
    }
    previous_full = got == 65536;
    if (!previous_full) break;
  }
  if (read_context != nullptr) {
    DWORD done = 0;
    // Releases the read context, which must happen on failure as well; an error found earlier is
    // kept over one from this call.
    if (!BackupRead(handle, nullptr, 0, &done, TRUE, FALSE, &read_context) && !outcome) {
      outcome = context.wrap_error(0x51C3A7E500000016, MakeFunctionError(0x51C3A7E500000017, "BackupRead", 0, nullptr), 1);
    }
  }
  return outcome;
}

// Compares the present target with the restore stream, at most twice: with security data, then
// without it. A target that cannot be opened or read counts as different.
bool ExistingFileMatches(i_file* stream, const std::u16string& path) {
  FileHandle existing;
  {
    RestorePathScope scope(path);
    existing.open(path.c_str(), GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                  FILE_SHARE_READ);
  }
  if (!existing.is_open()) return false;
  BackupContext context(nullptr, path.c_str(), true);
  BackupStreamsComparator comparator(stream);
  // PumpBackupRead wraps the sink's error, so kCanceled is looked for in the cause as well. A
  // difference stops the run in this way and must not count as a read failure.
  auto failed = [](const Common::Error& e) {
    if (!e || e.GetCode() == 0) return false;
    if (e.GetCode() == file_error::kCanceled) return false;
    Common::Error cause = e.GetCause();
    return !(cause && cause.GetCode() == file_error::kCanceled);
  };
  Common::Error run = PumpBackupRead(existing.get(), &comparator, context, true);
  if (failed(run)) return false;
  if (comparator.equal) return true;
  // After a second chunk the stream has moved beyond the kept bytes, so a restart could no longer
  // supply it from the start without a gap.
  if (comparator.chunks > 1) return false;
  // A difference in the first chunk may be the security: a restore stream
  // made without it is compared again with the target's stream without it.
  comparator.restart();
  run = PumpBackupRead(existing.get(), &comparator, context, false);
  if (failed(run)) return false;
  return comparator.equal;
}

}  // namespace

Common::Error RestoreFile(const std::u16string& path, const rstr_request& request) {
  // The privilege has to be on before the opens below: together with FILE_FLAG_BACKUP_SEMANTICS it
  // lets them pass the target's access checks.
  EnableRestorePrivilege();
  PrepareRawEncryption();
  const std::uint32_t flags = request.flags;
  {
    RestorePathScope scope(path);
    DWORD existing = GetFileAttributesW(path.c_str());
    // Opening a read-only file for writing, or recreating it, would be refused, so the attribute
    // is cleared first. For a directory a failure is ignored.
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_READONLY) &&
        !SetFileAttributesW(path.c_str(), existing & ~FILE_ATTRIBUTE_READONLY) &&
        !(existing & FILE_ATTRIBUTE_DIRECTORY)) {
      return MakeFunctionError(0x51C3A7E500000018, "SetFileAttributesW", file_error::kRestore,
                               FileErrorText(file_error::kRestore));
    }
  }
  file_backup_source* source = request.source;
  BackupContext context(request.callback, path.c_str(), false);
  // Streams before the attributes are skipped.
  std::uint32_t kind = 0;
  std::unique_ptr<i_file> stream;
  for (;;) {
    stream.reset(source->next_stream(&kind));
    if (stream == nullptr || source->error_pending()) {
      Common::Error error = source->TakeError();
      // A source that ends before giving attributes is no error: the restore succeeds without
      // touching the target's content.
      return error.GetCode() == file_error::kEnd ? Common::Error() : error;
    }
    if (kind == backup_kind::kAttributes) break;
  }
  std::uint8_t attribute_bytes[4];
  stream->read_exact(attribute_bytes, 4);
  if (stream->error_pending()) return stream->TakeError();
  if (!context.chunk_done(4)) return RestoreCanceled(0x51C3A7E500000019);
  stream.reset();
  const DWORD attributes = platform::GetLe32(attribute_bytes);
  const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // CreateFile cannot create directories, so these are made beforehand and then opened with
  // OPEN_EXISTING. A file is created or emptied by the open itself.
  DWORD disposition = CREATE_ALWAYS;
  if (directory) {
    RestorePathScope scope(path);
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return MakeFunctionError(0x51C3A7E50000001A, "CreateDirectoryW", file_error::kRestore,
                               FileErrorText(file_error::kRestore));
    }
    // A directory made inside an encrypted folder inherits encryption. If the backed-up one was
    // not encrypted, this is undone before content arrives; the call's result is not checked.
    DWORD now = GetFileAttributesW(path.c_str());
    if (!(attributes & FILE_ATTRIBUTE_ENCRYPTED) && now != INVALID_FILE_ATTRIBUTES &&
        (now & FILE_ATTRIBUTE_ENCRYPTED)) {
      DecryptFileW(path.c_str(), 0);
    }
    disposition = OPEN_EXISTING;
  }
  FileHandle target;
  bool process_security = !(flags & restore_flags::kNoSecurity);
  std::int64_t write_ms = 0, creation_ms = 0;
  // With this flag an open reaches a reparse point itself instead of following it to its
  // destination.
  const DWORD reparse_flag = (flags & restore_flags::kNoAttributes) ? 0 : FILE_FLAG_OPEN_REPARSE_POINT;
  Common::Error outcome;
  // Works through the streams in the source's order. A kind without a branch, or times under
  // kNoTimes, is passed over.
  for (;;) {
    stream.reset(source->next_stream(&kind));
    if (stream == nullptr) {
      if (source->error_pending() && source->error().GetCode() != file_error::kEnd) outcome = source->TakeError();
      break;
    }
    if (kind == backup_kind::kBackupData) {
      // The opens below share nothing (mode 0), so a handle left from an earlier stream would
      // block them.
      target.close();
      bool opened;
      {
        RestorePathScope scope(path);
        if (flags & restore_flags::kNoSecurity) {
          opened = target.open(path.c_str(), GENERIC_READ | GENERIC_WRITE, disposition,
                               FILE_FLAG_BACKUP_SEMANTICS | reparse_flag, 0);
          process_security = false;
        } else {
          opened = target.open(path.c_str(), kRestoreAccessWithSecurity, disposition,
                               FILE_FLAG_BACKUP_SEMANTICS | reparse_flag, 0);
          process_security = true;
          if (!opened) {
            opened = target.open(path.c_str(), GENERIC_READ | GENERIC_WRITE, disposition,
                                 FILE_FLAG_BACKUP_SEMANTICS | reparse_flag, 0);
            if (opened) {
              // Set before the question, so that a cancel also removes the file this open has just
              // created or emptied.
              target.delete_on_close = !directory;
              int answer = context.ask_security();
              if (answer == 0) {
                outcome = RestoreCanceled(0x51C3A7E50000001B);
                break;
              }
              // Answers other than 0 and 2 leave security on, and BackupWrite then tries to apply
              // it through the handle with fewer rights.
              if (answer == 2) process_security = false;
            }
          }
        }
      }
      if (!opened) {
        DWORD last = GetLastError();
        // A target that refuses writing may already hold this content. The comparison uses up the
        // stream, so a match goes straight on to the next one.
        if (ExistingFileMatches(stream.get(), path)) {
          SetLastError(last);
          stream.reset();
          continue;
        }
        outcome = context.wrap_error(0x51C3A7E50000001C, target.TakeError(), 1);
        break;
      }
      // Until the stream is written whole, the target is a half-written file
      // that goes when the restore stops.
      if (!directory) target.delete_on_close = true;
      outcome = SetFileCompression(target.get(), (attributes & FILE_ATTRIBUTE_COMPRESSED) != 0);
      if (outcome) break;
      outcome = RestoreBackupStream(path, target.get(), stream.get(), context, process_security);
      if (outcome) break;
      target.delete_on_close = false;
    } else if (kind == backup_kind::kEncryptedRaw) {
      // The transfer takes the path, not this handle, and a handle sharing nothing would keep
      // other opens out. The null writer goes with a source to read from: data flows into the
      // target.
      target.close();
      outcome = EncryptedRawTransfer(path, directory, nullptr, stream.get(), context);
      if (outcome) break;
    } else if (kind == backup_kind::kPlainData) {
      // A handle still open from an earlier stream is used again, which avoids a second
      // CREATE_ALWAYS that would empty the file.
      if (!target.is_open()) {
        RestorePathScope scope(path);
        if (!target.open(path.c_str(), GENERIC_READ | GENERIC_WRITE, disposition, reparse_flag, 0)) {
          outcome = context.wrap_error(0x51C3A7E50000001D, target.TakeError(), 1);
          break;
        }
      }
      target.delete_on_close = true;
      outcome = SetFileCompression(target.get(), (attributes & FILE_ATTRIBUTE_COMPRESSED) != 0);
      if (outcome) break;
      outcome = WriteStreamToFile(target.get(), stream.get(), context);
      if (outcome) break;
      target.delete_on_close = false;
    } else if (kind == backup_kind::kTimes && !(flags & restore_flags::kNoTimes)) {
      std::uint8_t times[16];
      stream->read_exact(times, 16);
      if (stream->error_pending()) {
        outcome = stream->TakeError();
        break;
      }
      if (!context.chunk_done(16)) {
        outcome = RestoreCanceled(0x51C3A7E50000001E);
        break;
      }
      // The write time comes first and the creation time second, each as 8 little-endian bytes in
      // milliseconds. They are only remembered here, because later writes would change the file's
      // times.
      write_ms = static_cast<std::int64_t>(platform::GetLe64(times));
      creation_ms = static_cast<std::int64_t>(platform::GetLe64(times + 8));
    }
    // Frees this stream before the next is requested; reset(next_stream()) alone would destroy it
    // only after that call.
    stream.reset();
  }
  stream.reset();
  if (outcome) return outcome;  // target's destructor deletes a half-written file
  if (!(flags & restore_flags::kNoAttributes)) {
    RestorePathScope scope(path);
    // SetFileAttributesW cannot set these four: they are states of the stored file, made by other
    // means such as the compression call above. A failure matters for files but not for
    // directories.
    if (!SetFileAttributesW(path.c_str(), attributes & ~(FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_ENCRYPTED |
                                                          FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_REPARSE_POINT)) &&
        !directory) {
      return MakeFunctionError(0x51C3A7E50000001F, "SetFileAttributesW", file_error::kAccessDenied,
                               FileErrorText(file_error::kAccessDenied));
    }
  }
  // Zero stands for a time that was not supplied. If only one is zero, the null passed to
  // SetFileTime below leaves that time as it is.
  if (write_ms == 0 && creation_ms == 0) return Common::Error();
  FILETIME creation = FileZ::MillisecondsToFileTime(creation_ms);
  FILETIME write = FileZ::MillisecondsToFileTime(write_ms);
  bool open = target.is_open();
  if (!open) {
    RestorePathScope scope(path);
    // Needed when no handle is left, for example after a raw encrypted transfer.
    // FILE_WRITE_ATTRIBUTES is enough for setting times and is granted even on a file just made
    // read-only.
    open = target.open(path.c_str(), FILE_WRITE_ATTRIBUTES, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, 0);
  }
  if (open) {
    if (!SetFileTime(target.get(), creation_ms != 0 ? &creation : nullptr, nullptr, write_ms != 0 ? &write : nullptr)) {
      return context.wrap_error(0x51C3A7E500000020, MakeFunctionError(0x51C3A7E500000021, "SetFileTime", 0, nullptr), 1);
    }
    return Common::Error();
  }
  // The target could not be opened for setting times. The restore still succeeds if a read shows
  // that they already match; for a directory a mismatch is accepted too.
  DWORD last = GetLastError();
  FileHandle reader;
  {
    RestorePathScope scope(path);
    reader.open(path.c_str(), GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                FILE_SHARE_READ);
  }
  Common::Error result;
  if (!reader.is_open()) {
    result = context.wrap_error(0x51C3A7E500000022, reader.TakeError(), 1);
  } else {
    FILETIME c{}, a{}, w{};
    // Compared in milliseconds, the unit of the stored values; finer parts of a FILETIME could not
    // match.
    bool same = GetFileTime(reader.get(), &c, &a, &w) && FileTimeToMilliseconds(c) == creation_ms &&
                FileTimeToMilliseconds(w) == write_ms;
    if (!same && !directory) {
      result = context.wrap_error(0x51C3A7E500000023, MakeFunctionError(0x51C3A7E500000024, "GetFileTime", 0, nullptr), 1);
    }
  }
  // Puts back the error of the failed open, which the calls on `reader` may have overwritten.
  SetLastError(last);
  return result;
}
