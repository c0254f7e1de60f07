// Copying the package out of the current folder or the resource package,
// and the checking step.
#include "installer/engine/operation_extract.h"

#include <memory>
#include <utility>
#include <vector>

#include "foundation/format_message.h"
#include "foundation/message_catalogue.h"
#include "fs/file_object.h"
#include "fs/winnt_dir.h"
#include "installer/engine/package_info.h"
#include "installer/engine/temp_dir.h"
#include "startup/resource_package.h"

namespace NorvaleInstaller {

namespace {

// Copies an installation package to its target in fixed-size chunks, and shows a checking step
// that consists of observer calls alone. The extraction settles the target path first, then opens
// the source, creates the copy and loops over one buffer, looking for a stop before each read. The
// package path is text shared between operations: an empty one is filled before the copy starts, a
// filled one is read as a folder. The helpers turn null results and pending file errors into
// exceptions, which the copy step wraps in one error naming the package.
constexpr Common::LineTag kTagNoFileName = 0x26B6786500000001;
// Serves as the buffer size and as the end test: a read that returns fewer bytes ends the copy.
constexpr std::uint32_t kExtractChunk = 102400;

// Throws the pending error of a file object, or `fallback` when none is
// pending.
[[noreturn]] void ThrowPendingFileError(file_object* object, Common::LineTag tag, std::uint32_t fallback) {
  // A null object counts as having nothing pending, so the caller's fallback is thrown.
  Common::Error error = object != nullptr ? object->TakeError() : Common::Error();
  if (!error) error = MakeFileError(tag, fallback);
  throw error;
}

// Returns a file that is never null, or throws. The directory object can be asked for its pending
// error; the resource package gives none here, so its failure is a plain kOpen.
std::unique_ptr<i_file> OpenPackageSource(const std::u16string& name, bool from_current_folder) {
  if (from_current_folder) {
    std::unique_ptr<winnt_dir> current(create_current_dir());
    if (!current) throw MakeFileError(0x26B6786500000002, file_error::kNoMemory);
    std::unique_ptr<i_file> file(current->open_file(name.c_str(), false));
    if (!file) ThrowPendingFileError(current.get(), 0x26B6786500000003, file_error::kOpen);
    return file;
  }
  std::unique_ptr<i_file> file(OpenPackagedFile(name.c_str()));
  if (!file) throw MakeFileError(0x26B6786500000004, file_error::kOpen);
  return file;
}

// The target is a full path, hence the root directory object. A missing target folder is an error;
// it is not created here.
std::unique_ptr<o_file> CreatePackageTarget(const std::u16string& path) {
  std::unique_ptr<winnt_dir> root(create_root_dir());
  if (!root) throw MakeFileError(0x26B6786500000005, file_error::kNoMemory);
  std::unique_ptr<o_file> file(root->create_file(path.c_str(), false, nullptr));
  if (!file) ThrowPendingFileError(root.get(), 0x26B6786500000006, file_error::kCreate);
  return file;
}

}  // namespace

OperationExtract::OperationExtract(OperationObserverPtr observer, std::u16string file_name,
                                   std::shared_ptr<std::u16string> package_path, bool from_current_folder)
    : observer_(std::move(observer)),
      file_name_(std::move(file_name)),
      package_path_(package_path ? std::move(package_path) : std::make_shared<std::u16string>()),
      from_current_folder_(from_current_folder) {}

void OperationExtract::Run(const StopedStatePtr& stopped) {
  if (observer_) {
    observer_->OnMessage(Common::CatalogueText(Common::TextId::OperationExtracting));
    observer_->EnableCancel(true);
    observer_->SetProgressRange(0, 100);
  }
  auto is_stopped = [&] { return stopped && stopped->IsStopped(); };
  // Tested before the shared text is touched, so a run stopped beforehand leaves it empty.
  if (is_stopped()) return;
  if (file_name_.empty()) {
    throw Common::Error(kTagNoFileName, kErrorInvalidParameters,
                        Common::CatalogueText(Common::TextId::InstallParametersNotValid));
  }
  // Remembered now because the text is filled below and could no longer tell the two cases apart.
  const bool into_temp_dir = package_path_->empty();
  std::u16string target;
  if (into_temp_dir) {
    target = JoinPath(TempDir::Instance().GetPath(), file_name_);
    // Every operation that shares the text now finds the extracted package.
    *package_path_ = target;
  } else {
    target = JoinPath(*package_path_, file_name_);
  }
  try {
    std::unique_ptr<i_file> source = OpenPackageSource(file_name_, from_current_folder_);
    auto* sized = dynamic_cast<sized_file*>(source.get());
    // Zero also stands for a source that cannot tell its size.
    const std::uint64_t size = sized != nullptr ? sized->size() : 0;
    std::unique_ptr<o_file> copy = CreatePackageTarget(target);
    // Registered before the first write, so a copy cut short by a stop or an error is cleaned up
    // too.
    if (into_temp_dir) TempDir::Instance().AddFile(target);
    std::vector<std::uint8_t> buffer(kExtractChunk);
    std::uint64_t copied = 0;
    bool stopped_copy = false;
    for (;;) {
      if (is_stopped()) {
        stopped_copy = true;
        break;
      }
      std::uint32_t count = 0;
      source->read(buffer.data(), kExtractChunk, &count);
      if (!source->ok_or_end()) ThrowPendingFileError(source.get(), 0x26B6786500000007, file_error::kRead);
      WriteExact(copy.get(), buffer.data(), count);
      if (copy->error_pending()) ThrowPendingFileError(copy.get(), 0x26B6786500000008, file_error::kWrite);
      copied += count;
      // Multiplies before dividing, in 64 bits: 102400 of 250000 bytes gives 40. A size of zero
      // reports 100 and avoids the division.
      if (observer_) observer_->SetProgressPosition(size == 0 ? 100 : static_cast<std::int32_t>(copied * 100 / size));
      if (count < kExtractChunk) break;
    }
    if (!stopped_copy && observer_) observer_->SetProgressPosition(100);
  } catch (const Common::Error& cause) {
    Fdisk::FormatMessage text(Common::CatalogueText(Common::TextId::CannotExtractMsiFile));
    text.AddWideString(file_name_);
    Common::Error error(0x26B6786500000009, kErrorExtractFailed, text.c_str());
    error.SetCause(cause);
    throw error;
  }
}

OperationRestrictions::OperationRestrictions(OperationObserverPtr observer) : observer_(std::move(observer)) {}

void OperationRestrictions::Run(const StopedStatePtr&) {
  if (!observer_) return;
  observer_->OnMessage(Common::CatalogueText(Common::TextId::OperationChecking));
  observer_->EnableCancel(true);
  observer_->SetProgressRange(0, 100);
  observer_->SetProgressPosition(2);
  observer_->SetProgressPosition(100);
}

}  // namespace NorvaleInstaller
