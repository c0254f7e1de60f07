/*
 * Checks the key and shift state found for a character, running one table through VkKeyScanW and
 * VkKeyScanExW so that the two must agree. Single checks then cover a foreign layout and the ANSI
 * forms.
 */
#include "platform/win32/locale/keyboard_layout.h"

#include <gtest/gtest.h>

namespace {

TEST(KeyboardLayoutTest, CharactersMapToTheKeysAndShiftStatesOfTheUsLayout) {
  struct Case {
    WCHAR c;
    SHORT key;
  };
  const Case cases[] = {
      {u'a', 'A'},         {u'Z', 0x100 | 'Z'}, {u'7', '7'},      {u'&', 0x100 | '7'}, {u')', 0x100 | '0'},
      {u' ', 0x20},        {u';', 0xBA},        {u'?', 0x1BF},    {u'~', 0x1C0},       {u'\\', 0xDC},
      {u'"', 0x1DE},       {u'\r', 0x0D},       {u'\n', 0x20D},   {u'\t', 0x09},       {u'\x01', 0x241},
      {u'\x1A', 0x25A},    {u'\x1B', 0x1B},     {u'\u00e9', -1},  {u'\u20ac', -1},
  };
  const HKL us = GetKeyboardLayout(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.c));
    EXPECT_EQ(VkKeyScanW(c.c), c.key);
    EXPECT_EQ(VkKeyScanExW(c.c, us), c.key);
  }
  // The layout is refused before the character is looked up, so even a plain letter gives -1.
  EXPECT_EQ(VkKeyScanExW(u'a', reinterpret_cast<HKL>(static_cast<std::uintptr_t>(0x04070407))), -1);
  // The ANSI forms take a byte of code page 1252.
  EXPECT_EQ(VkKeyScanA('Q'), 0x100 | 'Q');
  EXPECT_EQ(VkKeyScanExA('[', us), 0xDB);
  EXPECT_EQ(VkKeyScanA('\xE9'), -1);
}

}  // namespace
