// OpenSSH's sshd (with its sftp-server) and ProFTPD's mod_sftp for the SSH
// client's interop tests, each started on loopback with a configuration of
// the test's own in a work folder of its own, and stopped by it.
//
//   report_testing::SshServers servers;
//   std::uint16_t port = servers.StartSshd({});
//   SSH::Session* session = new SSH::Session("127.0.0.1", port, report_testing::HostKeys::Instance().Blob("rsa"));
//   session->Authenticate(servers.user(), servers.password());
//
// Logins use a password of the test's own and touch no account of the
// machine: sshd runs with a PAM stack in the work folder (a preloaded shim
// points PAM there) whose only check compares the password with the
// test's, counting attempts; ProFTPD takes a virtual user from a password
// file in the work folder. Both log in as the user the tests run as, in the
// work folder's "home".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base64.h"
#include "platform/testing/platform_test.h"
#include "report/testing/loopback_peer.h"

namespace report_testing {

// Host keys made once for the whole program: ssh-keygen is slow for RSA.
class HostKeys {
 public:
  static HostKeys& Instance() {
    static HostKeys keys;
    return keys;
  }
  ~HostKeys() { platform::testing::RemoveTree(dir); }
  std::string dir;
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  // The Base64 field of the key's ".pub" file: the public blob as the
  // server presents it.
  std::string Base64(const std::string& name) const {
    std::string text = ReadHostFile(Path(name) + ".pub");
    std::size_t space = text.find(' ');
    std::size_t end = text.find_first_of(" \n", space + 1);
    return text.substr(space + 1, end - space - 1);
  }
  std::string Blob(const std::string& name) const {
    std::string field = Base64(name);
    std::vector<std::uint8_t> bytes(Common::Base64DecodedCapacity(field.size()));
    std::uint8_t* last = Common::Base64Decode(bytes.data(), field.data(), field.data() + field.size());
    if (last == nullptr) return {};
    return std::string(bytes.begin(), bytes.begin() + (last - bytes.data()));
  }

 private:
  HostKeys() {
    dir = platform::testing::MakeTempDir("ssh-host-keys");
    for (const char* spec : {"rsa:2048", "dsa:1024", "other_rsa:2048", "client:2048"}) {
      std::string name(spec, std::string(spec).find(':'));
      std::string type = name == "dsa" ? "dsa" : "rsa";
      std::string bits = std::string(spec).substr(name.size() + 1);
      RunProgram({SSH_KEYGEN_PATH, "-q", "-t", type, "-b", bits, "-N", "", "-f", Path(name)});
    }
  }
};

struct SshdSettings {
  std::string host_key_algorithms = "ssh-rsa,ssh-dss";
  std::string ciphers = "aes128-cbc";
  std::string macs = "hmac-sha1";
  std::string kex = "diffie-hellman-group1-sha1";
  bool password = true;              // PasswordAuthentication
  bool keyboard_interactive = true;  // KbdInteractiveAuthentication
};

class SshServers {
 public:
  SshServers() : work_(platform::testing::MakeTempDir("ssh-servers")) {
    PrepareSshdRuntime();
    MakeHostDirectories(home());
    WriteHostFile(work_ + "/password", password(), 0600);
  }
  ~SshServers() {
    server_.reset();
    platform::testing::RemoveTree(work_);
  }
  SshServers(const SshServers&) = delete;
  SshServers& operator=(const SshServers&) = delete;

  const std::string& work() const { return work_; }
  // The folder the logins start in.
  std::string home() const { return work_ + "/home"; }
  const std::string& log() const { return log_; }
  std::string Log() const { return ReadHostFile(log_); }
  std::string user() const { return proftpd_ ? "wendlow" : CurrentUserName(); }
  static std::string password() { return "correct horse 7"; }
  // The password checks sshd's PAM stack has run.
  int PasswordAttempts() const {
    std::string text = ReadHostFile(work_ + "/attempts");
    int count = 0;
    for (char c : text) count += c == '\n';
    return count;
  }
  bool running() const { return server_ && server_->running(); }
  int KillConnections() { return server_ ? server_->KillConnections() : 0; }
  // Stops the server and what it runs for its connections, which outlive
  // a listener that is merely told to end.
  void Stop() {
    KillConnections();
    server_.reset();
  }

  std::uint16_t StartSshd(const SshdSettings& settings, std::uint16_t port = 0) {
    server_.reset();
    proftpd_ = false;
    if (port == 0) port = FreePort("127.0.0.1");
    const HostKeys& keys = HostKeys::Instance();
    MakeHostDirectories(work_ + "/pam");
    WriteHostFile(work_ + "/pam/sshd",
                  "auth required pam_exec.so quiet expose_authtok " + std::string(PASSWORD_CHECK) + " " + work_ +
                      "/password " + work_ +
                      "/attempts\nauth optional pam_permit.so\naccount required pam_permit.so\n"
                      "session required pam_permit.so\npassword required pam_deny.so\n",
                  0644);
    WriteHostFile(work_ + "/authorized_keys", ReadHostFile(keys.Path("client") + ".pub"), 0600);
    std::string config =
        "Port " + std::to_string(port) + "\nListenAddress 127.0.0.1\nHostKey " + keys.Path("rsa") + "\nHostKey " +
        keys.Path("dsa") + "\nHostKeyAlgorithms " + settings.host_key_algorithms + "\nKexAlgorithms " +
        settings.kex + "\nCiphers " + settings.ciphers + "\nMACs " + settings.macs +
        "\nPidFile none\nUsePAM yes\nPasswordAuthentication " + (settings.password ? "yes" : "no") +
        "\nKbdInteractiveAuthentication " + (settings.keyboard_interactive ? "yes" : "no") +
        "\nPermitRootLogin yes\nAuthorizedKeysFile " + work_ +
        "/authorized_keys\nStrictModes no\nLogLevel DEBUG1\nSubsystem sftp " + SFTP_SERVER_PATH + " -d " + home() +
        "\n";
    WriteHostFile(work_ + "/sshd_config", config, 0600);
    log_ = work_ + "/sshd.log";
    server_ = std::make_unique<ServerProcess>(
        std::vector<std::string>{SSHD_PATH, "-D", "-f", work_ + "/sshd_config", "-E", log_}, "127.0.0.1", port,
        std::vector<std::string>{std::string("LD_PRELOAD=") + PAM_SHIM_PATH, "SSH_TEST_PAM_DIR=" + work_ + "/pam"});
    return port;
  }

  // mod_sftp with the ciphers given; `sftp_versions` narrows the protocol
  // versions it speaks ("4" or "1-5"), empty for its own range.
  std::uint16_t StartProftpd(const std::string& ciphers, const std::string& sftp_versions = "") {
    server_.reset();
    proftpd_ = true;
    std::uint16_t port = FreePort("127.0.0.1");
    std::string hash = CryptHash(password());
    WriteHostFile(work_ + "/ftpd.passwd",
                  "wendlow:" + hash + ":" + CurrentUserId() + ":" + CurrentGroupId() + "::" + home() + ":/bin/sh\n",
                  0600);
    std::string config =
        "ServerType standalone\nPort " + std::to_string(port) +
        "\nDefaultAddress 127.0.0.1\nSocketBindTight on\nUser " + CurrentUserName() + "\nGroup " +
        CurrentGroupName() + "\nPidFile " + work_ + "/proftpd.pid\nScoreboardFile " + work_ +
        "/proftpd.scoreboard\nDelayTable none\nWtmpLog off\nUseIPv6 off\nTransferLog none\n"
        "SystemLog " + work_ + "/proftpd.log\n<IfModule mod_ctrls.c>\nControlsEngine off\n"
        "</IfModule>\nAuthUserFile " + work_ + "/ftpd.passwd\nAuthOrder mod_auth_file.c\nRequireValidShell off\n"
        "RootLogin on\nUmask 022\nModulePath " + PROFTPD_MODULES +
        "\nLoadModule mod_sftp.c\nSFTPEngine on\nSFTPLog " + work_ + "/sftp.log\nSFTPHostKey " +
        HostKeys::Instance().Path("rsa") + "\nSFTPKeyExchanges diffie-hellman-group1-sha1\nSFTPCiphers " + ciphers +
        "\nSFTPDigests hmac-sha1\nSFTPAuthMethods password\n" +
        (sftp_versions.empty() ? "" : "SFTPClientMatch \".*\" sftpProtocolVersion " + sftp_versions + "\n");
    WriteHostFile(work_ + "/proftpd.conf", config, 0600);
    log_ = work_ + "/sftp.log";
    server_ = std::make_unique<ServerProcess>(
        std::vector<std::string>{PROFTPD_PATH, "-n", "-q", "-c", work_ + "/proftpd.conf"}, "127.0.0.1", port);
    return port;
  }

 private:
  // A SHA-512 crypt(3) hash, as the password file of ProFTPD wants it.
  std::string CryptHash(const std::string& text) {
    std::string out = work_ + "/hash";
    RunProgram({"/usr/bin/python3", "-W", "ignore", "-c",
                "import crypt,sys; open(sys.argv[2],'w').write(crypt.crypt(sys.argv[1], crypt.mksalt(crypt.METHOD_SHA512)))",
                text, out});
    return ReadHostFile(out);
  }

  std::string work_;
  std::string log_;
  bool proftpd_ = false;
  std::unique_ptr<ServerProcess> server_;
};

}  // namespace report_testing
