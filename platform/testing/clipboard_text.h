// The clipboard's text as a test puts it there and reads it back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win32/kernel/memory.h"
#include "platform/win32/window/clipboard.h"
#include "platform/win32/window/window.h"

namespace platform::testing {

// Leaves `text` on the clipboard as its one Unicode text.
inline void PutOnClipboard(const std::u16string& text) {
  ASSERT_TRUE(OpenClipboard(GetDesktopWindow()));
  ASSERT_TRUE(EmptyClipboard());
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(char16_t));
  std::memcpy(GlobalLock(block), text.c_str(), (text.size() + 1) * sizeof(char16_t));
  GlobalUnlock(block);
  ASSERT_NE(SetClipboardData(CF_UNICODETEXT, block), nullptr);
  ASSERT_TRUE(CloseClipboard());
}

// The clipboard's Unicode text; "<none>" when it holds none, "<not opened>"
// when the clipboard could not be opened.
inline std::u16string ClipboardText() {
  if (!OpenClipboard(nullptr)) return u"<not opened>";
  std::u16string text = u"<none>";
  if (HANDLE block = GetClipboardData(CF_UNICODETEXT)) {
    text = static_cast<const char16_t*>(GlobalLock(block));
    GlobalUnlock(block);
  }
  CloseClipboard();
  return text;
}

}  // namespace platform::testing
