// The installer's private temporary folder: a new folder under the
// temporary folder, made on first use, that takes the files registered with
// it and itself away when the process ends.
//
//   const std::u16string& folder = NorvaleInstaller::TempDir::Instance().GetPath();  // "...\<GUID>\"
//   NorvaleInstaller::TempDir::Instance().AddFile(folder + u"package.msi");
//
// A file or the folder that cannot be deleted then is deleted at the next
// restart instead. Instance raises kErrorTempDirFailed when the folder's
// directory object cannot be made; a later call tries again.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "installer/engine/engine_error.h"

namespace NorvaleInstaller {

inline constexpr std::uint32_t kErrorTempDirFailed = Common::MakeErrorCode(kEngineErrorModule, 3);

class TempDir {
 public:
  static TempDir& Instance();

  // Ends with a backslash.
  const std::u16string& GetPath() const { return path_; }
  // An empty path is ignored; a path given twice is kept once.
  void AddFile(const std::u16string& path);

  // Cleans up now, as at process exit, and forgets the folder: the next
  // Instance makes a new one.
  static void ResetForTesting();

  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

 private:
  TempDir();

  std::mutex mutex_;
  std::set<std::u16string> files_;
  std::u16string path_;
};

}  // namespace NorvaleInstaller
