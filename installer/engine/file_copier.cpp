// The resource copier's thread, its copy loop and its clean-up at exit.
#include "installer/engine/file_copier.h"

#include <cstdlib>
#include <utility>

#include "fs/file_object.h"
#include "fs/i_dir.h"
#include "fs/i_file.h"
#include "fs/winnt_dir.h"
#include "installer/engine/package_info.h"
#include "installer/engine/temp_dir.h"
#include "platform/base/utf.h"
#include "platform/win32/modules/win32.h"
#include "runtime/pool_impl.h"
#include "startup/catalogue_loader.h"

namespace NorvaleInstaller {

namespace {

constexpr Common::LineTag kTagOpenResource = 0x5C3E91A700000001;
constexpr Common::LineTag kTagNoFolder = 0x5C3E91A700000002;
constexpr Common::LineTag kTagCreate = 0x5C3E91A700000003;
constexpr Common::LineTag kTagRead = 0x5C3E91A700000004;
constexpr Common::LineTag kTagWrite = 0x5C3E91A700000005;
constexpr Common::LineTag kTagNoFolderObject = 0x5C3E91A700000006;

struct CopierHolder {
  std::mutex mutex;
  std::unique_ptr<FileCopier> copier;
  bool clean_up_registered = false;
};

// Never destroyed, like the temporary folder's holder: the clean-up runs from
// an exit handler.
CopierHolder& TheCopierHolder() {
  static CopierHolder* holder = new CopierHolder;
  return *holder;
}

void ForgetCopier() {
  std::unique_ptr<FileCopier> gone;
  CopierHolder& holder = TheCopierHolder();
  {
    std::lock_guard lock(holder.mutex);
    gone = std::move(holder.copier);
  }
}

// An error of the code's own text, with what the file system said as cause.
Common::Error FileError(Common::LineTag tag, std::uint32_t code, file_object* object) {
  Common::Error error = MakeFileError(tag, code);
  if (object != nullptr && object->error_pending()) error.SetCause(object->TakeError());
  return error;
}

}  // namespace

FileCopier& FileCopier::Instance() {
  CopierHolder& holder = TheCopierHolder();
  std::lock_guard lock(holder.mutex);
  if (!holder.copier) {
    // The thread pool and the temporary folder (with the layer's state that
    // deleting files in it uses) come first, so that they are torn down
    // after the copier has stopped its thread and taken its files out of
    // the folder; the exit handlers run in reverse order.
    Common::GetThreadPool();
    try {
      TempDir::Instance();
    } catch (const Common::Error&) {
      // The copy run reports it.
    }
    holder.copier.reset(new FileCopier);
    if (!holder.clean_up_registered) holder.clean_up_registered = std::atexit(&ForgetCopier) == 0;
  }
  return *holder.copier;
}

void FileCopier::ResetForTesting() { ForgetCopier(); }

FileCopier::FileCopier() = default;

FileCopier::~FileCopier() {
  cancel_ = true;
  if (worker_) worker_->Join();
  std::set<std::u16string> written;
  {
    std::lock_guard lock(mutex_);
    written.swap(written_);
    last_error_ = Common::Error();
  }
  for (const std::u16string& path : written) DeleteFileW(path.c_str());
  finished_.Close();
  worker_.reset();
  names_.clear();
}

void FileCopier::Start(const std::vector<std::u16string>& names) {
  cancel_ = false;
  finished_.Reset();
  {
    std::lock_guard lock(mutex_);
    names_ = names;
  }
  try {
    worker_ = Common::StartThread(&FileCopier::RunThread, this);
  } catch (const Common::Error& error) {
    // A run that never starts ends at once, so that Wait does not wait for
    // it for ever.
    {
      std::lock_guard lock(mutex_);
      last_error_ = error;
    }
    finished_.Set();
  }
}

void FileCopier::Wait() { finished_.Wait(); }

Common::Error FileCopier::GetLastError() const {
  std::lock_guard lock(mutex_);
  return last_error_;
}

std::u16string FileCopier::GetCopyPath(const std::u16string& name) {
  try {
    return JoinPath(TempDir::Instance().GetPath(), name);
  } catch (const Common::Error&) {
    return std::u16string();
  }
}

std::uint32_t FileCopier::RunThread(void* copier) {
  auto* self = static_cast<FileCopier*>(copier);
  // The worker reads its own copy, so a later Start cannot change the list
  // under it.
  std::vector<std::u16string> names;
  {
    std::lock_guard lock(self->mutex_);
    names = self->names_;
  }
  self->Run(names);
  return 0;
}

void FileCopier::Run(const std::vector<std::u16string>& names) {
  Common::Error outcome;
  for (const std::u16string& name : names) {
    if (cancel_) break;
    outcome = CopyOne(name);
    if (outcome) break;
  }
  {
    std::lock_guard lock(mutex_);
    last_error_ = outcome;
  }
  finished_.Set();
}

Common::Error FileCopier::CopyOne(const std::u16string& name) {
  std::unique_ptr<i_file> source(Common::OpenResource(platform::ToUtf8(name).c_str()));
  if (!source) return MakeFileError(kTagOpenResource, file_error::kOpen);

  std::u16string folder;
  try {
    folder = TempDir::Instance().GetPath();
  } catch (const Common::Error& cause) {
    Common::Error error = MakeFileError(kTagNoFolder, file_error::kWrite);
    error.SetCause(cause);
    return error;
  }
  std::unique_ptr<winnt_dir> root(create_root_dir());
  std::unique_ptr<rio_dir> dir(root ? root->open_dir(folder.c_str()) : nullptr);
  if (!dir) return FileError(kTagNoFolderObject, file_error::kWrite, root.get());

  std::unique_ptr<o_file> copy(dir->create_file(name.c_str(), false, nullptr));
  if (!copy) return FileError(kTagCreate, file_error::kWrite, dir.get());
  {
    std::lock_guard lock(mutex_);
    written_.insert(JoinPath(folder, name));
  }

  std::vector<std::uint8_t> buffer(kBlockSize);
  std::uint32_t count = kBlockSize;
  while (!cancel_ && count == kBlockSize) {
    count = 0;
    source->read(buffer.data(), kBlockSize, &count);
    if (!source->ok_or_end()) return FileError(kTagRead, file_error::kRead, source.get());
    // A write that takes fewer bytes than it was given is an error too, not
    // the quiet end of a shorter copy.
    if (count > 0) WriteExact(copy.get(), buffer.data(), count);
    if (copy->error_pending()) return FileError(kTagWrite, file_error::kWrite, copy.get());
  }
  return Common::Error();
}

}  // namespace NorvaleInstaller
