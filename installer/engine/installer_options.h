// Palisor's command-line options, and the raw reader of the Windows
// Installer log switch.
//
//   NorvaleInstaller::InstallerOptions options(GetCommandLineW());
//   if (Common::Error error = options.Read()) NorvaleInstaller::LogError(error);  // defaults stand
//   if (options.GetSilentInstallation()) ...
//   std::u16string log = NorvaleInstaller::GetRawCommandLineValue(u"/log:", 5);
//
// Options start with "-" or "/", take a value after "=" or ":", and are
// told apart by case. Flags: silent_installation, wait_instance,
// start_installation, verbose, extract_msi; valued: msi_file_name,
// ext_tracking_id and log (whose value only the raw reader takes, so that a
// command line naming the log still reads). Tokens without a prefix are
// ignored.
#pragma once

#include <cstddef>
#include <string>

#include "foundation/error.h"

namespace NorvaleInstaller {

class InstallerOptions {
 public:
  explicit InstallerOptions(std::u16string command_line);

  // Parses the command line; an empty error on success. On failure (the
  // parser's "Failed to parse command line.") every option keeps its
  // default. A valued option given more than once has an empty value.
  Common::Error Read();

  const std::u16string& GetCommandLine() const { return command_line_; }
  bool GetWaitInstance() const { return wait_instance_; }
  bool GetStartInstallation() const { return start_installation_; }
  bool GetSilentInstallation() const { return silent_installation_; }
  bool GetVerbose() const { return verbose_; }
  // The value of msi_file_name, taken only when extract_msi is given too.
  const std::u16string& GetMsiFileName() const { return msi_file_name_; }
  const std::u16string& GetExtTrackingId() const { return ext_tracking_id_; }

 private:
  std::u16string command_line_;
  bool wait_instance_ = false;
  bool start_installation_ = false;
  bool silent_installation_ = false;
  bool verbose_ = false;
  std::u16string msi_file_name_;
  std::u16string ext_tracking_id_;
};

// The value after `key` in the process's command line (GetCommandLineW),
// read as it stands: from the first occurrence of the key (case-sensitive)
// plus `offset` characters, up to the next blank, or between double quotes
// when it starts with one; blanks around it removed. Empty when the key is
// missing, nothing follows it or a quote is not closed.
std::u16string GetRawCommandLineValue(const std::u16string& key, std::size_t offset);
// The same over a given command-line text.
std::u16string GetRawCommandLineValue(const std::u16string& command_line, const std::u16string& key,
                                      std::size_t offset);

}  // namespace NorvaleInstaller
