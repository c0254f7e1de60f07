// The paths a probe program prints, one "name:path" line each, read once it
// has ended; the probe must end with 0.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace NorvaleInstaller::testing {

inline std::vector<std::string> ProbePaths(const std::string& command) {
  std::vector<std::string> paths;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr) << command;
  if (pipe == nullptr) return paths;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    paths.push_back(text.substr(text.find(':') + 1));
  }
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return paths;
}

}  // namespace NorvaleInstaller::testing
