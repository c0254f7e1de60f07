// The test main of the command executor: a fresh machine, then Ostrel's
// start-up with the build tree's Ostrel catalogue.
#include <gtest/gtest.h>

#include "foundation/message_catalogue.h"
#include "platform/testing/platform_test.h"
#include "startup/startup_list.h"

int main(int argc, char** argv) {
  return platform::testing::RunTestsOnFreshMachine(argc, argv, [] {
    Common::RunStartupList({Common::CatalogueStartupStep(Common::OstrelCatalogue())});
  });
}
