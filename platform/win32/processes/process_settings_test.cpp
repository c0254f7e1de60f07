// Tests of the error mode, the current directory and the Windows folder.
#include "platform/win32/processes/process_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/paths.h"

namespace platform {
namespace {

// Checks the error mode swap, the size rules of the directory getters, an injected failure, and
// moves of the current directory. The last test changes the real directory of the test process, so
// it saves the host path first and returns there at the end.
class ProcessSettingsTest : public testing::PlatformTest {};

TEST_F(ProcessSettingsTest, ErrorModeAnswersThePreviousMode) {
  const UINT before = SetErrorMode(SEM_FAILCRITICALERRORS);
  // The second call checks the mode just set and also puts the earlier one back.
  EXPECT_EQ(SetErrorMode(before), SEM_FAILCRITICALERRORS);
}

TEST_F(ProcessSettingsTest, DirectoriesFollowTheSizeRules) {
  std::u16string current = CurrentDirectory();
  // The test may start in any directory, so the expected text is worked out here with the getter's
  // own trimming rule.
  if (current.size() > 3 && current.back() == u'\\') current.pop_back();
  struct Case {
    const char* what;
    std::u16string expected;
    // The lambdas hide that the two getters take buffer and size in opposite orders.
    DWORD (*get)(DWORD, LPWSTR);
  } cases[] = {
      {"current", current, [](DWORD size, LPWSTR buffer) { return GetCurrentDirectoryW(size, buffer); }},
      {"windows", u"C:\\Windows", [](DWORD size, LPWSTR buffer) { return DWORD{GetWindowsDirectoryW(buffer, size)}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DWORD length = static_cast<DWORD>(c.expected.size());
    // Filled with '#', so the call that is one character short can be seen to have written
    // nothing.
    std::u16string buffer(length + 1, u'#');
    EXPECT_EQ(c.get(length, buffer.data()), length + 1);
    EXPECT_EQ(buffer[0], u'#');
    // Size 0 with a null buffer is the way to ask for the size needed.
    EXPECT_EQ(c.get(0, nullptr), length + 1);
    EXPECT_EQ(c.get(length + 1, buffer.data()), length);
    EXPECT_EQ(buffer.substr(0, length), c.expected);
    EXPECT_EQ(buffer[length], 0);
  }
  ScopedFault fault("GetCurrentDirectoryW", ERROR_ACCESS_DENIED);
  char16_t small[8];
  EXPECT_EQ(GetCurrentDirectoryW(8, small), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

}  // namespace
TEST_F(ProcessSettingsTest, TheCurrentDirectoryMovesToExistingFoldersOnly) {
  WriteHostFile(root() + "/drive_c/Work/file.txt", "");
  char before[4096] = {};
  ASSERT_NE(::getcwd(before, sizeof before), nullptr);
  // Given in lower case, yet read back below as C:\Work, the folder's spelling on disk, 7
  // characters long.
  ASSERT_TRUE(SetCurrentDirectoryW(u"c:\\work"));
  WCHAR current[MAX_PATH] = {};
  EXPECT_EQ(GetCurrentDirectoryW(MAX_PATH, current), 7u);
  EXPECT_EQ(std::u16string(current), u"C:\\Work");
  // Missing last name, missing parent folder, and a file in place of a folder: each has its own
  // error.
  struct Case {
    const char16_t* path;
    DWORD error;
  } cases[] = {
      {u"C:\\Work\\missing", ERROR_FILE_NOT_FOUND},
      {u"C:\\Nowhere\\missing", ERROR_PATH_NOT_FOUND},
      {u"C:\\Work\\file.txt", ERROR_DIRECTORY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_FALSE(SetCurrentDirectoryW(c.path));
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(GetCurrentDirectoryW(MAX_PATH, current), 7u) << "a failed change leaves it";
  ASSERT_EQ(::chdir(before), 0);
}

}  // namespace platform
