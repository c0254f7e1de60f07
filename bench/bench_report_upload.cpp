// Puts one report to nginx on loopback in parts of 5 MiB, with our sender
// and with curl -T, in one run, and prints both throughputs and their ratio.
//
//   bench_report_upload            50 MiB, best of three runs each
//   bench_report_upload --smoke    6 MiB, one run each (CI)
//   bench_report_upload --help
//
// nginx takes the PUTs over TLS with a client certificate and basic
// authentication, as the report server does. Ours is the sender's split
// upload over libcurl, one connection per part, from the report in memory;
// curl -T gets the same parts from files, one process and connection per
// part. The ratio is our throughput over curl's; a full run exits 2 when it
// is below 0.9, 1 when an upload is wrong.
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

#include "report/sender/memory_file.h"
#include "report/sender/report_upload.h"
#include "report/sender/testing/web_servers.h"

#include "bench/bench_options.h"

namespace {

void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: bench_report_upload [--smoke]\n"
               "  puts a 50 MiB report (6 MiB with --smoke) in 5 MiB parts to nginx on loopback with\n"
               "  our sender and with curl -T, and prints the ratio of throughputs\n");
}

void WriteSetting(const std::string& root, const std::string& name, const std::string& value) {
  report_testing::MakeHostDirectories(root + "/settings");
  report_testing::WriteHostFile(root + "/settings/" + name, value, 0600);
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  if (int exit = bench::ParseSmokeOption(argc, argv, &Usage, &smoke); exit >= 0) return exit;
  const std::size_t size = smoke ? (6u << 20) : (50u << 20);
  const int runs = smoke ? 1 : 3;

  std::string root = platform::testing::MakeTempDir("bench-report-root");
  setenv("PLATFORM_ROOT", root.c_str(), 1);
  NorvaleInstaller::InitializeCurl();
  const report_testing::TestCertificates& certificates = report_testing::TestCertificates::Instance();
  WriteSetting(root, "report_client_certificate", certificates.Read("client.der"));
  WriteSetting(root, "report_client_key", certificates.Read("client.key"));
  WriteSetting(root, "report_trusted_certificates", certificates.Read("ca.pem"));

  report_testing::Nginx nginx;
  if (!nginx.running()) {
    std::fprintf(stderr, "nginx did not start:\n%s\n", nginx.ErrorLog().c_str());
    return 1;
  }
  std::vector<std::uint8_t> report(size);
  std::mt19937_64 random(20240602);
  for (std::size_t i = 0; i < size; i += 8) {
    std::uint64_t word = random();
    std::memcpy(report.data() + i, &word, std::min<std::size_t>(8, size - i));
  }
  // The parts as the sender cuts them, as files for curl.
  std::string parts_dir = platform::testing::MakeTempDir("bench-report-parts");
  std::vector<std::string> parts;
  const std::size_t part_size = std::size_t{NorvaleInstaller::kUploadBlock} * NorvaleInstaller::kBlocksPerPart;
  for (std::size_t at = 0; at <= size; at += part_size) {
    std::string path = parts_dir + "/" + std::to_string(parts.size() + 1) + ".zip";
    std::size_t n = std::min(part_size, size - at);
    report_testing::WriteHostFile(path, std::string(report.begin() + static_cast<std::ptrdiff_t>(at),
                                                    report.begin() + static_cast<std::ptrdiff_t>(at + n)),
                                  0600);
    parts.push_back(path);
  }

  NorvaleInstaller::UploadCredentials credentials{
      std::u16string(report_testing::kUploadUser, report_testing::kUploadUser + std::strlen(report_testing::kUploadUser)),
      std::u16string(report_testing::kUploadPassword,
                     report_testing::kUploadPassword + std::strlen(report_testing::kUploadPassword))};
  // Each run puts parts of new names: the server answers 201 only to a
  // part it did not have.
  auto ours_url = [&](int run) { return nginx.Url("/reports/ours" + std::to_string(run)); };
  auto theirs_url = [&](int run) { return nginx.Url("/reports/theirs" + std::to_string(run)); };
  const std::string user_password = std::string(report_testing::kUploadUser) + ":" + report_testing::kUploadPassword;

  // The report as the sender holds it when the upload begins.
  Common::MemoryFileImpl source;
  WriteExact(&source, report.data(), static_cast<std::uint32_t>(report.size()));

  bool ok = true;
  double ours = 1e30, theirs = 1e30;
  for (int run = 0; run < runs; ++run) {
    ours = std::min(ours, bench::Seconds(
                              [&] {
                                source.seek(0);
                                NorvaleInstaller::CurlFileUploader put;
                                NorvaleInstaller::SplitReportFileUploader split(&put);
                                Common::Error result;
                                split.Upload(&result, ours_url(run), credentials, &source, false);
                                return !result;
                              },
                              &ok));
    theirs = std::min(theirs, bench::Seconds(
                                  [&] {
                                    bool all = true;
                                    for (std::size_t i = 0; i < parts.size(); ++i) {
                                      all = report_testing::RunProgram(
                                                {CURL_PATH, "-s", "-f", "--http1.1", "-T", parts[i], "--cert",
                                                 certificates.Path("client.pem"), "--key",
                                                 certificates.Path("client.key"), "--cacert",
                                                 certificates.Path("ca.pem"), "-u", user_password, "-o",
                                                 "/dev/null",
                                                 theirs_url(run) + "-" + std::to_string(i + 1) + ".zip"}) &&
                                            all;
                                    }
                                    return all;
                                  },
                                  &ok));
  }
  std::string ours_stored, theirs_stored;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    ours_stored += nginx.Stored("/reports/ours0-" + std::to_string(i + 1) + ".zip");
    theirs_stored += nginx.Stored("/reports/theirs0-" + std::to_string(i + 1) + ".zip");
  }
  const std::string expected(report.begin(), report.end());
  ok = ok && ours_stored == expected && theirs_stored == expected;
  platform::testing::RemoveTree(parts_dir);
  platform::testing::RemoveTree(root);
  NorvaleInstaller::CleanUpCurl();

  const double mib = static_cast<double>(size) / (1 << 20);
  const double ratio = (mib / ours) / (mib / theirs);
  std::printf("PUT of a %.0f MiB report in %zu parts to nginx on loopback, best of %d\n", mib, parts.size(), runs);
  std::printf("  ours     %8.3f s  %8.1f MiB/s\n", ours, mib / ours);
  std::printf("  curl -T  %8.3f s  %8.1f MiB/s\n", theirs, mib / theirs);
  std::printf("  throughput ratio ours/curl %.2f (target at least 0.9)\n", ratio);
  if (!ok) {
    std::fprintf(stderr, "an upload failed or arrived wrong\n");
    return 1;
  }
  return !smoke && ratio < 0.9 ? 2 : 0;
}
