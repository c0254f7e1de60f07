// The test main of the report sender: the fresh machine of the platform's
// test main, then the start-up list with Wendlow's catalogue from the build
// tree, whose texts the sender's errors carry.
#include <gtest/gtest.h>

#include "foundation/message_catalogue.h"
#include "platform/testing/platform_test.h"
#include "startup/startup_list.h"

int main(int argc, char** argv) {
  return platform::testing::RunTestsOnFreshMachine(argc, argv, [] {
    Common::RunStartupList({Common::CatalogueStartupStep(Common::WendlowCatalogue())});
  });
}
