// The one test main: every test program runs on its own simulated machine, in
// a temporary system root made here and removed at the end, so no test ever
// touches the user's state directory.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/testing/platform_test.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string root = platform::testing::MakeTempDir("platform-tests-");
  ::setenv("PLATFORM_ROOT", root.c_str(), 1);
  int rc = RUN_ALL_TESTS();
  platform::testing::RemoveTree(root);
  return rc;
}
