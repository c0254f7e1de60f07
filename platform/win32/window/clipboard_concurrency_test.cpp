// Threads of one process that take turns with the clipboard.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/memory.h"
#include "platform/win32/window/clipboard.h"
#include "platform/win32/window/window.h"

namespace platform {
namespace {

// Four threads open, empty, fill, read back and close the one clipboard in a loop until they have
// taken 40 turns between them. The holders counter shows whether two are ever inside at once, and
// wrong gathers failed checks for one assertion after the joins.
class ClipboardConcurrencyTest : public testing::PlatformTest {};

TEST_F(ClipboardConcurrencyTest, OneThreadAtATimeHoldsTheClipboard) {
  std::atomic<int> holders{0};
  std::atomic<int> turns{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      while (turns.load() < 40) {
        if (!OpenClipboard(GetDesktopWindow())) {
          // Losing the race for the clipboard is expected; a failure with another error counts as
          // wrong.
          if (GetLastError() != ERROR_ACCESS_DENIED) ++wrong;
          std::this_thread::yield();
          continue;
        }
        if (holders.fetch_add(1) != 0) ++wrong;
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof(int));
        std::memcpy(GlobalLock(block), &t, sizeof t);
        GlobalUnlock(block);
        // Emptying comes first because it makes the opening window the owner, which
        // SetClipboardData demands.
        if (!EmptyClipboard() || SetClipboardData(0xC000 + t, block) == nullptr) ++wrong;
        HANDLE back = GetClipboardData(0xC000 + t);
        if (back == nullptr || *static_cast<const int*>(GlobalLock(back)) != t) ++wrong;
        if (back != nullptr) GlobalUnlock(back);
        // Lowered while the clipboard is still open; after the close, the next holder could see a
        // stale 1.
        holders.fetch_sub(1);
        ++turns;
        if (!CloseClipboard()) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace platform
