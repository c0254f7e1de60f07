// The change journal of a volume and the reader of its file records, so that a path can be rebuilt from journal records.
//
// Created through the USNJ and FREI requests of an NT directory, which pass
// its volume path. Unlike the rest of the file-system model, constructors
// and UsnJournalReader::Next throw Common::Error:
//
//   UsnJournalImpl journal(u"C:\\");
//   UsnJournalReader* reader = nullptr;
//   Common::Error error = journal.CreateReader(0, &reader);
//   while (const std::uint8_t* record = reader->Next()) { ... }   // USN_RECORD_V2 bytes
//   delete reader;                                   // before the journal
//
// Records are handed out from the reader's buffer, valid until its next
// call; read their fields with the UsnRecord helpers below.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/error.h"
#include "foundation/non_copyable.h"
#include "platform/win32/kernel/types.h"

// The fields of a USN_RECORD_V2 in a reader's buffer.
namespace UsnRecord {
std::uint32_t Length(const std::uint8_t* record);
std::uint64_t FileReference(const std::uint8_t* record);
std::uint64_t ParentReference(const std::uint8_t* record);
std::int64_t Usn(const std::uint8_t* record);
std::uint32_t Reason(const std::uint8_t* record);
std::uint32_t Attributes(const std::uint8_t* record);
std::u16string Name(const std::uint8_t* record);
}  // namespace UsnRecord

// USN_JOURNAL_DATA.
struct UsnJournalData {
  std::uint64_t journal_id = 0;
  std::int64_t first_usn = 0;
  std::int64_t next_usn = 0;
  std::int64_t lowest_valid_usn = 0;
  std::int64_t max_usn = 0;
  std::uint64_t maximum_size = 0;
  std::uint64_t allocation_delta = 0;
};

struct FileRecordInfo {
  std::uint64_t parent = 0;
  std::u16string name;
};

// An open handle on the volume of a mount point ("C:\", a mounted folder).
class UsnFile : public Common::NonCopyable {
 public:
  explicit UsnFile(const char16_t* mount_point);
  ~UsnFile();

 protected:
  HANDLE volume_ = nullptr;
};

class UsnJournalReader {
 public:
  virtual ~UsnJournalReader() = default;
  // The next record, or null when the journal holds no further record now
  // (a later call asks again from the same position).
  virtual const std::uint8_t* Next() = 0;
};

class UsnJournal {
 public:
  virtual ~UsnJournal() = default;
  virtual const UsnJournalData& GetData() const = 0;
  // A reader from `start` (0: the oldest record). On success *reader holds
  // it and a reader it held before is destroyed; on failure it is left alone.
  virtual Common::Error CreateReader(std::int64_t start, UsnJournalReader** reader) = 0;
};

class UsnJournalImpl : public UsnFile, public UsnJournal {
 public:
  explicit UsnJournalImpl(const char16_t* mount_point);
  const UsnJournalData& GetData() const override { return data_; }
  Common::Error CreateReader(std::int64_t start, UsnJournalReader** reader) override;

 private:
  UsnJournalData data_;
};

// Borrows the journal's volume handle: the journal must outlive it.
class UsnJournalReaderImpl : public Common::NonCopyable, public UsnJournalReader {
 public:
  // Throws code 43 when `start` lies below the journal's oldest position.
  UsnJournalReaderImpl(HANDLE volume, const UsnJournalData& data, std::int64_t start);
  const std::uint8_t* Next() override;

 private:
  static constexpr std::size_t kReplySize = 32776;
  HANDLE volume_;
  std::uint8_t request_[40] = {};
  std::uint8_t reply_[kReplySize] = {};
  std::size_t left_ = 0;
  const std::uint8_t* at_ = nullptr;
};

class FileRecordInfoReader {
 public:
  virtual Common::Error GetRecordInfo(std::uint64_t reference, FileRecordInfo* info) = 0;
  virtual ~FileRecordInfoReader() = default;
};

class FileRecordInfoReaderImpl : public UsnFile, public FileRecordInfoReader {
 public:
  explicit FileRecordInfoReaderImpl(const char16_t* mount_point) : UsnFile(mount_point) {}
  Common::Error GetRecordInfo(std::uint64_t reference, FileRecordInfo* info) override;
};
