// Reading a stand-in's log.
#include "product_stand_ins/peer_log.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/win32/kernel/paths.h"

namespace platform::product {

// Each call opens the file anew and reads it from the start, so a log that does not exist yet
// yields an empty list, and a last line without its newline is returned too.
std::vector<std::string> PeerLog::Lines() const {
  std::vector<std::string> lines;
  std::ifstream in(path_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool PeerLog::WaitFor(const std::string& text, int timeout_ms) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    for (const auto& line : Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    // The deadline is tested after a read, so even a timeout of 0 looks at the log once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string NewPeerLogPath(const std::string& stand_in) {
  // The process id separates concurrent test processes, and the counter separates calls within
  // one.
  static std::atomic<int> serial{0};
  return SystemRoot() + "/" + stand_in + "_" + std::to_string(::getpid()) + "_" + std::to_string(serial.fetch_add(1)) +
         ".log";
}

}  // namespace platform::product
