/*
 * Exercises FormatMessageW and SystemMessageText through their public declarations. The tests vary
 * where the text comes from (system table, module or string) and how arguments and buffer are
 * passed, then compare the returned count and the characters written. For system texts the
 * expected value is read from SystemMessageText, so no wording is repeated here. Failing calls are
 * checked for a zero return first and for the last error straight after, before another call can
 * replace it.
 */
#include "platform/win32/modules/system_message.h"

#include <gtest/gtest.h>

#include <cstdarg>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/memory.h"
#include "platform/win32/modules/system_modules.h"

namespace platform {
namespace {

TEST(SystemMessageTest, EveryTextHasTheShapeOfASystemText) {
  int two_line = 0;
  for (DWORD code = 0; code < 20000; ++code) {
    auto text = SystemMessageText(code);
    if (!text) continue;
    SCOPED_TRACE(code);
    // An assertion that stops the test, because size() - 3 on a shorter text would wrap around and
    // make substr throw.
    ASSERT_GE(text->size(), 3u);
    EXPECT_EQ(text->substr(text->size() - 3), u".\r\n");
    std::size_t lines = 0;
    // The bound i + 1 < size() keeps the second half of the pair in range; "x.\r\n" counts as one
    // line.
    for (std::size_t i = 0; i + 1 < text->size(); ++i) lines += (*text)[i] == u'\r' && (*text)[i + 1] == u'\n';
    if (lines == 2) ++two_line;
    EXPECT_LE(lines, 2u);
  }
  // Exactly one text in the range has two lines, so adding or removing a two-line text means
  // changing this number.
  EXPECT_EQ(two_line, 1);
}

TEST(SystemMessageTest, FormatsIntoAllocatedAndCallerBuffers) {
  LPWSTR allocated = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument carries the address of the pointer,
  // hence the cast; size 0 asks for no minimum.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                           nullptr, ERROR_FILE_NOT_FOUND, LANG_SYSTEM_DEFAULT, reinterpret_cast<LPWSTR>(&allocated), 0,
                           nullptr);
  ASSERT_GT(n, 0u);
  ASSERT_NE(allocated, nullptr);
  EXPECT_EQ(std::u16string(allocated, n), *SystemMessageText(ERROR_FILE_NOT_FOUND));
  // The count leaves out the terminating NUL, so it sits at index n.
  EXPECT_EQ(allocated[n], 0);
  LocalFree(allocated);

  WCHAR small[4];
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, small, 4, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  WCHAR buf[256];
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0xDEAD, LANG_USER_DEFAULT, buf, 256, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
}

TEST(SystemMessageTest, StringsTakeTheirInsertsAndEscapes) {
  // "%1" is args[0]. The last value, -3, is widened to pointer size: "!d!" prints its low 32 bits
  // as -3, "!u!" as 2^32 - 3 = 4294967293.
  const DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>(u"C:\\x"), 5, 0xBEEF,
                            reinterpret_cast<DWORD_PTR>("narrow"), static_cast<DWORD_PTR>(-3)};
  struct Case {
    const char16_t* pattern;
    DWORD flags;
    const char16_t* expected;
  } cases[] = {
      {u"%1 failed: %2!d!.", 0, u"C:\\x failed: 5."},
      {u"%3!08X! %3!x! %5!d! %5!u!", 0, u"0000BEEF beef -3 4294967293"},
      {u"[%1!-6s!] [%1!6s!] [%4!hs!]", 0, u"[C:\\x  ] [  C:\\x] [narrow]"},
      {u"%2!d!%%%n%t%.%!% end%0 not this", 0, u"5%\r\n\t.! end"},
      {u"line one\r\nline two", FORMAT_MESSAGE_MAX_WIDTH_MASK, u"line one line two"},
      {u"%1 and %2!d! stay", FORMAT_MESSAGE_IGNORE_INSERTS, u"%1 and %2!d! stay"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.pattern));
    WCHAR buf[128] = {};
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY | c.flags, c.pattern, 0, 0,
                             buf, 128, const_cast<DWORD_PTR*>(args));
    // Building the string from n checks the returned length together with the characters.
    EXPECT_EQ(std::u16string(buf, n), c.expected);
  }
  // An insert beyond the arguments given, and an unknown form.
  WCHAR buf[64];
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, u"%1", 0, 0, buf, 64, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, u"%1!q!", 0, 0, buf, 64,
                           const_cast<DWORD_PTR*>(args)),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// A caller's own variadic formatter, as programs pass their va_list.
DWORD FormatWithList(LPWSTR buffer, DWORD size, const char16_t* pattern, ...) {
  va_list list;
  va_start(list, pattern);
  // The address of the list is passed, not the list itself; va_end waits until the call has
  // finished reading.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING, pattern, 0, 0, buffer, size, &list);
  va_end(list);
  return n;
}

TEST(SystemMessageTest, AVaListGivesTheArgumentsInOrder) {
  WCHAR buf[64];
  // "%1" comes back after "%2", so its value must be kept: a va_list is read forward.
  DWORD n = FormatWithList(buf, 64, u"%1 has %2!u! files, %1 again", u"Backup", 12u);
  EXPECT_EQ(std::u16string(buf, n), u"Backup has 12 files, Backup again");
}

TEST(SystemMessageTest, ModulesHoldTheSystemsTextsOrNone) {
  WCHAR buf[256];
  HMODULE kernel32 = GetModuleHandleA("kernel32");
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, kernel32, ERROR_ACCESS_DENIED,
                           0, buf, 256, nullptr);
  EXPECT_EQ(std::u16string(buf, n), *SystemMessageText(ERROR_ACCESS_DENIED));
  // A handle that is no system module's has no table; the system's serves
  // when asked as well.
  int not_a_module = 0;
  auto* other = reinterpret_cast<HMODULE>(&not_a_module);
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE, other, ERROR_ACCESS_DENIED, 0, buf, 256, nullptr), 0u);
  EXPECT_EQ(GetLastError(), 1813u);
  EXPECT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM, other, ERROR_ACCESS_DENIED, 0,
                           buf, 256, nullptr),
            0u);
  // A width of 40 is neither 0 nor the full mask 0xFF, so it asks for wrapping.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | 40, nullptr, ERROR_ACCESS_DENIED, 0, buf, 256, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
}

TEST(SystemMessageTest, AllocationFailureIsReported) {
  // Makes LocalAlloc fail while f is in scope; message 2 has a text, so the error comes from the
  // allocation.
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
