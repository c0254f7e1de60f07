// The silent road: an install without any window, driven from the command
// line. The mode follows the installed state as the dialog would offer it,
// the run is the dialog's composite with every question answered at once,
// and the result is a Windows Installer exit code.
//
//   std::optional<NorvaleInstaller::InstallerConsole> console;
//   if (verbose) console.emplace();            // step texts become visible
//   int code = NorvaleInstaller::RunSilentInstallation(verbose);  // 0, 3010, 1602, 1603
//
// Everything runs on the calling thread; nothing can cancel the run.
#pragma once

#include <cstdint>
#include <string>

#include "installer/engine/operation.h"

namespace NorvaleInstaller {

// The console of a silent run with `verbose`. The program has none of its
// own; while one is open, the console observer's texts reach standard
// output, and without one they are written nowhere.
class InstallerConsole {
 public:
  InstallerConsole();
  ~InstallerConsole() { Close(); }
  InstallerConsole(const InstallerConsole&) = delete;
  InstallerConsole& operator=(const InstallerConsole&) = delete;

  void Close();
  // A console of this process is open.
  static bool IsOpen();

 private:
  bool open_ = false;
};

// The silent run's observer: shows step texts (with verbose) and error texts
// on the console and answers every question at once: cancel for errors and
// a full disk, ignore for files in use, questions and the stop-backup
// request.
class EventsToConsole : public Mivo::Interface<EventsToConsole, OperationObserver> {
 public:
  explicit EventsToConsole(bool verbose) : verbose_(verbose) {}

  void OnCompleted() override {}
  void OnError(const Common::Error& error) override;
  void EnableCancel(bool) override {}
  void OnMessage(const std::u16string& text) override;
  void SetProgressRange(std::int32_t, std::int32_t) override {}
  void SetProgressPosition(std::int32_t) override {}
  void AdvanceProgress(std::int32_t) override {}
  void SetProgressStep(std::int32_t) override {}
  void StepProgress() override {}
  void OnErrorMessage(const std::u16string& text) override;
  int AskOnError(const std::u16string&) override { return kAnswerCancel; }
  int OnOutOfDiskSpace() override { return kAnswerCancel; }
  int OnFilesInUse(const std::u16string&) override { return kAnswerIgnore; }
  int OnQuestion(const std::u16string&) override { return kAnswerIgnore; }
  int OnStopBackupRequest() override { return kAnswerIgnore; }
  void SetRebootRequired(bool required) override { reboot_required_ = required; }
  bool IsRebootRequired() override { return reboot_required_; }
  bool HasErrors() override { return has_errors_; }
  void ResetErrors() override { has_errors_ = false; }
  double GetProgress() override { return 0.0; }

 private:
  bool verbose_;
  bool reboot_required_ = false;
  bool has_errors_ = false;
};

// Detects, chooses the mode, builds and runs the composite; 0, or 3010 when
// Windows Installer asked for a restart; 1602 when the run cannot or must
// not go on (restricted, the same or a newer version installed in full, a
// cancel from inside Windows Installer); 1603 for a failed run or none
// built.
std::uint32_t RunSilentInstallation(bool verbose);

}  // namespace NorvaleInstaller
