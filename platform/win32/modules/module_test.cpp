/*
 * Checks the reported path of the running program in two settings. The real test program must come
 * out under Z: and map back to an existing file; a substitute path under drive_c must come out as
 * a C: path, and is cleared again at the end.
 */
#include "platform/win32/modules/module.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/paths.h"

namespace platform {
namespace {

class ModuleTest : public testing::PlatformTest {};

TEST_F(ModuleTest, ModuleFileNameIsTheProgramInWindowsForm) {
  WCHAR buf[1024];
  DWORD n = GetModuleFileNameW(nullptr, buf, 1024);
  ASSERT_GT(n, 3u);
  std::u16string path(buf, n);
  EXPECT_EQ(path.substr(0, 3), u"Z:\\");
  EXPECT_TRUE(MapPath(path).exists);

  SetProgramPathForTesting(root() + "/drive_c/Program Files (x86)/App/App.exe");
  n = GetModuleFileNameW(nullptr, buf, 1024);
  EXPECT_EQ(ToUtf8(std::u16string(buf, n)), "C:\\Program Files (x86)\\App\\App.exe");
  // Eight units hold seven characters and the terminator, hence "C:\Prog" and a result of 8.
  WCHAR small[8];
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 8), 8u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(small), u"C:\\Prog") << "truncated and terminated";
  SetProgramPathForTesting("");
}

}  // namespace
}  // namespace platform
