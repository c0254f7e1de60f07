// Uploads one file to sshd on loopback with our SFTP client and with
// OpenSSH's sftp, in one run, and prints both throughputs and their ratio.
//
//   bench_sftp_upload            100 MiB, best of three runs each
//   bench_sftp_upload --smoke    2 MiB, one run each (CI)
//   bench_sftp_upload --help
//
// Both clients use the same server, cipher (aes128-cbc), MAC (hmac-sha1)
// and key exchange, and each timing covers the whole upload: connect, key
// exchange, login, the data and the close. Ours writes from memory (as the
// report sender does), sftp from a file in the page cache. The ratio is
// our throughput over sftp's; a full run exits 2 when it is below 0.9, 1
// when an upload is wrong.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "report/ssh/sftp_directory.h"
#include "report/ssh/sftp_login.h"
#include "report/ssh/testing/ssh_servers.h"

#include "bench/bench_options.h"

namespace {

void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: bench_sftp_upload [--smoke]\n"
               "  uploads 100 MiB (2 MiB with --smoke) to sshd on loopback with our SFTP\n"
               "  client and with OpenSSH's sftp, and prints the ratio of throughputs\n");
}

bool UploadOurs(std::uint16_t port, const std::string& user, const std::vector<std::uint8_t>& data) {
  std::string key = report_testing::HostKeys::Instance().Base64("rsa");
  std::string password = report_testing::SshServers::password();
  SSH::LoginInfo login;
  login.host = "127.0.0.1";
  login.port = port;
  login.host_key = key.c_str();
  login.user = user.c_str();
  login.password = password.c_str();
  Common::Error error;
  std::unique_ptr<SSH::Directory> dir(SSH::OpenSftpDirectory(&login, &error));
  if (!dir) return false;
  std::unique_ptr<SSH::File> file(dir->CreateFile(u"ours.bin"));
  if (!file) return false;
  constexpr std::size_t kBlock = 1 << 20;
  for (std::size_t at = 0; at < data.size() && !file->error_pending(); at += kBlock) {
    WriteExact(file.get(), data.data() + at, static_cast<std::uint32_t>(std::min(kBlock, data.size() - at)));
  }
  return !file->error_pending() && !file->Close();
}

bool UploadTheirs(std::uint16_t port, const std::string& user, const std::string& work, const std::string& source) {
  const report_testing::HostKeys& keys = report_testing::HostKeys::Instance();
  report_testing::WriteHostFile(work + "/batch", "@put " + source + " theirs.bin\n", 0600);
  return report_testing::RunProgram({SFTP_CLIENT_PATH, "-q", "-b", work + "/batch", "-i", keys.Path("client"),
                                     "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
                                     "UserKnownHostsFile=/dev/null", "-o", "Ciphers=aes128-cbc", "-o", "MACs=hmac-sha1",
                                     "-o", "KexAlgorithms=diffie-hellman-group1-sha1", "-o",
                                     "HostKeyAlgorithms=ssh-rsa", "-o", "LogLevel=ERROR", "-P", std::to_string(port),
                                     user + "@127.0.0.1"});
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  if (int exit = bench::ParseSmokeOption(argc, argv, &Usage, &smoke); exit >= 0) return exit;
  const std::size_t size = smoke ? (2u << 20) : (100u << 20);
  const int runs = smoke ? 1 : 3;

  // A machine of its own, so the layer's state stays out of the user's.
  std::string root = platform::testing::MakeTempDir("bench-sftp-root");
  setenv("PLATFORM_ROOT", root.c_str(), 1);

  report_testing::SshServers servers;
  std::uint16_t port = servers.StartSshd({});
  if (!servers.running()) {
    std::fprintf(stderr, "sshd did not start:\n%s\n", servers.Log().c_str());
    return 1;
  }
  std::vector<std::uint8_t> data(size);
  std::mt19937_64 random(20240601);
  for (std::size_t i = 0; i < size; i += 8) {
    std::uint64_t word = random();
    std::memcpy(data.data() + i, &word, std::min<std::size_t>(8, size - i));
  }
  std::string source = servers.work() + "/source.bin";
  report_testing::WriteHostFile(source, std::string(data.begin(), data.end()), 0600);
  const std::string expected(data.begin(), data.end());

  bool ok = true;
  double ours = 1e30, theirs = 1e30;
  for (int run = 0; run < runs; ++run) {
    ours = std::min(ours, bench::Seconds([&] { return UploadOurs(port, servers.user(), data); }, &ok));
    theirs = std::min(theirs, bench::Seconds([&] { return UploadTheirs(port, servers.user(), servers.work(), source); }, &ok));
  }
  ok = ok && report_testing::ReadHostFile(servers.home() + "/ours.bin") == expected &&
       report_testing::ReadHostFile(servers.home() + "/theirs.bin") == expected;
  servers.Stop();
  platform::testing::RemoveTree(root);

  const double mib = static_cast<double>(size) / (1 << 20);
  const double ratio = (mib / ours) / (mib / theirs);
  std::printf("upload of %.0f MiB to sshd on loopback, best of %d\n", mib, runs);
  std::printf("  ours  %8.3f s  %8.1f MiB/s\n", ours, mib / ours);
  std::printf("  sftp  %8.3f s  %8.1f MiB/s\n", theirs, mib / theirs);
  std::printf("  throughput ratio ours/sftp %.2f (target at least 0.9)\n", ratio);
  if (!ok) {
    std::fprintf(stderr, "an upload failed or arrived wrong\n");
    return 1;
  }
  return !smoke && ratio < 0.9 ? 2 : 0;
}
