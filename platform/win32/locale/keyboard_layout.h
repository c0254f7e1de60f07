// The machine's keyboard: the US English layout (00000409), the only one
// loaded. VkKeyScanW and its forms give the key and shift state that type a
// character on it.
//
//   SHORT k = VkKeyScanW(u'?');   // 0x01BF: VK_OEM_2 with Shift
#pragma once

#include "platform/win32/kernel/declared_types.h"
#include "platform/win32/kernel/types.h"

// The layout of every thread: language and device both US English.
HKL WINAPI GetKeyboardLayout(DWORD thread_id);

// The low byte is the virtual key, the high byte the shift state (1 Shift,
// 2 Ctrl, 4 Alt); -1 for a character no key types. Ctrl with a letter
// types the control characters 1 to 26, Ctrl with Return the line feed.
SHORT WINAPI VkKeyScanW(WCHAR c);
// The same on a given layout; -1 for a layout that is not loaded.
SHORT WINAPI VkKeyScanExW(WCHAR c, HKL layout);
// The character in the ANSI code page.
SHORT WINAPI VkKeyScanA(CHAR c);
SHORT WINAPI VkKeyScanExA(CHAR c, HKL layout);
