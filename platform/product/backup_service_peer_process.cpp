// Child-process control of the stand-in backup service for tests.
#include "platform/product/backup_service_peer_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "platform/win32/paths.h"

extern char** environ;

namespace platform::product {

BackupServicePeer::BackupServicePeer(const std::vector<std::string>& options) {
  static std::atomic<int> serial{0};
  log_path_ = SystemRoot() + "/backup_service_peer_" + std::to_string(::getpid()) + "_" +
              std::to_string(serial.fetch_add(1)) + ".log";
  std::vector<std::string> arguments = {BACKUP_SERVICE_PEER_PATH, "--log", log_path_};
  arguments.insert(arguments.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = -1;
  // The child inherits PLATFORM_ROOT, so it serves this test's machine.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  char line[16] = {};
  std::size_t used = 0;
  while (pid_ > 0 && used < sizeof line - 1) {
    ssize_t n = ::read(out[0], line + used, 1);
    if (n <= 0 || line[used] == '\n') break;
    ++used;
  }
  ::close(out[0]);
  ready_ = std::string(line, used) == "ready";
}

BackupServicePeer::~BackupServicePeer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::vector<std::string> BackupServicePeer::LogLines() const {
  std::vector<std::string> lines;
  std::ifstream in(log_path_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool BackupServicePeer::WaitForLog(const std::string& text, int timeout_ms) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    for (const auto& line : LogLines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace platform::product
