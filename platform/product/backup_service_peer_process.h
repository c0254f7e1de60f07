// Starts the stand-in backup service as a child process for a test and
// reads what it recorded.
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

#include "platform/product/peer_log.h"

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

}  // namespace platform::product
