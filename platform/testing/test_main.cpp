// The one test main of the platform's own tests: every test program runs on
// its own simulated machine, in a temporary system root made here and removed
// at the end, so no test ever touches the user's state directory.
#include "platform/testing/platform_test.h"

int main(int argc, char** argv) { return platform::testing::RunTestsOnFreshMachine(argc, argv, nullptr); }
