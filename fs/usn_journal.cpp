// The change journal of a volume, its reader and the file-record reader.
#include "fs/usn_journal.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "fs/file_object.h"
#include "fs/function_error.h"
#include "platform/base/le.h"
#include "platform/win32/modules/win32.h"

namespace UsnRecord {
// Reads a volume's change journal through device control calls. The functions here decode raw
// little-endian records at fixed offsets and leave bounds to their callers. The journal object
// opens the volume and queries the journal's range, and `CreateReader` checks a start position
// against that range and turns exceptions into returned errors. The reader's `Next` then walks the
// records block by block, while `GetRecordInfo` looks up the parent and name of one file by its
// reference.
std::uint32_t Length(const std::uint8_t* r) { return platform::GetLe32(r); }
std::uint64_t FileReference(const std::uint8_t* r) { return platform::GetLe64(r + 8); }
std::uint64_t ParentReference(const std::uint8_t* r) { return platform::GetLe64(r + 16); }
std::int64_t Usn(const std::uint8_t* r) { return static_cast<std::int64_t>(platform::GetLe64(r + 24)); }
std::uint32_t Reason(const std::uint8_t* r) { return platform::GetLe32(r + 40); }
std::uint32_t Attributes(const std::uint8_t* r) { return platform::GetLe32(r + 52); }
// The length is in bytes and the offset counts from the start of the record: 10 bytes at offset 60
// give five characters, read from bytes 60 to 69. Both must lie within the record before this is
// called.
std::u16string Name(const std::uint8_t* r) {
  std::uint16_t bytes = platform::GetLe16(r + 56);
  std::uint16_t offset = platform::GetLe16(r + 58);
  std::u16string name(bytes / 2, u'\0');
  for (std::size_t i = 0; i < name.size(); ++i) name[i] = platform::GetLe16(r + offset + 2 * i);
  return name;
}
}  // namespace UsnRecord

namespace {

Common::Error CallError(Common::LineTag tag, const char* function, std::uint32_t code) {
  return MakeFunctionError(tag, function, code, FileErrorText(code));
}

}  // namespace

UsnFile::UsnFile(const char16_t* mount_point) {
  char16_t name[520];
  if (!GetVolumeNameForVolumeMountPointW(mount_point, name, 520)) {
    throw CallError(0x51C3A7E300000001, "GetVolumeNameForVolumeMountPointW", file_error::kOpen);
  }
  std::size_t length = std::char_traits<char16_t>::length(name);
  // With its trailing backslash the name means the root directory of the volume; without it,
  // `CreateFileW` opens the volume itself, which the journal calls need.
  if (length > 0 && name[length - 1] == u'\\') name[length - 1] = 0;
  volume_ = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (volume_ == INVALID_HANDLE_VALUE) {
    volume_ = nullptr;
    throw CallError(0x51C3A7E300000002, "CreateFileW", file_error::kOpen);
  }
}

UsnFile::~UsnFile() {
  if (volume_ != nullptr) CloseHandle(volume_);
}

UsnJournalImpl::UsnJournalImpl(const char16_t* mount_point) : UsnFile(mount_point) {
  std::uint8_t reply[56] = {};
  DWORD returned = 0;
  if (!DeviceIoControl(volume_, FSCTL_QUERY_USN_JOURNAL, nullptr, 0, reply, sizeof reply, &returned, nullptr)) {
    // The base class is complete by now, so its destructor closes the volume when this throws.
    throw CallError(0x51C3A7E300000003, "DeviceIoControl(FSCTL_QUERY_USN_JOURNAL)", file_error::kRead);
  }
  data_.journal_id = platform::GetLe64(reply);
  data_.first_usn = static_cast<std::int64_t>(platform::GetLe64(reply + 8));
  data_.next_usn = static_cast<std::int64_t>(platform::GetLe64(reply + 16));
  data_.lowest_valid_usn = static_cast<std::int64_t>(platform::GetLe64(reply + 24));
  data_.max_usn = static_cast<std::int64_t>(platform::GetLe64(reply + 32));
  data_.maximum_size = platform::GetLe64(reply + 40);
  data_.allocation_delta = platform::GetLe64(reply + 48);
}

Common::Error UsnJournalImpl::CreateReader(std::int64_t start, UsnJournalReader** reader) {
  try {
    // Made before the old reader is deleted, so a failure leaves `*reader` as it was. The new
    // reader is given the same volume handle, so it works only while this object keeps the volume
    // open.
    auto* made = new UsnJournalReaderImpl(volume_, data_, start);
    delete *reader;
    *reader = made;
    return Common::Error();
  } catch (const Common::Error& error) {
    return error;
  } catch (const std::bad_alloc&) {
    return MakeFileError(0x51C3A7E300000004, file_error::kNoMemory);
  }
}

UsnJournalReaderImpl::UsnJournalReaderImpl(HANDLE volume, const UsnJournalData& data, std::int64_t start)
    : volume_(volume) {
  // A start of 0 means the oldest position still readable. With a first USN of 1000 and a lowest
  // valid one of 800, 0 begins at 1000 and 900 is refused.
  std::int64_t oldest = std::max(data.first_usn, data.lowest_valid_usn);
  if (start != 0 && start < oldest) throw MakeFileError(0x51C3A7E300000005, file_error::kUsnRangeMissing);
  platform::SetLe64(request_, static_cast<std::uint64_t>(start == 0 ? oldest : start));
  // All reasons are asked for, and the 0 after it also lets through records written before a file
  // is closed.
  platform::SetLe32(request_ + 8, 0xFFFFFFFF);
  platform::SetLe32(request_ + 12, 0);
  platform::SetLe64(request_ + 16, 0);
  // Waiting for no bytes makes a read at the journal's end return at once instead of blocking.
  platform::SetLe64(request_ + 24, 0);
  // Ties the positions to this journal: one deleted and created anew has another id, and the read
  // fails.
  platform::SetLe64(request_ + 32, data.journal_id);
}

// The returned pointer leads into `reply_` and holds until a later call refills it. Null means no
// more records for now; the next call asks again from the same position and can find new ones.
const std::uint8_t* UsnJournalReaderImpl::Next() {
  if (left_ == 0) {
    DWORD returned = 0;
    if (!DeviceIoControl(volume_, FSCTL_READ_USN_JOURNAL, request_, sizeof request_, reply_, sizeof reply_,
                         &returned, nullptr)) {
      throw CallError(0x51C3A7E300000006, "DeviceIoControl(FSCTL_READ_USN_JOURNAL)", file_error::kRead);
    }
    // Every answer begins with the 8-byte position to go on from, even when no record follows.
    if (returned < 8) throw MakeFileError(0x51C3A7E300000007, file_error::kUsnEntryNotFound);
    const std::uint64_t asked = platform::GetLe64(request_);
    const std::uint64_t next = platform::GetLe64(reply_);
    left_ = returned - 8;
    at_ = reply_ + 8;
    platform::SetLe64(request_, next);
    // The journal must answer from the position asked for: a purged range
    // or a position inside a record shows as another first record.
    bool continuous = left_ == 0 ? next == asked : static_cast<std::uint64_t>(UsnRecord::Usn(at_)) == asked;
    // Asked for 1000, a first record at USN 1000 is accepted and one at 1040 is not. The position
    // is put back, so a repeated call asks for 1000 again.
    if (!continuous) {
      left_ = 0;
      platform::SetLe64(request_, asked);
      throw MakeFileError(0x51C3A7E300000008, file_error::kUsnEntryNotFound);
    }
  }
  if (left_ == 0) return nullptr;
  const std::uint8_t* record = at_;
  std::uint32_t length = UsnRecord::Length(record);
  // A length of 0 would return the same record for ever, and one beyond `left_` would run past the
  // block.
  if (length == 0 || length > left_) {
    left_ = 0;
    throw MakeFileError(0x51C3A7E300000009, file_error::kCorrupted);
  }
  at_ += length;
  left_ -= length;
  return record;
}

Common::Error FileRecordInfoReaderImpl::GetRecordInfo(std::uint64_t reference, FileRecordInfo* info) {
  std::uint8_t request[24];
  platform::SetLe64(request, reference);
  platform::SetLe64(request + 8, 0);
  platform::SetLe64(request + 16, std::numeric_limits<std::int64_t>::max());  // the highest USN
  std::uint8_t reply[4096];
  DWORD returned = 0;
  if (!DeviceIoControl(volume_, FSCTL_ENUM_USN_DATA, request, sizeof request, reply, sizeof reply, &returned,
                       nullptr)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return MakeFileError(0x51C3A7E30000000A, file_error::kUsnEntryNotFound);
    return CallError(0x51C3A7E30000000B, "DeviceIoControl(FSCTL_ENUM_USN_DATA)", file_error::kRead);
  }
  // The 8-byte header plus 60 bytes of fixed fields, so that the name's length and offset at 56
  // and 58 can be read.
  if (returned < 8 + 60) return MakeFileError(0x51C3A7E30000000C, file_error::kUsnEntryNotFound);
  const std::uint8_t* record = reply + 8;
  std::uint32_t length = UsnRecord::Length(record);
  std::uint16_t name_bytes = platform::GetLe16(record + 56);
  std::uint16_t name_offset = platform::GetLe16(record + 58);
  // Added in 32 bits, so two large 16-bit values cannot wrap round to a small sum.
  if (length > returned - 8 || static_cast<std::uint32_t>(name_offset) + name_bytes > length) {
    return MakeFileError(0x51C3A7E30000000D, file_error::kCorrupted);
  }
  // The enumeration starts at the reference and goes on to the next file in use, so a missing file
  // is answered with another one's record.
  if (UsnRecord::FileReference(record) != reference) {
    return MakeFileError(0x51C3A7E30000000E, file_error::kUsnEntryNotFound);
  }
  info->parent = UsnRecord::ParentReference(record);
  info->name = UsnRecord::Name(record);
  return Common::Error();
}
