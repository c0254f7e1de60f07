// Fixtures shared by the command executor's tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/testing/platform_test.h"

namespace cmdexec_testing {

// A fresh root holding the session password setting of the test data,
// owner-only, as a provisioned machine has it.
class SessionSettingTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    std::string content = platform::testing::ReadHostFile(std::string(TESTDATA_DIR) + "/settings/session_password");
    ASSERT_FALSE(content.empty());
    std::string path = WriteHostFile(root() + "/settings/session_password", content);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  }
};

}  // namespace cmdexec_testing
