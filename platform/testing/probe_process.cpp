// Child programs driven through pipes.
#include "platform/testing/probe_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace platform::testing {

ProbeProcess::ProbeProcess(const std::string& program, const std::vector<std::string>& extra_environment) {
  // A socket pair, not pipes, so a write to a probe that has gone fails
  // instead of raising SIGPIPE in the test.
  int in[2], out[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) return;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), extra_environment.begin(), extra_environment.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = program;
  char* argv[] = {path.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  to_child_ = in[1];
  from_child_ = out[0];
}

ProbeProcess::~ProbeProcess() {
  Kill();
  if (to_child_ >= 0) ::close(to_child_);
  if (from_child_ >= 0) ::close(from_child_);
}

void ProbeProcess::Send(const std::string& command) {
  if (to_child_ < 0) return;
  std::string line = command + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::send(to_child_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string ProbeProcess::ReadAnswer() {
  for (;;) {
    std::size_t eol = pending_.find('\n');
    if (eol != std::string::npos) {
      std::string line = pending_.substr(0, eol);
      pending_.erase(0, eol + 1);
      return line;
    }
    if (from_child_ < 0) return "(no answer)";
    struct pollfd p = {from_child_, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) return "(no answer)";
    char buffer[256];
    ssize_t n = ::read(from_child_, buffer, sizeof buffer);
    if (n <= 0) return "(no answer)";
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string ProbeProcess::Ask(const std::string& command) {
  Send(command);
  return ReadAnswer();
}

void ProbeProcess::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

int ProbeProcess::Finish() {
  if (to_child_ >= 0) {
    ::shutdown(to_child_, SHUT_WR);
    ::close(to_child_);
    to_child_ = -1;
  }
  if (pid_ <= 0) return -1;
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return status;
}

}  // namespace platform::testing
