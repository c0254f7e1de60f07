// Loopback peers and server processes for the report tests, over POSIX.
#include "report/testing/loopback_peer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

extern char** environ;

namespace report_testing {
namespace {

sockaddr_in LoopbackAddress(const std::string& address, std::uint16_t port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &in.sin_addr);
  return in;
}

}  // namespace

struct LoopbackPeer::State {
  Action action;
  std::string to_send;
  int listener = -1;
  int stop_pipe[2] = {-1, -1};
  std::uint16_t port = 0;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable changed;
  bool accepted = false;
  bool closed = false;
  bool released = false;
  std::string received;

  void Run() {
    pollfd waits[2] = {{listener, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
    if (poll(waits, 2, -1) <= 0 || waits[1].revents != 0) return;
    int connection = accept(listener, nullptr, nullptr);
    if (connection < 0) return;
    {
      std::lock_guard lock(mutex);
      accepted = true;
    }
    changed.notify_all();
    switch (action) {
      case Action::kSendThenClose:
        for (std::size_t at = 0; at < to_send.size();) {
          ssize_t n = send(connection, to_send.data() + at, to_send.size() - at, MSG_NOSIGNAL);
          if (n <= 0) break;
          at += static_cast<std::size_t>(n);
        }
        break;
      case Action::kSendThenReadAll:
        for (std::size_t at = 0; at < to_send.size();) {
          ssize_t n = send(connection, to_send.data() + at, to_send.size() - at, MSG_NOSIGNAL);
          if (n <= 0) break;
          at += static_cast<std::size_t>(n);
        }
        shutdown(connection, SHUT_WR);
        [[fallthrough]];
      case Action::kReadAll: {
        char buffer[4096];
        for (;;) {
          pollfd w[2] = {{connection, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
          if (poll(w, 2, -1) <= 0 || (w[1].revents != 0 && w[0].revents == 0)) break;
          ssize_t n = recv(connection, buffer, sizeof buffer, 0);
          if (n <= 0) break;
          std::lock_guard lock(mutex);
          received.append(buffer, static_cast<std::size_t>(n));
        }
        break;
      }
      case Action::kHoldOpen: {
        pollfd w = {stop_pipe[0], POLLIN, 0};
        poll(&w, 1, -1);
        break;
      }
      case Action::kCloseAtOnce:
        break;
    }
    close(connection);
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    changed.notify_all();
  }

  bool WaitFor(bool State::*flag, int timeout_ms) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return this->*flag; });
  }
};

LoopbackPeer::LoopbackPeer(const std::string& address, Action action, std::string to_send)
    : state_(std::make_unique<State>()) {
  state_->action = action;
  state_->to_send = std::move(to_send);
  if (pipe2(state_->stop_pipe, O_CLOEXEC) != 0) return;
  state_->listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in = LoopbackAddress(address, 0);
  socklen_t length = sizeof in;
  if (state_->listener < 0 || bind(state_->listener, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 ||
      listen(state_->listener, 4) != 0 ||
      getsockname(state_->listener, reinterpret_cast<sockaddr*>(&in), &length) != 0) {
    return;
  }
  state_->port = ntohs(in.sin_port);
  state_->thread = std::thread([s = state_.get()] { s->Run(); });
}

LoopbackPeer::~LoopbackPeer() {
  Release();
  if (state_->thread.joinable()) state_->thread.join();
  if (state_->listener >= 0) close(state_->listener);
  for (int fd : state_->stop_pipe) {
    if (fd >= 0) close(fd);
  }
}

std::uint16_t LoopbackPeer::port() const { return state_->port; }
bool LoopbackPeer::WaitAccepted(int timeout_ms) { return state_->WaitFor(&State::accepted, timeout_ms); }
bool LoopbackPeer::WaitClosed(int timeout_ms) { return state_->WaitFor(&State::closed, timeout_ms); }

std::string LoopbackPeer::Received(int timeout_ms) {
  state_->WaitFor(&State::closed, timeout_ms);
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

void LoopbackPeer::Release() {
  std::lock_guard lock(state_->mutex);
  if (state_->released || state_->stop_pipe[1] < 0) return;
  state_->released = true;
  char one = 1;
  ssize_t ignored = write(state_->stop_pipe[1], &one, 1);
  (void)ignored;
}

namespace {

// The null-ended vectors posix_spawn takes; they point into the strings.
std::vector<char*> ArgumentVector(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// The process's environment with the "NAME=value" entries set, in place of
// any the environment already has by those names.
std::vector<char*> EnvironmentWith(const std::vector<std::string>& additions) {
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    for (const std::string& addition : additions) {
      std::size_t name = addition.find('=') + 1;
      replaced = replaced || std::strncmp(*e, addition.c_str(), name) == 0;
    }
    if (!replaced) envp.push_back(*e);
  }
  for (const std::string& e : additions) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  return envp;
}

}  // namespace

std::uint16_t FreePort(const std::string& address) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in = LoopbackAddress(address, 0);
  socklen_t length = sizeof in;
  std::uint16_t port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&in), &length) == 0) {
    port = ntohs(in.sin_port);
  }
  close(s);
  return port;
}

ServerProcess::ServerProcess(const std::vector<std::string>& arguments, const std::string& address,
                             std::uint16_t port, const std::vector<std::string>& environment) {
  std::vector<char*> argv = ArgumentVector(arguments);
  std::vector<char*> envp = EnvironmentWith(environment);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return;
  pid_ = pid;
  // Waits for the server's listening socket, or for the server to end.
  for (int attempt = 0; attempt < 500; ++attempt) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in = LoopbackAddress(address, port);
    bool up = connect(s, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0;
    close(s);
    if (up) {
      running_ = true;
      return;
    }
    // The server has not bound its port yet: poll the port again shortly.
    pollfd none{-1, 0, 0};
    poll(&none, 1, 20);
  }
}

ServerProcess::~ServerProcess() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  for (int attempt = 0; attempt < 250; ++attempt) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) return;
    pollfd none{-1, 0, 0};
    poll(&none, 1, 20);
  }
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
}

int ServerProcess::KillConnections() {
  if (pid_ <= 0) return 0;
  // The process tree from /proc: every process whose parent chain leads to
  // the server, the server excepted.
  std::map<int, int> parent;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      int pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      std::string stat = ReadHostFile("/proc/" + std::to_string(pid) + "/stat");
      std::size_t close_paren = stat.rfind(')');
      if (close_paren == std::string::npos) continue;
      int ppid = 0;
      char state = 0;
      if (std::sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &ppid) == 2) parent[pid] = ppid;
    }
    closedir(proc);
  }
  int killed = 0;
  for (const auto& [pid, ppid] : parent) {
    for (int up = ppid; up > 1; up = parent.count(up) ? parent[up] : 0) {
      if (up == pid_) {
        kill(pid, SIGKILL);
        ++killed;
        break;
      }
    }
  }
  return killed;
}

std::string CurrentUserName() {
  passwd* entry = getpwuid(geteuid());
  return entry != nullptr ? entry->pw_name : std::to_string(geteuid());
}

std::string CurrentGroupName() {
  group* entry = getgrgid(getegid());
  return entry != nullptr ? entry->gr_name : std::to_string(getegid());
}

std::string CurrentUserId() { return std::to_string(geteuid()); }
std::string CurrentGroupId() { return std::to_string(getegid()); }

void MakeHostDirectories(const std::string& path) {
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0755);
    if (slash == std::string::npos) break;
  }
}

void PrepareSshdRuntime() {
  if (geteuid() == 0) mkdir("/run/sshd", 0755);
}

bool RunProgram(const std::vector<std::string>& arguments) {
  std::vector<char*> argv = ArgumentVector(arguments);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int RunProgramCapture(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                      std::string* out, std::string* err, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::vector<char*> argv = ArgumentVector(arguments);
  std::vector<char*> envp = EnvironmentWith(environment);
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return -1;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  pid_t pid = -1;
  bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Past the deadline the program is ended; its streams then get a few
  // seconds more (a child of its own may still hold them).
  bool killed = false;
  auto end_if_late = [&] {
    if (started && !killed && Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      killed = true;
    }
  };
  // Both streams are drained together, so a child that fills one cannot
  // stall on it.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {out, err};
  int open_streams = 2;
  while (open_streams > 0) {
    end_if_late();
    if (killed && Clock::now() >= deadline + std::chrono::seconds(5)) break;
    int ready = poll(fds, 2, 100);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[65536];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        if (sinks[i] != nullptr) sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  for (pollfd& entry : fds) {
    if (entry.fd >= 0) close(entry.fd);
  }
  if (!started) return -1;
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return -1;
    end_if_late();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (killed) return kRunTimedOut;
  if (!WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string ReadHostFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteHostFile(const std::string& path, const std::string& text, int mode) {
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
  }
  chmod(path.c_str(), static_cast<mode_t>(mode));
}

}  // namespace report_testing
