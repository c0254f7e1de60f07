// Test peers on loopback for the report sender's sockets and SSH client:
// a scripted TCP peer, and a server program started and stopped by a test.
//
// Written over the host's sockets and processes, apart from the layer's
// Winsock that the code under test uses; the header shows no host types, so
// a test may include it beside the layer's Winsock header.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace report_testing {

// Listens on an address of its own (a 127.x.y.z address) on a free port,
// accepts one connection and acts on it.
class LoopbackPeer {
 public:
  enum class Action {
    kHoldOpen,       // keeps the connection open and silent until Release
    kCloseAtOnce,    // closes the connection as soon as it is accepted
    kSendThenClose,  // sends the given bytes, then closes
    kReadAll,        // reads until the client closes its side
    kSendThenReadAll,  // sends the given bytes, shuts its sending side
                       // down, then reads until the client closes
  };
  LoopbackPeer(const std::string& address, Action action, std::string to_send = {});
  ~LoopbackPeer();
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  std::uint16_t port() const;
  // True once a connection was accepted, waiting up to `timeout_ms`.
  bool WaitAccepted(int timeout_ms);
  // kCloseAtOnce and kSendThenClose: true once the connection is closed.
  bool WaitClosed(int timeout_ms);
  // kReadAll: what arrived before the client closed, waiting up to
  // `timeout_ms` for the close.
  std::string Received(int timeout_ms);
  // kHoldOpen: closes the connection now.
  void Release();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A port on the address that nothing listens on at the moment of the call.
std::uint16_t FreePort(const std::string& address);

// A server program run for one test: started with its arguments (and
// "NAME=value" entries set in the environment), waited for until it
// accepts connections on the address and port, and stopped (SIGTERM, then
// SIGKILL) when the object goes.
class ServerProcess {
 public:
  ServerProcess(const std::vector<std::string>& arguments, const std::string& address, std::uint16_t port,
                const std::vector<std::string>& environment = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  // True when the server accepts connections (waited for at start).
  bool running() const { return running_; }
  // Kills the processes the server started for its connections (SIGKILL),
  // leaving the listening server itself alone; answers how many.
  int KillConnections();

 private:
  int pid_ = -1;
  bool running_ = false;
};

// The user and group names (and numbers) the process runs as.
std::string CurrentUserName();
std::string CurrentGroupName();
std::string CurrentUserId();
std::string CurrentGroupId();
// Makes the folder and its parents (mode 0755).
void MakeHostDirectories(const std::string& path);
// sshd run as root wants its privilege separation directory; made when it
// is missing (a service manager would make it at boot).
void PrepareSshdRuntime();

// Runs a program to its end; true when it exits with status 0.
bool RunProgram(const std::vector<std::string>& arguments);
// Runs a program to its end with "NAME=value" entries set in its
// environment and its output streams collected, for at most `timeout_ms`;
// its exit status, -1 when it could not be started or did not exit
// normally, or kRunTimedOut when it was still running at the time limit
// and was ended.
inline constexpr int kRunTimedOut = -2;
int RunProgramCapture(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                      std::string* out, std::string* err, int timeout_ms = 600000);

// The text of a file (empty when it cannot be read).
std::string ReadHostFile(const std::string& path);
void WriteHostFile(const std::string& path, const std::string& text, int mode);

}  // namespace report_testing
