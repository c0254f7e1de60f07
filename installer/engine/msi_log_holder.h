// The Windows Installer log of one install call, and the summary copy of it
// that the engine keeps in the product's common log folder.
//
//   {
//     instmsi::MsiLogHolder log(log_path.c_str());       // logging on, appending
//     UINT result = MsiInstallProductW(package, command_line);
//     log.SetResult(result);
//     log.SetKind(kind);
//   }   // logging off; the summary copy is written
//
// The summary file ("installer-<GUID>.log" under the common application
// data's "Brenmark\Vaultkeep\Logs", which is not created here) is UTF-16 with
// a byte-order mark: the XML declaration, an `msi_log` element whose
// attributes give the result's name, a caption, a message and a details text
// with a link to the copy, then the Windows Installer log's bytes inside
// `content`. No summary is made for a first install that did not succeed, or
// from an empty or missing log. Failures never leave the holder: they are
// written into the Windows Installer log itself.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/error.h"

namespace instmsi {

// Log modes 0x1FDF: every mode from fatal exit to verbose but files-in-use.
inline constexpr std::uint32_t kMsiLogMode = 0x1FDF;

class MsiLogHolder {
 public:
  // Turns logging on into `log_path` (appending), which must outlive the
  // holder; when that fails, the error is written into the log file.
  explicit MsiLogHolder(const char16_t* log_path);
  // Turns logging off and writes the summary.
  virtual ~MsiLogHolder();
  MsiLogHolder(const MsiLogHolder&) = delete;
  MsiLogHolder& operator=(const MsiLogHolder&) = delete;

  // The install call's result; until set, "Installation has failed."
  // (module 0x62 code 2).
  void SetResult(std::uint32_t result) { result_ = result; }
  // The installation manager's mode: 0 install, 1 update, 2 change, 3 repair, 4 uninstall.
  void SetKind(std::int32_t kind) { kind_ = kind; }

  // Appends "Error: " and the texts of the error's chain, one a line and
  // each indented two blanks more than the one before, to the log file as
  // UTF-16 (the file is made when missing).
  void WriteErrorToLog(const Common::Error& error);
  void WriteSummary();

 private:
  std::uint32_t result_;
  const char16_t* log_path_;
  std::int32_t kind_ = 0;
};

// The summary's name of a result: "ERROR_SUCCESS", "ERROR_INSTALL_USEREXIT",
// "ERROR_INSTALLATION_FAILED", "ERROR_SUCCESS_REBOOT_REQUIRED" or empty.
std::u16string SummaryResultName(std::uint32_t result);

}  // namespace instmsi
