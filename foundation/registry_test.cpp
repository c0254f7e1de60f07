// Tests of the registry key wrapper over the Unicode layer's registry slots.
#include "foundation/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/testing/platform_test.h"

namespace Windows {
namespace {

// Exercises the path-based registry wrapper on the test platform's registry: value round trips,
// defaults, environment expansion and removal of key trees in one WOW64 view. The tests create the
// values and keys they read, and check how a missing value is told apart from a missing key.
class RegistryWrapperTest : public platform::testing::PlatformTest {};

TEST_F(RegistryWrapperTest, WritesAndReadsValuesByPath) {
  Registry r(HKEY_CURRENT_USER, 0);
  ASSERT_TRUE(r.SetString(u"Software\\W", u"s", u"text", REG_SZ));
  ASSERT_TRUE(r.SetDword(u"Software\\W", u"d", 7));
  EXPECT_EQ(r.QueryString(u"Software\\W", u"s", u"none"), u"text");
  EXPECT_EQ(r.QueryString(u"Software\\W", u"missing", u"none"), u"none");
  EXPECT_EQ(r.QueryDword(u"Software\\W", u"d", 1), 7u);
  // Four bytes of any type read as a number; other sizes give the default.
  EXPECT_EQ(r.QueryDword(u"Software\\W", u"s", 1), 1u);
  BYTE buffer[4] = {};
  EXPECT_EQ(r.QueryBinary(u"Software\\W", u"d", buffer, 4), 4u);
  EXPECT_EQ(buffer[0], 7);
  // Four characters and the terminator make 5 UTF-16 units, or 10 bytes. That exceeds the capacity
  // of 4, so the size comes back and the buffer is left alone.
  EXPECT_EQ(r.QueryBinary(u"Software\\W", u"s", buffer, 4), 10u);

  DWORD size = 0, type = 0;
  bool not_found = false;
  EXPECT_FALSE(r.QueryValueInfo(u"Software\\W", u"missing", &size, &type, &not_found));
  EXPECT_TRUE(not_found);
  // The flag is still true from the call above, so this also checks that the wrapper clears it.
  EXPECT_FALSE(r.QueryValueInfo(u"Software\\NoKey", u"s", &size, &type, &not_found));
  EXPECT_FALSE(not_found);  // set only when the key opened

  ASSERT_TRUE(r.DeleteValue(u"Software\\W", u"d", &not_found));
  EXPECT_FALSE(r.DeleteValue(u"Software\\W", u"d", &not_found));
  EXPECT_TRUE(not_found);
}

TEST_F(RegistryWrapperTest, ExpandsOnlyExpandStrings) {
  ::setenv("WRAPPER_TEST_DIR", "D:\\x", 1);
  Registry r(HKEY_CURRENT_USER, 0);
  ASSERT_TRUE(r.SetString(u"Software\\W", u"e", u"%WRAPPER_TEST_DIR%\\y%UNSET_WRAPPER_VAR%", REG_EXPAND_SZ));
  ASSERT_TRUE(r.SetString(u"Software\\W", u"s", u"%WRAPPER_TEST_DIR%", REG_SZ));
  // A variable that is not set stays in the text, percent signs included.
  EXPECT_EQ(r.QueryExpandedString(u"Software\\W", u"e", u""), u"D:\\x\\y%UNSET_WRAPPER_VAR%");
  EXPECT_EQ(r.QueryExpandedString(u"Software\\W", u"s", u""), u"%WRAPPER_TEST_DIR%");
  ::unsetenv("WRAPPER_TEST_DIR");
}

TEST_F(RegistryWrapperTest, DeletesWholeTreesInItsView) {
  Registry view64(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY);
  // Only leaf paths are given; the keys above them come into being on the way.
  for (const char16_t* p : {u"SOFTWARE\\T\\a\\x", u"SOFTWARE\\T\\a\\y", u"SOFTWARE\\T\\b"}) {
    LONG error = 0;
    ASSERT_TRUE(view64.CreateKey(p, 0, nullptr, &error)) << error;
  }
  LONG error = 0;
  EXPECT_TRUE(view64.CanOpenKey(u"SOFTWARE\\T\\a", 0, true, &error));
  Registry view32(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY);
  // The 32-bit view of SOFTWARE is a separate tree, so the keys made above are not visible in it.
  EXPECT_FALSE(view32.CanOpenKey(u"SOFTWARE\\T", 0, true, &error));
  EXPECT_EQ(error, static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  bool not_found = false;
  EXPECT_TRUE(view64.DeleteKeyTree(u"SOFTWARE\\T", &not_found));
  EXPECT_FALSE(view64.CanOpenKey(u"SOFTWARE\\T", 0, true, &error));
  EXPECT_FALSE(view64.DeleteKeyTree(u"SOFTWARE\\T", &not_found));
  EXPECT_TRUE(not_found);
}

}  // namespace
}  // namespace Windows
