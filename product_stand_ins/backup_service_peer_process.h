// Starts the stand-in backup service for a test, as a child process or as
// the machine's backup service, and reads what it recorded.
//
//   platform::product::BackupServicePeer peer({"--close-on", "20009"});
//   ASSERT_TRUE(peer.ready());
//   ... talk to \pipe\VaultkeepDemon ...
//   EXPECT_TRUE(peer.WaitForLog("closed id=7"));
//
// The peer runs under the test's PLATFORM_ROOT (so its endpoints are the
// test's) and is killed and reaped when the object goes.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/kernel/types.h"
#include "product_stand_ins/peer_log.h"

namespace platform::product {

class BackupServicePeer {
 public:
  // Starts the peer with these options (its log is added) and waits for it
  // to listen.
  explicit BackupServicePeer(const std::vector<std::string>& options);
  ~BackupServicePeer();
  BackupServicePeer(const BackupServicePeer&) = delete;
  BackupServicePeer& operator=(const BackupServicePeer&) = delete;

  // True once the peer listens on its endpoint.
  bool ready() const { return ready_; }
  const std::string& log_path() const { return log_.path(); }
  std::vector<std::string> LogLines() const { return log_.Lines(); }
  // Waits in real time until a line containing `text` is in the log.
  bool WaitForLog(const std::string& text, int timeout_ms = 10000) const { return log_.WaitFor(text, timeout_ms); }

 private:
  int pid_ = -1;
  bool ready_ = false;
  PeerLog log_;
};

// The stand-in as the machine's backup service: the program file
// C:\Program Files\Vaultkeep\VaultkeepService.exe stands for it, and the
// services database lists it as "VaultkeepService" (demand start), run with
// these options and --status-event. StartServiceW runs it in a process of
// its own, in session 0, listed as "VaultkeepService.exe"; a stop ends it.
//
//   platform::product::BackupServiceInstallation service({"--close-on", "any"});
//   ... StartServiceW(OpenServiceW(manager, u"VaultkeepService", SERVICE_START), 0, nullptr) ...
class BackupServiceInstallation {
 public:
  explicit BackupServiceInstallation(const std::vector<std::string>& options);
  BackupServiceInstallation(const BackupServiceInstallation&) = delete;
  BackupServiceInstallation& operator=(const BackupServiceInstallation&) = delete;

  static constexpr char16_t kServiceName[] = u"VaultkeepService";
  static constexpr char16_t kProgramPath[] = u"C:\\Program Files\\Vaultkeep\\VaultkeepService.exe";

  // 0, or the error of installing the file or recording it.
  DWORD error() const { return error_; }
  const PeerLog& log() const { return log_; }

 private:
  DWORD error_ = 0;
  PeerLog log_;
};

}  // namespace platform::product
