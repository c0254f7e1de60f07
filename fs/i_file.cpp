// Default bodies of the file interfaces and the exact read and write.
#include "fs/i_file.h"

void raccess_file::unlock(std::uint64_t, std::uint64_t) { set_not_supported_sticky(); }

void raccess_file::rewind() { seek(0); }

std::uint64_t raccess_file::size() {
  // Saved first because seek_end() moves the position; the seek below puts it back, so asking for
  // the size does not disturb a reader.
  std::uint64_t position = tell(0);
  std::uint64_t end = seek_end(0);
  seek(static_cast<std::int64_t>(position));
  return end;
}

void i_file::read_exact(void* buffer, std::uint32_t length) {
  std::uint32_t count = 0;
  read(buffer, length, &count);
  // Asking for 10 bytes and getting 4 stores kEnd. An error from read() itself is kept.
  if (!error_pending() && count < length) set_error(MakeFileError(0x7D24232900000001, file_error::kEnd));
}

void NoteShortWrite(o_file* file) {
  // An error already pending names the real cause, so disk full is stored only without one.
  if (!file->error_pending()) file->set_error(MakeFileError(0x7D24232900000002, file_error::kDiskFull));
}

void ri_file::lock_shared(std::uint64_t, std::uint64_t, bool) { set_not_supported_sticky(); }

void ro_file::lock_exclusive(std::uint64_t, std::uint64_t, bool) { set_not_supported_sticky(); }
