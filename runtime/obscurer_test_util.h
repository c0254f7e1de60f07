// Puts the obfuscation setting of the test data into a test's system root.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/testing/platform_test.h"

namespace obscurer_testing {

// The setting's path in the test data.
inline std::string TestSettingPath() { return std::string(TESTDATA_DIR) + "/settings/obfuscation"; }

inline std::string ReadTestSetting() {
  std::ifstream in(TestSettingPath(), std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// A fresh root holding `content` as the obfuscation setting, owner-only.
class ObfuscationTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    WriteSetting(ReadTestSetting(), 0600);
  }
  void WriteSetting(const std::string& content, mode_t mode) {
    std::string path = WriteHostFile(root() + "/settings/obfuscation", content);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }
};

}  // namespace obscurer_testing
