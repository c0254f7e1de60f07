// The test main of the foundation and the folders above it: the fresh
// machine of the platform's test main, then the program's start-up list with
// the build tree's catalogue (Palisor's, found beside the test program).
#include <gtest/gtest.h>

#include "foundation/message_catalogue.h"
#include "platform/testing/platform_test.h"
#include "startup/startup_list.h"

int main(int argc, char** argv) {
  return platform::testing::RunTestsOnFreshMachine(argc, argv, [] {
    Common::RunStartupList({Common::CatalogueStartupStep(Common::PalisorCatalogue())});
  });
}
