// The test main of the MSI folders: the start of startup_test_main (a fresh machine,
// the build tree's catalogue), then the MSI core's own start-up step, so the
// table descriptions exist before any test runs, as they do before a
// program's entry function.
#include <gtest/gtest.h>

#include "foundation/message_catalogue.h"
#include "msi/core/table_descriptions.h"
#include "platform/testing/platform_test.h"
#include "startup/startup_list.h"

int main(int argc, char** argv) {
  return platform::testing::RunTestsOnFreshMachine(argc, argv, [] {
    Common::RunStartupList(
        {Common::CatalogueStartupStep(Common::PalisorCatalogue()), Msi::TableDescriptionsStartupStep()});
  });
}
