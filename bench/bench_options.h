// What the upload benchmarks share: their one option and their timer.
//
//   bool smoke = false;
//   if (int exit = bench::ParseSmokeOption(argc, argv, &Usage, &smoke); exit >= 0) return exit;
//   double seconds = bench::Seconds([&] { return Upload(); }, &ok);
#pragma once

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>

namespace bench {

// --smoke sets *smoke, --help prints the usage; the exit code to end with
// (0 after --help, 2 for anything else), or -1 to go on.
inline int ParseSmokeOption(int argc, char** argv, void (*usage)(std::FILE*), bool* smoke) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      *smoke = true;
    } else if (std::strcmp(argv[i], "--help") == 0) {
      usage(stdout);
      return 0;
    } else {
      usage(stderr);
      return 2;
    }
  }
  return -1;
}

// The wall-clock seconds of one run; a run that answers false clears *ok.
inline double Seconds(const std::function<bool()>& run, bool* ok) {
  auto start = std::chrono::steady_clock::now();
  *ok = run() && *ok;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace bench
