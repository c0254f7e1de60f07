// The scripted SSH server of the session tests (scripted_ssh_server.py),
// run for one test with a host key made once per test program.
//
//   report_testing::ScriptedServer server("rekey");
//   SSH::Session* session = new SSH::Session("127.0.0.1", server.port(), report_testing::ScriptedServer::Blob());
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base64.h"
#include "platform/testing/platform_test.h"
#include "report/testing/loopback_peer.h"

namespace report_testing {

class ScriptedServer {
 public:
  explicit ScriptedServer(const std::string& mode)
      : port_(FreePort("127.0.0.1")), log_dir_(platform::testing::MakeTempDir("ssh-scripted-log")) {
    const std::string& keys = KeyDir();
    process_ = std::make_unique<ServerProcess>(
        std::vector<std::string>{PYTHON3_PATH, SCRIPTED_SSH_SERVER, std::to_string(port_), keys + "/key",
                                 keys + "/other", mode, log_dir_ + "/log"},
        "127.0.0.1", port_);
  }
  ~ScriptedServer() {
    process_.reset();
    platform::testing::RemoveTree(log_dir_);
  }
  bool running() const { return process_->running(); }
  std::uint16_t port() const { return port_; }
  void Stop() { process_.reset(); }

  // What the server received after its key exchanges, one message a line
  // (see scripted_ssh_server.py); `prefix` keeps only the lines that start
  // with it.
  std::vector<std::string> Log(const std::string& prefix = "") const {
    std::vector<std::string> lines;
    std::string text = ReadHostFile(log_dir_ + "/log");
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
      start = end + 1;
    }
    return lines;
  }

  // The Base64 field of the ".pub" file of the server's host key, or of the
  // other key that it presents in its "rekey-other-key" mode.
  static std::string Base64(const std::string& key = "key") {
    std::string text = ReadHostFile(KeyDir() + "/" + key + ".pub");
    std::size_t space = text.find(' ');
    if (space == std::string::npos) return {};
    return text.substr(space + 1, text.find_first_of(" \n", space + 1) - space - 1);
  }

  // The public blob of the server's host key: the Base64 field of its
  // ".pub" file, decoded.
  static std::string Blob() {
    std::string field = Base64();
    std::vector<std::uint8_t> bytes(Common::Base64DecodedCapacity(field.size()));
    std::uint8_t* last = Common::Base64Decode(bytes.data(), field.data(), field.data() + field.size());
    return last == nullptr ? std::string() : std::string(bytes.begin(), bytes.begin() + (last - bytes.data()));
  }

 private:
  // Made on first use and removed at the program's exit: ssh-keygen is
  // slow for RSA.
  struct KeyDirectory {
    KeyDirectory() : path(platform::testing::MakeTempDir("ssh-scripted-keys")) {
      for (const char* name : {"/key", "/other"}) {
        RunProgram({SSH_KEYGEN_PATH, "-q", "-t", "rsa", "-b", "2048", "-N", "", "-f", path + name});
      }
    }
    ~KeyDirectory() { platform::testing::RemoveTree(path); }
    std::string path;
  };
  static const std::string& KeyDir() {
    static const KeyDirectory directory;
    return directory.path;
  }

  std::uint16_t port_;
  std::string log_dir_;
  std::unique_ptr<ServerProcess> process_;
};

}  // namespace report_testing
