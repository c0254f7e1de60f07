// The log a stand-in process writes, one line per event, as the test that
// started it reads it.
//
//   platform::product::PeerLog log(SystemRoot() + "/peer.log");
//   ... start the stand-in with "--log" and log.path() ...
//   EXPECT_TRUE(log.WaitFor("closed id=7"));
#pragma once

#include <string>
#include <vector>

namespace platform::product {

class PeerLog {
 public:
  explicit PeerLog(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  std::vector<std::string> Lines() const;
  // Waits in real time until a line containing `text` is in the log.
  bool WaitFor(const std::string& text, int timeout_ms = 10000) const;

 private:
  std::string path_;
};

// A fresh log path under the current system root, by the stand-in's name.
std::string NewPeerLogPath(const std::string& stand_in);

}  // namespace platform::product
