// Palisor's user-interface log: one XML trace file per process in the
// temporary folder, which every trace record of the process reaches once it
// exists, and its copy in the product's common log folder.
//
//   NorvaleInstaller::LogInfo(u"Detecting the installed products");
//   NorvaleInstaller::LogError(error);
//   std::u16string path = NorvaleInstaller::InstallerLog::Instance().GetPath();
//   NorvaleInstaller::InstallerLog::Instance().RequestCopy();  // copied now by CopyIfRequested, or at exit
//
// The file is "installerui-<GUID>.log", its GUID new for each process. The
// copy goes to the common application data's "Brenmark\Vaultkeep\Logs"
// folder, which is not created; at most one copy is made per process, and a
// failed one is not reported.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/error.h"
#include "startup/file_trace.h"

namespace NorvaleInstaller {

class InstallerLog {
 public:
  // The process's log, created on first use; it closes (and makes a copy
  // still asked for) when the process ends.
  static InstallerLog& Instance();

  const std::u16string& GetPath() const { return path_; }
  void RequestCopy() { copy_requested_ = true; }
  // Copies now when a copy was asked for and none was made yet.
  void CopyIfRequested();
  // Copies the log over any earlier copy; the result of CopyFileW.
  bool CopyToLogsFolder();

  ~InstallerLog();
  InstallerLog(const InstallerLog&) = delete;
  InstallerLog& operator=(const InstallerLog&) = delete;

 private:
  InstallerLog();

  std::unique_ptr<Common::FileTrace> sink_;  // none when the file could not be made
  bool copy_requested_ = false;
  bool copied_ = false;
  std::u16string path_;
  // Taken at creation: when the process ends the catalogue may be gone.
  std::u16string copy_path_;
};

// A text record of the installer (module 100, code 0) at `level` (1 debug,
// 2 information, 3 warning, 4 and 5 error); an empty text writes nothing
// and creates no log. The trace's task name becomes "Brenmark Installer",
// also for the programs the installer starts.
void LogText(std::int32_t level, const std::u16string& text);
void LogInfo(const std::u16string& text);
// An error record at level 4 with the error's chain.
void LogError(const Common::Error& error);

}  // namespace NorvaleInstaller
