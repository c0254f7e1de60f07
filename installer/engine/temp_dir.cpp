// The process's temporary folder and its clean-up.
#include "installer/engine/temp_dir.h"

#include <cstdlib>
#include <memory>

#include "foundation/guid_text.h"
#include "foundation/message_catalogue.h"
#include "foundation/random_bytes.h"
#include "fs/dir_tree.h"
#include "fs/winnt_dir.h"
#include "installer/engine/package_info.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/modules/win32.h"

namespace NorvaleInstaller {

namespace {

constexpr Common::LineTag kTagNoDirectory = 0xAF90D3E400000001;

struct TempDirHolder {
  std::mutex mutex;
  std::unique_ptr<TempDir> dir;
  bool clean_up_registered = false;
};

// Never destroyed: the clean-up runs from an exit handler registered after
// the first folder was made, so it runs before the layer's objects that the
// folder's making brought up are gone.
TempDirHolder& TheTempDirHolder() {
  static TempDirHolder* holder = new TempDirHolder;
  return *holder;
}

// Deletes the folder with its files and forgets it.
void ForgetTempDir() {
  std::unique_ptr<TempDir> gone;
  TempDirHolder& holder = TheTempDirHolder();
  std::lock_guard lock(holder.mutex);
  gone = std::move(holder.dir);
}

// Deletes the file or folder now, or else at the next restart.
void RemoveNowOrAtRestart(const std::u16string& path, bool folder) {
  BOOL removed = folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
  if (!removed) MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

}  // namespace

TempDir& TempDir::Instance() {
  TempDirHolder& holder = TheTempDirHolder();
  std::lock_guard lock(holder.mutex);
  if (!holder.dir) {
    holder.dir.reset(new TempDir);
    if (!holder.clean_up_registered) holder.clean_up_registered = std::atexit(&ForgetTempDir) == 0;
  }
  return *holder.dir;
}

void TempDir::ResetForTesting() { ForgetTempDir(); }

TempDir::TempDir() {
  WCHAR temporary[MAX_PATH + 1] = {};
  DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
  GUID guid{};
  Common::GenerateGuid(&guid, 0);
  std::u16string path = JoinPath(std::u16string(temporary, length <= MAX_PATH ? length : 0),
                                 platform::ToUtf16(Common::GuidToString(guid)));
  if (path.back() != u'\\') path += u'\\';
  std::unique_ptr<winnt_dir> root(create_root_dir());
  std::unique_ptr<rio_dir> dir(root ? root->open_dir(path.c_str()) : nullptr);
  if (!dir) {
    throw Common::Error(kTagNoDirectory, kErrorTempDirFailed, Common::CatalogueText(Common::TextId::TemporaryFolderFailed));
  }
  // A folder that cannot be made shows when the first file in it cannot be.
  make_dir_tree(dir.get());
  path_ = std::move(path);
}

TempDir::~TempDir() {
  for (const std::u16string& file : files_) RemoveNowOrAtRestart(file, false);
  RemoveNowOrAtRestart(path_, true);
}

void TempDir::AddFile(const std::u16string& path) {
  if (path.empty()) return;
  std::lock_guard lock(mutex_);
  files_.insert(path);
}

}  // namespace NorvaleInstaller
