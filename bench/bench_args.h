// The command line every benchmark program takes: [--smoke | --help].
//
//   int main(int argc, char** argv) {
//     const bool smoke = bench::ParseArgs(argc, argv, "usage: bench_x [--smoke | --help]\n  ...\n");
//
// --smoke asks for a short run on a small input (CI runs each benchmark so);
// --help prints the usage text and ends the program with 0; anything else
// prints it to standard error and ends the program with 2.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

inline bool ParseArgs(int argc, char** argv, const char* usage) {
  bool smoke = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      smoke = true;
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(usage, stdout);
      std::exit(0);
    } else {
      std::fputs(usage, stderr);
      std::exit(2);
    }
  }
  return smoke;
}

}  // namespace bench
