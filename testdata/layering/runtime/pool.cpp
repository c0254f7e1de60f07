// Only tests use the test support.
#include "platform/testing/platform_test.h"
