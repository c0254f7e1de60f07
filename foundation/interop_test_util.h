// Running the independent Python checkers of the interop tests.
//
// The tests hand a checker its cases in a temporary file and read its answers
// from standard output. The interpreter and the test-data folder come from
// the build (PYTHON3_PATH, TESTDATA_DIR), so a missing tool fails the build
// configuration instead of skipping the test.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/test_bytes.h"

namespace interop {

// The checkers read and write bytes as hex dumps.
inline std::string Hex(std::string_view bytes) { return platform::testing::HexDump(bytes); }
using platform::testing::Unhex;

// Runs testdata/<script> with the arguments and a file holding `input`;
// returns its standard output, failing the test when it exits non-zero.
inline std::string RunChecker(const std::string& script, const std::string& args, const std::string& input) {
  char path[] = "/tmp/interop-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) {
    ADD_FAILURE() << "mkstemp";
    return {};
  }
  ::close(fd);
  {
    std::ofstream f(path, std::ios::binary);
    f << input;
  }
  std::string command = std::string(PYTHON3_PATH) + " " + TESTDATA_DIR + "/" + script + " " + args + " " + path;
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    ::unlink(path);
    return {};
  }
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  ::unlink(path);
  EXPECT_EQ(status, 0) << command;
  return out;
}

// One answer per line (the last line's terminator is optional).
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

}  // namespace interop
