// The zip writer's directories and entry files over the formatter and the compressor.
#include "fs/zipped_o_directory.h"

#include <algorithm>
#include <cstring>

#include "foundation/critical_section.h"
#include "fs/codepage_converter.h"
#include "fs/zip_compressor.h"

namespace FileZ {
namespace {

constexpr Common::LineTag kTagEntryOpen = 0x2F6A8E1300000001;
constexpr Common::LineTag kTagFinished = 0x2F6A8E1300000002;
constexpr Common::LineTag kTagFinishOpen = 0x2F6A8E1300000003;
constexpr Common::LineTag kTagArchiveCommentTooLong = 0x2F6A8E1300000004;
constexpr Common::LineTag kTagNoBuffer = 0x2F6A8E1300000005;
constexpr Common::LineTag kTagEntryEnded = 0x2F6A8E1300000006;
constexpr Common::LineTag kTagSubdirectoryFinish = 0x2F6A8E1300000007;

constexpr std::size_t kMaxComment = 0xFFFF;

}  // namespace

struct ZippedORootDirectoryImpl::InnerData : RootDirInnerDataBase {
  InnerData(o_file* out, std::int32_t option_value, std::string comment_text)
      : option(option_value),
        output(out),
        compressor(std::make_unique<ZipAsyncCompressorImpl>(out, option_value)),
        formatter(option_value, std::make_unique<CodepageConverterOem>()),
        comment(std::move(comment_text)) {}

  Common::CriticalSection lock;
  std::int32_t option;
  o_file* output;
  std::unique_ptr<ZipCompressor> compressor;
  ZipFormatter formatter;
  std::int32_t open_entries = 0;
  std::string comment;
  bool finished = false;
};

ZippedORootDirectoryImpl::ZippedORootDirectoryImpl(std::shared_ptr<InnerData> inner) : inner_(std::move(inner)) {}

// A copy shares the archive but starts with an error slot of its own.
ZippedORootDirectoryImpl::ZippedORootDirectoryImpl(const ZippedORootDirectoryImpl& other)
    : file_object(), ZippedODirectory(), inner_(other.inner_) {}

ZippedORootDirectoryImpl::~ZippedORootDirectoryImpl() = default;

Common::Error ZippedORootDirectoryImpl::BeginEntry(ZipEntryRecord record, bool directory) {
  if (inner_->finished) return MakeFileError(kTagFinished, file_error::kNotSupported);
  if (inner_->open_entries != 0) return MakeFileError(kTagEntryOpen, file_error::kNotSupported);
  if (Common::Error error = inner_->formatter.PrepareEntry(std::move(record))) return error;
  // The headers are laid down by the compressor's deflate worker, in order
  // with the entry data, so the caller never waits for the output between
  // entries. A directory has no data: its descriptor follows its header.
  ZipFormatter* formatter = &inner_->formatter;
  // The step carries no record of its own (the formatter has it in line),
  // so it is small enough to need no allocation. A step the compressor
  // refuses leaves its record unread; its error stays, so no later step is
  // queued to read it.
  return inner_->compressor->BeginEntry([formatter, directory](ZipHeaderSink& sink) {
    formatter->BeginEntry(sink);
    if (directory) formatter->EndEntry(sink, 0, 0, 0);
  });
}

std::unique_ptr<o_file> ZippedORootDirectoryImpl::CreateFile(const EntryInfo& info) {
  ZipEntryRecord record = ZipEntryRecord::From(info);
  Common::CriticalSectionGuard guard(&inner_->lock);
  set_error(BeginEntry(std::move(record), false));
  if (error_pending()) return nullptr;
  inner_->open_entries = 1;
  return std::make_unique<ZippedOFileImpl>(*this);
}

std::unique_ptr<ZippedODirectory> ZippedORootDirectoryImpl::CreateDirectory(const EntryInfo& info) {
  ZipEntryRecord record = ZipEntryRecord::From(info);
  record.attributes = kDirectoryEntryAttributes;
  std::u16string prefix = record.name;
  Common::CriticalSectionGuard guard(&inner_->lock);
  set_error(BeginEntry(std::move(record), true));
  if (error_pending()) return nullptr;
  return std::make_unique<ZippedODirectoryImpl>(std::move(prefix), *this);
}

void ZippedORootDirectoryImpl::Finish() {
  Common::CriticalSectionGuard guard(&inner_->lock);
  if (inner_->finished) {
    set_error(MakeFileError(kTagFinished, file_error::kNotSupported));
    return;
  }
  // The open entry's data is still on its way; a central directory now would
  // describe an entry that is not complete.
  if (inner_->open_entries != 0) {
    set_error(MakeFileError(kTagFinishOpen, file_error::kNotSupported));
    return;
  }
  inner_->finished = true;
  // Once everything queued is on the output the formatter is the caller's
  // again, and the central directory follows the last entry.
  Common::Error error = inner_->compressor->Drain();
  if (!error) {
    ZipOutputSink sink(inner_->output);
    inner_->formatter.WriteCentralDirectory(sink);
    error = inner_->formatter.WriteEnd(sink, inner_->comment);
    Common::Error written = sink.Flush();
    if (!error) error = written;
  }
  Common::Error shutdown = inner_->compressor->Shutdown();
  if (!error) error = shutdown;
  inner_->output->flush();
  set_error(error);
}

ZippedODirectoryImpl::ZippedODirectoryImpl(std::u16string prefix, const ZippedORootDirectoryImpl& root)
    : prefix_(std::move(prefix)), root_(root) {}

std::unique_ptr<o_file> ZippedODirectoryImpl::CreateFile(const EntryInfo& info) {
  EntryInfo named = info;
  named.name = prefix_ + info.name;
  std::unique_ptr<o_file> file = root_.CreateFile(named);
  set_error(root_.TakeError());
  return file;
}

std::unique_ptr<ZippedODirectory> ZippedODirectoryImpl::CreateDirectory(const EntryInfo& info) {
  EntryInfo named = info;
  named.name = prefix_ + info.name;
  std::unique_ptr<ZippedODirectory> directory = root_.CreateDirectory(named);
  set_error(root_.TakeError());
  return directory;
}

void ZippedODirectoryImpl::Finish() { set_error(MakeFileError(kTagSubdirectoryFinish, file_error::kNotSupported)); }

ZippedOFileImpl::ZippedOFileImpl(const ZippedORootDirectoryImpl& root) : root_(root) {}

void ZippedOFileImpl::write(const void* buffer, std::uint32_t length, std::uint32_t* count) {
  *count = 0;
  if (error_pending()) return;
  if (ended_) {
    // The entry's descriptor is written; more data would land in the next
    // entry.
    set_error(MakeFileError(kTagEntryEnded, file_error::kNotSupported));
    return;
  }
  if (length == 0) return;
  size_ += length;
  ZippedORootDirectoryImpl::InnerData& inner = *root_.inner_;
  Common::Error error;
  {
    Common::CriticalSectionGuard guard(&inner.lock);
    // Larger writes go in pieces the budget can hold.
    const std::uint32_t most = inner.compressor->MaxBufferSize();
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    for (std::uint32_t done = 0; done < length && !error;) {
      const std::uint32_t piece = std::min(length - done, most);
      std::unique_ptr<raw_data> data = inner.compressor->MakeBuffer(bytes + done, piece);
      if (!data) {
        error = MakeFileError(kTagNoBuffer, file_error::kNoMemory);
        break;
      }
      error = inner.compressor->Compress(std::move(data));
      done += piece;
    }
  }
  if (error) {
    set_error(std::move(error));
    return;
  }
  *count = length;
}

void ZippedOFileImpl::flush() {
  if (ended_) {
    if (!error_pending()) set_error(MakeFileError(kTagEntryEnded, file_error::kNotSupported));
    return;
  }
  ended_ = true;
  ZippedORootDirectoryImpl::InnerData& inner = *root_.inner_;
  Common::CriticalSectionGuard guard(&inner.lock);
  inner.open_entries -= 1;
  // The descriptor is laid down after the entry's last deflate output; the
  // compressor knows its size only then.
  ZipFormatter* formatter = &inner.formatter;
  const std::uint64_t size = size_;
  Common::Error error = inner.compressor->FinishEntry(
      [formatter, size](ZipHeaderSink& sink, std::uint64_t compressed, std::uint32_t crc) {
        formatter->EndEntry(sink, crc, compressed, size);
      });
  if (error && !error_pending()) set_error(std::move(error));
}

std::unique_ptr<ZippedORootDirectoryImpl> CreateZipArchive(o_file* output, std::int32_t option, const char* comment,
                                                           Common::Error* error) {
  std::string comment_text = comment != nullptr ? std::string(comment) : std::string();
  if (comment_text.size() > kMaxComment) {
    *error = MakeFileError(kTagArchiveCommentTooLong, file_error::kCreate);
    return nullptr;
  }
  try {
    auto inner = std::make_shared<ZippedORootDirectoryImpl::InnerData>(output, option, std::move(comment_text));
    return std::make_unique<ZippedORootDirectoryImpl>(std::move(inner));
  } catch (const Common::Error& raised) {
    *error = raised;
    return nullptr;
  }
}

}  // namespace FileZ
