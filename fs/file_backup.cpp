// File backup: chunk streams of attributes, the Windows backup stream, encrypted content and times, with resumable retries.
#include "fs/file_backup.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/text_properties_error.h"
#include "foundation/token_security.h"
#include "fs/file_handle.h"
#include "fs/file_time.h"
#include "fs/function_error.h"
#include "fs/network_token.h"
#include "fs/winnt_dir_requests.h"
#include "platform/base/le.h"
#include "platform/win32/modules/win32.h"

// --- chunks, the error record, the context ----------------------------------

std::unique_ptr<raw_data> file_backup_raw_data_factory::create(std::uint32_t size) {
  // A failed allocation still gives a chunk, with null data and size 0, so callers test `data` as
  // well as the pointer.
  auto chunk = std::make_unique<ClearRawData>(size);
  chunk->size = chunk->data != nullptr ? size : 0;
  chunk->offset = 0;
  return chunk;
}

// Copies `count` bytes into a new chunk from the factory, which may be the sink itself. Null means
// no memory. With `count` 0 a chunk without data is accepted and nothing is copied, so `bytes` may
// then be null.
std::unique_ptr<raw_data> MakeRawData(file_backup_raw_data_factory& factory, const void* bytes, std::uint32_t count) {
  std::unique_ptr<raw_data> chunk = factory.create(count);
  if (chunk == nullptr || (chunk->data == nullptr && count != 0)) return nullptr;
  if (count != 0) std::memcpy(chunk->data + chunk->offset, bytes, count);
  return chunk;
}

namespace {

// The node keeps the 64-bit hints directly after its header and the path text after them.
// CreateBackupErrorNode writes this layout and BackupHints reads by the same offset.
constexpr std::size_t kHintsAt = Common::kErrorNodeHeaderSize;
constexpr std::size_t kBackupTextAt = kHintsAt + sizeof(std::uint64_t);

const char16_t* BackupPath(const Common::ErrorNode* node, const char* name) {
  if (std::strcmp(name, "Path") != 0) return nullptr;
  return static_cast<const char16_t*>(node->Resolve(node->text));
}

std::uint64_t BackupHints(const Common::ErrorNode* node, const char* name) {
  return std::strcmp(name, "Hints") == 0 ? *node->InlineAt<std::uint64_t>(kHintsAt) : 0;
}

const Common::ErrorKind kBackupErrorKind = {
    Common::FreeErrorNodeMemory, Common::CloneErrorNodeBytes, Common::DescribeNoText, BackupHints,
    Common::NoErrorAnsiText, BackupPath, [](const Common::ErrorNode*) { return "Path,Hints,$module"; }};

Common::Error Canceled(Common::LineTag tag) { return MakeFileError(tag, file_error::kCanceled); }

Common::Error WithCause(Common::LineTag tag, std::uint32_t code, const Common::Error& cause) {
  Common::Error error = MakeFileError(tag, code);
  if (cause) error.SetCause(cause);
  return error;
}

// The prefixes compared are ASCII, where a case-insensitive comparison of the
// system locale is the ASCII one.
bool StartsWithNoCaseN(const std::u16string& text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (upper(text[i]) != upper(prefix[i])) return false;
  }
  return true;
}

// What a raw-form callback answers to stop the transfer (E_FAIL).
constexpr DWORD kRawCallbackFailed = 0x80004005;

bool IsUncLong(const std::u16string& path) { return path.compare(0, 8, u"\\\\?\\UNC\\") == 0; }

class BackupPathScope {
 public:
  explicit BackupPathScope(const std::u16string& path) : network_(IsUncLong(path)) {}

 private:
  network_token_scope network_;
  Common::Wow64FsRedirectionScope wow64_;
};

// This flag and the next are set only after success, so a failed attempt is made again by the next
// caller that asks.
bool g_backup_privilege = false;
bool g_restore_privilege = false;
bool g_raw_encryption_ready = false;

Common::Error EnableProcessPrivilege(const char* name) {
  const char16_t* text = FileErrorText(file_error::kAccessDenied);
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    return MakeFunctionError(0x51C3A7E400000001, "OpenProcessToken", file_error::kAccessDenied, text);
  }
  Common::Error error;
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  // Errors are built before CloseHandle, which might replace the last-error value they describe.
  if (!LookupPrivilegeValueA(nullptr, name, &privileges.Privileges[0].Luid)) {
    error = MakeFunctionError(0x51C3A7E400000002, "LookupPrivilegeValue", file_error::kAccessDenied, text);
  } else if (!AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr)) {
    error = MakeFunctionError(0x51C3A7E400000003, "AdjustTokenPrivileges", file_error::kAccessDenied, text);
  }
  CloseHandle(token);
  return error;
}

}  // namespace

void EnableBackupPrivilege() {
  // A refusal is dropped: the work goes on without the privilege, and an open that needed it
  // reports its own failure.
  if (!g_backup_privilege && !EnableProcessPrivilege("SeBackupPrivilege")) g_backup_privilege = true;
}

void EnableRestorePrivilege() {
  if (!g_restore_privilege && !EnableProcessPrivilege("SeRestorePrivilege")) g_restore_privilege = true;
}

void PrepareRawEncryption() {
  if (g_raw_encryption_ready) return;
  // Set before the attempt, so the trial open happens once per process whether or not it succeeds.
  g_raw_encryption_ready = true;
  PVOID context = nullptr;
  if (OpenEncryptedFileRawW(u"", 0, &context) == ERROR_SUCCESS) CloseEncryptedFileRaw(context);
}

Common::ErrorNode* CreateBackupErrorNode(Common::LineTag tag, std::uint32_t code, const char16_t* path,
                                         std::uint64_t hints) {
  // Code 0 means no error and gives no node. If the allocation fails, the out-of-memory node is
  // returned instead of null, so a failure is not mistaken for success.
  if (code == 0) return nullptr;
  std::size_t inline_bytes = sizeof(std::uint64_t) + Common::ErrorInlineTextBytes(path);
  Common::ErrorNode* node = Common::AllocateErrorNode(&kBackupErrorKind, tag, code, inline_bytes);
  if (node == nullptr) return Common::ErrorNode::OutOfMemory();
  *node->InlineAt<std::uint64_t>(kHintsAt) = hints;
  std::size_t offset = kBackupTextAt;
  node->text = node->PlaceText(&offset, path);
  return node;
}

// Answers whether to go on. Cancellation is asked before the bytes are added, so a cancelled chunk
// is neither counted nor shown. Without a callback the answer is true and nothing is counted.
bool BackupContext::chunk_done(std::uint64_t bytes) {
  if (callback == nullptr) return true;
  if (callback->is_cancelled()) return false;
  total += bytes;
  callback->progress(total);
  return true;
}

// Shows half of the bytes now and counts the other half silently, to appear with the next report.
// With a callback, 4096 bytes on a total of 0 show as 2048 and leave the total at 4096.
bool BackupContext::chunk_done_half(std::uint64_t bytes) {
  std::uint64_t half = bytes / 2;
  bool go_on = chunk_done(half);
  total += bytes - half;
  return go_on;
}

// Puts the low-level failure under a backup or restore error that carries the path, so the outer
// error names the file while the original one stays attached as its cause.
Common::Error BackupContext::wrap_error(Common::LineTag tag, const Common::Error& cause, std::uint64_t hints) const {
  Common::Error error(
      CreateBackupErrorNode(tag, is_backup ? file_error::kBackup : file_error::kRestore, path, hints));
  if (cause) error.SetCause(cause);
  return error;
}

// Without a callback the answer is 0, the value AskRetry takes as a cancel.
int BackupContext::ask_security() const {
  if (callback == nullptr) return 0;
  Common::Error question(0x51C3A7E400000004, file_error::kSecurityOpenForWrite,
                         u"Security error occurred while opening the file for writing.");
  return callback->ask(question, path);
}

bool BackupContext::cancelled_with_progress(std::uint64_t bytes) {
  if (callback == nullptr) return false;
  if (callback->is_cancelled()) return true;
  total += bytes;
  callback->progress(total);
  return false;
}

// Returns true only for answer 1, which asks for another attempt. Answer 0 replaces the error with
// a cancellation that has the old one as its cause; other answers, or no callback, leave the error
// as it was for the caller to return.
bool AskRetry(file_backup_callback* callback, Common::Error& error, const char16_t* path) {
  if (!error || error.GetCode() == 0 || callback == nullptr) return false;
  int answer = callback->ask(error, path);
  if (answer == 1) return true;
  if (answer == 0) error = WithCause(0x51C3A7E400000005, file_error::kCanceled, error);
  return false;
}

// --- the backup-stream reader ------------------------------------------------

namespace {

// Presents BackupRead as a forward-only file. It borrows the handle but owns the read context that
// BackupRead creates, so it must be destroyed while the handle is still open; run() ensures this
// by keeping it in an inner block that ends before the close.
class NTBackupStream : public ri_file {
 public:
  NTBackupStream(HANDLE handle, bool process_security, BackupContext& context)
      : handle_(handle), process_security_(process_security), context_(context) {}
  ~NTBackupStream() override {
    // The context stays null until a read has created one. A call with the abort argument TRUE
    // reads nothing and only frees it.
    if (read_context_ != nullptr) {
      DWORD ignored = 0;
      BackupRead(handle_, nullptr, 0, &ignored, TRUE, FALSE, &read_context_);
    }
  }

  void read(void* buffer, std::uint32_t length, std::uint32_t* count) override {
    DWORD got = 0;
    BOOL ok = BackupRead(handle_, static_cast<BYTE*>(buffer), length, &got, FALSE, process_security_, &read_context_);
    if (!ok) {
      DWORD last = GetLastError();
      // Not every failed call is an error: a last-error value of 0 is passed over, and so is
      // ERROR_NOT_SUPPORTED once a context exists or bytes have arrived. The caller then sees just
      // the count, which may be 0 and so end the copy.
      bool ignored = last == 0 || (last == ERROR_NOT_SUPPORTED && (read_context_ != nullptr || got != 0));
      if (!ignored) {
        set_error(context_.wrap_error(0x51C3A7E400000006, MakeFunctionError(0x51C3A7E400000007, "BackupRead", 0, nullptr),
                                      1));
      }
    }
    *count = got;
    total_ += got;
  }
  // Moves forward by `delta` and returns the new total. The total grows by the distance BackupSeek
  // reports and not by the one requested, which is how SkipExactly detects a short move.
  std::uint64_t tell(std::int64_t delta) override {
    DWORD low = 0, high = 0;
    auto amount = static_cast<std::uint64_t>(delta);
    if (!BackupSeek(handle_, static_cast<DWORD>(amount), static_cast<DWORD>(amount >> 32), &low, &high,
                    &read_context_)) {
      set_error(context_.wrap_error(0x51C3A7E400000008, MakeFunctionError(0x51C3A7E400000009, "BackupSeek", 0, nullptr),
                                    1));
    }
    total_ += (static_cast<std::uint64_t>(high) << 32) | low;
    return total_;
  }
  std::uint64_t seek(std::int64_t) override {
    set_error(MakeFileError(0x51C3A7E40000000A, file_error::kNotSupported));
    return total_;
  }
  std::uint64_t seek_end(std::int64_t) override {
    set_error(MakeFileError(0x51C3A7E40000000B, file_error::kNotSupported));
    return total_;
  }
  void rewind() override { set_error(MakeFileError(0x51C3A7E40000000C, file_error::kNotSupported)); }
  std::uint64_t size() override {
    set_error(MakeFileError(0x51C3A7E40000000D, file_error::kNotSupported));
    return 0;
  }
  std::uint64_t total() const { return total_; }

 private:
  HANDLE handle_;
  BOOL process_security_;
  BackupContext& context_;
  LPVOID read_context_ = nullptr;
  std::uint64_t total_ = 0;
};

Common::Error ReadStepFailed(Common::LineTag tag, const Common::Error& cause) {
  return WithCause(tag, file_error::kRead, cause);
}

// Skips `count` bytes of the stream's current data (false: it moved by
// another amount).
bool SkipExactly(NTBackupStream& stream, std::uint64_t count) {
  if (count == 0) return true;
  std::uint64_t before = stream.total();
  std::uint64_t after = stream.tell(static_cast<std::int64_t>(count));
  return !stream.error_pending() && after - before == count;
}

// `delivered` follows the bytes of the backup stream that reached the sink
// (or were sent in an earlier attempt): a retry resumes there.
Common::Error SendBackupStreamData(file_backup_stream* sink, NTBackupStream& stream, const std::uint8_t* header,
                                   std::uint64_t& position, std::uint64_t resume, BackupContext& context,
                                   std::uint64_t& delivered) {
  // The 20-byte stream header has the id at 0, the data size at 8 and the name length in bytes at
  // 16. The name follows the header and the data follows the name.
  const DWORD id = platform::GetLe32(header);
  const std::uint64_t size = platform::GetLe64(header + 8);
  const std::uint32_t name_size = platform::GetLe32(header + 16);
  // `position` already includes this header. If `resume` is at or past it, an earlier attempt sent
  // the header, and a second copy would corrupt the stream in the sink.
  if (resume < position) {
    std::unique_ptr<raw_data> chunk = MakeRawData(*sink, header, 20);
    if (chunk == nullptr || sink->error_pending()) {
      return WithCause(0x51C3A7E40000000E, file_error::kNoMemory, sink->error());
    }
    sink->write(std::move(chunk));
    if (sink->error_pending()) return WithCause(0x51C3A7E40000000F, file_error::kWrite, sink->error());
    delivered = position;
    if (!context.chunk_done(20)) return Canceled(0x51C3A7E400000010);
  }
  std::uint64_t remaining = size + name_size;
  while (remaining != 0) {
    if (position < resume) {
      // Bytes an earlier attempt delivered: the name is read again (headers
      // and names cannot be skipped), the data skipped.
      std::uint64_t name = std::min<std::uint64_t>(name_size + (id == 9 ? 8 : 0), remaining);
      // Done only on the first pass, while nothing after the header has been consumed. For id 9
      // the first 8 data bytes are read along with the name.
      if (name != 0 && remaining == size + name_size) {
        std::vector<std::uint8_t> drop(static_cast<std::size_t>(name));
        stream.read_exact(drop.data(), static_cast<std::uint32_t>(name));
        if (stream.error_pending()) return ReadStepFailed(0x51C3A7E400000011, stream.error());
        position += name;
        remaining -= name;
      }
      // With `resume` 65556 and a nameless stream of 100000 bytes at position 20, 65536 bytes are
      // skipped here and the next pass sends the remaining 34464.
      std::uint64_t skip = std::min(resume > position ? resume - position : 0, remaining);
      if (!SkipExactly(stream, skip)) return WithCause(0x51C3A7E400000012, file_error::kSeek, stream.error());
      position += skip;
      remaining -= skip;
      // Capped at `resume`, because bytes dropped beyond it have not been sent.
      delivered = std::max(delivered, std::min(position, resume));
      continue;
    }
    std::uint32_t count = static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, 65536));
    std::unique_ptr<raw_data> chunk = sink->create(65536);
    if (chunk == nullptr || chunk->data == nullptr) return MakeFileError(0x51C3A7E400000013, file_error::kNoMemory);
    stream.read_exact(chunk->data + chunk->offset, count);
    if (stream.error_pending()) return ReadStepFailed(0x51C3A7E400000014, stream.error());
    chunk->size = count;
    sink->write(std::move(chunk));
    if (sink->error_pending()) return WithCause(0x51C3A7E400000015, file_error::kWrite, sink->error());
    position += count;
    remaining -= count;
    // Moved only after the sink took the chunk, and before the cancel check, so that a cancelled
    // attempt still counts it.
    delivered = position;
    if (!context.chunk_done(count)) return Canceled(0x51C3A7E400000016);
  }
  return Common::Error();
}

Common::Error CopyBackupStreams(file_backup_stream* writer, NTBackupStream& stream, std::uint32_t flags,
                                BackupContext& context, std::uint64_t resume, std::uint64_t& delivered) {
  // The flags pick a sink for each kind of stream; null means that the kind is read and thrown
  // away. Ids 1 and 9 count as data, the rest as other.
  file_backup_stream* data_sink = (flags & backup_flags::kNoDataStreams) ? nullptr : writer;
  file_backup_stream* other_sink = (flags & backup_flags::kDataOnly) ? nullptr : writer;
  std::uint64_t position = 0;
  for (;;) {
    std::uint8_t header[20];
    std::uint32_t count = 0;
    // A plain read and not read_exact, because getting 0 bytes here is the normal end. From 1 to
    // 19 bytes is a cut-off header.
    stream.read(header, sizeof header, &count);
    if (stream.error_pending()) return ReadStepFailed(0x51C3A7E400000017, stream.error());
    if (count == 0) return Common::Error();
    if (count != sizeof header) {
      return ReadStepFailed(0x51C3A7E400000018, MakeFileError(0x51C3A7E400000019, file_error::kCorrupted));
    }
    // Streams that are not sent are counted too, so that a position means the same place in a
    // later attempt.
    position += 20;
    const DWORD id = platform::GetLe32(header);
    file_backup_stream* sink = (id == 1 || id == 9) ? data_sink : other_sink;
    if (sink != nullptr) {
      Common::Error error = SendBackupStreamData(sink, stream, header, position, resume, context, delivered);
      if (error) return error.GetCode() == file_error::kCanceled ? error : ReadStepFailed(0x51C3A7E40000001A, error);
      continue;
    }
    // A stream no sink takes is consumed whole, so the next header is read
    // at its start.
    std::uint64_t size = platform::GetLe64(header + 8);
    std::uint64_t name = platform::GetLe32(header + 16);
    std::vector<std::uint8_t> drop(static_cast<std::size_t>(name));
    if (name != 0) stream.read_exact(drop.data(), static_cast<std::uint32_t>(name));
    if (stream.error_pending()) return ReadStepFailed(0x51C3A7E40000001B, stream.error());
    position += name;
    if (!SkipExactly(stream, size)) {
      return ReadStepFailed(0x51C3A7E40000001C, WithCause(0x51C3A7E40000001D, file_error::kSeek, stream.error()));
    }
    position += size;
    // A dropped stream counts as delivered, since a retry has nothing to send from it.
    if (position > delivered) delivered = position;
  }
}

// --- the encrypted form --------------------------------------------------------

struct RawCallbackState {
  file_backup_stream* writer = nullptr;
  i_file* source = nullptr;
  BackupContext* context = nullptr;
  // Both callbacks stop the transfer with the same code, so this flag is what tells a cancellation
  // from a failure.
  bool cancelled = false;
};

DWORD WINAPI ReadRawCallback(BYTE* data, PVOID state, ULONG length) {
  auto* s = static_cast<RawCallbackState*>(state);
  std::unique_ptr<raw_data> chunk = MakeRawData(*s->writer, data, length);
  if (chunk == nullptr) return kRawCallbackFailed;
  s->writer->write(std::move(chunk));
  if (s->context->callback != nullptr) {
    if (s->context->callback->is_cancelled()) {
      s->cancelled = true;
      return kRawCallbackFailed;
    }
    s->context->total += length;
    s->context->callback->progress(s->context->total);
  }
  return s->writer->error_pending() ? kRawCallbackFailed : 0;
}

DWORD WINAPI WriteRawCallback(BYTE* data, PVOID state, ULONG* length) {
  auto* s = static_cast<RawCallbackState*>(state);
  std::uint32_t count = 0;
  s->source->read(data, *length, &count);
  // kEnd is no failure: what was read before the end still counts, and a length of 0 tells the
  // system that the import is complete.
  if (s->source->error_pending() && s->source->error().GetCode() != file_error::kEnd) {
    return kRawCallbackFailed;
  }
  *length = count;
  if (!s->context->chunk_done_half(count)) {
    s->cancelled = true;
    return kRawCallbackFailed;
  }
  return 0;
}

}  // namespace

// Shared with the restore.
Common::Error EncryptedRawTransfer(const std::u16string& path, bool is_directory, file_backup_stream* writer,
                                   i_file* source, BackupContext& context) {
  const bool importing = source != nullptr;
  ULONG flags = (importing ? CREATE_FOR_IMPORT : 0) | (is_directory ? CREATE_FOR_DIR : 0);
  PVOID raw = nullptr;
  DWORD result;
  {
    BackupPathScope scope(path);
    result = OpenEncryptedFileRawW(path.c_str(), flags, &raw);
  }
  if (result != ERROR_SUCCESS) {
    // The raw calls return their error code; it is stored as the last error for the error built
    // next, here and after the transfer.
    SetLastError(result);
    Common::Error open = MakeFunctionPathError(0x51C3A7E40000001E, "OpenEncryptedFileRawW", path.c_str(),
                                               file_error::kOpen, FileErrorText(file_error::kOpen));
    return context.wrap_error(0x51C3A7E40000001F, open, 3);
  }
  RawCallbackState state{writer, source, &context, false};
  result = importing ? WriteEncryptedFileRaw(WriteRawCallback, &state, raw)
                     : ReadEncryptedFileRaw(ReadRawCallback, &state, raw);
  CloseEncryptedFileRaw(raw);
  if (result == ERROR_SUCCESS) {
    if (importing && !context.chunk_done(0)) return Canceled(0x51C3A7E400000020);
    return Common::Error();
  }
  // Causes are tried from the most telling down: the stream's own error, which made the callback
  // stop the transfer, then a cancellation, and only then the code the system returned.
  file_object* side = importing ? static_cast<file_object*>(source) : static_cast<file_object*>(writer);
  if (side->error_pending() && side->error().GetCode() != file_error::kEnd) {
    return context.wrap_error(0x51C3A7E400000021, side->error(), 3);
  }
  if (state.cancelled) return Canceled(0x51C3A7E400000022);
  SetLastError(result);
  Common::Error call = MakeFunctionError(0x51C3A7E400000023, importing ? "WriteEncryptedFileRaw" : "ReadEncryptedFileRaw",
                                         0, nullptr);
  return context.wrap_error(0x51C3A7E400000024, call, 3);
}

namespace {

// Copies the file from its current position in chunks of up to 4096 bytes. It keeps no resume
// point, so run() treats a failure here as fatal.
Common::Error ReadFileToStream(HANDLE handle, file_backup_stream* writer, BackupContext& context) {
  for (;;) {
    if (context.callback != nullptr) {
      if (context.callback->is_cancelled()) return Canceled(0x51C3A7E400000025);
      context.callback->progress(context.total);
    }
    std::unique_ptr<raw_data> chunk = writer->create(4096);
    if (chunk == nullptr || chunk->data == nullptr) return MakeFileError(0x51C3A7E400000026, file_error::kNoMemory);
    DWORD got = 0;
    if (!ReadFile(handle, chunk->data + chunk->offset, 4096, &got, nullptr)) {
      return context.wrap_error(0x51C3A7E400000027, MakeFunctionError(0x51C3A7E400000028, "ReadFile", 0, nullptr), 1);
    }
    if (got == 0) return context.chunk_done(0) ? Common::Error() : Canceled(0x51C3A7E400000029);
    chunk->size = got;
    if (!context.chunk_done_half(got)) return Canceled(0x51C3A7E40000002A);
    writer->write(std::move(chunk));
    if (writer->error_pending()) return context.wrap_error(0x51C3A7E40000002B, writer->error(), 1);
  }
}

// One object serves all attempts on a path. run() makes one attempt and records in the members
// what has reached the sink, so the next call repeats the checks and opens but continues the
// output where it stopped.
class RepeatingBackuper : public file_object {
 public:
  RepeatingBackuper(const std::u16string& path, BackupContext& context, const bkup_request& request)
      : path_(path), context_(context), request_(request) {}

  void run();
  // Read together with a pending error: true makes BackupFile return that error without asking
  // about another attempt.
  bool fatal = false;

 private:
  void fail(Common::Error error, bool is_fatal) {
    set_error(std::move(error));
    fatal = is_fatal;
  }
  bool send_attributes();
  bool check_unchanged(DWORD attributes, const FILETIME& write, const FILETIME& creation);
  Common::Error backup_encrypted_content(DWORD attributes);
  Common::Error write_times(const FILETIME& write, const FILETIME& creation);

  const std::u16string& path_;
  BackupContext& context_;
  const bkup_request& request_;
  // Stays open between attempts, so a retry continues the same sink stream.
  std::unique_ptr<file_backup_stream> writer_;
  DWORD attributes_ = 0xFFFFFFFF;
  std::uint64_t write_time_ = 0;
  std::uint64_t creation_time_ = 0;
  bool times_recorded_ = false;
  // Offset in the backup stream, headers and names included, up to which nothing needs to be sent
  // again.
  std::uint64_t resume_ = 0;
  bool content_done_ = false;
  bool stream_done_ = false;
  bool attributes_done_ = false;
  DWORD noted_attributes_ = 0;
};

std::uint64_t Ticks(const FILETIME& t) { return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// Sends the attributes as 4 little-endian bytes in a stream of their own. Every failure is fatal,
// because this stream is not resumed; success is recorded so that a retry does not send a second
// one.
bool RepeatingBackuper::send_attributes() {
  std::unique_ptr<file_backup_stream> stream(request_.sink->open_stream(backup_kind::kAttributes));
  if (request_.sink->error_pending()) {
    fail(request_.sink->TakeError(), true);
    return false;
  }
  if (stream == nullptr) {
    fail(MakeFileError(0x51C3A7E40000002C, file_error::kNoMemory), true);
    return false;
  }
  std::uint8_t bytes[4];
  platform::SetLe32(bytes, noted_attributes_);
  std::unique_ptr<raw_data> chunk = MakeRawData(*stream, bytes, 4);
  if (chunk == nullptr) {
    fail(MakeFileError(0x51C3A7E40000002D, file_error::kNoMemory), true);
    return false;
  }
  stream->write(std::move(chunk));
  if (stream->error_pending()) {
    fail(stream->TakeError(), true);
    return false;
  }
  if (!context_.chunk_done(4)) {
    fail(Canceled(0x51C3A7E40000002E), true);
    return false;
  }
  attributes_done_ = true;
  return true;
}

bool RepeatingBackuper::check_unchanged(DWORD attributes, const FILETIME& write, const FILETIME& creation) {
  // The first attempt sets the reference values. A later attempt must find the same ones: bytes
  // already sent came from the old state, and going on from a changed file would join two versions
  // in one backup.
  if (!times_recorded_) {
    if (attributes_ == 0xFFFFFFFF) attributes_ = attributes;
    if (write_time_ == 0) write_time_ = Ticks(write);
    if (creation_time_ == 0) creation_time_ = Ticks(creation);
    times_recorded_ = true;
    return true;
  }
  if (attributes_ != attributes || write_time_ != Ticks(write) || creation_time_ != Ticks(creation)) {
    fail(Common::Error(0x51C3A7E40000002F, file_error::kFileChanged, u"The file has changed."), true);
    return false;
  }
  return true;
}

Common::Error RepeatingBackuper::backup_encrypted_content(DWORD attributes) {
  const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool encrypted = (attributes & FILE_ATTRIBUTE_ENCRYPTED) != 0;
  // Called when run() has read nothing through a handle. An unencrypted entry has nothing to add
  // here, nor has a directory whose decryption is asked for. A file to be decrypted is read with
  // ReadFile; other encrypted entries go out in raw form.
  if ((request_.flags & backup_flags::kDecrypt) || !encrypted) {
    if (!encrypted || directory) return Common::Error();
    FileHandle handle;
    {
      BackupPathScope scope(path_);
      // Opened without FILE_FLAG_BACKUP_SEMANTICS, unlike in run(): this branch is for files whose
      // open was denied there.
      handle.open(path_.c_str(), GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                  FILE_SHARE_READ | FILE_SHARE_WRITE);
    }
    if (!handle.is_open()) return handle.TakeError();
    std::unique_ptr<file_backup_stream> stream(request_.sink->open_stream(backup_kind::kPlainData));
    if (request_.sink->error_pending() || stream == nullptr) {
      return request_.sink->error_pending() ? request_.sink->TakeError()
                                            : MakeFileError(0x51C3A7E400000030, file_error::kNoMemory);
    }
    return ReadFileToStream(handle.get(), stream.get(), context_);
  }
  std::unique_ptr<file_backup_stream> stream(request_.sink->open_stream(backup_kind::kEncryptedRaw));
  if (request_.sink->error_pending() || stream == nullptr) {
    return request_.sink->error_pending() ? request_.sink->TakeError()
                                          : MakeFileError(0x51C3A7E400000031, file_error::kNoMemory);
  }
  return EncryptedRawTransfer(path_, directory, stream.get(), nullptr, context_);
}

Common::Error RepeatingBackuper::write_times(const FILETIME& write, const FILETIME& creation) {
  std::unique_ptr<file_backup_stream> stream(request_.sink->open_stream(backup_kind::kTimes));
  if (request_.sink->error_pending()) return request_.sink->TakeError();
  if (stream == nullptr) return MakeFileError(0x51C3A7E400000032, file_error::kNoMemory);
  std::uint8_t bytes[16];
  // Last write at 0 and creation at 8, both in milliseconds and little-endian.
  platform::SetLe64(bytes, static_cast<std::uint64_t>(FileTimeToMilliseconds(write)));
  platform::SetLe64(bytes + 8, static_cast<std::uint64_t>(FileTimeToMilliseconds(creation)));
  std::unique_ptr<raw_data> chunk = MakeRawData(*stream, bytes, 16);
  if (chunk == nullptr) return MakeFileError(0x51C3A7E400000033, file_error::kNoMemory);
  stream->write(std::move(chunk));
  if (stream->error_pending()) return stream->TakeError();
  if (!context_.chunk_done(16)) return Canceled(0x51C3A7E400000034);
  return Common::Error();
}

void RepeatingBackuper::run() {
  if (error_pending()) return;
  const std::uint32_t flags = request_.flags;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  BOOL found;
  {
    BackupPathScope scope(path_);
    found = GetFileAttributesExW(path_.c_str(), GetFileExInfoStandard, &data);
  }
  if (!found) {
    fail(MakeFunctionPathError(0x51C3A7E400000035, "GetFileAttributesExW", path_.c_str(), file_error::kRead,
                               FileErrorText(file_error::kRead)),
         false);
    return;
  }
  noted_attributes_ = data.dwFileAttributes;
  const bool directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool encrypted = (data.dwFileAttributes & FILE_ATTRIBUTE_ENCRYPTED) != 0;
  // A data-only backup of a directory is complete with nothing sent.
  if ((flags & backup_flags::kDataOnly) && directory) return;

  FileHandle handle;
  // An encrypted entry that stays encrypted gets no handle here; its content is exported later
  // through the raw calls.
  if (!encrypted || (flags & backup_flags::kDecrypt)) {
    // Backup semantics are what let Windows open a directory. Without FILE_FLAG_OPEN_REPARSE_POINT
    // a link is opened as its target.
    DWORD open_flags = FILE_FLAG_BACKUP_SEMANTICS | ((flags & backup_flags::kFollowLinks) ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    {
      BackupPathScope scope(path_);
      handle.open(path_.c_str(), GENERIC_READ, OPEN_EXISTING, open_flags, FILE_SHARE_READ | FILE_SHARE_WRITE);
    }
    if (handle.is_open() && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      std::vector<std::uint8_t> buffer(16384);
      DWORD got = 0;
      if (!DeviceIoControl(handle.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(), 16384, &got, nullptr)) {
        fail(MakeFunctionError(0x51C3A7E400000036, "FSCTL_GET_REPARSE_POINT", file_error::kRead,
                               FileErrorText(file_error::kRead)),
             false);
        return;
      }
      // The tag is the first 4 bytes of the reparse data. For this one the file is reopened
      // without FILE_FLAG_OPEN_REPARSE_POINT, so that its content is read and not the reparse
      // point itself.
      if (got >= 4 && platform::GetLe32(buffer.data()) == 0x80000013) {
        BackupPathScope scope(path_);
        handle.open(path_.c_str(), GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                    FILE_SHARE_READ | FILE_SHARE_WRITE);
      }
    }
    if (!handle.is_open()) {
      Common::Error error = handle.TakeError();
      // One failure is let through: access denied on an encrypted entry that is to be decrypted.
      // The handle then stays closed and backup_encrypted_content makes its own attempt below.
      if (!(encrypted && (flags & backup_flags::kDecrypt) && error.Find(file_error::kAccessDenied))) {
        fail(std::move(error), false);
        return;
      }
    } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && (flags & backup_flags::kFollowLinks)) {
      BY_HANDLE_FILE_INFORMATION info{};
      if (!GetFileInformationByHandle(handle.get(), &info)) {
        fail(MakeFunctionPathError(0x51C3A7E400000037, "GetFileInformationByHandle", path_.c_str(), file_error::kRead,
                                   FileErrorText(file_error::kRead)),
             false);
        return;
      }
      noted_attributes_ = info.dwFileAttributes & ~(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    }
  }
  if (!attributes_done_ && !send_attributes()) return;
  if (!check_unchanged(data.dwFileAttributes, data.ftLastWriteTime, data.ftCreationTime)) return;

  bool read_through_handle = false;
  if (handle.is_open()) {
    if (!stream_done_) {
      if (writer_ == nullptr) {
        writer_.reset(request_.sink->open_stream(backup_kind::kBackupData));
        if (request_.sink->error_pending() || writer_ == nullptr) {
          fail(request_.sink->error_pending() ? request_.sink->TakeError()
                                              : MakeFileError(0x51C3A7E400000038, file_error::kNoMemory),
               true);
          writer_.reset();
          return;
        }
      }
      NTBackupStream stream(handle.get(), !(flags & backup_flags::kNoSecurity), context_);
      // Starts at 0 in each attempt, so a retry that fails early reports less than the attempt
      // before it, and `resume_` keeps the larger value. After 65556 bytes, an attempt that fails
      // on its first header leaves `resume_` at 65556.
      std::uint64_t delivered = 0;
      Common::Error error = CopyBackupStreams(writer_.get(), stream, flags & 12, context_, resume_, delivered);
      if (error) {
        // Bytes read but not handed to the sink are read again: counting
        // them as sent would lose them from the stream.
        resume_ = std::max(resume_, delivered);
        fail(std::move(error), false);
        return;
      }
    }
    resume_ = 0;
    handle.close();
    read_through_handle = true;
  }
  if (writer_ != nullptr) {
    // Destroying the writer ends the use of the sink's stream. The flag then keeps a retry, for
    // example after write_times failed, from copying the content again.
    writer_.reset();
    stream_done_ = true;
  }
  if (flags & backup_flags::kDataOnly) {
    if (!read_through_handle) fail(MakeFileError(0x51C3A7E400000039, file_error::kRead), false);
    return;
  }
  if (!content_done_ && !read_through_handle) {
    Common::Error error = backup_encrypted_content(data.dwFileAttributes);
    if (error) {
      // Fatal, since neither the plain nor the raw copy can resume in the middle.
      fail(std::move(error), true);
      return;
    }
    content_done_ = true;
  }
  // The times come last, when the content is complete. A failure may be retried: the earlier parts
  // are marked as done and are passed over.
  Common::Error error = write_times(data.ftLastWriteTime, data.ftCreationTime);
  if (error) fail(std::move(error), false);
}

}  // namespace

// Runs attempts until one succeeds, a fatal error occurs or the callback does not ask for another.
// The privilege and the raw-encryption trial come before the loop because they concern the
// process, not the attempt.
Common::Error BackupFile(const std::u16string& path, const bkup_request& request) {
  EnableBackupPrivilege();
  PrepareRawEncryption();
  std::u16string opened = path, shown = path;
  auto no_separator_from = [&path](std::size_t from) { return path.find(u'\\', from) == std::u16string::npos; };
  bool volume_root = (!path.empty() && path.back() == u':') ||
                     (path.size() >= 22 && StartsWithNoCaseN(path, u"\\\\?\\GLOBALROOT\\Device\\") &&
                      no_separator_from(22)) ||
                     (path.size() >= 4 && StartsWithNoCaseN(path, u"\\\\?\\") && no_separator_from(4));
  if (volume_root) {
    // With the separator the name means the root directory; without it, the volume itself.
    opened += u'\\';
    shown += u"\\\\";
  }
  // The context is given a pointer into `shown`, so that string must stay unchanged from here on.
  BackupContext context(request.callback, shown.c_str(), true);
  RepeatingBackuper backuper(opened, context, request);
  for (;;) {
    backuper.run();
    // Takes the error out of the object, because run() returns at once while one is pending.
    Common::Error error = backuper.TakeError();
    if (!error || error.GetCode() == 0) return Common::Error();
    if (backuper.fatal) return error;
    if (!AskRetry(request.callback, error, shown.c_str())) return error;
  }
}
