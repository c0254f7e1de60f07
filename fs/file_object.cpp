// The error slot of file-system objects, module-4 texts and the base request handler.
#include "fs/file_object.h"

#include "foundation/message_catalogue.h"

namespace {

// Turns module-4 codes into errors with texts and supplies the parts of the error slot that are
// not inline. MakeFileError gets the text from FileErrorText, which searches the table below, and
// builds the error from code and text. The two not-supported setters store such an error in the
// slot, and the base `control` uses the sticky one, so a request that reaches it leaves a pending
// error as it was.
struct CodeText {
  std::uint32_t code;
  Common::TextId text;
};

// A code without a row gets a null text, so a new constant in `file_error` needs its row here. The
// search takes the first match.
constexpr CodeText kCodeTexts[] = {
    {file_error::kRead, Common::TextId::FileReadFailed},
    {file_error::kEnd, Common::TextId::FileEndReached},
    {file_error::kWrite, Common::TextId::FileWriteFailed},
    {file_error::kDiskFull, Common::TextId::FileDiskFull},
    {file_error::kSeek, Common::TextId::FileSeekFailed},
    {file_error::kNoMemory, Common::TextId::FileOutOfMemory},
    {file_error::kOpen, Common::TextId::FileOpenFailed},
    {file_error::kDelete, Common::TextId::FileDeleteFailed},
    {file_error::kRename, Common::TextId::FileRenameFailed},
    {file_error::kCreate, Common::TextId::FileCreateFailed},
    {file_error::kDriveNotReady, Common::TextId::FileDriveNotReady},
    {file_error::kReadOnly, Common::TextId::FileReadOnly},
    {file_error::kCorrupted, Common::TextId::FileCorrupted},
    {file_error::kNotSupported, Common::TextId::FileNotSupported},
    {file_error::kCanceled, Common::TextId::FileCanceled},
    {file_error::kDeviceBusy, Common::TextId::FileDeviceBusy},
    {file_error::kFileNotFound, Common::TextId::FileNotFound},
    {file_error::kNotLastVolume, Common::TextId::FileNotLastVolume},
    {file_error::kAlreadyExists, Common::TextId::FileAlreadyExists},
    {file_error::kAccessDenied, Common::TextId::FileAccessDenied},
    {file_error::kNetworkUnreachable, Common::TextId::FileNetworkDisconnected},
    {file_error::kNetworkTimeout, Common::TextId::FileNetworkTimeout},
    {file_error::kLockConflict, Common::TextId::FileLockFailed},
    {file_error::kBackup, Common::TextId::FileBackupFailed},
    {file_error::kRestore, Common::TextId::FileRestoreFailed},
    {file_error::kSecurityOpenForWrite, Common::TextId::FileSecurityOpenForWrite},
    {file_error::kStreamsNotSupported, Common::TextId::FileStreamsNotSupported},
    {file_error::kFileChanged, Common::TextId::FileChanged},
    {file_error::kUsnEntryNotFound, Common::TextId::FileUsnEntryNotFound},
    {file_error::kUsnRangeMissing, Common::TextId::FileUsnRangeMissing},
    {file_error::kPathNotFound, Common::TextId::FilePathNotFound},
};

}  // namespace

const char16_t* FileErrorText(std::uint32_t code) {
  for (const CodeText& entry : kCodeTexts) {
    if (entry.code == code) return Common::CatalogueText(entry.text);
  }
  return nullptr;
}

Common::Error MakeFileError(Common::LineTag tag, std::uint32_t code) {
  return Common::Error(tag, code, FileErrorText(code));
}

file_object::~file_object() = default;

void file_object::control(void*) { set_not_supported_sticky(); }

// The slot is assigned an empty error after the move, so that the result does not depend on what a
// moved-from error holds.
Common::Error file_object::TakeError() {
  Common::Error taken = std::move(error_);
  error_ = Common::Error();
  return taken;
}

// Reaching the end counts as success here, although error_pending() is true for it.
bool file_object::ok_or_end() const {
  std::uint32_t code = error_.GetCode();
  return code == 0 || code == file_error::kEnd;
}

void file_object::set_not_supported_sticky() {
  // The first error wins: with kRead pending, the slot still holds kRead afterwards.
  if (!error_pending()) set_not_supported();
}

void file_object::set_not_supported() { error_ = MakeFileError(0x01AE641400000001, file_error::kNotSupported); }
