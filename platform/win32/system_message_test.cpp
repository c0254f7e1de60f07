#include "platform/win32/system_message.h"

#include <gtest/gtest.h>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/last_error.h"
#include "platform/win32/memory.h"

namespace platform {
namespace {

TEST(SystemMessageTest, EveryTextHasTheShapeOfASystemText) {
  int two_line = 0;
  for (DWORD code = 0; code < 20000; ++code) {
    auto text = SystemMessageText(code);
    if (!text) continue;
    SCOPED_TRACE(code);
    ASSERT_GE(text->size(), 3u);
    EXPECT_EQ(text->substr(text->size() - 3), u".\r\n");
    std::size_t lines = 0;
    for (std::size_t i = 0; i + 1 < text->size(); ++i) lines += (*text)[i] == u'\r' && (*text)[i + 1] == u'\n';
    if (lines == 2) ++two_line;
    EXPECT_LE(lines, 2u);
  }
  EXPECT_EQ(two_line, 1);
}

TEST(SystemMessageTest, FormatsIntoAllocatedAndCallerBuffers) {
  LPWSTR allocated = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                           nullptr, ERROR_FILE_NOT_FOUND, LANG_SYSTEM_DEFAULT, reinterpret_cast<LPWSTR>(&allocated), 0,
                           nullptr);
  ASSERT_GT(n, 0u);
  ASSERT_NE(allocated, nullptr);
  EXPECT_EQ(std::u16string(allocated, n), *SystemMessageText(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(allocated[n], 0);
  LocalFree(allocated);

  WCHAR small[4];
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, small, 4, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  WCHAR buf[256];
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0xDEAD, LANG_USER_DEFAULT, buf, 256, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
}

TEST(SystemMessageTest, AllocationFailureIsReported) {
  ScopedFault f("LocalAlloc", ERROR_NOT_ENOUGH_MEMORY);
  LPWSTR allocated = nullptr;
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, 2, 0,
                           reinterpret_cast<LPWSTR>(&allocated), 0, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(allocated, nullptr);
}

}  // namespace
}  // namespace platform
