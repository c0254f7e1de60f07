// Palisor's silent install of the product's sample package against the
// simulated Windows Installer's install of the same package alone, each on
// a fresh machine, in virtual time (so the layer's waits take no real time).
// What Palisor adds above the install itself (its start-up, detection,
// composite, logs, process start) is the difference of the two medians; it
// should stay under 0.5 seconds.
//
//   bench_silent_install [--smoke]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_args.h"
#include "platform/base/clock.h"
#include "platform/msi/msi.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The property set Palisor hands Windows Installer for a first install.
constexpr const char16_t* kCommandLine =
    u"ADDLOCAL=\"HarborlineClient,Vestrun\" ALLUSERS=\"1\" CEPAGREEPROP=\"0\" "
    u"MANUFACTURER=\"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Brenmark\\Brenmark Vaultkeep\" "
    u"REBOOT=\"ReallySuppress\" TARGETDIR=\"C:\\Program Files (x86)\\Brenmark\\Vaultkeep\" UNINST_DELETE_QCF=\"0\"";

std::string FreshMachine(const std::string& base, int n, const char* kind) {
  const std::string root = base + "/" + kind + std::to_string(n);
  fs::create_directories(root + "/drive_c/setup");
  fs::copy_file(SAMPLE_PACKAGE_PATH, root + "/drive_c/setup/QuillonHarborlineOEM.msi");
  ::setenv("PLATFORM_ROOT", root.c_str(), 1);
  return root;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = bench::ParseArgs(argc, argv,
                                      "usage: bench_silent_install [--smoke | --help]\n"
                                      "  Palisor's silent install against the simulated installer's install alone.\n");
  const int runs = smoke ? 1 : 7;
  char pattern[] = "/tmp/bench_silent_install.XXXXXX";
  const std::string base = ::mkdtemp(pattern);
  platform::SetVirtualTimeForTesting(true);

  std::vector<double> palisor, alone;
  bool ok = true;
  for (int i = 0; i < runs; ++i) {
    const std::string root = FreshMachine(base, i, "palisor");
    const std::string command = "cd '" + root + "/drive_c/setup' && PLATFORM_VIRTUAL_TIME=1 '" START_PROGRAM_PATH
                                "' '" PALISOR_PATH "' /silent_installation >/dev/null 2>'" + root + "/stderr.txt'";
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    palisor.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    ok = ok && status == 0;

    FreshMachine(base, i, "alone");
    const auto alone_start = Clock::now();
    const UINT result = MsiInstallProductW(u"C:\\setup\\QuillonHarborlineOEM.msi", kCommandLine);
    alone.push_back(std::chrono::duration<double>(Clock::now() - alone_start).count());
    ok = ok && result == 0;
  }
  fs::remove_all(base);
  if (!ok) {
    std::fprintf(stderr, "bench_silent_install: an install failed\n");
    return 1;
  }
  const double p = Median(palisor), a = Median(alone);
  std::printf("silent install by Palisor.exe: %.3f s (median of %d)\n", p, runs);
  std::printf("simulated Windows Installer alone: %.3f s\n", a);
  std::printf("ratio Palisor / installer alone: %.2f\n", p / a);
  std::printf("Palisor's own cost above the install: %.3f s (limit 0.5 s): %s\n", p - a,
              p - a < 0.5 ? "within" : "OVER");
  return 0;
}
