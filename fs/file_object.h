// The base of every file-system object: it holds the error slot and takes
// extension requests.
//
// Files, directories and iterators all derive from `file_object` virtually,
// so each object has exactly one error slot. Nothing throws; on failure an
// operation answers null, 0 or false and leaves the `Common::Error` here.
//
// Two disciplines:
//   sticky (files, iterators): with an error pending, an operation returns
//     its neutral result at once and changes nothing;
//   last outcome (directories): an operation always runs and stores its own
//     outcome, clearing the slot on success.
//
//   file->read(buffer, sizeof buffer, &count);
//   if (file->error_pending()) return file->TakeError();
//
// Extension requests are passed to `control` as records owned by the caller;
// each starts with a 32-bit four-letter code (`RequestCode("GSEC")`).
#pragma once

#include <cstdint>
#include <cstring>

#include "foundation/error.h"

// Module 4: file-system objects. The text of each code is a catalogue text
// (FileErrorText).
namespace file_error {
inline constexpr std::uint32_t kModule = 4;
inline constexpr std::uint32_t kRead = Common::MakeErrorCode(kModule, 1);
inline constexpr std::uint32_t kEnd = Common::MakeErrorCode(kModule, 2);
inline constexpr std::uint32_t kWrite = Common::MakeErrorCode(kModule, 3);
inline constexpr std::uint32_t kDiskFull = Common::MakeErrorCode(kModule, 4);
inline constexpr std::uint32_t kSeek = Common::MakeErrorCode(kModule, 5);
inline constexpr std::uint32_t kNoMemory = Common::MakeErrorCode(kModule, 6);
inline constexpr std::uint32_t kOpen = Common::MakeErrorCode(kModule, 7);
inline constexpr std::uint32_t kDelete = Common::MakeErrorCode(kModule, 8);
inline constexpr std::uint32_t kRename = Common::MakeErrorCode(kModule, 9);
inline constexpr std::uint32_t kCreate = Common::MakeErrorCode(kModule, 10);
inline constexpr std::uint32_t kDriveNotReady = Common::MakeErrorCode(kModule, 11);
inline constexpr std::uint32_t kReadOnly = Common::MakeErrorCode(kModule, 12);
inline constexpr std::uint32_t kCorrupted = Common::MakeErrorCode(kModule, 13);
inline constexpr std::uint32_t kNotSupported = Common::MakeErrorCode(kModule, 14);
inline constexpr std::uint32_t kCanceled = Common::MakeErrorCode(kModule, 15);
inline constexpr std::uint32_t kDeviceBusy = Common::MakeErrorCode(kModule, 16);
inline constexpr std::uint32_t kFileNotFound = Common::MakeErrorCode(kModule, 17);
inline constexpr std::uint32_t kNotLastVolume = Common::MakeErrorCode(kModule, 18);
inline constexpr std::uint32_t kAlreadyExists = Common::MakeErrorCode(kModule, 19);
inline constexpr std::uint32_t kAccessDenied = Common::MakeErrorCode(kModule, 20);
inline constexpr std::uint32_t kNetworkUnreachable = Common::MakeErrorCode(kModule, 21);
inline constexpr std::uint32_t kNetworkTimeout = Common::MakeErrorCode(kModule, 22);
inline constexpr std::uint32_t kLockConflict = Common::MakeErrorCode(kModule, 23);
inline constexpr std::uint32_t kBackup = Common::MakeErrorCode(kModule, 25);
inline constexpr std::uint32_t kRestore = Common::MakeErrorCode(kModule, 26);
inline constexpr std::uint32_t kSecurityOpenForWrite = Common::MakeErrorCode(kModule, 35);
inline constexpr std::uint32_t kStreamsNotSupported = Common::MakeErrorCode(kModule, 36);
inline constexpr std::uint32_t kFileChanged = Common::MakeErrorCode(kModule, 38);
inline constexpr std::uint32_t kUsnEntryNotFound = Common::MakeErrorCode(kModule, 42);
inline constexpr std::uint32_t kUsnRangeMissing = Common::MakeErrorCode(kModule, 43);
inline constexpr std::uint32_t kPathNotFound = Common::MakeErrorCode(kModule, 45);
}  // namespace file_error

// The message text of a module-4 code in the running program's catalogue (or
// Corvane's built-in table); null for a code without a text.
const char16_t* FileErrorText(std::uint32_t code);

// A module-4 error with its code's own text.
Common::Error MakeFileError(Common::LineTag tag, std::uint32_t code);

// The request code of four ASCII letters: their bytes in reading order, read
// as a little-endian 32-bit value ("GSEC" is 0x43455347).
constexpr std::uint32_t RequestCode(const char (&letters)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(letters[0])) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(letters[1])) << 8) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(letters[2])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(letters[3])) << 24);
}

// The request codes in use. Where a class here answers one, the record it
// expects is declared beside that class.
namespace request {
inline constexpr std::uint32_t kGSEC = RequestCode("GSEC");
inline constexpr std::uint32_t kWIOC = RequestCode("WIOC");
inline constexpr std::uint32_t kSPHI = RequestCode("SPHI");
inline constexpr std::uint32_t kALCM = RequestCode("ALCM");
inline constexpr std::uint32_t kSFTM = RequestCode("SFTM");
inline constexpr std::uint32_t kCMPR = RequestCode("CMPR");
inline constexpr std::uint32_t kSDAT = RequestCode("SDAT");
inline constexpr std::uint32_t kSPWD = RequestCode("SPWD");
inline constexpr std::uint32_t kGSYP = RequestCode("GSYP");
inline constexpr std::uint32_t kNCDR = RequestCode("NCDR");
inline constexpr std::uint32_t kSTME = RequestCode("STME");
inline constexpr std::uint32_t kFREI = RequestCode("FREI");
inline constexpr std::uint32_t kUSNJ = RequestCode("USNJ");
inline constexpr std::uint32_t kSSFN = RequestCode("SSFN");
inline constexpr std::uint32_t kPDRN = RequestCode("PDRN");
inline constexpr std::uint32_t kBKUP = RequestCode("BKUP");
inline constexpr std::uint32_t kRSTR = RequestCode("RSTR");
inline constexpr std::uint32_t kSRSQ = RequestCode("SRSQ");
inline constexpr std::uint32_t kCRPT = RequestCode("CRPT");
inline constexpr std::uint32_t kGFST = RequestCode("GFST");
inline constexpr std::uint32_t kGRSQ = RequestCode("GRSQ");
inline constexpr std::uint32_t kGVIN = RequestCode("GVIN");
inline constexpr std::uint32_t kRSOV = RequestCode("RSOV");
}  // namespace request

// The code word of a request record (its first 32 bits, native order as the
// caller stored it).
inline std::uint32_t RequestCodeOf(const void* record) {
  std::uint32_t code;
  std::memcpy(&code, record, sizeof code);
  return code;
}

class file_object {
 public:
  file_object() = default;
  file_object(const file_object&) = delete;
  file_object& operator=(const file_object&) = delete;
  virtual ~file_object();

  // Answers an extension request. Handlers that do not know the code pass
  // the record to their base; this last base answers "not supported" unless
  // an error is pending.
  virtual void control(void* request);

  // The error, shared, leaving "no error" behind.
  Common::Error TakeError();
  // False only for a pending error other than end of data.
  bool ok_or_end() const;
  // A record of code 0 in the slot does not count as pending.
  bool error_pending() const { return error_.GetCode() != 0; }
  const Common::Error& error() const { return error_; }
  // Replaces the error (releasing the old one); an empty error clears it.
  void set_error(Common::Error error) { error_ = std::move(error); }
  void clear_error() { error_ = Common::Error(); }

 protected:
  // "Not supported" by the sticky rule (only when nothing is pending) and by
  // the last-outcome rule (always).
  void set_not_supported_sticky();
  void set_not_supported();

 private:
  Common::Error error_;
};
