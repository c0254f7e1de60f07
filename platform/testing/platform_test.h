// Test fixture giving each test a fresh simulated machine.
//
// SetUp makes a new temporary system root and points PLATFORM_ROOT at it,
// disarms every fault and returns the clock to real time; TearDown removes
// the root. Derive a test's fixture from PlatformTest:
//
//   class PathsTest : public platform::testing::PlatformTest {};
//   TEST_F(PathsTest, MapsDriveC) { ... root() ... }
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace platform::testing {

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The host directory of this test's system root.
  const std::string& root() const { return root_; }
  // Writes a host file (making its folders) and returns its path.
  std::string WriteHostFile(const std::string& host_path, const std::string& content);

 private:
  std::string root_;
  std::string previous_root_;
  bool had_previous_root_ = false;
};

// The body of a test main: a fresh system root for the whole program, then
// `before` (a higher layer's start-up, or null), then every test. With
// "--test_time_limit=<seconds>" a test that runs longer ends the program,
// naming the test. A run whose filter and shard select no test fails.
int RunTestsOnFreshMachine(int argc, char** argv, void (*before)());

// Makes a fresh temporary directory and returns its path.
std::string MakeTempDir(const std::string& prefix);
// Removes a directory tree; quiet when it is gone already.
void RemoveTree(const std::string& path);
// The bytes of a host file; empty when it cannot be read.
std::string ReadHostFile(const std::string& host_path);

}  // namespace platform::testing
