// Zip archives written on any o_file, filled like a directory tree.
//
// `FileZ::CreateZipArchive` turns a writable file into an archive whose root
// takes directory and file entries; each file entry is an `o_file` of its
// own, written and then flushed to end it, before the next entry begins.
// Headers and data are deflated and written on the compressor's two worker
// threads while the caller goes on; `Finish` waits for them and writes the
// central directory.
//
//   Common::Error error;
//   auto root = FileZ::CreateZipArchive(&output, 10, nullptr, &error);
//   auto logs = root->CreateDirectory({u"logs/"});
//   auto file = logs->CreateFile({u"setup.log"});       // "logs/setup.log"
//   WriteExact(file.get(), text, size);
//   file->flush();                                       // ends the entry
//   root->Finish();
//   if (root->error_pending()) ... root->TakeError() ...
//
// Entries are written one after the other, so while a file entry is open
// any new entry, and Finish, fail with an error; after Finish everything
// fails. A failure of the output reaches whichever object of the archive
// calls next, and `Finish` at the latest. `output` is not closed here and
// must live longer than all the archive's objects.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/error.h"
#include "fs/i_file.h"
#include "fs/zip_formatter.h"

namespace FileZ {

// The writable directory of an archive (its own interface, not an o_dir).
// Directories keep the last outcome in their error slot.
class ZippedODirectory : public virtual file_object {
 public:
  // A directory entry; entries below it are named after it (its name is put
  // in front of theirs as it stands, so a directory named "logs/" gives
  // "logs/a.txt").
  virtual std::unique_ptr<ZippedODirectory> CreateDirectory(const EntryInfo& info) = 0;
  // A file entry, begun at once; write it, then flush it to end it.
  virtual std::unique_ptr<o_file> CreateFile(const EntryInfo& info) = 0;
  // Completes the archive; only the root can.
  virtual void Finish() = 0;
};

// The base of an archive's shared state.
class RootDirInnerDataBase {
 public:
  virtual ~RootDirInnerDataBase() = default;
};

class ZippedOFileImpl;

// The archive's root. Every directory and file of the archive holds a copy;
// the copies share one archive state, freed with the last of them, but each
// has an error slot of its own.
class ZippedORootDirectoryImpl : public ZippedODirectory {
 public:
  struct InnerData;

  explicit ZippedORootDirectoryImpl(std::shared_ptr<InnerData> inner);
  ZippedORootDirectoryImpl(const ZippedORootDirectoryImpl& other);
  ZippedORootDirectoryImpl& operator=(const ZippedORootDirectoryImpl&) = delete;
  ~ZippedORootDirectoryImpl() override;

  std::unique_ptr<ZippedODirectory> CreateDirectory(const EntryInfo& info) override;
  std::unique_ptr<o_file> CreateFile(const EntryInfo& info) override;
  void Finish() override;

 private:
  friend class ZippedOFileImpl;
  // Checks the calling order and the name, then queues the entry's headers.
  Common::Error BeginEntry(ZipEntryRecord record, bool directory);
  std::shared_ptr<InnerData> inner_;
};

// A directory below the root: its name is the prefix of its entries' names.
class ZippedODirectoryImpl : public ZippedODirectory {
 public:
  ZippedODirectoryImpl(std::u16string prefix, const ZippedORootDirectoryImpl& root);

  std::unique_ptr<ZippedODirectory> CreateDirectory(const EntryInfo& info) override;
  std::unique_ptr<o_file> CreateFile(const EntryInfo& info) override;
  // Module 4 code 14: only the root completes the archive.
  void Finish() override;

 private:
  std::u16string prefix_;
  ZippedORootDirectoryImpl root_;
};

// One file entry. Files are sticky: after a failure writes take nothing.
class ZippedOFileImpl : public o_file {
 public:
  explicit ZippedOFileImpl(const ZippedORootDirectoryImpl& root);

  void write(const void* buffer, std::uint32_t length, std::uint32_t* count) override;
  // Ends the entry: its data descriptor follows its data, without waiting
  // for either to reach the output. Later writes and flushes are refused.
  void flush() override;

 private:
  std::uint64_t size_ = 0;
  bool ended_ = false;
  ZippedORootDirectoryImpl root_;
};

// An archive on `output`. Option 0 stores entries; any other deflates them
// (10: level 9). The comment (zero-terminated, or null for none) goes after
// the end record. A failure to build (a worker thread that cannot start, a
// comment over 65,535 bytes) lands in *error and gives null.
std::unique_ptr<ZippedORootDirectoryImpl> CreateZipArchive(o_file* output, std::int32_t option, const char* comment,
                                                           Common::Error* error);

}  // namespace FileZ
