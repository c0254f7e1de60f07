// The log archive over the file-system model and the zip writer.
#include "installer/engine/log_archive.h"

#include <vector>

#include "fs/file_object.h"
#include "fs/i_dir.h"
#include "fs/winnt_dir.h"
#include "fs/zipped_o_directory.h"

namespace NorvaleInstaller {

namespace {

// Packs files from disk into one new zip archive, copying each in blocks of 65536 bytes.
// Construction opens a chain of objects: the file-system root, the archive's folder, its output
// file and the zip writer on top of that file. AddFile may then be called repeatedly, and Finish
// once at the end. Failures are thrown as errors, with the failing object's own pending error
// preferred over a general one. The destructor finishes an archive on which Finish was not called.
constexpr std::uint32_t kCopyBlock = 65536;

// The pending error of `object`, or a new file error of `code`.
[[noreturn]] void Raise(file_object* object, Common::LineTag tag, std::uint32_t code) {
  // A null object is accepted and leads straight to the general file error.
  Common::Error error = object != nullptr ? object->TakeError() : Common::Error();
  if (!error) error = MakeFileError(tag, code);
  throw error;
}

class ZipArchiveImpl : public Zip::ZipArchive {
 public:
  ZipArchiveImpl(const std::u16string& archive_path, std::int32_t compression) {
    root_.reset(create_root_dir());
    if (!root_) throw MakeFileError(0x6B29F4A100000001, file_error::kOpen);
    const char16_t* name = archive_path.c_str();
    folder_.reset(root_->open_parent(&name));
    if (!folder_) Raise(root_.get(), 0x6B29F4A100000002, file_error::kOpen);
    output_.reset(folder_->create_file(name, true, nullptr));
    if (!output_) Raise(folder_.get(), 0x6B29F4A100000003, file_error::kOpen);
    Common::Error error;
    zip_ = FileZ::CreateZipArchive(output_.get(), compression, nullptr, &error);
    if (!zip_) {
      if (!error) error = MakeFileError(0x6B29F4A100000004, file_error::kCreate);
      throw error;
    }
  }

  ~ZipArchiveImpl() override {
    if (zip_ && !finished_) {
      // A destructor must not throw, so the writer's error is taken and dropped here.
      zip_->Finish();
      zip_->TakeError();
    }
    // The zip writer sits on the output file, so it goes first and the root last.
    zip_.reset();
    output_.reset();
    folder_.reset();
    root_.reset();
  }

  void AddFile(const std::u16string& path) override {
    const char16_t* name = path.c_str();
    std::unique_ptr<rio_dir> folder(root_->open_parent(&name));
    if (!folder) Raise(root_.get(), 0x6B29F4A100000005, file_error::kOpen);
    std::unique_ptr<i_dir::iterator> entry(folder->find(name));
    // A missing entry leaves only the folder to ask for an error; an entry with a pending error is
    // asked itself.
    if (!entry || entry->error_pending()) Raise(entry ? static_cast<file_object*>(entry.get()) : folder.get(),
                                                0x6B29F4A100000006, file_error::kOpen);
    std::unique_ptr<i_file> source(folder->open_file_at(entry.get(), true));
    if (!source) Raise(folder.get(), 0x6B29F4A100000007, file_error::kOpen);

    FileZ::EntryInfo info;
    info.name = entry->name() != nullptr ? entry->name() : name;
    info.attributes = entry->attributes();
    info.creation_time = entry->creation_time();
    info.modification_time = entry->modification_time();
    info.access_time = entry->access_time();
    std::unique_ptr<o_file> target = zip_->CreateFile(info);
    if (!target) Raise(zip_.get(), 0x6B29F4A100000008, file_error::kCreate);

    std::vector<std::uint8_t> buffer(kCopyBlock);
    // With full reads, a file of 150000 bytes arrives as 65536, 65536 and 18928 bytes, and a
    // further read of 0 ends the loop. An empty file ends it at once.
    for (;;) {
      std::uint32_t count = 0;
      source->read(buffer.data(), kCopyBlock, &count);
      if (!source->ok_or_end()) Raise(source.get(), 0x6B29F4A100000009, file_error::kRead);
      if (count == 0) break;
      WriteExact(target.get(), buffer.data(), count);
      if (target->error_pending()) Raise(target.get(), 0x6B29F4A10000000A, file_error::kWrite);
    }
    target->flush();
    if (target->error_pending()) Raise(target.get(), 0x6B29F4A10000000B, file_error::kWrite);
  }

  void Finish() override {
    // Set before the work, so that the destructor does not finish a second time after a failure
    // here.
    finished_ = true;
    zip_->Finish();
    if (zip_->error_pending()) Raise(zip_.get(), 0x6B29F4A10000000C, file_error::kWrite);
    output_->flush();
    if (output_->error_pending()) Raise(output_.get(), 0x6B29F4A10000000D, file_error::kWrite);
  }

 private:
  // Declared from the outermost to the innermost: if the constructor throws, the members are
  // destroyed in reverse, the zip writer before its output file.
  std::unique_ptr<winnt_dir> root_;
  std::unique_ptr<rio_dir> folder_;
  std::unique_ptr<o_file> output_;
  std::unique_ptr<FileZ::ZippedORootDirectoryImpl> zip_;
  bool finished_ = false;
};

}  // namespace

std::unique_ptr<Zip::ZipArchive> CreateZipArchive(const std::u16string& archive_path, std::int32_t compression) {
  return std::make_unique<ZipArchiveImpl>(archive_path, compression);
}

}  // namespace NorvaleInstaller
