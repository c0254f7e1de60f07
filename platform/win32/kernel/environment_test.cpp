// Tests of the environment functions.
#include "platform/win32/kernel/environment.h"

#include <gtest/gtest.h>

#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"

namespace platform {
namespace {

// The variable belongs to the whole process and would outlast a test, so the fixture removes it
// after each one, before the base class tears down.
class EnvironmentTest : public testing::PlatformTest {
 protected:
  void TearDown() override {
    SetEnvironmentVariableW(u"F3_TEST_VAR", nullptr);
    PlatformTest::TearDown();
  }
};

TEST_F(EnvironmentTest, NamesIgnoreCaseAndShortBuffersGetTheSizeNeeded) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"F3_Test_Var", u"caf\u00e9"));
  WCHAR buf[16];
  // The variable was set as F3_Test_Var, so finding it under this spelling needs the case-blind
  // comparison.
  EXPECT_EQ(GetEnvironmentVariableW(u"f3_test_var", buf, 16), 4u);
  EXPECT_EQ(std::u16string(buf), u"caf\u00e9");
  EXPECT_EQ(GetEnvironmentVariableW(u"F3_TEST_VAR", buf, 4), 5u);  // room for the terminator too
  char narrow[16];
  EXPECT_EQ(GetEnvironmentVariableA("F3_TEST_VAR", narrow, 16), 4u);
  // The narrow form gives the accented letter as the single byte E9, hence a length of 4; UTF-8
  // would take two bytes and make it 5.
  EXPECT_STREQ(narrow, "caf\xE9");
  EXPECT_EQ(std::u16string(_wgetenv(u"F3_TEST_VAR")), u"caf\u00e9");

  // Setting in another case replaces the one variable.
  ASSERT_TRUE(SetEnvironmentVariableW(u"F3_TEST_VAR", u"x"));
  // A length of 1 instead of 4 shows that the older value is gone.
  EXPECT_EQ(GetEnvironmentVariableW(u"f3_Test_Var", buf, 16), 1u);
}

TEST_F(EnvironmentTest, RemovalAndErrors) {
  ASSERT_EQ(_wputenv(u"F3_TEST_VAR=1"), 0);
  EXPECT_NE(_wgetenv(u"F3_TEST_VAR"), nullptr);
  ASSERT_EQ(_wputenv(u"F3_TEST_VAR="), 0);
  EXPECT_EQ(_wgetenv(u"F3_TEST_VAR"), nullptr);
  WCHAR buf[4];
  EXPECT_EQ(GetEnvironmentVariableW(u"F3_TEST_VAR", buf, 4), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
  // An equals sign ends the name in an assignment, so a name cannot contain one.
  EXPECT_FALSE(SetEnvironmentVariableW(u"A=B", u"x"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(_wputenv(u"novalue"), -1);
}

}  // namespace
}  // namespace platform
