// The installer's logs packed into one zip archive, as the dialog's
// log-saving command writes them.
//
//   std::unique_ptr<Zip::ZipArchive> zip = NorvaleInstaller::CreateZipArchive(u"C:\\x\\installer_logs.zip", 10);
//   zip->AddFile(NorvaleInstaller::InstallerLog::Instance().GetPath());
//   zip->AddFile(manager.GetMsiLogPath());
//   zip->Finish();          // the central directory; raises when it cannot be written
//
// Entries are named after the files, without folders, in the order added.
// Every failure raises a Common::Error. An archive destroyed without Finish
// is completed as far as it can be, and a failure then goes unreported.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Zip {

class ZipArchive {
 public:
  virtual ~ZipArchive() = default;
  virtual void AddFile(const std::u16string& path) = 0;
  // Writes the archive's directory; nothing can be added afterwards.
  virtual void Finish() = 0;
};

}  // namespace Zip

namespace NorvaleInstaller {

// The strongest deflate setting of the zip writer.
inline constexpr std::int32_t kLogArchiveCompression = 10;

// Creates (or replaces) the archive file; raises when its folder or the
// file cannot be opened ("Error occurred while opening the file.").
std::unique_ptr<Zip::ZipArchive> CreateZipArchive(const std::u16string& archive_path, std::int32_t compression);

}  // namespace NorvaleInstaller
